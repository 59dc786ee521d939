#include "platform/Thread.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include <limits.h>
#include <unistd.h>

#include "platform/MainThread.h"

namespace velto {
namespace {

std::mutex g_liveMu;
std::condition_variable g_liveCv;
int g_live = 0;

void liveAdd(int delta) {
    std::lock_guard lk(g_liveMu);
    g_live += delta;
    if (g_live == 0)
        g_liveCv.notify_all();
}

std::size_t roundedStack(std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (bytes < PTHREAD_STACK_MIN)
        bytes = PTHREAD_STACK_MIN;
    return (bytes + page - 1) / page * page;
}

} // namespace

TThread::TThread() = default;

TThread::~TThread() {
    if (joinable_)
        pthread_join(handle_, nullptr);
}

void TThread::Resume() {
    if (started_)
        return;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize_ != 0)
        pthread_attr_setstacksize(&attr, roundedStack(stackSize_));
    const bool detached = FreeOnTerminate;
    if (detached)
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    started_ = true;
    joinable_ = !detached;
    liveAdd(1);
    // A self-freeing thread may be gone before pthread_create returns, so its
    // handle is written to a local and kept only for a thread that will be joined.
    pthread_t handle{};
    const int rc = pthread_create(joinable_ ? &handle_ : &handle, &attr, &TThread::ThreadProc, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        started_ = false;
        joinable_ = false;
        liveAdd(-1);
        throw std::system_error(rc, std::generic_category(), "Thread creation failed");
    }
}

void TThread::WaitFor() {
    if (joinable_) {
        pthread_join(handle_, nullptr);
        joinable_ = false;
    }
}

void* TThread::ThreadProc(void* self) {
    static_cast<TThread*>(self)->Body();
    liveAdd(-1);
    return nullptr;
}

void TThread::Body() {
    if (!Terminated()) {
        try {
            Execute();
        } catch (...) {
            // A thread body never lets an exception end the process.
        }
    }
    if (OnTerminate) {
        try {
            Synchronize([this] { OnTerminate(this); });
        } catch (...) {
            // The main thread may have stopped serving calls at program exit.
        }
    }
    if (FreeOnTerminate)
        delete this; // the thread owns itself once resumed with FreeOnTerminate set
}

int TThread::LiveCount() {
    std::lock_guard lk(g_liveMu);
    return g_live;
}

bool TThread::WaitForAll(std::chrono::milliseconds limit) {
    std::unique_lock lk(g_liveMu);
    return g_liveCv.wait_for(lk, limit, [] { return g_live == 0; });
}

void TThread::Synchronize(const std::function<void()>& fn) { mainthread::Synchronize(fn); }

} // namespace velto
