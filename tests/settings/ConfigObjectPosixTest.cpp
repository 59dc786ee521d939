// The settings store's saves where they follow POSIX: the file's permission bits
// kept, and a write cut short by the file-size limit.

#include "settings/ConfigObject.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

namespace velto {
namespace {

using test::FileSizeLimit;
using test::TempDir;

std::string ReadText(const std::string& path) {
    const test::Bytes bytes = test::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

constexpr const char* OldFile = "[GENERAL]\r\nAllowOverwrite=0\r\nRootPath=/srv/tftp\r\n\r\n";

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(ConfigObject, NewFileGetsMode0644) {
    TempDir dir;
    TZqKeyValueSections store;
    store.WriteString("GENERAL", "RootPath", "/srv/tftp");
    ASSERT_TRUE(store.SaveToFile(dir / "first.config"));
    EXPECT_EQ(ModeOf(dir / "first.config"), 0644u);
}

TEST(ConfigObject, SaveReplacesExistingFileAndKeepsItsMode) {
    TempDir dir;
    const std::string path = dir / "velto.config";
    test::WriteFile(path, std::string(4096, 'x') + "\r\n[OLD]\r\nK=V\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

    TZqKeyValueSections store;
    store.WriteString("S", "K", "v");
    ASSERT_TRUE(store.SaveToFile(path));
    EXPECT_EQ(ReadText(path), "[S]\r\nK=v\r\n\r\n");
    EXPECT_EQ(ModeOf(path), 0600u);

    TZqKeyValueSections empty;
    ASSERT_TRUE(empty.SaveToFile(path));
    EXPECT_EQ(ReadText(path), "");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"velto.config"});
}

TEST(ConfigObject, WriteFailureLeavesOldFileWhole) {
    TempDir dir;
    const std::string path = dir / "velto.config";
    test::WriteFile(path, OldFile);

    TZqKeyValueSections store;
    store.WriteString("GENERAL", "RootPath", std::string(200, 'r'));
    std::string message;
    {
        FileSizeLimit limit(16);
        ASSERT_TRUE(limit.Active());
        try {
            store.SaveToFile(path);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
    }
    EXPECT_EQ(message.rfind("Cannot write file \"" + path + "\". ", 0), 0u) << message;
    EXPECT_EQ(ReadText(path), OldFile);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"velto.config"});
}

} // namespace
} // namespace velto
