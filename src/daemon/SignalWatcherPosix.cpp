#include "daemon/SignalWatcher.h"

#include <csignal>

#include <pthread.h>

#include "platform/MainThread.h"

namespace velto::daemon {
namespace {

sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void BlockWatchedSignals() {
    const sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TSignalWatcher::TSignalWatcher(std::function<void()> onStop, std::function<void()> onReload)
    : onStop_(std::move(onStop)), onReload_(std::move(onReload)), thread_([this] { Watch(); }) {}

TSignalWatcher::~TSignalWatcher() {
    stopping_.store(true);
    // The signal is blocked everywhere, so this one waits for the watcher's sigwait,
    // which wakes and sees the stop.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

void TSignalWatcher::Watch() {
    const sigset_t set = WatchedSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        if (stopping_.load())
            return;
        mainthread::Post(signal == SIGHUP ? onReload_ : onStop_);
    }
}

} // namespace velto::daemon
