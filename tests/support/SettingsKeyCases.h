#pragma once
// One case per key of the settings file's [GENERAL] and [OPTIONS] sections: a value
// other than its default, and where the module shows it. The window's and the daemon's
// tests load each through their own front-end and look for it in the module, so that
// a key one of them drops fails there. Header only: the window's QtTest programs and
// the GoogleTest programs both use it.

#include <functional>
#include <string>
#include <vector>

#include "server/TftpServMod.h"

namespace velto::test {

struct SettingsKeyCase {
    const char* Section;
    const char* Key;
    const char* Stored;   // as written in the file
    std::string Expected; // what Shown gives once the module has it
    std::function<std::string(const TTftpModule&)> Shown;
};

inline std::vector<SettingsKeyCase> SettingsKeyCases() {
    const auto number = [](auto field) {
        return [field](const TTftpModule& m) { return std::to_string(m.*field); };
    };
    return {
        {"GENERAL", "AllowOverwrite", "1", "1", number(&TTftpModule::AllowOverwrite)},
        {"GENERAL", "AllowCreate", "0", "0", number(&TTftpModule::AllowCreate)},
        {"GENERAL", "SupportDirTxt", "0", "0", number(&TTftpModule::SupportDirTxt)},
        {"GENERAL", "RxWaitTimeSec", "42", "42", number(&TTftpModule::RxWaitTimeSec)},
        {"GENERAL", "BlockRetries", "7", "7", number(&TTftpModule::BlockRetries)},
        {"GENERAL", "RootPath", "/srv/tftp-mapped", "/srv/tftp-mapped",
         [](const TTftpModule& m) { return m.RootPath; }},
        {"OPTIONS", "AnswerTsize", "1", "1", number(&TTftpModule::AnswerTsize)},
        {"OPTIONS", "BlockSizeMax", "1024", "1024", number(&TTftpModule::BlockSizeMax)},
        {"OPTIONS", "MaxTransfers", "17", "17", number(&TTftpModule::MaxTransfers)},
        {"OPTIONS", "WindowSizeMax", "8", "8", number(&TTftpModule::WindowSizeMax)},
        {"OPTIONS", "Address", "::1", "::1",
         [](const TTftpModule& m) { return m.BaseUdpRx1.AdapterAddress; }},
        {"OPTIONS", "PortRange", "40000:40010", "40000:40010",
         [](const TTftpModule& m) {
             return std::to_string(m.PortRangeLow) + ":" + std::to_string(m.PortRangeHigh);
         }},
        {"OPTIONS", "Workers", "3", "3", number(&TTftpModule::Workers)},
        {"OPTIONS", "Runner", "events", "events",
         [](const TTftpModule& m) {
             return m.Runner == TRunnerKind::Events ? "events" : "threads";
         }},
    };
}

// The settings file holding one case's key alone.
inline std::string SettingsFileText(const SettingsKeyCase& c) {
    return std::string("[") + c.Section + "]\r\n" + c.Key + "=" + c.Stored + "\r\n";
}

} // namespace velto::test
