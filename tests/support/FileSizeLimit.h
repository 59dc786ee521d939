#pragma once
// A lowered file-size limit for tests of a full disk (POSIX systems only: Windows
// has no such limit).

#include <csignal>

#include <sys/resource.h>

namespace velto::test {

// Lowers the process's file-size limit (which binds root too), so that write(2) falls
// short the way a full disk makes it; puts the limit and SIGXFSZ back on destruction.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // False when the limit could not be set.
    bool Active() const { return active_; }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool active_ = false;
};

} // namespace velto::test
