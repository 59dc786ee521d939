// The console's control events stand in for the signals: Ctrl+C, Ctrl+Break, closing
// the console window and the system's shutdown each stop the daemon as SIGINT does;
// the service manager's stop and parameter-change controls arrive here too. The
// system calls the console handler (and the service's) on a thread of its own; those
// only count the request on a semaphore, and the watching thread posts the call to the
// main thread. A request made before the watcher exists waits for it.
// Closing the console (or shutting down) leaves the process a few seconds before the
// system ends it, so that event asks for the stop twice (running transfers are cut
// short at once) and holds the system back until the process has ended.
#include "daemon/SignalWatcher.h"

#include <windows.h>

#include "daemon/WindowsService.h"
#include "platform/MainThread.h"

namespace velto::daemon {
namespace {

// The system allows a closing console about five seconds.
constexpr DWORD kCloseGraceMs = 4500;

// One count per stop or re-read asked; they live as long as the process.
struct Requests {
    HANDLE stop = ::CreateSemaphoreW(nullptr, 0, 1 << 20, nullptr);
    HANDLE reload = ::CreateSemaphoreW(nullptr, 0, 1 << 20, nullptr);
};

const Requests& requests() {
    static const Requests made;
    return made;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    const bool closing = event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !closing)
        return FALSE;
    ::ReleaseSemaphore(requests().stop, closing ? 2 : 1, nullptr);
    if (closing)
        ::Sleep(kCloseGraceMs);
    return TRUE;
}

} // namespace

void RequestStop() {
    ::ReleaseSemaphore(requests().stop, 1, nullptr);
}

void RequestReload() {
    ::ReleaseSemaphore(requests().reload, 1, nullptr);
}

void BlockWatchedSignals() {
    // Console events arrive on a thread the system starts for them: no thread has
    // anything to block.
}

TSignalWatcher::TSignalWatcher(std::function<void()> onStop, std::function<void()> onReload)
    : onStop_(std::move(onStop)), onReload_(std::move(onReload)) {
    requests();
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    thread_ = std::thread([this] { Watch(); });
}

TSignalWatcher::~TSignalWatcher() {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    stopping_.store(true);
    ::ReleaseSemaphore(requests().stop, 1, nullptr);
    thread_.join();
}

void TSignalWatcher::Watch() {
    const HANDLE both[] = {requests().stop, requests().reload};
    for (;;) {
        const DWORD woken = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
        if (stopping_.load())
            return;
        mainthread::Post(woken == WAIT_OBJECT_0 + 1 ? onReload_ : onStop_);
    }
}

} // namespace velto::daemon
