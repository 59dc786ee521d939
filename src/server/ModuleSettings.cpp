#include "server/ModuleSettings.h"

#include <cstdint>

#include "server/TftpServMod.h"
#include "settings/PortRange.h"

namespace velto {

void ApplyServerSettings(const TServerSettings& settings, TTftpModule& module) {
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
    // Any text but "events" (the settings' check refuses it) keeps the thread runner.
    module.Runner = settings.Runner == "events" ? TRunnerKind::Events : TRunnerKind::Threads;
    module.Workers = settings.Workers;
    // A range that does not parse (the settings' check refuses it) lets transfers take
    // any port.
    std::uint16_t low = 0, high = 0;
    if (!ParsePortRange(settings.PortRange, low, high))
        low = high = 0;
    module.PortRangeLow = low;
    module.PortRangeHigh = high;
}

void ApplyListeningAddress(const TServerSettings& settings, TTftpModule& module) {
    module.SetAdapterAddress(settings.Address);
}

} // namespace velto
