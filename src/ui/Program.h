#pragma once
// The window program's start-up and shut-down: the application, the main thread's
// call queue served by Qt's event loop, the window titled "VELTO TFTP Server" and the
// folder dialog, and an orderly end. Main thread only.

class QCoreApplication;

namespace velto::ui {

// While it exists, work queued for the main thread (mainthread::Synchronize / Post)
// runs in the application's event loop. Its end clears the wake-up hook, after which
// no thread reaches the application through it: create it after the application, so
// that it goes first. Call mainthread::Init() first.
class MainThreadCallService {
public:
    explicit MainThreadCallService(QCoreApplication& app);
    ~MainThreadCallService();
    MainThreadCallService(const MainThreadCallService&) = delete;
    MainThreadCallService& operator=(const MainThreadCallService&) = delete;
};

// Gives the application its version, and no display name, so that every window and
// dialog title stands as given. Call once the application exists.
void NameApplication();

// Runs the whole program and returns its exit status.
int RunProgram(int& argc, char** argv);

} // namespace velto::ui
