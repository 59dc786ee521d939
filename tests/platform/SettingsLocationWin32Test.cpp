// Where the window's settings file goes on Windows: beside the executable of an
// unpacked zip or a build folder, and for a program installed under Program Files or
// kept in a folder that cannot be written, VELTO in the user's roaming
// application-data folder. The environment's APPDATA and ProgramFiles, which Windows
// (and Wine) set to the same folders, stand beside what the shell reports.
#include "platform/SettingsLocation.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/Win32Support.h"
#include "support/TestSupport.h"

namespace velto {
namespace {

using test::TempDir;

std::string Variable(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    return value != nullptr ? WideToUtf8(value) : std::string();
}

// The user folder as the cases find it; one this test made, empty, goes afterwards.
class SettingsLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        appData_ = Variable(L"APPDATA");
        ASSERT_FALSE(appData_.empty()) << "APPDATA is not set";
        existedBefore_ = fs::DirectoryExists(appData_ + "\\VELTO");
    }
    void TearDown() override {
        if (!existedBefore_)
            ::RemoveDirectoryW(Utf8ToWide(appData_ + "\\VELTO").c_str());
    }

    std::string appData_;
    bool existedBefore_ = false;
};

TEST_F(SettingsLocationTest, NamesTheFileAfterTheExecutable) {
    struct {
        const char* executable;
        const char* expected;
    } const cases[] = {
        {"C:\\Program Files\\VELTO\\velto-tftp.exe", "velto-tftp.config"},
        {"C:\\tools\\VELTO-TFTP.EXE", "VELTO-TFTP.config"},
        {"D:/unpacked/velto-tftp.Exe", "velto-tftp.config"},
        {"C:\\tools\\velto-tftp", "velto-tftp.config"},
        {"C:\\tools\\velto.exe.bak", "velto.exe.bak.config"},
        {"C:\\tools\\.exe", ".exe.config"},
        {"C:\\t\xc3\xa9l\xc3\xa9\\caf\xc3\xa9.exe", "caf\xc3\xa9.config"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsFileName(c.executable), c.expected) << c.executable;
}

TEST_F(SettingsLocationTest, TheUsersFolderIsVeltoInRoamingAppData) {
    const std::string folder = UserSettingsFolder();
    EXPECT_TRUE(text::EqualsIgnoringAsciiCase(folder, appData_ + "\\VELTO"))
        << folder << " against APPDATA " << appData_;
    EXPECT_TRUE(fs::DirectoryExists(folder));
    // Asked again, the folder is found as it is.
    EXPECT_EQ(UserSettingsFolder(), folder);
}

TEST_F(SettingsLocationTest, BesideAnExecutableInAWritableFolder) {
    TempDir dir;
    const std::string expected = fs::ExtractFilePath(dir / "velto-tftp.exe") + "velto-tftp.config";
    EXPECT_EQ(SettingsFileFor(dir / "velto-tftp.exe"), expected);
    // The question leaves nothing behind in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(test::PathOf(dir.Path())));
}

TEST_F(SettingsLocationTest, AReadOnlyAttributeOnTheFolderDoesNotSendItAway) {
    // Windows ignores the attribute on folders when files are made in them; only the
    // folder's access rules refuse.
    TempDir dir;
    const std::wstring folder = Utf8ToWide(dir.Path());
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(::SetFileAttributesW(folder.c_str(), attributes | FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(KeepsSettingsBeside(dir.Path()));
    ::SetFileAttributesW(folder.c_str(), attributes);
}

TEST_F(SettingsLocationTest, InstalledOrUnwritableProgramsUseTheUsersFolder) {
    const std::string programFiles = Variable(L"ProgramFiles");
    ASSERT_FALSE(programFiles.empty()) << "ProgramFiles is not set";
    std::string lower = programFiles;
    for (char& c : lower)
        c = text::AsciiLower(c);
    TempDir dir;
    const std::string executables[] = {
        programFiles + "\\VELTO\\velto-tftp.exe",
        // Program Files itself exists, and the test may write there under Wine: only
        // the rule for installed programs sends these away. Names compare without
        // case, with either separator.
        programFiles + "\\velto-tftp.exe",
        lower + "\\velto-tftp.exe",
        lower + "/velto-tftp.exe",
        // A folder that is not there cannot be written.
        dir / "gone/velto-tftp.exe",
    };
    for (const std::string& executable : executables) {
        const std::string path = SettingsFileFor(executable);
        EXPECT_TRUE(text::EqualsIgnoringAsciiCase(path, appData_ + "\\VELTO\\velto-tftp.config"))
            << executable << " gave " << path;
        EXPECT_TRUE(fs::DirectoryExists(fs::ExtractFilePath(path))) << path;
    }
}

} // namespace
} // namespace velto
