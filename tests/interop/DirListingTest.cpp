// "dir.txt" fetched by real clients: one line per file of the folder asked for, name
// TAB size TAB date CR LF, folders left out, the date the file's last change in the
// daemon's local time; with the listing switched off the name is an ordinary file.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "support/DaemonProcess.h"
#include "interop/TftpClients.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

constexpr auto ClientLimit = std::chrono::seconds(30);

// Ten hours east of UTC, without daylight saving: a listing in UTC would show
// other days for the times below.
const char* const DaemonZone = "TZ=VLT-10";
constexpr std::time_t ZoneOffset = 10 * 3600;

void SetModified(const std::string& path, std::time_t utc) {
    const timespec times[2] = {{utc, 0}, {utc, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// "yyyy/mm/dd" of the moment in the daemon's zone.
std::string ZoneDate(std::time_t utc) {
    const std::time_t shifted = utc + ZoneOffset;
    std::tm parts{};
    gmtime_r(&shifted, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y/%m/%d", &parts);
    return text;
}

struct ListedFile {
    std::string name;
    std::size_t size;
    std::time_t modified; // UTC
};

// The listing's lines, each checked to end with CR LF and hold exactly two TABs.
std::multiset<std::string> Lines(const Bytes& listing) {
    const std::string text(listing.begin(), listing.end());
    std::multiset<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without CR LF at the end: " << text.substr(start);
            break;
        }
        const std::string line = text.substr(start, end - start);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        lines.insert(line);
        start = end + 2;
    }
    return lines;
}

std::multiset<std::string> Expected(const std::vector<ListedFile>& files) {
    std::multiset<std::string> lines;
    for (const auto& f : files)
        lines.insert(f.name + "\t" + std::to_string(f.size) + "\t" + ZoneDate(f.modified));
    return lines;
}

class DirListing : public ::testing::TestWithParam<ClientKind> {
protected:
    Bytes Fetch(std::uint16_t port, const std::string& remote, const TempDir& here) {
        ClientTransfer transfer;
        transfer.remote = remote;
        transfer.local = here / "fetched.txt";
        std::remove(transfer.local.c_str());
        const RunResult run = RunClient(GetParam(), port, transfer, ClientLimit);
        EXPECT_TRUE(!run.timedOut && run.exitCode == 0) << Describe(run);
        return ReadFile(transfer.local);
    }
};

TEST_P(DirListing, ListsTheFilesOfTheFolderAskedFor) {
    if (auto why = InteropUnavailable(GetParam()); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    TempDir root, here;
    // 2009-03-14 20:00 UTC is already the 15th ten hours east; the others sit near
    // the ends of days and years as well.
    const std::vector<ListedFile> top = {
        {"a.txt", 10, 1237060800},
        {"empty.bin", 0, 1230764400},   // 2008-12-31 23:00 UTC
        {"big.bin", 70000, 1609459199}, // 2020-12-31 23:59:59 UTC
        {".hidden", 5, 1400000000},
        {"dir.txt", 3, 1500000000}, // a real file of that name is listed like any other
        {"with space.bin", 1, 1000000000},
    };
    const std::vector<ListedFile> docs = {{"inner.txt", 1234, 1300000000}};
    ASSERT_TRUE(std::filesystem::create_directory(root / "docs"));
    ASSERT_TRUE(std::filesystem::create_directory(root / "docs/deeper"));
    for (const auto& f : top) {
        WriteFile(root / f.name, PatternBytes(f.size));
        SetModified(root / f.name, f.modified);
    }
    for (const auto& f : docs) {
        WriteFile(root / ("docs/" + f.name), PatternBytes(f.size));
        SetModified(root / ("docs/" + f.name), f.modified);
    }

    ServingDaemon daemon(root.Path(), {"--timeout", "2"}, {DaemonZone});
    EXPECT_EQ(Lines(Fetch(daemon.Port(), "dir.txt", here)), Expected(top));
    EXPECT_EQ(Lines(Fetch(daemon.Port(), "docs/DIR.TXT", here)), Expected(docs));
    EXPECT_EQ(daemon.Stop(DaemonStopLimit), 0) << daemon.Stderr();
}

TEST_P(DirListing, WithTheListingOffTheNameIsAnOrdinaryFile) {
    if (auto why = InteropUnavailable(GetParam()); !why.empty())
        VELTO_SKIP_MISSING_TOOL(why);
    TempDir root, here;
    WriteFile(root / "dir.txt", "just a file\n");
    WriteFile(root / "other.bin", "x");
    ServingDaemon daemon(root.Path(), {"--no-dir-txt", "--timeout", "2"});
    EXPECT_EQ(Fetch(daemon.Port(), "dir.txt", here), ToBytes("just a file\n"));
    EXPECT_EQ(daemon.Stop(DaemonStopLimit), 0) << daemon.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Clients, DirListing,
                         ::testing::Values(ClientKind::Curl, ClientKind::TftpHpa),
                         [](const auto& test) { return std::string(ClientName(test.param)); });

} // namespace
} // namespace velto::test
