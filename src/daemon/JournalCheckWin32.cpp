// Windows has no systemd journal: standard error is a console, a file or a pipe, and
// its lines carry their own time.
#include "daemon/JournalCheck.h"

namespace velto::daemon {

bool StderrIsJournal() {
    return false;
}

} // namespace velto::daemon
