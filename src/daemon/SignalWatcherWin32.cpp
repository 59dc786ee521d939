// The console's control events stand in for the signals: Ctrl+C, Ctrl+Break, closing
// the console window and the system's shutdown each stop the daemon as SIGINT does.
// The system calls the handler on a thread of its own; the handler only counts the
// event and wakes the watching thread, which posts the call to the main thread.
// Closing the console (or shutting down) leaves the process a few seconds before the
// system ends it, so that event asks for the stop twice (running transfers are cut
// short at once) and holds the system back until the process has ended.
#include "daemon/SignalWatcher.h"

#include <mutex>

#include <windows.h>

#include "platform/MainThread.h"

namespace velto::daemon {
namespace {

// The system allows a closing console about five seconds.
constexpr DWORD kCloseGraceMs = 4500;

std::mutex watcherLock;
HANDLE wake = nullptr; // a semaphore, one count per stop asked; guarded by watcherLock

BOOL WINAPI OnConsoleControl(DWORD event) {
    const bool closing = event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !closing)
        return FALSE;
    {
        const std::lock_guard<std::mutex> hold(watcherLock);
        if (wake == nullptr)
            return FALSE;
        ::ReleaseSemaphore(wake, closing ? 2 : 1, nullptr);
    }
    if (closing)
        ::Sleep(kCloseGraceMs);
    return TRUE;
}

} // namespace

void BlockWatchedSignals() {
    // Console events arrive on a thread the system starts for them: no thread has
    // anything to block.
}

TSignalWatcher::TSignalWatcher(std::function<void()> onStop, std::function<void()> onReload)
    : onStop_(std::move(onStop)), onReload_(std::move(onReload)) {
    {
        const std::lock_guard<std::mutex> hold(watcherLock);
        wake = ::CreateSemaphoreW(nullptr, 0, 1 << 20, nullptr);
    }
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    thread_ = std::thread([this] { Watch(); });
}

TSignalWatcher::~TSignalWatcher() {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    stopping_.store(true);
    {
        const std::lock_guard<std::mutex> hold(watcherLock);
        ::ReleaseSemaphore(wake, 1, nullptr);
    }
    thread_.join();
    const std::lock_guard<std::mutex> hold(watcherLock);
    ::CloseHandle(wake);
    wake = nullptr;
}

void TSignalWatcher::Watch() {
    // Windows has no signal that asks to re-read the settings: onReload_ stays unused
    // by the console.
    for (;;) {
        ::WaitForSingleObject(wake, INFINITE);
        if (stopping_.load())
            return;
        mainthread::Post(onStop_);
    }
}

} // namespace velto::daemon
