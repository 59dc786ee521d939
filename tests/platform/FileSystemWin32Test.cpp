// The file-system calls where they follow Windows: drive-rooted expansion, either
// separator, read-only attributes, the system's error texts. What Windows has no
// counterpart of is skipped with its reason.
#include <cerrno>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <winsock2.h>

#include "platform/FileSystem.h"
#include "platform/WindowsPath.h"
#include "support/TestSupport.h"

namespace velto::fs {
namespace {

using test::TempDir;
using test::WriteFile;

TEST(FileSystem, OpensOnlyRegularFiles) {
    TempDir dir;
    int err = 0;
    EXPECT_FALSE(OpenShared(dir / "missing", err).IsOpen());
    EXPECT_EQ(err, ENOENT);
    EXPECT_FALSE(OpenShared(dir.Path(), err).IsOpen());
    EXPECT_EQ(err, EISDIR);
    EXPECT_FALSE(CreateExclusive(dir.Path(), err).IsOpen());
    EXPECT_EQ(err, EISDIR);
    EXPECT_FALSE(CreateNew(dir.Path(), err).IsOpen());
    EXPECT_EQ(err, EISDIR);
}

TEST(FileSystem, FifosAndLinks) {
    GTEST_SKIP() << "Windows has no FIFOs in the file system, and creating symbolic links "
                    "needs a privilege a test cannot count on";
}

TEST(FileSystem, ExpandFileNameOnDriveRoots) {
    const std::string cwd = ExpandFileName(".");
    ASSERT_GT(winpath::RootLength(cwd), 0u) << cwd;
    EXPECT_EQ(ExpandFileName("a.bin"), cwd + (cwd.back() == '\\' ? "" : "\\") + "a.bin");
    EXPECT_EQ(ExpandFileName("C:/x/./y//z"), "C:\\x\\y\\z");
    EXPECT_EQ(ExpandFileName("C:\\x\\..\\.."), "C:\\");
    EXPECT_EQ(ExpandFileName(""), "");
    EXPECT_TRUE(WindowsNames());
}

TEST(FileSystem, ExtractPathAndNameTakeEitherSeparator) {
    EXPECT_EQ(ExtractFilePath("C:\\a\\b.bin"), "C:\\a\\");
    EXPECT_EQ(ExtractFilePath("C:/a/b.bin"), "C:/a/");
    EXPECT_EQ(ExtractFileName("C:\\a/b.bin"), "b.bin");
    EXPECT_EQ(ExtractFileName("b.bin"), "b.bin");
    EXPECT_EQ(ExtractFilePath("b.bin"), "");
}

TEST(FileSystem, EnumerateFolderGivesKindsSizesAttributesAndLocalDates) {
    TempDir dir;
    WriteFile(dir / "a.txt", "12345");
    WriteFile(dir / "readonly", "x");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::permissions(dir / "readonly", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    std::vector<DirEntry> entries;
    ASSERT_TRUE(EnumerateFolder(dir.Path(), entries));
    int seen = 0;
    const std::time_t now = std::time(nullptr);
    for (const DirEntry& entry : entries) {
        SCOPED_TRACE(entry.Name);
        if (entry.Name == "a.txt") {
            ++seen;
            EXPECT_EQ(entry.Size, 5u);
            EXPECT_FALSE(entry.IsDirectory);
            EXPECT_FALSE(entry.IsReadOnly);
            // Written a moment ago, told in local time.
            std::tm written = entry.LastWriteLocal;
            EXPECT_LE(std::abs(std::difftime(std::mktime(&written), now)), 120.0);
        } else if (entry.Name == "readonly") {
            ++seen;
            EXPECT_TRUE(entry.IsReadOnly);
        } else if (entry.Name == "sub") {
            ++seen;
            EXPECT_TRUE(entry.IsDirectory);
            EXPECT_EQ(entry.Size, 0u);
        }
    }
    EXPECT_EQ(seen, 3);
    std::filesystem::permissions(dir / "readonly", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_FALSE(EnumerateFolder(dir / "missing", entries));
}

TEST(FileSystem, OsErrorTextsComeFromTheSystem) {
    EXPECT_EQ(OsErrorText(ENOENT), "No such file or directory");
    // Socket errors are Winsock codes, whose text the system gives: never "Success".
    for (const int code : {WSAEADDRINUSE, WSAEACCES, WSAEMSGSIZE, WSAECONNRESET}) {
        const std::string text = OsErrorText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find("Success"), std::string::npos) << text;
        EXPECT_NE(text.back(), '\n') << text;
    }
    EXPECT_NE(OsErrorText(0), "Success");
    const std::string exe = ExecutablePath();
    EXPECT_GT(winpath::RootLength(exe), 0u) << exe;
    EXPECT_TRUE(exe.ends_with("\\test_platform.exe")) << exe;
}

} // namespace
} // namespace velto::fs
