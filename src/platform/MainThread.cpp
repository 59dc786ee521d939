#include "platform/MainThread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/Caught.h"
#include "platform/Immortal.h"

namespace velto::mainthread {
namespace {

struct Call {
    const std::function<void()>* fn = nullptr;
    std::condition_variable done_cv;
    bool done = false;
    std::exception_ptr error;
};

struct Item {
    Call* call = nullptr;
    std::function<void()> posted;
};

struct State {
    std::mutex mu;
    std::condition_variable cv; // wakes RunLoop
    std::deque<Item> queue;
    // The hook is called, and replaced, only under wakeMu: once SetWakeup returns, no
    // thread is inside the old hook or about to call it, so what it refers to (the
    // window's application object) may go. Never taken while mu is held.
    std::mutex wakeMu;
    std::function<void()> wake;
    bool shutdown = false;
    bool quit = false;
    std::atomic<std::thread::id> mainId{std::this_thread::get_id()};
};

// Immortal: threads may still queue calls, and find the queue shut, while the
// process runs its static destructors at exit.
State& state() {
    static Immortal<State> s;
    return s.value;
}

void notifyQueued(State& s) {
    s.cv.notify_all();
    std::lock_guard lk(s.wakeMu);
    if (s.wake)
        s.wake();
}

} // namespace

void Init() {
    State& s = state();
    std::lock_guard lk(s.mu);
    s.mainId.store(std::this_thread::get_id());
    s.shutdown = false;
    s.quit = false;
}

bool IsMainThread() {
    return state().mainId.load() == std::this_thread::get_id();
}

void SetWakeup(std::function<void()> wake) {
    State& s = state();
    // The old hook is destroyed after the lock is released: what it captured may take
    // locks of its own when it goes.
    std::function<void()> old;
    std::lock_guard lk(s.wakeMu);
    old.swap(s.wake);
    s.wake = std::move(wake);
}

void Synchronize(const std::function<void()>& fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    State& s = state();
    Call call;
    call.fn = &fn;
    {
        std::lock_guard lk(s.mu);
        if (s.shutdown)
            throw EMainThreadGone();
        s.queue.push_back(Item{&call, {}});
    }
    notifyQueued(s);
    std::unique_lock lk(s.mu);
    call.done_cv.wait(lk, [&] { return call.done; });
    if (call.error)
        std::rethrow_exception(call.error);
}

void Post(std::function<void()> fn) {
    State& s = state();
    {
        std::lock_guard lk(s.mu);
        if (s.shutdown)
            return;
        s.queue.push_back(Item{nullptr, std::move(fn)});
    }
    notifyQueued(s);
}

int ProcessPending() {
    State& s = state();
    int ran = 0;
    for (;;) {
        Item item;
        {
            std::lock_guard lk(s.mu);
            if (s.queue.empty())
                return ran;
            item = std::move(s.queue.front());
            s.queue.pop_front();
        }
        ++ran;
        if (item.call) {
            std::exception_ptr error;
            try {
                (*item.call->fn)();
            } catch (...) {
                error = std::current_exception();
            }
            // Moved, not copied: the waiting thread then holds the only reference and
            // frees the exception on its own side, never while still reading it.
            std::lock_guard lk(s.mu);
            item.call->error = std::move(error);
            item.call->done = true;
            item.call->done_cv.notify_all();
        } else if (item.posted) {
            // A posted call has nobody waiting for it: what it throws is reported.
            try {
                item.posted();
            } catch (...) {
                caught::Report("main-thread queue");
            }
        }
    }
}

bool RunLoop(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds recheck) {
    using clock = std::chrono::steady_clock;
    State& s = state();
    const bool unlimited = limit == std::chrono::milliseconds::max();
    const auto deadline = unlimited ? clock::time_point::max() : clock::now() + limit;
    for (;;) {
        ProcessPending();
        if (done())
            return true;
        std::unique_lock lk(s.mu);
        if (s.quit) {
            s.quit = false;
            lk.unlock();
            ProcessPending();
            return done();
        }
        const auto now = clock::now();
        if (now >= deadline) {
            lk.unlock();
            return done();
        }
        auto until = now + recheck;
        if (until > deadline)
            until = deadline;
        s.cv.wait_until(lk, until, [&] { return !s.queue.empty() || s.quit; });
    }
}

void Quit() {
    State& s = state();
    {
        std::lock_guard lk(s.mu);
        s.quit = true;
    }
    s.cv.notify_all();
}

void Shutdown() {
    State& s = state();
    // Dropped posted calls are destroyed after the lock is released: what they hold
    // may post or synchronise again from its destructor.
    std::deque<Item> dropped;
    std::lock_guard lk(s.mu);
    s.shutdown = true;
    for (Item& item : s.queue) {
        if (item.call) {
            item.call->error = std::make_exception_ptr(EMainThreadGone());
            item.call->done = true;
            item.call->done_cv.notify_all();
        }
    }
    dropped.swap(s.queue);
}

} // namespace velto::mainthread
