// The open-file count on Windows: each open fs::File takes a slot of the C runtime's
// descriptor table, which is what the module's admission of transfers counts on.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "platform/OpenFileLimit.h"
#include "support/TestSupport.h"

namespace velto {
namespace {

TEST(OpenFileLimit, CountsTheFilesHeldOpen) {
    test::TempDir dir;
    test::WriteFile(dir / "f.bin", "x");
    const std::size_t before = OpenDescriptorCount();
    std::vector<fs::File> held;
    for (int i = 0; i < 20; ++i) {
        int err = 0;
        held.push_back(fs::OpenShared(dir / "f.bin", err));
        ASSERT_TRUE(held.back().IsOpen()) << fs::OsErrorText(err);
    }
    EXPECT_EQ(OpenDescriptorCount(), before + 20);
    EXPECT_GT(OpenFileLimit(), OpenDescriptorCount());
    held.clear();
    EXPECT_EQ(OpenDescriptorCount(), before);
}

} // namespace
} // namespace velto
