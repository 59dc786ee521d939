// File-system helpers against real files in a temporary folder: flock share modes,
// lexical path expansion, folder creation and enumeration, existence checks.
#include <cerrno>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace velto::fs {
namespace {

using test::ReadFile;
using test::TempDir;
using test::ToBytes;
using test::WriteFile;

enum class Mode { Shared, Exclusive };

File OpenWith(Mode mode, const std::string& path, int& err) {
    return mode == Mode::Shared ? OpenShared(path, err) : CreateExclusive(path, err);
}

const char* Name(Mode mode) {
    return mode == Mode::Shared ? "shared" : "exclusive";
}

TEST(FileSystem, LocksConflictAcrossOpensInOneProcess) {
    const struct {
        Mode first;
        Mode second;
        bool secondOpens;
    } cases[] = {
        {Mode::Shared, Mode::Shared, true},
        {Mode::Shared, Mode::Exclusive, false},
        {Mode::Exclusive, Mode::Shared, false},
        {Mode::Exclusive, Mode::Exclusive, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(Name(c.first)) + " then " + Name(c.second));
        TempDir dir;
        const std::string path = dir / "f.bin";
        WriteFile(path, "content");
        int err = -1;
        File first = OpenWith(c.first, path, err);
        ASSERT_TRUE(first.IsOpen());
        EXPECT_EQ(err, 0);
        File second = OpenWith(c.second, path, err);
        EXPECT_EQ(second.IsOpen(), c.secondOpens);
        if (!c.secondOpens) {
            EXPECT_EQ(err, EWOULDBLOCK);
            first.Close(); // closing releases the lock
            second = OpenWith(c.second, path, err);
            EXPECT_TRUE(second.IsOpen());
        }
    }
}

TEST(FileSystem, RefusedCreateLeavesTheContentAlone) {
    for (Mode holder : {Mode::Shared, Mode::Exclusive}) {
        SCOPED_TRACE(Name(holder));
        TempDir dir;
        const std::string path = dir / "f.bin";
        WriteFile(path, "old content");
        int err = 0;
        File held = OpenWith(holder, path, err);
        ASSERT_TRUE(held.IsOpen());
        if (holder == Mode::Exclusive) {
            ASSERT_EQ(held.Write("kept", 4), 4);
        }
        const auto before = ReadFile(path);
        File refused = CreateExclusive(path, err);
        EXPECT_FALSE(refused.IsOpen());
        EXPECT_EQ(err, EWOULDBLOCK);
        EXPECT_EQ(ReadFile(path), before);
    }
}

TEST(FileSystem, CreateExclusiveCreatesOrEmpties) {
    TempDir dir;
    int err = -1;
    File created = CreateExclusive(dir / "new.bin", err);
    ASSERT_TRUE(created.IsOpen());
    EXPECT_EQ(created.Write("abc", 3), 3);
    created.Close();
    EXPECT_EQ(ReadFile(dir / "new.bin"), ToBytes("abc"));

    File emptied = CreateExclusive(dir / "new.bin", err);
    ASSERT_TRUE(emptied.IsOpen());
    emptied.Close();
    EXPECT_TRUE(ReadFile(dir / "new.bin").empty());
}

TEST(FileSystem, OpensOnlyRegularFiles) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    const struct {
        std::string name;
        int sharedErr;
        int exclusiveErr;
    } cases[] = {
        {"missing", ENOENT, 0}, // CreateExclusive creates it
        {"", EISDIR, EISDIR},   // the folder itself
        {"fifo", EACCES, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int err = 0;
        EXPECT_FALSE(OpenShared(dir / c.name, err).IsOpen());
        EXPECT_EQ(err, c.sharedErr);
        EXPECT_EQ(CreateExclusive(dir / c.name, err).IsOpen(), c.exclusiveErr == 0);
        EXPECT_EQ(err, c.exclusiveErr);
    }
}

TEST(FileSystem, FileReadsBackAndMovesOwnership) {
    TempDir dir;
    WriteFile(dir / "f.bin", "hello");
    int err = 0;
    File a = OpenShared(dir / "f.bin", err);
    File b = std::move(a);
    EXPECT_FALSE(a.IsOpen());
    ASSERT_TRUE(b.IsOpen());
    char buffer[16] = {};
    EXPECT_EQ(b.Read(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer), "hello");
    EXPECT_EQ(b.Read(buffer, sizeof buffer), 0);
}

std::string CurrentFolder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// The parent of an absolute folder, "/" staying "/".
std::string ParentOf(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    return slash == 0 ? "/" : folder.substr(0, slash);
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

TEST(FileSystem, ExpandFileName) {
    const std::string cwd = CurrentFolder();
    ASSERT_FALSE(cwd.empty());
    const std::string longName(PATH_MAX, 'a');
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"/", "/"},
        {"/..", "/"},
        {"/../..", "/"},
        {"//x", "/x"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/a//b/", "/a/b/"},
        {"/a/b/.", "/a/b"},
        {"/a/b/./", "/a/b/"},
        {"/a/./b", "/a/b"},
        {"/a/../../b", "/b"},
        {"a/./b", Joined(cwd, "a/b")},
        {"a/../../b", Joined(ParentOf(cwd), "b")},
        {".", cwd},
        {"sub/", Joined(cwd, "sub/")},
        {"", ""},
        {std::string("/a\0b", 4), ""},
        {"/" + longName, ""},
        {"/" + longName.substr(2), "/" + longName.substr(2)}, // PATH_MAX - 1: fits
        {"/" + longName + "/..", "/"},                        // only the result counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandFileName(c.input), c.expected) << c.input.substr(0, 40);
}

TEST(FileSystem, ExtractPathAndName) {
    const struct {
        std::string input;
        std::string path;
        std::string name;
    } cases[] = {
        {"/a/b/c.txt", "/a/b/", "c.txt"},
        {"/a/b/", "/a/b/", ""},
        {"c.txt", "", "c.txt"},
        {"/", "/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFilePath(c.input), c.path) << c.input;
        EXPECT_EQ(ExtractFileName(c.input), c.name) << c.input;
    }
}

TEST(FileSystem, ForceDirectoriesCreatesEveryLevel) {
    TempDir dir;
    const std::string deep = dir / "one/two/three";
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_TRUE(ForceDirectories(deep + "/")); // already there
    WriteFile(dir / "file", "x");
    EXPECT_FALSE(ForceDirectories(dir / "file/sub"));
    EXPECT_FALSE(ForceDirectories(""));
}

TEST(FileSystem, ExistenceChecks) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("file", (dir / "link-file").c_str()), 0);
    ASSERT_EQ(symlink("folder", (dir / "link-folder").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "link-dangling").c_str()), 0);
    const struct {
        std::string name;
        bool file;
        bool folder;
    } cases[] = {
        {"file", true, false},      {"folder", false, true},      {"missing", false, false},
        {"link-file", true, false}, {"link-folder", false, true}, {"link-dangling", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(dir / c.name), c.file) << c.name;
        EXPECT_EQ(DirectoryExists(dir / c.name), c.folder) << c.name;
    }
}

void SetModified(const std::string& path, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(FileSystem, EnumerateFolderGivesNamesKindsSizesAndLocalDates) {
    TempDir dir;
    WriteFile(dir / "a.txt", "0123456789");
    WriteFile(dir / ".hidden", "");
    WriteFile(dir / "readonly", "abc");
    ASSERT_EQ(chmod((dir / "readonly").c_str(), 0444), 0);
    ASSERT_EQ(mkdir((dir / "docs").c_str(), 0755), 0);
    ASSERT_EQ(symlink("a.txt", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);

    // 14 March 2009, midday local time: the same calendar day in every time zone.
    std::tm local{};
    local.tm_year = 2009 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 14;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    SetModified(dir / "a.txt", when);

    std::vector<DirEntry> entries{DirEntry{}}; // cleared by the call
    ASSERT_TRUE(EnumerateFolder(dir.Path(), entries));
    std::map<std::string, DirEntry> byName;
    for (const DirEntry& e : entries)
        byName[e.Name] = e;
    ASSERT_EQ(byName.size(), entries.size());

    const struct {
        std::string name;
        bool folder;
        bool hidden;
        bool readOnly;
        std::uint64_t size;
    } cases[] = {
        {".", true, true, false, 0},         {"..", true, true, false, 0},
        {"a.txt", false, false, false, 10},  {".hidden", false, true, false, 0},
        {"readonly", false, false, true, 3}, {"docs", true, false, false, 0},
        {"link", false, false, false, 10},   {"dangling", false, false, false, 0},
    };
    ASSERT_EQ(entries.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(byName.count(c.name), 1u);
        const DirEntry& e = byName[c.name];
        EXPECT_EQ(e.IsDirectory, c.folder);
        EXPECT_EQ(e.IsHidden, c.hidden);
        EXPECT_EQ(e.IsReadOnly, c.readOnly);
        EXPECT_EQ(e.Size, c.size);
    }
    const std::tm& written = byName["a.txt"].LastWriteLocal;
    EXPECT_EQ(written.tm_year, 2009 - 1900);
    EXPECT_EQ(written.tm_mon, 2);
    EXPECT_EQ(written.tm_mday, 14);
    EXPECT_EQ(written.tm_hour, 12);

    EXPECT_FALSE(EnumerateFolder(dir / "missing", entries));
}

// Each call of readv on a record socket reads one record: the second record lands
// behind the first one's short read, as the rest of a short file read would.
TEST(FileSystem, ReadScatteredGoesOnAfterAShortRead) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    File reader(pair[0]);
    ASSERT_EQ(write(pair[1], "abcde", 5), 5);
    ASSERT_EQ(write(pair[1], "fghij", 5), 5);
    close(pair[1]);
    char a[4], b[4], c[4];
    TBufferPart parts[] = {{a, sizeof a}, {b, sizeof b}, {c, sizeof c}};
    EXPECT_EQ(reader.ReadScattered(parts, 3), 10); // then the end
    EXPECT_EQ(std::string(a, 4) + std::string(b, 4) + std::string(c, 2), "abcdefghij");
    EXPECT_EQ(parts[2].Data, static_cast<void*>(c + 2));
    EXPECT_EQ(parts[2].Length, 2u);
}

TEST(FileSystem, ReadScatteredFromAFile) {
    TempDir dir;
    const struct {
        std::string content;
        long read;
    } cases[] = {{"", 0}, {"0123456789", 10}, {"0123456789AB", 12}, {"0123456789ABCDEF", 12}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.content);
        WriteFile(dir / "f.bin", k.content);
        int err = -1;
        File file = OpenShared(dir / "f.bin", err);
        ASSERT_TRUE(file.IsOpen());
        char buffer[12] = {};
        TBufferPart parts[] = {{buffer, 4}, {buffer + 4, 4}, {buffer + 8, 4}};
        EXPECT_EQ(file.ReadScattered(parts, 3), k.read);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(k.read)), k.content.substr(0, 12));
    }
}

TEST(FileSystem, OsErrorTextAndExecutablePath) {
    EXPECT_EQ(OsErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(OsErrorText(EWOULDBLOCK), "Resource temporarily unavailable");
    const std::string exe = ExecutablePath();
    EXPECT_EQ(exe.front(), '/');
    EXPECT_TRUE(exe.ends_with("/test_platform")) << exe;
}

} // namespace
} // namespace velto::fs
