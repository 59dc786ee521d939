// The temporary file of an upload: published under the target's name (replacing it or
// not), removed on every other path, and swept away when a crash has left it; and the
// place an upload lands when links lie on its way. The same cases run on every system.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/BeneathRoot.h"
#include "platform/StagedUpload.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

namespace stdfs = std::filesystem;

fs::StagedUpload Stage(const std::string& root, const std::string& path, int& err,
                       bool replace = true) {
    fs::UploadPlace place;
    EXPECT_EQ(fs::FindUploadPlace(root, path, place, err), fs::PlaceResult::Found);
    return fs::StageUpload(std::move(place), replace, err);
}

bool Store(fs::StagedUpload& upload, const std::string& text) {
    return upload.WriteFully(text.data(), text.size());
}

// Every file under folder (links not followed), with its content.
std::vector<std::pair<std::string, Bytes>> FilesUnder(const std::string& folder) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink())
            files.emplace_back(entry.path().string(), ReadFile(entry.path().string()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Makes link pointing at text (relative to the link's folder); false when this system
// makes no links for this process.
bool MakeLink(const std::string& link, const std::string& text, bool folder) {
    std::error_code error;
    const stdfs::path target = stdfs::path(text).make_preferred();
    if (folder)
        stdfs::create_directory_symlink(target, link, error);
    else
        stdfs::create_symlink(target, link, error);
    return !error && stdfs::symlink_status(link).type() == stdfs::file_type::symlink;
}

constexpr const char* kNoLinks =
    "no symbolic link could be made for the test here (mingw-w64's std::filesystem makes "
    "none, Wine's CreateSymbolicLinkW reports success and makes none, and Windows needs a "
    "privilege or developer mode for them)";

TEST(StagedUpload, TakesTheNameOnlyWhenPublished) {
    TempDir dir;
    WriteFile(dir / "t.bin", "old");
    int err = 0;
    fs::StagedUpload upload = Stage(dir.Path(), dir / "t.bin", err);
    ASSERT_TRUE(upload.IsOpen()) << fs::OsErrorText(err);
    ASSERT_TRUE(Store(upload, "new"));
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
    WriteFile(dir / "t.bin", "theirs");
    EXPECT_FALSE(upload.Publish(false, err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(ReadFile(dir / "t.bin"), ToBytes("theirs"));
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
    fs::StagedUpload second = Stage(dir.Path(), dir / "t.bin", err);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(err, EWOULDBLOCK);
    first = fs::StagedUpload();
    fs::StagedUpload third = Stage(dir.Path(), dir / "t.bin", err);
    EXPECT_TRUE(third.IsOpen());
}

TEST(StagedUpload, FileHeldByAReaderIsRefused) {
    TempDir dir;
    WriteFile(dir / "t.bin", "old");
    int err = 0;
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
    MakeLink(root + "/out", "../outside", true);
    int err = 0;
    fs::StagedUpload live = Stage(root, root + "/sub/live.bin", err);
    ASSERT_TRUE(live.IsOpen());

    EXPECT_EQ(fs::RemoveUploadLeftovers(root), 2);
    EXPECT_FALSE(stdfs::exists(root + "/" + leftover));
    EXPECT_FALSE(stdfs::exists(root + "/sub/deeper/" + leftover));
    EXPECT_TRUE(stdfs::exists(root + "/sub/" + live.TempName()));
    EXPECT_TRUE(stdfs::exists(root + "/sub/keep.bin"));
    EXPECT_TRUE(stdfs::exists(root + "/.hidden"));
    EXPECT_TRUE(stdfs::exists(base / ("outside/" + leftover)));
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
    sweeping = false;
    sweeper.join();
}

// Links in a root: root/ holds sub/in.bin, and outside/ beside it holds out.bin and a
// folder back/. Where an upload of the requested name lands, relative to the root, or
// nullptr where it is refused as leaving the root. Windows follows a link in one step
// and judges where it ends, so a chain that leaves and comes back is fine there, while
// a link whose target is missing cannot be judged and is refused.
struct PlaceCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links; // link in the root -> its text
    const char* request;
    const char* storedAs;
    const char* storedAsOnWindows;
};
void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

const PlaceCase kPlaceCases[] = {
    {"plain", {}, "sub/new.bin", "sub/new.bin", "sub/new.bin"},
    {"folder_link_out", {{"out", "../outside"}}, "out/new.bin", nullptr, nullptr},
    {"file_link_out", {{"f.bin", "../outside/out.bin"}}, "f.bin", nullptr, nullptr},
    {"dangling_link_out", {{"d.bin", "../outside/missing.bin"}}, "d.bin", nullptr, nullptr},
    {"folder_link_inside", {{"in", "sub"}}, "in/new.bin", "sub/new.bin", "sub/new.bin"},
    {"file_link_inside", {{"alias.bin", "sub/in.bin"}}, "alias.bin", "sub/in.bin", "sub/in.bin"},
    {"dangling_link_inside",
     {{"later.bin", "sub/later.bin"}},
     "later.bin",
     "sub/later.bin",
     nullptr},
    {"chain_out_and_back",
     {{"away", "../outside/back/../../root/sub"}},
     "away/new.bin",
     nullptr,
     "sub/new.bin"},
    {"dotdot_in_link_out", {{"sub/up", "../../outside"}}, "sub/up/new.bin", nullptr, nullptr},
    {"dotdot_in_link_inside",
     {{"sub/again", "../sub"}},
     "sub/again/new.bin",
     "sub/new.bin",
     "sub/new.bin"},
    {"link_to_the_root_itself", {{"top", "."}}, "top/new.bin", "new.bin", "new.bin"},
};

class UploadPlaceLinks : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(UploadPlaceLinks, LandsInsideTheRootOrIsRefused) {
    const PlaceCase& c = GetParam();
    TempDir base;
    const std::string root = base / "root";
    stdfs::create_directories(root + "/sub");
    stdfs::create_directories(base / "outside/back");
    WriteFile(root + "/sub/in.bin", "inside");
    WriteFile(base / "outside/out.bin", "outside");
    for (const auto& [name, text] : c.links) {
        // Windows makes folder and file links apart; every folder here is named
        // without an extension.
        const bool folder = stdfs::path(text).extension().empty();
        if (!MakeLink(root + "/" + name, text, folder))
            GTEST_SKIP() << kNoLinks;
    }
    const char* expected = fs::WindowsNames() ? c.storedAsOnWindows : c.storedAs;
    auto before = FilesUnder(base.Path());

    fs::UploadPlace place;
    int err = 0;
    const fs::PlaceResult result = fs::FindUploadPlace(root, root + "/" + c.request, place, err);
    if (expected == nullptr) {
        EXPECT_EQ(result, fs::PlaceResult::Escapes) << fs::OsErrorText(err);
        EXPECT_EQ(FilesUnder(base.Path()), before);
        return;
    }
    ASSERT_EQ(result, fs::PlaceResult::Found) << fs::OsErrorText(err);
    fs::StagedUpload upload = fs::StageUpload(std::move(place), true, err);
    ASSERT_TRUE(upload.IsOpen()) << fs::OsErrorText(err);
    ASSERT_TRUE(Store(upload, "new"));
    ASSERT_TRUE(upload.Publish(true, err)) << fs::OsErrorText(err);
    EXPECT_EQ(ReadFile(root + "/" + expected), ToBytes("new"));
    EXPECT_EQ(ReadFile(base / "outside/out.bin"), ToBytes("outside"));
    // Nothing else was touched, and no temporary file is left.
    const auto isStored = [&](const auto& file) {
        return stdfs::equivalent(file.first, root + "/" + expected);
    };
    auto after = FilesUnder(base.Path());
    std::erase_if(after, isStored);
    std::erase_if(before, isStored);
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Layouts, UploadPlaceLinks, ::testing::ValuesIn(kPlaceCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The folder a place holds stays the upload's folder when the link that led there is
// replaced by a folder of the same name meanwhile.
TEST(UploadPlace, HeldFolderOutlivesTheLinkReplacedMeanwhile) {
    TempDir base;
    const std::string root = base / "root";
    stdfs::create_directories(root + "/sub");
    if (!MakeLink(root + "/in", "sub", true))
        GTEST_SKIP() << kNoLinks;
    fs::UploadPlace place;
    int err = 0;
    ASSERT_EQ(fs::FindUploadPlace(root, root + "/in/new.bin", place, err), fs::PlaceResult::Found);
    stdfs::remove(root + "/in");
    stdfs::create_directory(root + "/in");
    fs::StagedUpload upload = fs::StageUpload(std::move(place), true, err);
    ASSERT_TRUE(upload.IsOpen()) << fs::OsErrorText(err);
    ASSERT_TRUE(upload.Publish(true, err)) << fs::OsErrorText(err);
    EXPECT_TRUE(stdfs::exists(root + "/sub/new.bin"));
    EXPECT_FALSE(stdfs::exists(root + "/in/new.bin"));
}

TEST(UploadPlace, NamesOutsideTheRootAndFoldersAreRefused) {
    TempDir base;
    const std::string root = base / "root";
    stdfs::create_directories(root + "/sub");
    fs::UploadPlace place;
    int err = 0;
    EXPECT_EQ(fs::FindUploadPlace(root, base / "other/x.bin", place, err),
              fs::PlaceResult::Escapes);
    EXPECT_EQ(fs::FindUploadPlace(root, root + "/missing/x.bin", place, err),
              fs::PlaceResult::NoFolder);
    EXPECT_EQ(fs::FindUploadPlace(root, root + "/sub/", place, err), fs::PlaceResult::Failed);
    ASSERT_EQ(fs::FindUploadPlace(root, root + "/sub", place, err), fs::PlaceResult::Found);
    fs::StagedUpload upload = fs::StageUpload(std::move(place), true, err);
    EXPECT_FALSE(upload.IsOpen());
    EXPECT_EQ(err, EISDIR);
}

} // namespace
} // namespace velto::test
