#pragma once
// The six server settings of velto-tftpd: the defaults, then the config file (the
// window's settings file format), then the command line on top. Main thread only.

#include <string>

#include "daemon/DaemonOptions.h"

namespace velto {
class TTftpModule;
}

namespace velto::daemon {

struct ServerSettings {
    bool AllowOverwrite = false;
    bool AllowCreate = true;
    bool SupportDirTxt = true;
    int RxWaitTimeSec = 10;
    int BlockRetries = 3;
    std::string RootPath;
    bool AnswerTsize = false;
    int BlockSizeMax = 65464;
    int MaxTransfers = 1000;
};

// Reads sections GENERAL and OPTIONS of the settings file over settings, each key keeping its
// present value as the default; numbers are brought into their ranges as the window
// does. False with error set when the file cannot be read.
bool LoadConfigFile(const std::string& fileName, ServerSettings& settings, std::string& error);

// The values the command line gave replace those of the file.
void ApplyOptions(const DaemonOptions& options, ServerSettings& settings);

void ApplyToModule(const ServerSettings& settings, TTftpModule& module);

} // namespace velto::daemon
