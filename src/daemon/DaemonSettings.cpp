#include "daemon/DaemonSettings.h"

#include <stdexcept>

#include "server/TftpServMod.h"
#include "settings/ConfigObject.h"
#include "settings/PortRange.h"

namespace velto::daemon {

bool LoadConfigFile(const std::string& fileName, TServerSettings& settings, std::string& error) {
    TZqKeyValueSections store;
    try {
        if (!store.LoadFromFile(fileName)) {
            error = "the settings file \"" + fileName + "\" does not exist";
            return false;
        }
    } catch (const std::runtime_error& e) {
        error = e.what();
        return false;
    }
    ReadServerSettings(store, settings);
    if (const std::string problem = ServerSettingsProblem(settings); !problem.empty()) {
        error = "the settings file \"" + fileName + "\": " + problem;
        return false;
    }
    return true;
}

void ApplyOptions(const DaemonOptions& options, TServerSettings& settings) {
    for (const TBoolSetting& s : kBoolSettings) {
        if (options.Given.contains(s.Key))
            settings.*s.Field = options.Settings.*s.Field;
    }
    for (const TIntSetting& s : kIntSettings) {
        if (options.Given.contains(s.Key))
            settings.*s.Field = options.Settings.*s.Field;
    }
    for (const TTextSetting& s : kTextSettings) {
        if (options.Given.contains(s.Key))
            settings.*s.Field = options.Settings.*s.Field;
    }
}

void ApplyToModule(const TServerSettings& settings, TTftpModule& module) {
    module.AllowOverwrite = settings.AllowOverwrite;
    module.AllowCreate = settings.AllowCreate;
    module.SupportDirTxt = settings.SupportDirTxt;
    module.RxWaitTimeSec = settings.RxWaitTimeSec;
    module.BlockRetries = settings.BlockRetries;
    module.RootPath = settings.RootPath;
    module.AnswerTsize = settings.AnswerTsize;
    module.BlockSizeMax = settings.BlockSizeMax;
    module.MaxTransfers = settings.MaxTransfers;
    module.WindowSizeMax = settings.WindowSizeMax;
    std::uint16_t low = 0, high = 0;
    if (!ParsePortRange(settings.PortRange, low, high))
        low = high = 0;
    module.PortRangeLow = low;
    module.PortRangeHigh = high;
}

} // namespace velto::daemon
