// Windows services get no sockets from their manager: the variables of systemd's
// socket activation can only be a mistake here, and are refused rather than ignored.
#include "daemon/ServiceSocket.h"

#include <cstdlib>

namespace velto::daemon {

ServiceSocket TakeServiceSocket() {
    ServiceSocket result;
    if (std::getenv("LISTEN_FDS") != nullptr || std::getenv("LISTEN_PID") != nullptr) {
        result.Error = "a socket handed over by a service manager (LISTEN_FDS) is not "
                       "supported on Windows: velto-tftpd binds its own (--port, --address)";
        result.Refused = true;
    }
    return result;
}

} // namespace velto::daemon
