#pragma once
// The command line of velto-tftpd: what it may say, read into DaemonOptions, and the
// usage text. Called once by main before any other thread starts.

#include <cstdint>
#include <optional>
#include <string>

namespace velto::daemon {

// What the command line gave; an absent value leaves the config file's or the
// default value in force.
struct DaemonOptions {
    std::optional<std::string> Root;
    std::uint16_t Port = 69;
    std::string Address = "0.0.0.0";
    std::optional<std::string> ConfigFile;
    std::optional<bool> AllowOverwrite;
    std::optional<bool> AllowCreate;
    std::optional<bool> SupportDirTxt;
    std::optional<int> RxWaitTimeSec;
    std::optional<int> BlockRetries;
    // Bind, then serve as this user and its group (the daemon must start as root).
    std::optional<std::string> User;
    // Serving as root while uploads are on is refused unless this is given.
    bool AllowRootUploads = false;
    std::optional<bool> AnswerTsize;
    std::optional<int> BlockSizeMax;
    std::optional<int> MaxTransfers;
    // The transfer log on standard error: "text" or "json"; quiet keeps the failures.
    std::string LogFormat = "text";
    bool Quiet = false;
};

enum class ParseResult { Run, Help, Version, Error };

// Reads argv into options. On Error, error says what was wrong.
ParseResult ParseOptions(int argc, char** argv, DaemonOptions& options, std::string& error);

std::string UsageText();

} // namespace velto::daemon
