#pragma once
// The server settings of velto-tftpd (see settings/ServerSettings.h): the defaults,
// then the config file (the window's settings file format), then the command line on
// top. Main thread only.

#include <string>

#include "daemon/DaemonOptions.h"
#include "settings/ServerSettings.h"

namespace velto {
class TTftpModule;
}

namespace velto::daemon {

// Reads sections GENERAL and OPTIONS of the settings file over settings, each key keeping its
// present value as the default; numbers are brought into their ranges as the window
// does. False with error set when the file cannot be read.
bool LoadConfigFile(const std::string& fileName, TServerSettings& settings, std::string& error);

// The values the command line gave replace those of the file.
void ApplyOptions(const DaemonOptions& options, TServerSettings& settings);

// Every setting, the listening address included (which a running module keeps), through
// the mapping the window uses too.
void ApplyToModule(const TServerSettings& settings, TTftpModule& module);

} // namespace velto::daemon
