#pragma once
// The server's settings in one place: their values (TServerSettings) and, for each, its
// key in the settings file with its default and range, and its flag on the daemon's
// command line. The window and the daemon read and write the settings file through
// these tables, and the daemon reads its flags through them. A new setting is one
// field of TServerSettings (with its default) and one row of a table below.
// Plain data and pure functions; the store they work on belongs to one thread.

#include <span>
#include <string>

#include "platform/IpAddress.h"

namespace velto {

class TZqKeyValueSections;

struct TServerSettings {
    bool AllowOverwrite = false;
    bool AllowCreate = true;
    bool SupportDirTxt = true;
    int RxWaitTimeSec = 10;
    int BlockRetries = 3;
    std::string RootPath;
    // Beyond the written behaviour, off by default: answer the "tsize" option.
    bool AnswerTsize = false;
    // The largest block size granted.
    int BlockSizeMax = 65464;
    // Transfers running at once; 0: no limit. The default is what the event runner
    // was measured to carry on two cores: 10,000 downloads at once, none failing.
    int MaxTransfers = 10000;
    // The largest RFC 7440 window granted; 0: the windowsize option is not granted.
    int WindowSizeMax = 0;
    // The local address to listen on, an IPv4 or IPv6 literal; "" = every IPv4 address.
    std::string Address;
    // "LO:HI": the ports transfer sockets take; "" = any free port.
    std::string PortRange;
    // How transfers are carried out: "events" (many on each of a few workers, where
    // the system has them; a thread each where it has not) or "threads" (a thread
    // each); Workers: the event runner's threads, 0 for one per core.
    std::string Runner = "events";
    int Workers = 0;
};

// The six keys of the original settings file.
inline constexpr const char* kGeneralSection = "GENERAL";
// Every server setting added since.
inline constexpr const char* kOptionsSection = "OPTIONS";

// A switch: stored as 0/1; on the command line "--on" or "--off".
struct TBoolSetting {
    const char* Section;
    const char* Key;
    bool TServerSettings::*Field;
    const char* OnFlag;
    const char* OffFlag;
};

// A whole number within [Min, Max]; a stored value outside is brought into the range
// (as the window's spin boxes do), a flag value outside is refused with the text
// "<Flag> needs <Needs> from <Min><MinNote> to <Max>".
struct TIntSetting {
    const char* Section;
    const char* Key;
    int TServerSettings::*Field;
    int Min, Max;
    const char* Flag;
    const char* Needs;
    const char* MinNote;
};

// A text; on the command line a non-empty value ("<Flag> needs <Needs>" otherwise).
// With Valid, a non-empty value must pass it, in the file and on the command line.
struct TTextSetting {
    const char* Section;
    const char* Key;
    std::string TServerSettings::*Field;
    const char* Flag;
    const char* Needs;
    bool (*Valid)(const std::string& value) = nullptr;
};

// "LO:HI" with two ports 1..65535, LO not above HI.
bool IsPortRangeText(const std::string& text);
// "threads" or "events".
bool IsRunnerText(const std::string& text);

inline constexpr TBoolSetting kBoolSettings[] = {
    {kGeneralSection, "AllowOverwrite", &TServerSettings::AllowOverwrite, "--allow-overwrite",
     "--no-allow-overwrite"},
    {kGeneralSection, "AllowCreate", &TServerSettings::AllowCreate, "--allow-create",
     "--no-allow-create"},
    {kGeneralSection, "SupportDirTxt", &TServerSettings::SupportDirTxt, "--dir-txt",
     "--no-dir-txt"},
    {kOptionsSection, "AnswerTsize", &TServerSettings::AnswerTsize, "--tsize", "--no-tsize"},
};

inline constexpr TIntSetting kIntSettings[] = {
    {kGeneralSection, "RxWaitTimeSec", &TServerSettings::RxWaitTimeSec, 1, 255, "--timeout",
     "a number of seconds", ""},
    {kGeneralSection, "BlockRetries", &TServerSettings::BlockRetries, 1, 10, "--retries",
     "a number", ""},
    {kOptionsSection, "BlockSizeMax", &TServerSettings::BlockSizeMax, 8, 65464, "--blksize-max",
     "a block size", ""},
    {kOptionsSection, "MaxTransfers", &TServerSettings::MaxTransfers, 0, 1000000, "--max-transfers",
     "a number", " (no limit)"},
    {kOptionsSection, "WindowSizeMax", &TServerSettings::WindowSizeMax, 0, 65535,
     "--windowsize-max", "a number of blocks", " (not granted)"},
    {kOptionsSection, "Workers", &TServerSettings::Workers, 0, 1024, "--workers",
     "a number of threads", " (one per core)"},
};

inline constexpr TTextSetting kTextSettings[] = {
    {kGeneralSection, "RootPath", &TServerSettings::RootPath, "--root", "a folder"},
    {kOptionsSection, "Address", &TServerSettings::Address, "--address", "an IPv4 or IPv6 address",
     &IsIpAddressLiteral},
    {kOptionsSection, "PortRange", &TServerSettings::PortRange, "--port-range",
     "LO:HI, two ports from 1 to 65535 with LO not above HI", &IsPortRangeText},
    {kOptionsSection, "Runner", &TServerSettings::Runner, "--runner", "events or threads",
     &IsRunnerText},
};

// The row of an integer setting, for its range.
const TIntSetting& IntSetting(int TServerSettings::*field);

// Reads every key of the tables over settings: a key that is absent keeps the value
// settings has; numbers are brought into their ranges.
void ReadServerSettings(const TZqKeyValueSections& store, TServerSettings& settings);
// What is wrong with the settings' texts, in a sentence for the operator ("Address:
// \"x\" is not an IPv4 or IPv6 address"); "" when every one serves.
std::string ServerSettingsProblem(const TServerSettings& settings);
// Writes the keys of one section that differ from their built-in default or that
// previous (the file as it was) holds, so that a file that never had them keeps the
// bytes it had.
void WriteChangedServerSettings(const TServerSettings& settings, const std::string& section,
                                TZqKeyValueSections& store, const TZqKeyValueSections& previous);
// Writes the keys of one section.
void WriteServerSettings(const TServerSettings& settings, const std::string& section,
                         TZqKeyValueSections& store);

} // namespace velto
