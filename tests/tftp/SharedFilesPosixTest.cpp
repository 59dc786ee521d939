// Downloads of one file share its descriptor only while the name still leads to that
// file unchanged: a file replaced (as an upload publishes one) or changed in its
// rights is opened anew, and the downloads already running go on with what they had.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "tftp/SharedFiles.h"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> ReadAll(const fs::File& file, std::size_t size) {
    std::vector<std::uint8_t> bytes(size + 1);
    int err = 0;
    const long n = fs::ReadFullyAt(file, bytes.data(), bytes.size(), 0, err);
    EXPECT_GE(n, 0) << err;
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

TEST(SharedFiles, OneFileIsSharedUntilItsNameLeadsElsewhereOrItChanges) {
    TempDir dir;
    const std::string path = dir / "boot.img";
    const std::vector<std::uint8_t> first = PatternBytes(3000, 1);
    WriteFile(path, first);
    const std::size_t before = FilesOpenForDownloads();
    int err = 0;

    auto a = OpenFileForDownload(path, err);
    auto b = OpenFileForDownload(path, err);
    ASSERT_TRUE(a && b) << err;
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(FilesOpenForDownloads(), before + 1);

    // Replaced by a new file of the same name: a new download gets the new one.
    const std::vector<std::uint8_t> second = PatternBytes(2000, 2);
    WriteFile(dir / "staged", second);
    std::filesystem::rename(dir / "staged", path);
    auto c = OpenFileForDownload(path, err);
    ASSERT_TRUE(c) << err;
    EXPECT_NE(c.get(), a.get());
    EXPECT_EQ(ReadAll(*c, 3000), second);
    EXPECT_EQ(ReadAll(*a, 3000), first);
    EXPECT_EQ(FilesOpenForDownloads(), before + 2);

    // Its rights changed: opened anew, as a check of them would be made anew.
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    ASSERT_EQ(::chmod(path.c_str(), (status.st_mode & 07777) ^ 0004), 0);
    auto d = OpenFileForDownload(path, err);
    ASSERT_TRUE(d) << err;
    EXPECT_NE(d.get(), c.get());

    a.reset();
    b.reset();
    c.reset();
    d.reset();
    EXPECT_EQ(FilesOpenForDownloads(), before);
    // Once all are gone the name is opened anew, and refusals are those of an open.
    std::filesystem::remove(path);
    EXPECT_FALSE(OpenFileForDownload(path, err));
    EXPECT_NE(err, 0);
}

// Downloads of one file begin and end on many threads while its rights keep changing:
// the last download of a file that is no longer shared may let it go at any moment,
// also while another is looking it up. Rounds that all end, within a bound.
TEST(SharedFiles, BeginningsAndEndsOnManyThreadsWhileTheFileChanges) {
    TempDir dir;
    const std::string path = dir / "boot.img";
    WriteFile(path, PatternBytes(100, 3));
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                int err = 0;
                auto file = OpenFileForDownload(path, err);
                auto again = OpenFileForDownload(path, err);
                file.reset();
                again.reset();
                rounds.fetch_add(1);
            }
        });
    }
    threads.emplace_back([&] {
        for (mode_t mode = 0644; !stop.load(); mode ^= 0004)
            ::chmod(path.c_str(), mode);
    });
    std::this_thread::sleep_for(1s);
    // Every thread must still be going round: one stuck on the table's lock is not.
    const long before = rounds.load();
    std::this_thread::sleep_for(200ms);
    const bool going = rounds.load() > before;
    stop.store(true);
    if (!going) {
        for (std::thread& thread : threads)
            thread.detach();
        FAIL() << "the threads stopped going round after " << before << " rounds";
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(FilesOpenForDownloads(), 0u);
}

} // namespace
} // namespace velto::test
