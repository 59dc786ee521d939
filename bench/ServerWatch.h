#pragma once
// Watches a server process from outside while a load runs: resets its peak resident size
// (VmHWM), samples the memory of the process and of its child processes (servers that
// fork per transfer), and reads the peak at the end. Owned and called by one thread.

#include <cstdint>
#include <sys/types.h>

namespace velto::bench {

struct MemoryReport {
    std::uint64_t startRssKib = 0; // the process's resident size before the load
    std::uint64_t hwmKib = 0;      // the process's VmHWM over the load (threads included)
    std::uint64_t treePeakKib = 0; // peak sampled sum of Pss over the process and children
    std::uint64_t maxChildren = 0; // most child processes seen in one sample
};

class ServerWatch {
public:
    explicit ServerWatch(pid_t pid);
    // Resets VmHWM (needs the right to write /proc/PID/clear_refs) and takes the start.
    void Begin();
    void Sample();
    MemoryReport End();

private:
    pid_t pid_;
    MemoryReport report_;
};

} // namespace velto::bench
