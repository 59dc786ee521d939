#include "daemon/JournalCheck.h"

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

namespace velto::daemon {

bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    struct stat st {};
    if (::fstat(2, &st) != 0)
        return false;
    // "device:inode" of the journal's stream, both decimal.
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    return device == static_cast<unsigned long long>(st.st_dev) &&
           inode == static_cast<unsigned long long>(st.st_ino);
}

} // namespace velto::daemon
