#pragma once
// Runs the built velto-tftpd as a child on 127.0.0.1 with a port the system picks:
// started and waited for in the constructor, stopped (SIGTERM, then SIGKILL after a
// bound) in the destructor. Owned and used by one test thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "interop/UniqueFd.h"

namespace velto::test {

// Whether the test executable knows where the daemon was built.
bool DaemonBuilt();

class DaemonProcess {
public:
    // Starts the daemon on root with the extra switches and waits (bounded) for its
    // "listening on 127.0.0.1:<port>" line (another address when a switch gives one). Throws
    // std::runtime_error, carrying the daemon's standard error, when it does not come. The daemon
    // gets this process's environment with LC_ALL=C and then the given "NAME=value" entries.
    explicit DaemonProcess(const std::string& root, const std::vector<std::string>& switches = {},
                           const std::vector<std::string>& environment = {});
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    std::uint16_t Port() const { return port_; }

    // SIGTERM, then waits up to the limit for the daemon to end by itself (running
    // transfers end on their own time-outs). Gives its exit status, or -1 when it had
    // to be killed or ended by a signal. Later calls give the same status.
    int Stop(std::chrono::milliseconds limit);

    // What the daemon wrote on standard error so far.
    std::string ErrorOutput() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::uint16_t port_ = 0;
    UniqueFd stdout_;
    std::string errorFile_;
};

} // namespace velto::test
