#include "platform/SettingsLocation.h"

#include <cstdlib>

#include <unistd.h>

#include "platform/FileSystem.h"

namespace velto {

std::string SettingsFileName(const std::string& executablePath) {
    return fs::ExtractFileName(executablePath) + ".config";
}

bool KeepsSettingsBeside(const std::string& folder) {
    return !folder.empty() && folder.rfind("/usr/", 0) != 0 && ::access(folder.c_str(), W_OK) == 0;
}

std::string UserSettingsFolder() {
    // A relative value is no folder of the user's: it would follow the current folder.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string folder;
    if (configHome != nullptr && configHome[0] == '/')
        folder = configHome;
    else if (home != nullptr && home[0] == '/')
        folder = std::string(home) + "/.config";
    else
        return {};
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return fs::ForceDirectories(folder) ? folder : std::string();
}

} // namespace velto
