#pragma once
// The command line of velto-tftpd: what it may say, read into DaemonOptions, and the
// usage text. Called once by main before any other thread starts.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "settings/ServerSettings.h"

namespace velto::daemon {

// What the command line gave; an absent value leaves the config file's or the
// default value in force.
struct DaemonOptions {
    std::uint16_t Port = 69;
    std::optional<std::string> ConfigFile;
    // The server settings the command line gave (named by their keys in Given); the
    // others keep their defaults here and are not applied.
    TServerSettings Settings;
    std::set<std::string> Given;
    // Bind, then serve as this user and its group (the daemon must start as root).
    std::optional<std::string> User;
    // Serving as root while uploads are on is refused unless this is given.
    bool AllowRootUploads = false;
    // The transfer log on standard error: "text" or "json"; quiet keeps the failures.
    std::string LogFormat = "text";
    bool Quiet = false;
    std::optional<std::string> PortRange;
};

enum class ParseResult { Run, Help, Version, Error };

// Reads argv into options. On Error, error says what was wrong.
ParseResult ParseOptions(int argc, char** argv, DaemonOptions& options, std::string& error);

std::string UsageText();

} // namespace velto::daemon
