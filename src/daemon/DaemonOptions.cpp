#include "daemon/DaemonOptions.h"

#include <string_view>

#include <arpa/inet.h>

namespace velto::daemon {
namespace {

// A whole decimal number within [low, high], nothing else: no sign, no blanks.
bool ParseNumber(std::string_view text, long low, long high, long& out) {
    if (text.empty() || text.size() > 9)
        return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high)
        return false;
    out = value;
    return true;
}

bool IsIpv4Address(const std::string& text) {
    in_addr addr{};
    return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

struct Switch {
    std::string_view on, off;
    std::optional<bool> DaemonOptions::*field;
};

constexpr Switch kSwitches[] = {
    {"--allow-overwrite", "--no-allow-overwrite", &DaemonOptions::AllowOverwrite},
    {"--allow-create", "--no-allow-create", &DaemonOptions::AllowCreate},
    {"--dir-txt", "--no-dir-txt", &DaemonOptions::SupportDirTxt},
    {"--tsize", "--no-tsize", &DaemonOptions::AnswerTsize},
};

// One option that takes a value; false with error set when the value is unusable.
bool ApplyValue(std::string_view name, const std::string& value, DaemonOptions& options,
                std::string& error) {
    long number = 0;
    if (name == "--root") {
        if (value.empty()) {
            error = "--root needs a folder";
            return false;
        }
        options.Root = value;
    } else if (name == "--port") {
        if (!ParseNumber(value, 0, 65535, number)) {
            error = "--port needs a number from 0 to 65535, not \"" + value + "\"";
            return false;
        }
        options.Port = static_cast<std::uint16_t>(number);
    } else if (name == "--address") {
        if (!IsIpv4Address(value)) {
            error = "--address needs an IPv4 address, not \"" + value + "\"";
            return false;
        }
        options.Address = value;
    } else if (name == "--config") {
        if (value.empty()) {
            error = "--config needs a file name";
            return false;
        }
        options.ConfigFile = value;
    } else if (name == "--user") {
        if (value.empty()) {
            error = "--user needs a user name";
            return false;
        }
        options.User = value;
    } else if (name == "--timeout") {
        if (!ParseNumber(value, 1, 255, number)) {
            error = "--timeout needs a number of seconds from 1 to 255, not \"" + value + "\"";
            return false;
        }
        options.RxWaitTimeSec = static_cast<int>(number);
    } else if (name == "--blksize-max") {
        if (!ParseNumber(value, 8, 65464, number)) {
            error = "--blksize-max needs a block size from 8 to 65464, not \"" + value + "\"";
            return false;
        }
        options.BlockSizeMax = static_cast<int>(number);
    } else if (name == "--max-transfers") {
        if (!ParseNumber(value, 0, 1000000, number)) {
            error = "--max-transfers needs a number from 0 (no limit) to 1000000, not \"" + value +
                    "\"";
            return false;
        }
        options.MaxTransfers = static_cast<int>(number);
    } else if (name == "--log-format") {
        if (value != "text" && value != "json") {
            error = "--log-format needs text or json, not \"" + value + "\"";
            return false;
        }
        options.LogFormat = value;
    } else {
        if (!ParseNumber(value, 1, 10, number)) {
            error = "--retries needs a number from 1 to 10, not \"" + value + "\"";
            return false;
        }
        options.BlockRetries = static_cast<int>(number);
    }
    return true;
}

bool TakesValue(std::string_view name) {
    return name == "--root" || name == "--port" || name == "--address" || name == "--config" ||
           name == "--timeout" || name == "--retries" || name == "--user" ||
           name == "--blksize-max" || name == "--max-transfers" || name == "--log-format";
}

} // namespace

ParseResult ParseOptions(int argc, char** argv, DaemonOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help")
            return ParseResult::Help;
        if (arg == "--version")
            return ParseResult::Version;
        if (arg == "--allow-root-uploads") {
            options.AllowRootUploads = true;
            continue;
        }
        if (arg == "--quiet") {
            options.Quiet = true;
            continue;
        }

        bool matched = false;
        for (const Switch& s : kSwitches) {
            if (arg == s.on || arg == s.off) {
                options.*s.field = arg == s.on;
                matched = true;
            }
        }
        if (matched)
            continue;

        // "--name value" or "--name=value".
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        if (!TakesValue(name)) {
            error = "unknown option \"" + arg + "\"";
            return ParseResult::Error;
        }
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            error = name + " needs a value";
            return ParseResult::Error;
        }
        if (!ApplyValue(name, value, options, error))
            return ParseResult::Error;
    }
    return ParseResult::Run;
}

std::string UsageText() {
    return "usage: velto-tftpd [options]\n"
           "  --root DIR              root folder (required unless the config file gives "
           "RootPath)\n"
           "  --port N                UDP port to listen on; default 69; 0 lets the system "
           "choose\n"
           "  --address A             local IPv4 address to bind; default all (0.0.0.0)\n"
           "  --config FILE           settings file in the window's format (section GENERAL,\n"
           "                          the six keys); options given on the command line "
           "override it\n"
           "  --allow-overwrite | --no-allow-overwrite   default off\n"
           "  --allow-create    | --no-allow-create      default on\n"
           "  --dir-txt         | --no-dir-txt           default on\n"
           "  --timeout SEC           response time-out 1..255, default 10\n"
           "  --retries N             tries per block 1..10, default 3\n"
           "  --tsize           | --no-tsize             answer the tsize option; default off\n"
           "  --blksize-max N         largest block size granted 8..65464 (a larger request\n"
           "                          gets N); default 65464\n"
           "  --max-transfers N       transfers at once, more are refused as busy; default\n"
           "                          1000, 0 = no limit\n"
           "  --user NAME             bind, then serve as user NAME and its group (start as "
           "root)\n"
           "  --allow-root-uploads    serve as root although uploads are on (refused "
           "otherwise)\n"
           "  --log-format=text|json  the transfer log on standard error: one line per event,\n"
           "                          text (default) or one JSON object a line\n"
           "  --quiet                 log only failures: refusals, lost or failed transfers\n"
           "  --help, --version\n"
           "Started by systemd with a socket (LISTEN_FDS), it listens on that socket.\n"
           "SIGHUP re-reads the config file; SIGINT or SIGTERM stop.\n";
}

} // namespace velto::daemon
