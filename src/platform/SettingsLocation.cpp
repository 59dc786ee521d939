#include "platform/SettingsLocation.h"

#include "platform/FileSystem.h"

namespace velto {

std::string SettingsFileFor(const std::string& executablePath) {
    const std::string folder = fs::ExtractFilePath(executablePath);
    const std::string name = SettingsFileName(executablePath);
    if (KeepsSettingsBeside(folder))
        return folder + name;
    const std::string user = UserSettingsFolder();
    if (user.empty())
        return folder + name;
    return user + (fs::WindowsNames() ? "\\" : "/") + name;
}

} // namespace velto
