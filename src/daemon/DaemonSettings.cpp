#include "daemon/DaemonSettings.h"

#include <stdexcept>

#include "server/ModuleSettings.h"
#include "settings/ConfigObject.h"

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
    ApplyServerSettings(settings, module);
    ApplyListeningAddress(settings, module);
}

} // namespace velto::daemon
