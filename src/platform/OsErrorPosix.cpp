#include "platform/OsError.h"

#include <cerrno>

#include "platform/FileSystem.h"

namespace velto::oserror {

int Last() {
    return errno;
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool AlreadyExists(int error) {
    return error == EEXIST;
}

std::string Text(int error) {
    return fs::OsErrorText(error);
}

} // namespace velto::oserror
