// Links in the root folder, read and written through at the wire: reads follow them
// wherever they lead, uploads store nothing beyond the root. Each layout is tried with
// the kernel's resolution beneath the root and with the walk that stands in for it.
#include "ServerFixture.h"

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "platform/BeneathRoot.h"
#include "platform/StagedUpload.h"

namespace velto::test {
namespace {

namespace stdfs = std::filesystem;

const Bytes kInside = ToBytes("inside");
const Bytes kOutside = ToBytes("outside");
const Bytes kNew = ToBytes("new content");

// Every file under folder with its content, links not followed.
std::vector<std::pair<std::string, Bytes>> FilesUnder(const std::string& folder) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (auto it = stdfs::recursive_directory_iterator(folder);
         it != stdfs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file() && !it->is_symlink())
            files.emplace_back(it->path().string(), ReadFile(it->path().string()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool HoldsUploadTemp(const std::string& folder) {
    for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
        if (fs::IsUploadTempName(entry.path().filename().string()))
            return true;
    }
    return false;
}

struct LinkCase {
    const char* name;
    // Links made in the root: name in the root, and its text.
    std::vector<std::pair<const char*, const char*>> links;
    const char* request; // the name the client asks for
    // What a read gets: the content served, or the ERROR code.
    std::optional<Bytes> readContent;
    int readError;
    // What an upload gets: stored in this file (below the root) or refused with ERROR 2.
    const char* storedAs;
};
void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

// The layout: root/ with sub/in.bin ("inside"); outside/ beside it with out.bin
// ("outside") and a folder back/ that the chain uses.
const LinkCase kCases[] = {
    {"folder_link_out", {{"out", "../outside"}}, "out/out.bin", kOutside, 0, nullptr},
    {"file_link_out", {{"f.bin", "../outside/out.bin"}}, "f.bin", kOutside, 0, nullptr},
    {"dangling_link_out", {{"d.bin", "../outside/missing.bin"}}, "d.bin", std::nullopt, 1, nullptr},
    {"folder_link_inside", {{"in", "sub"}}, "in/in.bin", kInside, 0, "sub/in.bin"},
    {"file_link_inside", {{"alias.bin", "sub/in.bin"}}, "alias.bin", kInside, 0, "sub/in.bin"},
    {"dangling_link_inside",
     {{"later.bin", "sub/later.bin"}},
     "later.bin",
     std::nullopt,
     1,
     "sub/later.bin"},
    {"chain_out_and_back", {{"away", "../outside/back"}}, "away/in.bin", kInside, 0, nullptr},
    {"dotdot_in_link_out", {{"sub/up", "../../outside"}}, "sub/up/out.bin", kOutside, 0, nullptr},
    {"dotdot_in_link_inside",
     {{"sub/again", "../sub"}},
     "sub/again/in.bin",
     kInside,
     0,
     "sub/in.bin"},
    {"absolute_link_inside", {{"abs", "@root/sub"}}, "abs/in.bin", kInside, 0, nullptr},
};

class LinkConfinement : public ServerTest,
                        public ::testing::WithParamInterface<std::tuple<LinkCase, bool>> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        fs::UseKernelBeneath(std::get<1>(GetParam()));
        root = root_ / "root";
        outside = root_ / "outside";
        stdfs::create_directories(root + "/sub");
        stdfs::create_directories(outside);
        WriteFile(root + "/sub/in.bin", kInside);
        WriteFile(outside + "/out.bin", kOutside);
        // The chain's way back: outside/back -> ../root/sub.
        stdfs::create_directory_symlink("../root/sub", outside + "/back");
        for (const auto& [name, text] : std::get<0>(GetParam()).links) {
            std::string target = text;
            if (target.rfind("@root", 0) == 0)
                target = root + target.substr(5);
            ASSERT_EQ(::symlink(target.c_str(), (root + "/" + name).c_str()), 0);
        }
        module_->RootPath = root;
        module_->AllowOverwrite = true;
        module_->AllowCreate = true;
        Start();
    }
    void TearDown() override {
        ServerTest::TearDown();
        fs::UseKernelBeneath(true);
    }

    std::string root, outside;
};

TEST_P(LinkConfinement, ReadFollowsTheLink) {
    const LinkCase& c = std::get<0>(GetParam());
    UdpPeer client;
    const std::optional<Bytes> answer = AskTransfer(client, Request(1, c.request), nullptr);
    ASSERT_TRUE(answer.has_value());
    if (c.readContent)
        EXPECT_EQ(*answer, DataPacket(1, *c.readContent));
    else
        EXPECT_EQ(OpcodeOf(*answer), 5) << "a read through " << c.name;
}

TEST_P(LinkConfinement, UploadStaysBeneathTheRoot) {
    const LinkCase& c = std::get<0>(GetParam());
    const auto outsideBefore = FilesUnder(outside);
    const auto rootBefore = FilesUnder(root);
    UdpPeer client;
    sockaddr_in from{};
    const std::optional<Bytes> answer = AskTransfer(client, Request(2, c.request), &from);
    ASSERT_TRUE(answer.has_value());
    if (c.storedAs) {
        ASSERT_EQ(*answer, AckPacket(0));
        client.SendTo(from, DataPacket(1, kNew));
        EXPECT_EQ(ReceiveFromTransfer(client, 3s), AckPacket(1));
        EXPECT_EQ(ReadFile(root + "/" + c.storedAs), kNew);
        // The link itself is left as the operator made it.
        EXPECT_TRUE(stdfs::is_symlink(root + "/" + c.links.front().first));
    } else {
        // From the transfer's port, before any byte is stored.
        EXPECT_EQ(*answer, ErrorPacket(2, "Access is denied."));
        EXPECT_NE(ntohs(from.sin_port), Port());
        EXPECT_EQ(FilesUnder(root), rootBefore);
    }
    EXPECT_EQ(FilesUnder(outside), outsideBefore);
    EXPECT_TRUE(WaitFor([&] { return !module_->HasSessions(); }, 5s));
    EXPECT_FALSE(HoldsUploadTemp(root_.Path()));
}

INSTANTIATE_TEST_SUITE_P(Table, LinkConfinement,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) ? "_kernel" : "_walk");
                         });

// The way to the file changes while the upload runs: the file goes where the way led
// when the upload began, which was beneath the root.
class LinkSwapped : public ServerTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        fs::UseKernelBeneath(GetParam());
        root = root_ / "root";
        outside = root_ / "outside";
        stdfs::create_directories(root + "/sub");
        stdfs::create_directories(outside);
        module_->RootPath = root;
        module_->AllowCreate = true;
        Start();
    }
    void TearDown() override {
        ServerTest::TearDown();
        fs::UseKernelBeneath(true);
    }

    // Starts an upload of name, runs swap while it waits for DATA 1, then ends it.
    void UploadAcross(const std::string& name, const std::function<void()>& swap) {
        UdpPeer client;
        sockaddr_in from{};
        ASSERT_EQ(AskTransfer(client, Request(2, name), &from), AckPacket(0));
        swap();
        client.SendTo(from, DataPacket(1, kNew));
        EXPECT_EQ(ReceiveFromTransfer(client, 3s), AckPacket(1));
        EXPECT_TRUE(WaitFor([&] { return !module_->HasSessions(); }, 5s));
    }

    std::string root, outside;
};

TEST_P(LinkSwapped, LinkReplacedByAFolderKeepsTheFolderItLedTo) {
    stdfs::create_directory_symlink("sub", root + "/way");
    UploadAcross("way/x.bin", [&] {
        stdfs::remove(root + "/way");
        stdfs::create_directory(root + "/way");
    });
    EXPECT_EQ(ReadFile(root + "/sub/x.bin"), kNew);
    EXPECT_FALSE(stdfs::exists(root + "/way/x.bin"));
    EXPECT_FALSE(HoldsUploadTemp(root_.Path()));
}

TEST_P(LinkSwapped, FolderReplacedByALinkOutStoresNothingOutside) {
    stdfs::create_directory(root + "/way");
    UploadAcross("way/x.bin", [&] {
        stdfs::rename(root + "/way", root + "/was");
        stdfs::create_directory_symlink("../outside", root + "/way");
    });
    EXPECT_EQ(ReadFile(root + "/was/x.bin"), kNew);
    EXPECT_TRUE(stdfs::is_empty(outside));
    EXPECT_FALSE(HoldsUploadTemp(root_.Path()));
}

INSTANTIATE_TEST_SUITE_P(Ways, LinkSwapped, ::testing::Bool(), [](const auto& test) {
    return std::string(test.param ? "kernel" : "walk");
});

} // namespace
} // namespace velto::test
