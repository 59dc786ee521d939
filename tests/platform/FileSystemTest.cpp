// File-system helpers against real files in a temporary folder, as they behave on
// every system: share modes, binary content, names beyond ASCII, sizes beyond 4 GiB,
// folder creation.
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
        File refused = CreateExclusive(path, err);
        EXPECT_FALSE(refused.IsOpen());
        EXPECT_EQ(err, EWOULDBLOCK);
        // Read once the holder is gone (on Windows a writer shares the file with no
        // reader at all): what the holder left, the exclusive one having emptied it.
        held.Close();
        EXPECT_EQ(ReadFile(path), ToBytes(holder == Mode::Exclusive ? "kept" : "old content"));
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

// Every byte value comes back as it was: no text mode turns CR LF into LF or takes
// 0x1A for the end of the file, in either direction.
TEST(FileSystem, BinaryContentKeepsEveryByte) {
    TempDir dir;
    test::Bytes content = ToBytes("line\r\nnext\nend\x1a after the EOF mark\r\n\r");
    for (int b = 0; b < 256; ++b)
        content.push_back(static_cast<std::uint8_t>(b));
    content.push_back(0x1A);
    WriteFile(dir / "in.bin", content);
    int err = -1;
    File reader = OpenShared(dir / "in.bin", err);
    ASSERT_TRUE(reader.IsOpen());
    test::Bytes read(content.size() + 16);
    std::size_t filled = 0;
    for (;;) {
        const auto n = reader.Read(read.data() + filled, read.size() - filled);
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    read.resize(filled);
    EXPECT_EQ(read, content);
    EXPECT_EQ(reader.RegularFileSize(), static_cast<std::int64_t>(content.size()));

    File writer = CreateExclusive(dir / "out.bin", err);
    ASSERT_TRUE(writer.IsOpen());
    ASSERT_EQ(writer.Write(content.data(), content.size()),
              static_cast<decltype(writer.Write(nullptr, 0))>(content.size()));
    writer.Close();
    EXPECT_EQ(ReadFile(dir / "out.bin"), content);
    EXPECT_EQ(FileSize(dir / "out.bin"), content.size());
}

// A UTF-8 name is the same file whichever call names it, and the listing gives the
// name back in UTF-8.
TEST(FileSystem, NonAsciiNamesStoredOpenedAndListed) {
    TempDir dir;
    const std::string folder = dir / "d\xC3\xA9j\xC3\xA0";
    const std::string name = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80.txt";
    ASSERT_TRUE(ForceDirectories(folder));
    EXPECT_TRUE(DirectoryExists(folder));
    const std::string path = folder + "/" + name;
    int err = -1;
    File created = CreateNew(path, err);
    ASSERT_TRUE(created.IsOpen()) << OsErrorText(err);
    ASSERT_EQ(created.Write("12345", 5), 5);
    created.Close();
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(FileSize(path), 5u);
    File opened = OpenShared(path, err);
    ASSERT_TRUE(opened.IsOpen()) << OsErrorText(err);
    char buffer[8] = {};
    EXPECT_EQ(opened.Read(buffer, sizeof buffer), 5);

    std::vector<DirEntry> entries;
    ASSERT_TRUE(EnumerateFolder(folder, entries));
    bool listed = false;
    for (const DirEntry& entry : entries)
        listed = listed || (entry.Name == name && entry.Size == 5 && !entry.IsDirectory);
    EXPECT_TRUE(listed);
    entries.clear();
    ASSERT_TRUE(EnumerateFolder(dir.Path(), entries));
    bool folderListed = false;
    for (const DirEntry& entry : entries)
        folderListed = folderListed || (entry.Name == "d\xC3\xA9j\xC3\xA0" && entry.IsDirectory);
    EXPECT_TRUE(folderListed);
    // Bytes that are no UTF-8 name no file.
    EXPECT_FALSE(FileExists(folder + "/caf\xE9 \x80 \xF0\x9F\x98\x80.txt"));
}

// A size past 4 GiB (and past 2 GiB, where a 32-bit signed size turns negative) reads
// in full from every call that tells it. The file is sparse: nothing is written.
TEST(FileSystem, SizesBeyondFourGiB) {
    TempDir dir;
    const std::string path = dir / "big.bin";
    WriteFile(path, "x");
    const std::uint64_t size = 3ull << 30;
    const std::uint64_t larger = (5ull << 30) + 7;
    for (const std::uint64_t expected : {size, larger}) {
        SCOPED_TRACE(expected);
        std::error_code ec;
        std::filesystem::resize_file(path, expected, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(FileSize(path), expected);
        int err = -1;
        File file = OpenShared(path, err);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(file.RegularFileSize(), static_cast<std::int64_t>(expected));
        std::vector<DirEntry> entries;
        ASSERT_TRUE(EnumerateFolder(dir.Path(), entries));
        bool listed = false;
        for (const DirEntry& entry : entries)
            listed = listed || (entry.Name == "big.bin" && entry.Size == expected);
        EXPECT_TRUE(listed);
    }
}

} // namespace
} // namespace velto::fs
