// The "dir.txt" listing served by the read flow: exact lines, which folder is
// listed, and when a real file of that name is served instead.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "TransferHarness.h"
#include "platform/Locale.h"
#include "support/SparseFile.h"

namespace velto::test {
namespace {

// Sets the file's modification time to noon of the given local date.
void SetModified(const std::string& path, int year, int month, int day) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
    std::error_code error;
    std::filesystem::last_write_time(PathOf(path), std::chrono::file_clock::from_sys(when), error);
    ASSERT_FALSE(error) << error.message();
}

std::string Date(const char* year, const char* month, const char* day) {
    const std::string separator(1, DateSeparator());
    return year + separator + month + separator + day;
}

void MakeFolder(const std::string& path) {
    ASSERT_TRUE(std::filesystem::create_directory(PathOf(path)));
}

// A folder with a file whose name holds spaces, an empty file, a real "dir.txt"
// and a sub-folder with one file of its own.
class DirListing : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir / "a file.txt", std::string("0123456789"));
        SetModified(dir / "a file.txt", 2009, 3, 14);
        WriteFile(dir / "empty.bin", std::string());
        SetModified(dir / "empty.bin", 2021, 11, 2);
        WriteFile(dir / "dir.txt", std::string("real!"));
        SetModified(dir / "dir.txt", 1999, 12, 31);
        MakeFolder(dir / "docs");
        WriteFile(dir / "docs/inner.txt", std::string("abc"));
        SetModified(dir / "docs/inner.txt", 2010, 1, 5);
    }

    Bytes Read(const std::string& name, bool supportDirTxt = true) {
        UdpPeer client;
        RunningTransfer transfer({.FileName = dir / name, .SupportDirTxt = supportDirTxt},
                                 Loopback(client.Port()));
        Bytes got = Download(client, transfer.Port(), 512);
        EXPECT_TRUE(transfer.WaitDone(2s));
        return got;
    }

    TempDir dir;
};

TEST_F(DirListing, ListsEveryFileOnceInFileSystemOrderAndSkipsFolders) {
    const std::map<std::string, std::string> lines = {
        {"a file.txt", "a file.txt\t10\t" + Date("2009", "03", "14") + "\r\n"},
        {"empty.bin", "empty.bin\t0\t" + Date("2021", "11", "02") + "\r\n"},
        {"dir.txt", "dir.txt\t5\t" + Date("1999", "12", "31") + "\r\n"},
    };
    std::string expected;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const auto line = lines.find(entry.path().filename().string());
        if (line != lines.end())
            expected += line->second;
    }
    ASSERT_EQ(expected.size(), lines.at("a file.txt").size() + lines.at("empty.bin").size() +
                                   lines.at("dir.txt").size());
    EXPECT_EQ(Read("dir.txt"), ToBytes(expected)); // the listing, not the real file
}

TEST_F(DirListing, LastComponentNamesTheFolderInAnyLetterCase) {
    EXPECT_EQ(Read("docs/Dir.Txt"), ToBytes("inner.txt\t3\t" + Date("2010", "01", "05") + "\r\n"));
}

TEST_F(DirListing, UploadsStillBeingStoredAreNotListed) {
    WriteFile(dir / "docs/.velto-upload.Q7rT2mXk9LpZ", "part of an upload");
    EXPECT_EQ(Read("docs/dir.txt"), ToBytes("inner.txt\t3\t" + Date("2010", "01", "05") + "\r\n"));
}

TEST_F(DirListing, SwitchedOffServesTheRealFile) {
    EXPECT_EQ(Read("dir.txt", false), ToBytes("real!"));
}

TEST_F(DirListing, SizesOf2GiBAndMoreShowTheirLow32BitsAsASignedNumber) {
    const std::string folder = dir / "big";
    MakeFolder(folder);
    for (const auto& [name, size] : {std::pair{"3g", 3LL << 30}, std::pair{"5g", 5LL << 30}}) {
        const std::string path = folder + "/" + name;
        ASSERT_TRUE(MakeSparseFile(path, size)); // takes no space
        SetModified(path, 2020, 2, 29);
    }
    const std::string text = [&] {
        const Bytes got = Read("big/dir.txt");
        return std::string(got.begin(), got.end());
    }();
    const std::string date = Date("2020", "02", "29");
    EXPECT_NE(text.find("3g\t-1073741824\t" + date + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("5g\t1073741824\t" + date + "\r\n"), std::string::npos) << text;
}

struct NothingToListCase {
    const char* name;
    const char* request;
};
void PrintTo(const NothingToListCase& c, std::ostream* os) {
    *os << c.name;
}

class DirListingNothing : public DirListing,
                          public ::testing::WithParamInterface<NothingToListCase> {};

TEST_P(DirListingNothing, IsFileDoesNotExist) {
    MakeFolder(dir / "empty");
    MakeFolder(dir / "folders");
    MakeFolder(dir / "folders/one");
    UdpPeer client;
    RunningTransfer transfer({.FileName = dir / GetParam().request}, Loopback(client.Port()));
    EXPECT_EQ(NextFrom(client, transfer.Port()), ErrorPacket(1, "File does not exist."));
    EXPECT_TRUE(transfer.WaitDone(1s));
}

INSTANTIATE_TEST_SUITE_P(Table, DirListingNothing,
                         ::testing::Values(NothingToListCase{"empty_folder", "empty/dir.txt"},
                                           NothingToListCase{"only_sub_folders", "folders/DIR.txt"},
                                           NothingToListCase{"missing_folder", "missing/dir.txt"}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace velto::test
