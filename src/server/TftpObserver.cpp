#include "server/TftpObserver.h"

#include "platform/Caught.h"
#include "platform/MainThread.h"

namespace velto {

const char* OpName(TTransferOp op) {
    return op == TTransferOp::Read ? "RRQ" : "WRQ";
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
