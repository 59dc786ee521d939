#pragma once
// The server settings handed to the module: the one place that says where each
// setting of TServerSettings goes, used by the window and the daemon alike. The
// module's own starting values come through it too, so the defaults are those of
// TServerSettings alone. Main thread, as the module.

#include "settings/ServerSettings.h"

namespace velto {

class TTftpModule;

// Every setting but the listening address; the next request uses them.
void ApplyServerSettings(const TServerSettings& settings, TTftpModule& module);
// The listening address, read when the module starts listening: a running module
// keeps the address it has.
void ApplyListeningAddress(const TServerSettings& settings, TTftpModule& module);

} // namespace velto
