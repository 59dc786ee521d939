#pragma once
// A thread object in the style the server is written against: created suspended,
// started by Resume, asked to stop by Terminate (a flag only), an OnTerminate
// notification run on the main thread while the ending thread waits, and, with
// FreeOnTerminate, an object that deletes itself once everything is done.
// Construct, configure and Resume from any thread; the body runs on its own thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

#include <pthread.h>

namespace velto {

class TThread {
public:
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the body. Throws std::system_error when the OS refuses the thread.
    void Resume();
    // Only sets the termination request; the body decides when to look at it.
    void Terminate() { terminated_.store(true, std::memory_order_release); }
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }

    // Stack size of the OS thread, taken at Resume; 0 keeps the system default.
    void SetStackSize(std::size_t bytes) { stackSize_ = bytes; }

    // Waits for a thread that does not free itself to end. Never call it on a
    // FreeOnTerminate thread: the object may be gone by the time it returns. On the
    // main thread it serves the call queue meanwhile, so that the thread's OnTerminate
    // and Synchronize calls can run. The destructor waits the same way; a derived
    // class whose members Execute uses must have the thread ended before they go.
    // Never from the thread's own OnTerminate, which the thread is waiting on.
    void WaitFor();

    // Threads whose body or end notification is still running, process-wide.
    static int LiveCount();
    // Waits until LiveCount() is 0 or the limit passes; true when none is left. On the
    // main thread it serves the call queue meanwhile, as WaitFor does.
    static bool WaitForAll(std::chrono::milliseconds limit);

    bool FreeOnTerminate = false;
    // Runs on the main thread after Execute, while this thread waits for it.
    std::function<void(TThread*)> OnTerminate;

protected:
    virtual void Execute() = 0;
    // Runs fn on the main thread and waits; an exception thrown there is rethrown here.
    static void Synchronize(const std::function<void()>& fn);

private:
    static void* ThreadProc(void* self);
    void Body();

    std::atomic<bool> terminated_{false};
    std::size_t stackSize_ = 0;
    pthread_t handle_{};
    bool started_ = false;
    bool joinable_ = false;
    // FreeOnTerminate as it was at Resume: the thread decides by this copy, since the
    // public flag may be written by others while the body runs.
    bool freeOnEnd_ = false;
    bool ended_ = false; // the body and end notification are over (guarded process-wide)
};

} // namespace velto
