// The temporary file of an upload: published under the target's name (replacing it or
// not), removed on every other path, and swept away when a crash has left it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/BeneathRoot.h"
#include "platform/StagedUpload.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

namespace stdfs = std::filesystem;

// Stages uploads in a temporary folder: FindUploadPlace resolves the target below the root,
// StageUpload opens the temporary file there, Store fills it and Publish gives it the target's
// name. The tests then look at the folder itself, by content and often by entry count, so a
// forgotten temporary file shows up as a failure. The StagedUpload object owns its temporary file:
// destroying or overwriting it unpublished removes the file and frees the name. The last two tests
// run RemoveUploadLeftovers beside live uploads, which must keep their temporary files.
fs::StagedUpload Stage(const std::string& root, const std::string& path, int& err,
                       bool replace = true) {
    fs::UploadPlace place;
    // EXPECT_EQ, not ASSERT_EQ: a fatal assertion returns without a value, which does not compile
    // in a function that returns an upload.
    EXPECT_EQ(fs::FindUploadPlace(root, path, place, err), fs::PlaceResult::Found);
    return fs::StageUpload(std::move(place), replace, err);
}

bool Store(fs::StagedUpload& upload, const std::string& text) {
    return upload.WriteFully(text.data(), text.size());
}

TEST(StagedUpload, TakesTheNameOnlyWhenPublished) {
    TempDir dir;
    WriteFile(dir / "t.bin", "old");
    int err = 0;
    fs::StagedUpload upload = Stage(dir.Path(), dir / "t.bin", err);
    ASSERT_TRUE(upload.IsOpen()) << fs::OsErrorText(err);
    ASSERT_TRUE(Store(upload, "new"));
    // The new bytes are already written, but only to the temporary file; readers of the target see
    // the old content until Publish.
    EXPECT_EQ(ReadFile(dir / "t.bin"), ToBytes("old"));
    EXPECT_TRUE(fs::IsUploadTempName(upload.TempName()));
    EXPECT_TRUE(stdfs::exists(dir / upload.TempName()));
    EXPECT_TRUE(upload.Publish(true, err));
    EXPECT_EQ(ReadFile(dir / "t.bin"), ToBytes("new"));
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.Path()), stdfs::directory_iterator()), 1);
}

TEST(StagedUpload, WithoutReplacingKeepsAFileThatTookTheName) {
    TempDir dir;
    int err = 0;
    fs::StagedUpload upload = Stage(dir.Path(), dir / "t.bin", err);
    ASSERT_TRUE(upload.IsOpen());
    ASSERT_TRUE(Store(upload, "mine"));
    // The rival file appears after staging, so StageUpload cannot have seen it; the refusal has to
    // come from Publish itself.
    WriteFile(dir / "t.bin", "theirs");
    EXPECT_FALSE(upload.Publish(false, err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(ReadFile(dir / "t.bin"), ToBytes("theirs"));
    // The upload object is still alive here, so the failed Publish must have removed the temporary
    // file itself: the one entry is the rival's.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.Path()), stdfs::directory_iterator()), 1);
}

TEST(StagedUpload, UnpublishedGoesAway) {
    TempDir dir;
    int err = 0;
    std::string temp;
    {
        fs::StagedUpload upload = Stage(dir.Path(), dir / "t.bin", err);
        ASSERT_TRUE(upload.IsOpen());
        temp = upload.TempName();
        // The move hands over the duty to remove: the file must survive it and go when the scope
        // ends.
        fs::StagedUpload moved = std::move(upload);
        EXPECT_TRUE(stdfs::exists(dir / temp));
    }
    EXPECT_FALSE(stdfs::exists(dir / temp));
    EXPECT_TRUE(stdfs::is_empty(dir.Path()));
}

TEST(StagedUpload, SecondUploadOfTheSameNameIsRefusedWhileTheFirstRuns) {
    TempDir dir;
    int err = 0;
    fs::StagedUpload first = Stage(dir.Path(), dir / "t.bin", err);
    ASSERT_TRUE(first.IsOpen());
    // Both uploads live in one process, so the claim on the name must also hold between two
    // handles of the same process.
    fs::StagedUpload second = Stage(dir.Path(), dir / "t.bin", err);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(err, EWOULDBLOCK);
    // Assigning an empty upload drops the first one unpublished, and its claim on the name ends at
    // once.
    first = fs::StagedUpload();
    fs::StagedUpload third = Stage(dir.Path(), dir / "t.bin", err);
    EXPECT_TRUE(third.IsOpen());
}

TEST(StagedUpload, FileHeldByAReaderIsRefused) {
    TempDir dir;
    WriteFile(dir / "t.bin", "old");
    int err = 0;
    // Kept open to the end of the test, since the reader's shared hold is what refuses the upload.
    const fs::File reader = fs::OpenShared(dir / "t.bin", err);
    ASSERT_TRUE(reader.IsOpen());
    fs::StagedUpload upload = Stage(dir.Path(), dir / "t.bin", err);
    EXPECT_FALSE(upload.IsOpen());
    EXPECT_EQ(err, EWOULDBLOCK);
    EXPECT_EQ(ReadFile(dir / "t.bin"), ToBytes("old"));
}

TEST(UploadLeftovers, CrashLeftoversGoLiveUploadsAndOtherFilesStay) {
    TempDir base;
    const std::string root = base / "root";
    stdfs::create_directories(root + "/sub/deeper");
    stdfs::create_directories(base / "outside");
    const std::string leftover = std::string(fs::kUploadTempPrefix) + "crashed";
    WriteFile(root + "/" + leftover, "part");
    WriteFile(root + "/sub/deeper/" + leftover, "part");
    WriteFile(root + "/sub/keep.bin", "keep");
    WriteFile(root + "/.hidden", "keep");
    // Beyond a link the sweep does not go.
    WriteFile(base / ("outside/" + leftover), "not ours to judge");
    stdfs::create_directory_symlink("../outside", root + "/out");
    int err = 0;
    fs::StagedUpload live = Stage(root, root + "/sub/live.bin", err);
    ASSERT_TRUE(live.IsOpen());

    // Two: one leftover in the root and one two folders down. The live upload has a temporary name
    // as well, so the name alone must not decide.
    EXPECT_EQ(fs::RemoveUploadLeftovers(root), 2);
    EXPECT_FALSE(stdfs::exists(root + "/" + leftover));
    EXPECT_FALSE(stdfs::exists(root + "/sub/deeper/" + leftover));
    EXPECT_TRUE(stdfs::exists(root + "/sub/" + live.TempName()));
    EXPECT_TRUE(stdfs::exists(root + "/sub/keep.bin"));
    EXPECT_TRUE(stdfs::exists(root + "/.hidden"));
    EXPECT_TRUE(stdfs::exists(base / ("outside/" + leftover)));
    // Nothing was written, so publishing stores an empty file.
    EXPECT_TRUE(live.Publish(false, err));
    EXPECT_EQ(ReadFile(root + "/sub/live.bin"), Bytes());
}

// A sweep that runs while uploads begin never removes one of them: each either keeps
// its temporary file to the end or has been refused.
TEST(UploadLeftovers, SweepRacingNewUploadsRemovesNoneOfThem) {
    TempDir dir;
    std::atomic<bool> sweeping{true};
    std::thread sweeper([&] {
        while (sweeping)
            fs::RemoveUploadLeftovers(dir.Path());
    });
    for (int round = 0; round < 300; ++round) {
        int err = 0;
        fs::StagedUpload upload = Stage(dir.Path(), dir / "t.bin", err);
        ASSERT_TRUE(upload.IsOpen()) << fs::OsErrorText(err);
        ASSERT_TRUE(Store(upload, "x"));
        ASSERT_TRUE(upload.Publish(true, err)) << "round " << round << ": " << fs::OsErrorText(err);
    }
    // Cleared before the join: the sweeper leaves its loop only on reading false, so joining first
    // would wait forever.
    sweeping = false;
    sweeper.join();
}

} // namespace
} // namespace velto::test
