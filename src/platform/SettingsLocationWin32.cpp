// The known folders come from the shell (SHGetKnownFolderPath), not from %APPDATA% or
// %ProgramFiles%: the variables may be changed or missing in the program's
// environment, the folders the system keeps for the user may not.
#include "platform/SettingsLocation.h"

#include <string>
#include <string_view>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/Win32Support.h"
#include "platform/WindowsPath.h"

namespace velto {
namespace {

// The folder's path, UTF-8, without a trailing separator; "" when the system has none.
std::string knownFolder(REFKNOWNFOLDERID id, DWORD flags) {
    wchar_t* path = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, flags, nullptr, &path);
    std::string folder = SUCCEEDED(result) && path != nullptr ? WideToUtf8(path) : std::string();
    ::CoTaskMemFree(path);
    while (folder.size() > winpath::RootLength(folder) && folder.back() == '\\')
        folder.pop_back();
    return folder;
}

bool installedProgramsFolder(const std::string& folder) {
    for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86}) {
        const std::string installed = knownFolder(*id, 0);
        if (!installed.empty() && IsSameOrBeneath(folder, installed))
            return true;
    }
    return false;
}

// Whether a file can be made in folder, asked by making one: the folder's access
// rules, not its read-only attribute, decide, and only the system applies them. The
// file goes with its handle.
bool canCreateFileIn(const std::string& folder) {
    const std::string probe = folder + (folder.back() == '\\' ? "" : "\\") + "velto-write-probe-" +
                              std::to_string(::GetCurrentProcessId()) + ".tmp";
    HANDLE handle =
        ::CreateFileW(Utf8ToWide(winpath::SystemForm(probe)).c_str(), GENERIC_WRITE, 0, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(handle);
    return true;
}

} // namespace

std::string SettingsFileName(const std::string& executablePath) {
    std::string name = fs::ExtractFileName(executablePath);
    constexpr std::string_view extension = ".exe";
    if (name.size() > extension.size() &&
        text::EqualsIgnoringAsciiCase(std::string_view(name).substr(name.size() - extension.size()),
                                      extension))
        name.resize(name.size() - extension.size());
    return name + ".config";
}

bool KeepsSettingsBeside(const std::string& folder) {
    std::string full = fs::ExpandFileName(folder);
    while (full.size() > winpath::RootLength(full) && full.back() == '\\')
        full.pop_back();
    return !folder.empty() && !full.empty() && fs::DirectoryExists(full) &&
           !installedProgramsFolder(full) && canCreateFileIn(full);
}

std::string UserSettingsFolder() {
    const std::string roaming = knownFolder(FOLDERID_RoamingAppData, KF_FLAG_CREATE);
    if (roaming.empty())
        return {};
    const std::string folder = roaming + "\\VELTO";
    return fs::ForceDirectories(folder) ? folder : std::string();
}

} // namespace velto
