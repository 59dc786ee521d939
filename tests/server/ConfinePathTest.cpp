// Confinement of client file names to the root folder, called directly: every name
// a client sends is hostile, so the table leans on the ways out of the root.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include <unistd.h>

#include "server/PathConfine.h"
#include "server/TftpServMod.h"
#include "platform/FileSystem.h"
#include "support/NameTable.h"

namespace velto {
namespace {

struct ConfineCase {
    std::string root;
    std::string name;
    std::string expected; // "" = refused
};

class ConfinePathTable : public ::testing::TestWithParam<ConfineCase> {};

TEST_P(ConfinePathTable, JoinsBelowRootOrRefuses) {
    const ConfineCase& c = GetParam();
    EXPECT_EQ(ConfinePath(c.root, c.name), c.expected)
        << "root \"" << c.root << "\" name \"" << c.name << "\"";
}

std::vector<ConfineCase> RootCases(const std::string& root) {
    return {
        {root, "a.bin", "/srv/tftp/a.bin"},
        {root, "/a.bin", "/srv/tftp/a.bin"},
        {root, "\\a.bin", "/srv/tftp/a.bin"},
        {root, "sub/../a.bin", "/srv/tftp/a.bin"},
        {root, "sub\\..\\a.bin", "/srv/tftp/a.bin"},
        {root, "sub/a.bin", "/srv/tftp/sub/a.bin"},
        {root, "//x", "/srv/tftp/x"},
        {root, "./a.bin", "/srv/tftp/a.bin"},
        {root, "C:\\a.bin", "/srv/tftp/C:/a.bin"},
        {root, "/../tftp/a.bin", "/srv/tftp/a.bin"},
        // The root folder itself is handed on (a read of a folder then fails).
        {root, "/", "/srv/tftp/"},
        {root, "\\", "/srv/tftp/"},
        {root, "", ""},
        {root, ".", ""},
        {root, "..", ""},
        {root, "../a.bin", ""},
        {root, "..\\a.bin", ""},
        {root, "sub/../../a.bin", ""},
        {root, "/../a.bin", ""},
        {root, "../../../../etc/passwd", ""},
        {root, "..\\..\\etc\\passwd", ""},
        // A sibling folder whose name starts like the root is outside it.
        {root, "../tftp2/a.bin", ""},
        {root, "../tftp", ""},
        // An upload's temporary file, in any folder and by any way of writing it.
        {root, ".velto-upload.AbCdEf123456", ""},
        {root, "sub/.velto-upload.x", ""},
        {root, "sub\\.velto-upload.x", ""},
        {root, "x/../.velto-upload.x", ""},
        {root, ".velto-upload", "/srv/tftp/.velto-upload"},
        {root, "a.velto-upload.x", "/srv/tftp/a.velto-upload.x"},
    };
}

std::vector<ConfineCase> AllCases() {
    std::vector<ConfineCase> cases = RootCases("/srv/tftp");
    for (const ConfineCase& c : RootCases("/srv/tftp/"))
        cases.push_back(c);
    const std::vector<ConfineCase> others = {
        // The file-system root plays the part of a drive root.
        {"/", "a.bin", "/a.bin"},
        {"/", "/a.bin", "/a.bin"},
        {"/", "\\a.bin", "/a.bin"},
        {"/", "../a.bin", "/a.bin"},
        {"/", "sub/../a.bin", "/a.bin"},
        {"/", "/", "/"},
        // A root that is not in expanded form refuses everything.
        {"srv/tftp", "a.bin", ""},
        {"/srv/./tftp", "a.bin", ""},
        {"/srv//tftp", "a.bin", ""},
        {"/srv/x/../tftp", "a.bin", ""},
        // An empty root never matches (the server also refuses to start with one).
        {"", "a.bin", ""},
        {"", "/tmp/a.bin", ""},
        // Longer than the platform's path limit.
        {"/srv/tftp", std::string(PATH_MAX, 'a'), ""},
        {"/srv/tftp", std::string(PATH_MAX / 2, 'a') + "/" + std::string(PATH_MAX / 2, 'b'), ""},
    };
    cases.insert(cases.end(), others.begin(), others.end());
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Names, ConfinePathTable, ::testing::ValuesIn(AllCases()));

// The shared name table through the server's own confinement: the column of the
// system this build runs on.
class NativeNameTable : public ::testing::TestWithParam<test::NameCase> {};

TEST_P(NativeNameTable, FollowsThisSystemsColumn) {
    const test::NameCase& c = GetParam();
    if (fs::WindowsNames())
        EXPECT_EQ(ConfinePath(test::WindowsTableRoot, c.name), c.windows) << c.name;
    else
        EXPECT_EQ(ConfinePath(test::PosixTableRoot, c.name), c.posix) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Names, NativeNameTable, ::testing::ValuesIn(test::NameTable()));

// The module cleans its root when it starts: every spelling of a folder then confines
// names as its expanded form does.
TEST(ConfineHelpers, CleanRootPath) {
    if (fs::WindowsNames())
        GTEST_SKIP() << "POSIX-rooted folders; the Windows roots are cleaned in the name table";
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = std::string(cwd) == "/" ? std::string() : std::string(cwd);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/srv/tftp", "/srv/tftp"},
        {"/srv/tftp/", "/srv/tftp"},
        {"/srv/tftp/.", "/srv/tftp"},
        {"/srv/./tftp", "/srv/tftp"},
        {"/srv//tftp//", "/srv/tftp"},
        {"//srv/x/../tftp", "/srv/tftp"},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"tftp", here + "/tftp"},
        {"./tftp", here + "/tftp"},
        {"tftp/.", here + "/tftp"},
        {"x//../tftp/", here + "/tftp"},
        {"", ""},
        {"/" + std::string(PATH_MAX, 'a'), ""},
    };
    for (const auto& [root, clean] : cases) {
        EXPECT_EQ(CleanRootPath(root), clean) << "root \"" << root << "\"";
        if (!clean.empty()) {
            EXPECT_EQ(ConfinePath(CleanRootPath(root), "a.bin"),
                      AddTrailingChar(clean, '/') + "a.bin")
                << "root \"" << root << "\"";
            EXPECT_EQ(ConfinePath(CleanRootPath(root), "../a.bin"), clean == "/" ? "/a.bin" : "")
                << "root \"" << root << "\"";
        }
    }
}

TEST(ConfineHelpers, TrailingCharacters) {
    EXPECT_EQ(AddTrailingChar("", '/'), "");
    EXPECT_EQ(AddTrailingChar("/a", '/'), "/a/");
    EXPECT_EQ(AddTrailingChar("/a/", '/'), "/a/");
    EXPECT_EQ(RemoveTrailingChar("", '/'), "");
    EXPECT_EQ(RemoveTrailingChar("/", '/'), "/");
    EXPECT_EQ(RemoveTrailingChar("/a/", '/'), "/a");
    EXPECT_EQ(RemoveTrailingChar("/a", '/'), "/a");
    EXPECT_EQ(RemoveTrailingChar("C:\\", '\\'), "C:\\");
    EXPECT_EQ(RemoveTrailingChar("C:\\x\\", '\\'), "C:\\x");
    EXPECT_EQ(BackslashToSlash("a\\b\\\\c"), "a/b//c");
    EXPECT_EQ(ReplaceChar("a.b.c", '.', '_'), "a_b_c");
}

} // namespace
} // namespace velto
