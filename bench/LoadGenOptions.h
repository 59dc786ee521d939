#pragma once
// Command line of tftp-loadgen: what to move, how many at once, and the server to
// watch. Called from main() only.

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace velto::bench {

struct LoadGenOptions {
    enum class Mode { Get, Put, MakeFile, CheckFile };
    Mode mode = Mode::Get;
    std::string server = "127.0.0.1";
    int port = 0;
    std::string name;       // remote file (get), name prefix (put), local path (make/check)
    std::uint64_t size = 0; // --expect-size (get) or --size (put, make, check)
    std::uint64_t seed = 1; // --pattern
    int concurrency = 1;
    int threads = 1; // event loops, each with its share of the transfers
    int count = 1;
    int blockSize = 0;     // 0: no blksize option
    int timeoutOption = 0; // 0: no timeout option
    int windowSize = 0;    // 0: no windowsize option
    int retransmitMs = 0;  // 0: the timeout option's seconds, else 1000
    int tries = 5;
    int deadlineSec = 600;
    pid_t serverPid = 0;  // 0: no memory watch
    std::string checkDir; // put: verify the uploaded files in this folder afterwards
    bool quiet = false;
    bool hold = false; // downloads end at their first block, which is never acknowledged
};

// The options, or nothing after printing the usage or the error to stderr.
std::optional<LoadGenOptions> ParseLoadGenOptions(int argc, char** argv);

} // namespace velto::bench
