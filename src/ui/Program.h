#pragma once
// The window program's start-up and shut-down: the application titled "VELTO TFTP
// Server", the main thread's call queue served by Qt's event loop, the window and the
// folder dialog, and an orderly end. Main thread only.

class QCoreApplication;

namespace velto::ui {

// Makes work queued for the main thread (mainthread::Synchronize / Post) run in the
// application's event loop. Call mainthread::Init() first.
void ServeMainThreadCalls(QCoreApplication& app);

// Runs the whole program and returns its exit status.
int RunProgram(int& argc, char** argv);

} // namespace velto::ui
