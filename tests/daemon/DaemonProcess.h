#pragma once
// velto-tftpd as a child process for the tests: spawned with its standard output and
// error on pipes, signalled, and waited for with bounded waits. A child still running
// when the object goes is killed and reaped. Main (test) thread only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velto::test {

// How the child is started beyond its arguments.
struct DaemonSpawn {
    // The tests run as root in CI and store uploads on purpose: the daemon is told that
    // this is wanted unless a test checks the refusal itself.
    bool allowRootUploads = true;
    // A bound socket handed over as a service manager does: descriptor 3, with
    // LISTEN_PID naming the child and LISTEN_FDS=1. -1: none.
    int listenFd = -1;
    // False: LISTEN_PID names another process (PID 1), as when the variables were meant
    // for a parent.
    bool listenPidIsChild = true;
    // The child's current folder; empty keeps the test's own.
    std::string workDir;
};

class DaemonProcess {
public:
    explicit DaemonProcess(const std::vector<std::string>& args, const DaemonSpawn& spawn = {});
    // workDir: the child's current folder.
    DaemonProcess(const std::vector<std::string>& args, const std::string& workDir)
        : DaemonProcess(args, DaemonSpawn{.workDir = workDir}) {}
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // The next whole line of standard output (without its line end), or nothing when
    // none is complete within the limit.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
    // Waits for "listening on <address>:<port>" and returns the port; 0 when the line
    // did not come or does not read so.
    std::uint16_t WaitListening(const std::string& address, std::chrono::milliseconds limit);

    // The exit status once the child has ended within the limit; nothing when it is
    // still running or was ended by a signal.
    std::optional<int> WaitExit(std::chrono::milliseconds limit);
    bool Exited() const { return reaped_; }

    void Signal(int signal);
    pid_t Pid() const { return pid_; }

    // Everything read so far (WaitExit reads the pipes to their end).
    const std::string& Stdout() const { return out_; }
    const std::string& Stderr() const { return err_; }

private:
    // Reads what the pipes hold, waiting up to the limit for something to come.
    void Drain(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string out_, err_;
    std::size_t lineStart_ = 0; // where the next unread stdout line begins
};

} // namespace velto::test
