#include "platform/OsError.h"

#include <cerrno>

#include <winsock2.h>

#include "platform/FileSystem.h"

namespace velto::oserror {

// The file calls hand their errors up as errno values (translated from the
// system's); a Winsock code is told apart by its range (WSABASEERR and above).
int Last() {
    return errno;
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == WSAEWOULDBLOCK;
}

bool AlreadyExists(int error) {
    return error == EEXIST;
}

std::string Text(int error) {
    return fs::OsErrorText(error);
}

} // namespace velto::oserror
