#pragma once
// The daemon's whole run, from the command line (UTF-8 arguments) to the exit status;
// each system's entry point hands its arguments over. Main thread only.

namespace velto::daemon {

int RunDaemon(int argc, char** argv);

} // namespace velto::daemon
