#include "support/SocketErrors.h"

#include <winsock2.h>

namespace velto::test {

int AddressInUseError() {
    return WSAEADDRINUSE;
}

int ClosedSocketError() {
    return WSAENOTSOCK;
}

} // namespace velto::test
