#pragma once
// The daemon's whole run, from the command line (UTF-8 arguments) to the exit status;
// each system's entry point hands its arguments over. The transfer log goes to
// logFile (a Windows service has no standard error). Main thread only.

#include <cstdio>

namespace velto::daemon {

int RunDaemon(int argc, char** argv, std::FILE* logFile = stderr);

} // namespace velto::daemon
