#include "daemon/ServiceSocket.h"

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "net/Endpoint.h"
#include "net/SocketQuery.h"
#include "platform/Text.h"

namespace velto::daemon {
namespace {

// The first descriptor a service manager passes.
constexpr int kFirstPassedFd = 3;

// A variable of the environment as a number; false when it is unset or no number.
bool NumberFromEnvironment(const char* name, long& out) {
    const char* text = std::getenv(name);
    return text != nullptr && text::ParseWholeDigitsInRange(text, 9, 0, 999999999, out);
}

// "" when fd is a bound IPv4 or IPv6 datagram socket, else what it is not. An IPv6
// socket on "::" serves IPv4 clients too unless it was made IPv6-only.
std::string CheckListeningSocket(int fd) {
    if (!IsDatagramSocket(fd))
        return "the passed descriptor is not a datagram (UDP) socket";
    const TEndpoint local = LocalEndpointOf(fd);
    if (local.Family() != AF_INET && local.Family() != AF_INET6)
        return "the passed socket is not an IPv4 or IPv6 socket (use "
               "ListenDatagram=0.0.0.0:PORT or [::]:PORT)";
    if (local.Port() == 0)
        return "the passed socket is not bound to a port";
    return {};
}

void ForgetVariables() {
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
}

} // namespace

ServiceSocket TakeServiceSocket() {
    ServiceSocket result;
    long pid = 0;
    long count = 0;
    // Variables meant for another process (a parent that was activated) are not ours.
    if (!NumberFromEnvironment("LISTEN_PID", pid) || pid != ::getpid())
        return result;
    const bool counted = NumberFromEnvironment("LISTEN_FDS", count);
    ForgetVariables();
    if (!counted || count == 0)
        return result;
    if (count != 1) {
        result.Error = "the service manager passed " + std::to_string(count) +
                       " sockets; velto-tftpd listens on exactly one";
        return result;
    }
    if (::fcntl(kFirstPassedFd, F_SETFD, FD_CLOEXEC) != 0) {
        result.Error = "the passed socket (descriptor 3) is not open";
        return result;
    }
    result.Error = CheckListeningSocket(kFirstPassedFd);
    if (result.Error.empty())
        result.Socket = TOwnedSocket(kFirstPassedFd);
    return result;
}

} // namespace velto::daemon
