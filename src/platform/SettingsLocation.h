#pragma once
// Where a program keeps the settings file it saves for its user: beside its executable
// where the user may write there, as in a build folder or an unpacked zip, else in the
// user's own configuration folder. Any thread may call these.

#include <string>

namespace velto {

// The settings file of the executable at executablePath: its own name with ".config"
// appended, or in place of an ".exe" (any case) on Windows.
std::string SettingsFileName(const std::string& executablePath);

// True when a settings file kept in folder would be saved there: the folder may be
// written, and is not where installed programs live (under /usr/; Program Files on
// Windows), whose files belong to the system and not to one of its users.
bool KeepsSettingsBeside(const std::string& folder);

// The user's folder for this program's settings, created if missing: $XDG_CONFIG_HOME,
// or ~/.config ($HOME/.config), when either is an absolute path; on Windows VELTO in
// the roaming application-data folder (%APPDATA%\VELTO). "" when there is none.
std::string UserSettingsFolder();

// The settings file for the executable at executablePath: beside it when
// KeepsSettingsBeside says so, else in UserSettingsFolder(); beside it all the same
// when the user has no such folder (saving then reports why it fails).
std::string SettingsFileFor(const std::string& executablePath);

} // namespace velto
