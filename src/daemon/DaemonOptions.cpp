#include "daemon/DaemonOptions.h"

#include <string_view>

#include "platform/Text.h"

namespace velto::daemon {
namespace {

// A server setting named on the command line (see settings/ServerSettings.h).
// False with error set when the value is unusable.
bool ApplySetting(std::string_view name, const std::string& value, DaemonOptions& options,
                  std::string& error) {
    for (const TIntSetting& s : kIntSettings) {
        if (name != s.Flag)
            continue;
        long number = 0;
        if (!text::ParseWholeDigitsInRange(value, 9, s.Min, s.Max, number)) {
            error = std::string(s.Flag) + " needs " + s.Needs + " from " + std::to_string(s.Min) +
                    s.MinNote + " to " + std::to_string(s.Max) + ", not \"" + value + "\"";
            return false;
        }
        options.Settings.*s.Field = static_cast<int>(number);
        options.Given.insert(s.Key);
    }
    for (const TTextSetting& s : kTextSettings) {
        if (name != s.Flag)
            continue;
        if (value.empty()) {
            error = std::string(s.Flag) + " needs " + s.Needs;
            return false;
        }
        if (s.Valid && !s.Valid(value)) {
            error = std::string(s.Flag) + " needs " + s.Needs + ", not \"" + value + "\"";
            return false;
        }
        options.Settings.*s.Field = value;
        options.Given.insert(s.Key);
    }
    return true;
}

bool IsSettingFlag(std::string_view name) {
    for (const TIntSetting& s : kIntSettings) {
        if (name == s.Flag)
            return true;
    }
    for (const TTextSetting& s : kTextSettings) {
        if (name == s.Flag)
            return true;
    }
    return false;
}

// One option that takes a value; false with error set when the value is unusable.
bool ApplyValue(std::string_view name, const std::string& value, DaemonOptions& options,
                std::string& error) {
    long number = 0;
    if (IsSettingFlag(name))
        return ApplySetting(name, value, options, error);
    if (name == "--port") {
        if (!text::ParseWholeDigitsInRange(value, 9, 0, 65535, number)) {
            error = "--port needs a number from 0 to 65535, not \"" + value + "\"";
            return false;
        }
        options.Port = static_cast<std::uint16_t>(number);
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
    } else {
        if (value != "text" && value != "json") {
            error = "--log-format needs text or json, not \"" + value + "\"";
            return false;
        }
        options.LogFormat = value;
    }
    return true;
}

bool TakesValue(std::string_view name) {
    return IsSettingFlag(name) || name == "--port" || name == "--config" || name == "--user" ||
           name == "--log-format";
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
        for (const TBoolSetting& s : kBoolSettings) {
            if (arg == s.OnFlag || arg == s.OffFlag) {
                options.Settings.*s.Field = arg == s.OnFlag;
                options.Given.insert(s.Key);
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
           "  --address A             local IPv4 or IPv6 address to bind; default all IPv4\n"
           "                          addresses (0.0.0.0); \"::\" listens on IPv6 and IPv4\n"
           "  --config FILE           settings file in the window's format (sections GENERAL\n"
           "                          and OPTIONS); options given on the command line "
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
           "                          10000, 0 = no limit\n"
           "  --windowsize-max N      grant RFC 7440 windows of up to N blocks 1..65535;\n"
           "                          default 0: the windowsize option is not granted\n"
           "  --port-range LO:HI      transfer sockets take ports LO..HI (for firewalls);\n"
           "                          default any free port\n"
           "  --runner events|threads  how transfers run: many on each of a few threads\n"
           "                          waiting on all their sockets (default; Linux), or a\n"
           "                          thread each (the default where events are not\n"
           "                          available)\n"
           "  --workers N             the events runner's threads 0..1024; default 0, one per\n"
           "                          core\n"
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
