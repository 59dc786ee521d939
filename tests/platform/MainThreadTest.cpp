// The main thread's call queue: Synchronize from other threads, exceptions carried
// back, Post, RunLoop's ways of ending, and Shutdown releasing waiting callers.
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "support/TestSupport.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;

class CustomError : public std::runtime_error {
public:
    explicit CustomError(const std::string& what, int code)
        : std::runtime_error(what), Code(code) {}
    int Code;
};

// A plain std::thread that is joined on every path; the tests wait for its flag
// with a bound before it is joined.
class Worker {
public:
    template <typename Fn>
    explicit Worker(Fn fn)
        : thread_([this, fn] {
              fn();
              finished_ = true;
          }) {}
    ~Worker() { thread_.join(); }
    bool Finished() const { return finished_; }

private:
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

TEST(MainThread, SynchronizeRunsOnTheMainThreadAndWaits) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> sawResult{false};
    int value = 0; // written on the main thread, read by the worker after the call
    Worker worker([&] {
        mainthread::Synchronize([&] {
            ranOnMain = mainthread::IsMainThread();
            std::this_thread::sleep_for(20ms);
            value = 42;
        });
        sawResult = value == 42;
    });
    ASSERT_TRUE(WaitFor([&] { return worker.Finished(); }));
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(sawResult);
}

TEST(MainThread, SynchronizeOnTheMainThreadRunsAtOnce) {
    bool ran = false;
    mainthread::Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(MainThread, ExceptionReachesTheCallerWithTypeAndMessage) {
    std::atomic<bool> caughtCustom{false};
    std::string message;
    int code = 0;
    Worker worker([&] {
        try {
            mainthread::Synchronize([] { throw CustomError("refused on the main thread", 7); });
        } catch (const CustomError& e) {
            caughtCustom = true;
            message = e.what();
            code = e.Code;
        } catch (...) {
        }
    });
    ASSERT_TRUE(WaitFor([&] { return worker.Finished(); }));
    EXPECT_TRUE(caughtCustom);
    EXPECT_EQ(message, "refused on the main thread");
    EXPECT_EQ(code, 7);
}

class SynchronizingThread : public TThread {
public:
    std::atomic<bool> ranOnMain{false};
    std::string caught;

protected:
    void Execute() override {
        Synchronize([this] { ranOnMain = mainthread::IsMainThread(); });
        try {
            Synchronize([] { throw std::invalid_argument("bad value"); });
        } catch (const std::invalid_argument& e) {
            caught = e.what();
        }
    }
};

TEST(MainThread, ThreadSynchronizeGoesThroughTheQueue) {
    SynchronizingThread thread;
    thread.Resume();
    thread.WaitFor();
    EXPECT_TRUE(thread.ranOnMain);
    EXPECT_EQ(thread.caught, "bad value");
}

TEST(MainThread, PostRunsLaterOnTheMainThread) {
    bool ranHere = false;
    mainthread::Post([&] { ranHere = true; });
    EXPECT_FALSE(ranHere);
    EXPECT_EQ(mainthread::ProcessPending(), 1);
    EXPECT_TRUE(ranHere);

    std::atomic<bool> ranOnMain{false};
    Worker worker([&] { mainthread::Post([&] { ranOnMain = mainthread::IsMainThread(); }); });
    EXPECT_TRUE(WaitFor([&] { return ranOnMain.load() && worker.Finished(); }));
}

TEST(MainThread, RunLoopEndsOnDoneOnQuitAndOnItsLimit) {
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> flag{false};
    {
        Worker worker([&] {
            std::this_thread::sleep_for(20ms);
            flag = true;
        });
        EXPECT_TRUE(mainthread::RunLoop([&] { return flag.load(); }, 5s));
    }
    {
        Worker worker([] {
            std::this_thread::sleep_for(20ms);
            mainthread::Quit();
        });
        const auto start = Clock::now();
        EXPECT_FALSE(mainthread::RunLoop([] { return false; }, 5s));
        EXPECT_LT(Clock::now() - start, 4s);
    }
    const auto start = Clock::now();
    EXPECT_FALSE(mainthread::RunLoop([] { return false; }, 50ms));
    EXPECT_GE(Clock::now() - start, 50ms);
}

// Shutdown ends service for the whole process; each test reopens the queue after.
class MainThreadShutdown : public ::testing::Test {
protected:
    void TearDown() override {
        mainthread::SetWakeup(nullptr);
        mainthread::Init();
    }
};

TEST_F(MainThreadShutdown, SynchronizeThrowsInsteadOfBlocking) {
    mainthread::Shutdown();
    std::atomic<bool> gone{false};
    Worker worker([&] {
        try {
            mainthread::Synchronize([] {});
        } catch (const mainthread::EMainThreadGone&) {
            gone = true;
        }
    });
    // Nothing serves the queue here: the worker must come back by itself.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!worker.Finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(worker.Finished());
    EXPECT_TRUE(gone);
}

TEST_F(MainThreadShutdown, ReleasesACallAlreadyQueued) {
    std::atomic<bool> queued{false};
    mainthread::SetWakeup([&] { queued = true; });
    std::atomic<bool> gone{false};
    std::atomic<bool> ran{false};
    Worker worker([&] {
        try {
            mainthread::Synchronize([&] { ran = true; });
        } catch (const mainthread::EMainThreadGone&) {
            gone = true;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!queued && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(queued);
    mainthread::Shutdown();
    while (!worker.Finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(worker.Finished());
    EXPECT_TRUE(gone);
    EXPECT_FALSE(ran);
}

TEST_F(MainThreadShutdown, PostIsDroppedAndInitReopens) {
    mainthread::Shutdown();
    bool ran = false;
    mainthread::Post([&] { ran = true; });
    mainthread::Init();
    EXPECT_EQ(mainthread::ProcessPending(), 0);
    EXPECT_FALSE(ran);

    std::atomic<bool> served{false};
    Worker worker([&] { mainthread::Synchronize([&] { served = true; }); });
    EXPECT_TRUE(WaitFor([&] { return served.load() && worker.Finished(); }));
}

// The wake-up hook stands for an event loop whose application object is destroyed once
// the hook has been cleared (program exit). No call of the old hook may start, or still
// run, after SetWakeup has replaced it, whatever other threads queue at that moment.
TEST_F(MainThreadShutdown, NoWakeUpRunsAfterTheHookIsReplaced) {
    std::atomic<int> late{0};
    for (int round = 0; round < 300 && late == 0; ++round) {
        // Freed as soon as the hook is cleared, like the application.
        auto application = std::make_unique<std::atomic<int>>(0);
        std::atomic<int>* woken = application.get();
        std::atomic<bool> replaced{false};
        mainthread::SetWakeup([woken, &replaced, &late] {
            if (replaced)
                ++late;
            ++*woken;
            std::this_thread::yield();
            if (replaced)
                ++late;
        });
        std::atomic<bool> stop{false};
        std::vector<std::thread> posters;
        for (int i = 0; i < 2; ++i) {
            posters.emplace_back([&stop] {
                while (!stop)
                    mainthread::Post([] {});
            });
        }
        std::this_thread::sleep_for(200us);
        mainthread::SetWakeup(nullptr);
        replaced = true;
        application.reset();
        stop = true;
        for (std::thread& poster : posters)
            poster.join();
        mainthread::ProcessPending();
    }
    EXPECT_EQ(late, 0);
}

} // namespace
} // namespace velto
