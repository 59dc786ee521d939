#pragma once
// Runs an outside program (a TFTP client) as a child with a bounded time, feeding it
// a text on standard input and capturing its standard output and error together.
// Any thread may call these; each call owns its child from spawn to reap.

#include <chrono>
#include <string>
#include <vector>

namespace velto::test {

struct RunResult {
    bool started = false;  // the program could be spawned
    bool timedOut = false; // it overran the limit and was killed
    int exitCode = -1;     // its exit status; -1 when it ended by a signal
    std::string output;    // standard output and standard error, interleaved
};

// Runs argv[0] (looked up in PATH) with the arguments; kills it with SIGKILL when it is
// still running after the limit.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                     std::chrono::milliseconds limit);

// The result in words, with the program's output, for failure messages.
std::string Describe(const RunResult& result);

// True when the name is an executable file in one of PATH's folders.
bool ProgramInPath(const std::string& name);

} // namespace velto::test
