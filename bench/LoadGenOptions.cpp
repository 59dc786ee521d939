#include "LoadGenOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

namespace velto::bench {

namespace {

constexpr const char* kUsage =
    "usage: tftp-loadgen --port P [--server A] (--get NAME --expect-size N | --put NAME --size N)\n"
    "                    [--pattern SEED] [--concurrency C] [--count K] [--blksize B]\n"
    "                    [--timeout T] [--windowsize W] [--retransmit-ms MS] [--tries N]\n"
    "                    [--deadline S] [--server-pid PID] [--check-dir DIR] [--threads N]\n"
    "                    [--hold] [--quiet]\n"
    "       tftp-loadgen --make-file PATH --size N [--pattern SEED]\n"
    "       tftp-loadgen --check-file PATH --size N [--pattern SEED]\n"
    "\n"
    "Runs K transfers, C at a time, each on its own UDP socket, and checks every byte\n"
    "against the pattern stream SEED (an upload i sends stream SEED+i to NAME-i, or to\n"
    "NAME when K is 1). N threads (default 1) each run their share of the transfers on\n"
    "an event loop of their own. --hold: all K at once, each download ending at its\n"
    "first block, never acknowledged, so that the server holds K transfers waiting;\n"
    "its memory is then read. Exits 1 when any transfer fails.\n";

// The whole text as a decimal number within [low, high] (strtoll's leading blanks and
// sign allowed); false, with out untouched, for anything else.
bool ParseWholeDecimalInRange(const char* text, long long low, long long high, long long& out) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    out = v;
    return true;
}

struct NumberOption {
    std::string_view name;
    long long low;
    long long high;
    std::function<void(LoadGenOptions&, long long)> set;
};

const NumberOption kNumberOptions[] = {
    {"--port", 1, 65535, [](auto& o, long long v) { o.port = static_cast<int>(v); }},
    {"--expect-size", 0, 1ll << 40, [](auto& o, long long v) { o.size = v; }},
    {"--size", 0, 1ll << 40, [](auto& o, long long v) { o.size = v; }},
    {"--pattern", 0, 1ll << 62, [](auto& o, long long v) { o.seed = v; }},
    {"--concurrency", 1, 100000, [](auto& o, long long v) { o.concurrency = static_cast<int>(v); }},
    {"--count", 1, 10000000, [](auto& o, long long v) { o.count = static_cast<int>(v); }},
    {"--threads", 1, 64, [](auto& o, long long v) { o.threads = static_cast<int>(v); }},
    {"--blksize", 8, 65464, [](auto& o, long long v) { o.blockSize = static_cast<int>(v); }},
    {"--timeout", 1, 255, [](auto& o, long long v) { o.timeoutOption = static_cast<int>(v); }},
    {"--windowsize", 1, 65535, [](auto& o, long long v) { o.windowSize = static_cast<int>(v); }},
    {"--retransmit-ms", 1, 600000,
     [](auto& o, long long v) { o.retransmitMs = static_cast<int>(v); }},
    {"--tries", 1, 1000, [](auto& o, long long v) { o.tries = static_cast<int>(v); }},
    {"--deadline", 1, 86400, [](auto& o, long long v) { o.deadlineSec = static_cast<int>(v); }},
    {"--server-pid", 1, 1 << 30, [](auto& o, long long v) { o.serverPid = static_cast<pid_t>(v); }},
};

bool SetNumber(LoadGenOptions& o, std::string_view name, const char* value) {
    for (const auto& option : kNumberOptions) {
        if (option.name != name)
            continue;
        long long v = 0;
        if (!ParseWholeDecimalInRange(value, option.low, option.high, v)) {
            std::fprintf(stderr, "tftp-loadgen: bad value for %s: %s\n", option.name.data(), value);
            return false;
        }
        option.set(o, v);
        return true;
    }
    std::fprintf(stderr, "tftp-loadgen: unknown option %s\n%s", name.data(), kUsage);
    return false;
}

} // namespace

std::optional<LoadGenOptions> ParseLoadGenOptions(int argc, char** argv) {
    LoadGenOptions o;
    bool haveMode = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return std::nullopt;
        }
        if (arg == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (arg == "--hold") {
            o.hold = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tftp-loadgen: %s needs a value\n%s", argv[i], kUsage);
            return std::nullopt;
        }
        const char* value = argv[++i];
        auto mode = [&](LoadGenOptions::Mode m) {
            o.mode = m;
            o.name = value;
            haveMode = true;
        };
        if (arg == "--server")
            o.server = value;
        else if (arg == "--get")
            mode(LoadGenOptions::Mode::Get);
        else if (arg == "--put")
            mode(LoadGenOptions::Mode::Put);
        else if (arg == "--make-file")
            mode(LoadGenOptions::Mode::MakeFile);
        else if (arg == "--check-file")
            mode(LoadGenOptions::Mode::CheckFile);
        else if (arg == "--check-dir")
            o.checkDir = value;
        else if (!SetNumber(o, arg, value))
            return std::nullopt;
    }
    bool network = o.mode == LoadGenOptions::Mode::Get || o.mode == LoadGenOptions::Mode::Put;
    if (!haveMode || (network && o.port == 0)) {
        std::fputs(kUsage, stderr);
        return std::nullopt;
    }
    if (o.retransmitMs == 0)
        o.retransmitMs = o.timeoutOption > 0 ? o.timeoutOption * 1000 : 1000;
    if (o.concurrency > o.count)
        o.concurrency = o.count;
    return o;
}

} // namespace velto::bench
