#include "support/SocketErrors.h"

#include <cerrno>

namespace velto::test {

int AddressInUseError() {
    return EADDRINUSE;
}

int ClosedSocketError() {
    return EBADF;
}

} // namespace velto::test
