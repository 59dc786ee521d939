// Where uploads land through links the system follows by itself. Under Wine, the
// host's symbolic links (made by scripts/test-windows, since a program under Wine can
// make none) look like the folders and files they lead to, with no reparse point to
// show for them: only the final path of what was opened tells where a name ends up.
// These cases prove that check; links made on Windows itself wait for a machine that
// can make them (the shared table of link layouts).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/BeneathRoot.h"
#include "platform/StagedUpload.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

namespace stdfs = std::filesystem;

struct HostLinkCase {
    const char* request;
    // Where the upload is stored, relative to the root; nullptr: refused as leaving it.
    const char* storedAs;
};

// The layout (see scripts/test-windows): root/sub/in.bin, outside/out.bin beside the
// root, and in the root out -> ../outside, f.bin -> ../outside/out.bin,
// in -> sub, alias.bin -> sub/in.bin, sub/up -> ../../outside.
const HostLinkCase kHostLinkCases[] = {
    {"out\\new.bin", nullptr},     {"f.bin", nullptr},
    {"sub\\up\\new.bin", nullptr}, {"in\\new.bin", "sub\\new.bin"},
    {"alias.bin", "sub\\in.bin"},  {"sub\\plain.bin", "sub\\plain.bin"},
};

TEST(UploadPlace, HostLinksAreJudgedByWhereTheyLead) {
    const char* base = std::getenv("VELTO_HOST_LINKS");
    if (base == nullptr)
        GTEST_SKIP() << "needs the host's symbolic links that scripts/test-windows makes "
                        "(VELTO_HOST_LINKS names their folder)";
    const std::string root = std::string(base) + "\\root";
    const std::string outside = std::string(base) + "\\outside";
    for (const HostLinkCase& c : kHostLinkCases) {
        SCOPED_TRACE(c.request);
        fs::UploadPlace place;
        int err = 0;
        const fs::PlaceResult result =
            fs::FindUploadPlace(root, root + "\\" + c.request, place, err);
        if (c.storedAs == nullptr) {
            EXPECT_EQ(result, fs::PlaceResult::Escapes) << fs::OsErrorText(err);
            continue;
        }
        ASSERT_EQ(result, fs::PlaceResult::Found) << fs::OsErrorText(err);
        fs::StagedUpload upload = fs::StageUpload(std::move(place), true, err);
        ASSERT_TRUE(upload.IsOpen()) << fs::OsErrorText(err);
        ASSERT_TRUE(upload.WriteFully(c.request, std::string(c.request).size()));
        ASSERT_TRUE(upload.Publish(true, err)) << fs::OsErrorText(err);
        EXPECT_EQ(ReadFile(root + "\\" + c.storedAs), ToBytes(c.request));
    }
    EXPECT_EQ(ReadFile(outside + "\\out.bin"), ToBytes("outside"));
    EXPECT_EQ(std::distance(stdfs::directory_iterator(outside), stdfs::directory_iterator()), 1);
}

} // namespace
} // namespace velto::test
