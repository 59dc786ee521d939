#pragma once
// velto-tftpd as a child process for the tests: spawned with its standard output on a
// pipe and its standard error in a file (so that a chatty daemon never blocks on a full
// pipe), signalled, and waited for with bounded waits. A child still running when the
// object goes is stopped (SIGTERM, then SIGKILL after a bound) and reaped.
// ServingDaemon starts one on a root and waits for it to listen. Main (test) thread only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/UniqueFd.h"

namespace velto::test {

// Whether the test executable knows where the daemon was built.
bool DaemonBuilt();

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
    // The child's open-file limits: soft, and hard (which sets the soft one too); 0 keeps
    // this process's.
    unsigned softFileLimit = 0;
    unsigned hardFileLimit = 0;
    // The child's current folder; empty keeps the test's own.
    std::string workDir;
    // JOURNAL_STREAM names the child's standard error file ("device:inode"), as the
    // service manager does when standard error is its journal.
    bool stderrIsJournal = false;
    // "NAME=value" entries on top of this process's environment, which the child gets
    // with LC_ALL=C (so that the listing's dates use "/" whatever the machine's regional
    // settings are).
    std::vector<std::string> environment;
};

class DaemonProcess {
public:
    // Throws std::runtime_error when the daemon is not built or cannot be started.
    explicit DaemonProcess(const std::vector<std::string>& args, const DaemonSpawn& spawn = {});
    // workDir: the child's current folder.
    DaemonProcess(const std::vector<std::string>& args, const std::string& workDir)
        : DaemonProcess(args, [&] {
              DaemonSpawn spawn;
              spawn.workDir = workDir;
              return spawn;
          }()) {}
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

    // SIGTERM, then waits up to the limit for the daemon to end by itself (running
    // transfers end on their own time-outs). Gives its exit status, or -1 when it had
    // to be killed or ended by a signal. Later calls give the same status.
    int Stop(std::chrono::milliseconds limit);

    // Standard output read so far (WaitExit reads the pipe to its end).
    const std::string& Stdout() const { return out_; }
    // Everything the daemon wrote on standard error so far.
    std::string Stderr() const;

private:
    // Reads what the pipe holds, waiting up to the limit for something to come.
    void Drain(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    UniqueFd outFd_;
    UniqueFd errFile_; // unlinked: gone with the last descriptor
    bool reaped_ = false;
    int status_ = 0;
    std::string out_;
    std::size_t lineStart_ = 0; // where the next unread stdout line begins
};

// The daemon serving root on 127.0.0.1 on a port the system picks (another address when
// a switch gives one): started, and its "listening on <address>:<port>" line waited for
// (bounded), in the constructor. Throws std::runtime_error, carrying the daemon's
// standard error, when the line does not come.
class ServingDaemon : public DaemonProcess {
public:
    explicit ServingDaemon(const std::string& root, const std::vector<std::string>& switches = {},
                           const std::vector<std::string>& environment = {});

    std::uint16_t Port() const { return port_; }

private:
    std::uint16_t port_ = 0;
};

} // namespace velto::test
