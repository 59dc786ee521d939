// Whole-file reads and atomic replacement against real files: every save replaces
// the last one, over a target that exists as well as a new one.
#include <gtest/gtest.h>

#include <string>

#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace velto {
namespace {

using test::TempDir;

TEST(AtomicFile, RepeatedSavesEachReplaceTheLast) {
    TempDir dir;
    const std::string path = dir / "settings.config";
    std::string text;
    EXPECT_FALSE(ReadWholeFile(path, text));
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        const std::string saved = "[Options]\r\nRound=" + std::to_string(round) + "\r\n\x1a\n";
        ASSERT_NO_THROW(ReplaceFileAtomically(path, saved));
        ASSERT_TRUE(ReadWholeFile(path, text));
        EXPECT_EQ(text, saved);
    }
    // Nothing is left beside the target: no temporary file outlives its save.
    std::vector<fs::DirEntry> entries;
    ASSERT_TRUE(fs::EnumerateFolder(dir.Path(), entries));
    int files = 0;
    for (const fs::DirEntry& entry : entries)
        files += entry.IsDirectory ? 0 : 1;
    EXPECT_EQ(files, 1);
}

TEST(AtomicFile, FailedSaveThrowsAndLeavesNothing) {
    TempDir dir;
    EXPECT_THROW(ReplaceFileAtomically(dir / "missing/settings.config", "x"), std::runtime_error);
    EXPECT_FALSE(fs::DirectoryExists(dir / "missing"));
    std::string text = "untouched";
    EXPECT_FALSE(ReadWholeFile(dir / "missing/settings.config", text));
    EXPECT_EQ(text, "untouched");
}

} // namespace
} // namespace velto
