// TThread: suspended start, the termination flag, the end notification on the main
// thread, self-freeing, stack size and the process-wide live count.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "support/StackSize.h"
#include "support/TestSupport.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;

// What a probe thread saw; outlives the (possibly self-freed) thread object.
struct Events {
    std::mutex mu;
    std::vector<std::string> order;
    std::atomic<bool> destroyed{false};
    std::atomic<bool> onTerminateOnMain{false};
    std::atomic<bool> release{false};
    std::atomic<std::size_t> stackSize{0};

    void Add(const std::string& what) {
        std::lock_guard lk(mu);
        order.push_back(what);
    }
    std::vector<std::string> Order() {
        std::lock_guard lk(mu);
        return order;
    }
};

enum class Behaviour { Record, Throw, WaitForRelease, LoopUntilTerminated, MeasureStack };

class ProbeThread : public TThread {
public:
    ProbeThread(Events& events, Behaviour body) : events_(events), body_(body) {
        OnTerminate = [&events](TThread*) {
            events.onTerminateOnMain = mainthread::IsMainThread();
            events.Add("OnTerminate");
        };
    }
    ~ProbeThread() override {
        events_.Add("destroyed");
        events_.destroyed = true;
    }

protected:
    void Execute() override {
        events_.Add("Execute");
        switch (body_) {
        case Behaviour::Record:
            break;
        case Behaviour::Throw:
            throw std::runtime_error("failure inside the body");
        case Behaviour::WaitForRelease:
            while (!events_.release)
                std::this_thread::sleep_for(1ms);
            break;
        case Behaviour::LoopUntilTerminated:
            while (!Terminated())
                std::this_thread::sleep_for(1ms);
            events_.Add("saw Terminated");
            break;
        case Behaviour::MeasureStack:
            events_.stackSize = test::CurrentThreadStackSize();
            break;
        }
    }

private:
    Events& events_;
    Behaviour body_;
};

// Starts a self-freeing probe thread; raw new because the thread deletes itself.
void StartSelfFreeing(Events& events, Behaviour body, bool terminateFirst = false,
                      std::size_t stack = 0) {
    auto* thread = new ProbeThread(events, body);
    thread->FreeOnTerminate = true;
    if (stack != 0)
        thread->SetStackSize(stack);
    if (terminateFirst)
        thread->Terminate();
    thread->Resume();
}

using Order = std::vector<std::string>;

// Each test leaves no thread behind, not even one still returning from its body.
class Thread : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(TThread::WaitForAll(5s)); }
};

// A self-freeing thread's life: what runs, in which order, the end notification on
// the main thread and the object freed last, however the body goes.
struct LifeCase {
    std::string label;
    Behaviour body;
    bool terminateFirst;
    Order expected;
};

void PrintTo(const LifeCase& c, std::ostream* os) {
    *os << c.label;
}

class ThreadLife : public Thread, public ::testing::WithParamInterface<LifeCase> {};

TEST_P(ThreadLife, NotifiesOnTheMainThreadThenFreesItself) {
    const LifeCase& c = GetParam();
    Events events;
    StartSelfFreeing(events, c.body, c.terminateFirst);
    ASSERT_TRUE(WaitFor([&] { return events.destroyed.load(); }));
    EXPECT_EQ(events.Order(), c.expected);
    EXPECT_TRUE(events.onTerminateOnMain);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThreadLife,
    ::testing::Values(
        // Terminated before Resume: the body is skipped, the notification is not.
        LifeCase{"TerminatedBeforeResume", Behaviour::Record, true, {"OnTerminate", "destroyed"}},
        LifeCase{"RunsToItsEnd", Behaviour::Record, false, {"Execute", "OnTerminate", "destroyed"}},
        // An exception in the body stays inside the thread.
        LifeCase{"BodyThrows", Behaviour::Throw, false, {"Execute", "OnTerminate", "destroyed"}}),
    [](const auto& test) { return test.param.label; });

TEST_F(Thread, NothingRunsBeforeResume) {
    Events events;
    {
        ProbeThread thread(events, Behaviour::Record);
        test::PumpFor(30ms);
        EXPECT_TRUE(events.Order().empty());
    }
    EXPECT_EQ(events.Order(), (Order{"destroyed"}));
}

TEST_F(Thread, RunsWithASmallStack) {
    Events events;
    StartSelfFreeing(events, Behaviour::MeasureStack, false, 64 * 1024);
    ASSERT_TRUE(WaitFor([&] { return events.destroyed.load(); }));
    EXPECT_GE(events.stackSize.load(), 64u * 1024);
    EXPECT_LT(events.stackSize.load(), 1024u * 1024); // well below the 8 MiB default
}

TEST_F(Thread, TerminateOnlyAsksAndWaitForServesTheEndNotification) {
    Events events;
    ProbeThread thread(events, Behaviour::LoopUntilTerminated);
    thread.Resume();
    // Asked before the body starts, the thread would skip it: wait until it runs.
    ASSERT_TRUE(WaitFor([&] { return !events.Order().empty(); }));
    EXPECT_FALSE(thread.Terminated());
    thread.Terminate();
    // WaitFor on the main thread must serve the OnTerminate the thread waits on.
    thread.WaitFor();
    EXPECT_EQ(events.Order(), (Order{"Execute", "saw Terminated", "OnTerminate"}));
    EXPECT_FALSE(events.destroyed);
}

TEST_F(Thread, LiveCountAndWaitForAll) {
    Events events;
    constexpr int count = 4;
    for (int i = 0; i < count; ++i)
        StartSelfFreeing(events, Behaviour::WaitForRelease);
    EXPECT_GE(TThread::LiveCount(), count);
    EXPECT_FALSE(TThread::WaitForAll(30ms));
    events.release = true;
    // WaitForAll on the main thread serves the threads' end notifications itself.
    EXPECT_TRUE(TThread::WaitForAll(5s));
    EXPECT_EQ(TThread::LiveCount(), 0);
    const Order order = events.Order();
    EXPECT_EQ(std::count(order.begin(), order.end(), "OnTerminate"), count);
    EXPECT_EQ(std::count(order.begin(), order.end(), "destroyed"), count);
}

} // namespace
} // namespace velto
