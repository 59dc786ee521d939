#pragma once
// Turns SIGINT and SIGTERM into calls on the main thread: the signals are blocked in
// every thread and one small thread takes them with sigwait, so no work ever runs in
// a signal handler. Construct and destroy on the main thread.

#include <atomic>
#include <functional>
#include <thread>

namespace velto::daemon {

// Blocks SIGINT and SIGTERM in the calling thread; threads started afterwards inherit
// the mask. Call before any other thread exists.
void BlockStopSignals();

class TSignalWatcher {
public:
    // onSignal is posted to the main thread once per signal taken.
    explicit TSignalWatcher(std::function<void()> onSignal);
    // Ends and joins the watching thread.
    ~TSignalWatcher();
    TSignalWatcher(const TSignalWatcher&) = delete;
    TSignalWatcher& operator=(const TSignalWatcher&) = delete;

private:
    void Watch();

    std::function<void()> onSignal_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace velto::daemon
