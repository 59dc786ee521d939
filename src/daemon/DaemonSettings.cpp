#include "daemon/DaemonSettings.h"

#include <algorithm>
#include <stdexcept>

#include "server/TftpServMod.h"
#include "settings/ConfigObject.h"

namespace velto::daemon {
namespace {

constexpr const char* kSection = "GENERAL";
constexpr const char* kOptions = "OPTIONS";

} // namespace

bool LoadConfigFile(const std::string& fileName, ServerSettings& settings, std::string& error) {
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
    settings.AllowOverwrite = store.ReadBool(kSection, "AllowOverwrite", settings.AllowOverwrite);
    settings.AllowCreate = store.ReadBool(kSection, "AllowCreate", settings.AllowCreate);
    settings.SupportDirTxt = store.ReadBool(kSection, "SupportDirTxt", settings.SupportDirTxt);
    // The window's spin boxes bring stored numbers into their ranges; so does this.
    settings.RxWaitTimeSec =
        std::clamp(store.ReadInteger(kSection, "RxWaitTimeSec", settings.RxWaitTimeSec), 1, 255);
    settings.BlockRetries =
        std::clamp(store.ReadInteger(kSection, "BlockRetries", settings.BlockRetries), 1, 10);
    settings.RootPath = store.ReadString(kSection, "RootPath", settings.RootPath);
    settings.AnswerTsize = store.ReadBool(kOptions, "AnswerTsize", settings.AnswerTsize);
    settings.BlockSizeMax =
        std::clamp(store.ReadInteger(kOptions, "BlockSizeMax", settings.BlockSizeMax), 8, 65464);
    settings.MaxTransfers =
        std::clamp(store.ReadInteger(kOptions, "MaxTransfers", settings.MaxTransfers), 0, 1000000);
    return true;
}

void ApplyOptions(const DaemonOptions& options, ServerSettings& settings) {
    settings.AllowOverwrite = options.AllowOverwrite.value_or(settings.AllowOverwrite);
    settings.AllowCreate = options.AllowCreate.value_or(settings.AllowCreate);
    settings.SupportDirTxt = options.SupportDirTxt.value_or(settings.SupportDirTxt);
    settings.RxWaitTimeSec = options.RxWaitTimeSec.value_or(settings.RxWaitTimeSec);
    settings.BlockRetries = options.BlockRetries.value_or(settings.BlockRetries);
    settings.RootPath = options.Root.value_or(settings.RootPath);
    settings.AnswerTsize = options.AnswerTsize.value_or(settings.AnswerTsize);
    settings.BlockSizeMax = options.BlockSizeMax.value_or(settings.BlockSizeMax);
    settings.MaxTransfers = options.MaxTransfers.value_or(settings.MaxTransfers);
}

void ApplyToModule(const ServerSettings& settings, TTftpModule& module) {
    module.AllowOverwrite = settings.AllowOverwrite;
    module.AllowCreate = settings.AllowCreate;
    module.SupportDirTxt = settings.SupportDirTxt;
    module.RxWaitTimeSec = settings.RxWaitTimeSec;
    module.BlockRetries = settings.BlockRetries;
    module.RootPath = settings.RootPath;
    module.AnswerTsize = settings.AnswerTsize;
    module.BlockSizeMax = settings.BlockSizeMax;
    module.MaxTransfers = settings.MaxTransfers;
}

} // namespace velto::daemon
