#pragma once
// Turns SIGINT and SIGTERM (stop) and SIGHUP (re-read the settings) into calls on the
// main thread: the signals are blocked in every thread and one small thread takes them
// with sigwait, so no work ever runs in a signal handler. On Windows the console's
// Ctrl+C, Ctrl+Break and close events stop it as SIGINT does. Construct and destroy on
// the main thread.

#include <atomic>
#include <functional>
#include <thread>

namespace velto::daemon {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread; threads started afterwards
// inherit the mask. Call before any other thread exists.
void BlockWatchedSignals();

class TSignalWatcher {
public:
    // onStop is posted to the main thread once per SIGINT or SIGTERM taken, onReload
    // once per SIGHUP.
    TSignalWatcher(std::function<void()> onStop, std::function<void()> onReload);
    // Ends and joins the watching thread.
    ~TSignalWatcher();
    TSignalWatcher(const TSignalWatcher&) = delete;
    TSignalWatcher& operator=(const TSignalWatcher&) = delete;

private:
    void Watch();

    std::function<void()> onStop_;
    std::function<void()> onReload_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace velto::daemon
