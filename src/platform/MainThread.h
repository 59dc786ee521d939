#pragma once
// The main thread's call queue. Other threads hand work to the main thread with
// Synchronize (run and wait) or Post (run later); the main thread drains the queue
// from its event loop: Qt's in the window (through the wake-up hook), or RunLoop
// here in the daemon and the tests. Once Shutdown has been called, queued and
// future Synchronize calls fail with EMainThreadGone instead of blocking forever.

#include <chrono>
#include <functional>
#include <stdexcept>

namespace velto::mainthread {

// Thrown by Synchronize when the main thread no longer serves calls.
class EMainThreadGone : public std::runtime_error {
public:
    EMainThreadGone() : std::runtime_error("The main thread has stopped serving calls") {}
};

// Marks the calling thread as the main thread and (re)opens the queue.
void Init();
bool IsMainThread();

// Called (from any thread) whenever work is queued; the window uses it to wake
// Qt's event loop. Set it on the main thread before other threads start. Calls of
// the hook never overlap with SetWakeup: once SetWakeup returns, the old hook is
// neither running nor called again, so what it refers to may be destroyed. The hook
// itself must not queue work or call SetWakeup.
void SetWakeup(std::function<void()> wake);

// Runs fn on the main thread and waits for it. Called on the main thread itself,
// it runs fn at once. Rethrows what fn throws.
void Synchronize(const std::function<void()>& fn);
// Queues fn for the main thread without waiting. Dropped after Shutdown.
void Post(std::function<void()> fn);

// Runs every queued call; main thread only. Returns how many ran.
int ProcessPending();

// The loop of our own: serves calls on the main thread until done() is true, Quit()
// is called, or the limit passes. Returns done() (false when a limit ended it).
// done() is checked after every call served and at least every `recheck`; a
// predicate that only queued calls can change may use a long recheck, so that an
// idle loop does not keep waking up.
bool RunLoop(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::milliseconds::max(),
             std::chrono::milliseconds recheck = std::chrono::milliseconds(5));
// Makes the current RunLoop return soon; callable from any thread.
void Quit();

// Ends service: pending and future Synchronize calls throw EMainThreadGone.
void Shutdown();

} // namespace velto::mainthread
