#include "server/TftpObserver.h"

#include <arpa/inet.h>

#include "platform/Caught.h"
#include "platform/MainThread.h"

namespace velto {

const char* OpName(TTransferOp op) {
    return op == TTransferOp::Read ? "RRQ" : "WRQ";
}

std::string PeerText(const sockaddr_in& peer) {
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    return std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
}

void RouteCaughtExceptions(std::shared_ptr<TTftpObserver> observer) {
    if (!observer) {
        caught::SetHandler({});
        return;
    }
    // Reports come from any thread; the observer hears them on the main thread.
    caught::SetHandler([observer](const std::string& where, const std::string& what) {
        mainthread::Post([observer, where, what] { observer->Caught(where, what); });
    });
}

} // namespace velto
