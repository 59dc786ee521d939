#include "platform/Thread.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "platform/Caught.h"
#include "platform/Immortal.h"
#include "platform/ThreadStack.h"
#include "platform/MainThread.h"

namespace velto {
namespace {

using Clock = std::chrono::steady_clock;

// The mutex guards the count and every thread's ended_ flag; the condition is
// signalled whenever a thread ends. Immortal: a self-freeing thread may still be
// signalling its end while the process exits.
struct LiveThreads {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
};

LiveThreads& live() {
    static Immortal<LiveThreads> state;
    return state.value;
}

Clock::time_point deadlineAfter(std::chrono::milliseconds limit) {
    const Clock::time_point now = Clock::now();
    if (limit >=
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
        return Clock::time_point::max();
    return now + limit;
}

// Waits under the live-thread mutex until ended() is true or the deadline passes.
// The main thread keeps serving its call queue in short slices, because an ending
// thread may be waiting there for its OnTerminate to run.
template <typename Pred> bool waitForEnd(Pred ended, Clock::time_point deadline) {
    const bool serve = mainthread::IsMainThread();
    for (;;) {
        if (serve)
            mainthread::ProcessPending();
        std::unique_lock lk(live().mu);
        if (ended())
            return true;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        if (serve)
            live().cv.wait_until(lk, std::min(deadline, now + std::chrono::milliseconds(5)));
        else if (deadline == Clock::time_point::max())
            live().cv.wait(lk, ended);
        else
            live().cv.wait_until(lk, deadline, ended);
    }
}

} // namespace

TThread::TThread() = default;

TThread::~TThread() {
    WaitFor();
}

void TThread::Resume() {
    if (started_)
        return;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize_ != 0)
        pthread_attr_setstacksize(&attr, RoundedStackSize(stackSize_));
    freeOnEnd_ = FreeOnTerminate;
    if (freeOnEnd_)
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    started_ = true;
    joinable_ = !freeOnEnd_;
    {
        std::lock_guard lk(live().mu);
        ++live().count;
    }
    // A self-freeing thread may be gone before pthread_create returns, so its
    // handle is written to a local and kept only for a thread that will be joined.
    pthread_t handle{};
    const int rc =
        pthread_create(joinable_ ? &handle_ : &handle, &attr, &TThread::ThreadProc, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        started_ = false;
        joinable_ = false;
        {
            std::lock_guard lk(live().mu);
            --live().count;
        }
        live().cv.notify_all();
        throw std::system_error(rc, std::generic_category(), "Thread creation failed");
    }
}

void TThread::WaitFor() {
    if (!joinable_)
        return;
    waitForEnd([this] { return ended_; }, Clock::time_point::max());
    pthread_join(handle_, nullptr);
    joinable_ = false;
}

void* TThread::ThreadProc(void* self) {
    auto* thread = static_cast<TThread*>(self);
    const bool freeOnEnd = thread->freeOnEnd_;
    thread->Body();
    if (freeOnEnd)
        delete thread; // the thread owns itself once resumed with FreeOnTerminate set
    std::lock_guard lk(live().mu);
    // Past this point a joinable object may be destroyed by its owner at any moment.
    if (!freeOnEnd)
        thread->ended_ = true;
    --live().count;
    live().cv.notify_all();
    return nullptr;
}

void TThread::Body() {
    if (!Terminated()) {
        try {
            Execute();
        } catch (...) {
            // A thread body never lets an exception end the process.
            caught::Report("thread body");
        }
    }
    if (OnTerminate) {
        try {
            Synchronize([this] { OnTerminate(this); });
        } catch (const mainthread::EMainThreadGone&) {
            // The main thread has stopped serving calls at program exit.
        } catch (...) {
            caught::Report("thread end notification");
        }
    }
}

int TThread::LiveCount() {
    std::lock_guard lk(live().mu);
    return live().count;
}

bool TThread::WaitForAll(std::chrono::milliseconds limit) {
    return waitForEnd([] { return live().count == 0; }, deadlineAfter(limit));
}

void TThread::Synchronize(const std::function<void()>& fn) {
    mainthread::Synchronize(fn);
}

} // namespace velto
