// The Windows rules of path names, which every build checks: roots, expansion and
// confinement below a root, with the hostile names of the shared name table.
#include <gtest/gtest.h>

#include <string>

#include "platform/WindowsPath.h"
#include "support/NameTable.h"

namespace velto {
namespace {

using test::NameCase;

// Runs the shared name table through Confine twice, below a drive root and below a network share,
// then checks the other path functions with small tables and single cases. Paths are handled as
// plain strings and the base folder is passed in, so no disk or current folder matters. A refused
// path gives an empty string from Expand, CleanRoot and Confine, and a path without a full root
// gives 0 from RootLength, while BelowRoot hands back unchanged what it cannot shorten.
class WindowsNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsNameTable, ConfinesBelowDriveRoot) {
    const NameCase& c = GetParam();
    EXPECT_EQ(winpath::Confine(test::WindowsTableRoot, c.name), c.windows)
        << "name \"" << c.name << "\"";
}

TEST_P(WindowsNameTable, ConfinesBelowUncRoot) {
    const NameCase& c = GetParam();
    const std::string root = "\\\\server\\share\\tftp";
    std::string expected = c.windows;
    // The table's expected paths start with the drive root, so that prefix is swapped for the
    // share. An empty expectation means refused and must stay empty.
    if (!expected.empty())
        expected = root + expected.substr(test::WindowsTableRoot.size());
    // The case-folded way back in names the root in the client's spelling.
    if (c.name == "..\\TFTP\\a.bin")
        expected = "\\\\server\\share\\TFTP\\a.bin";
    EXPECT_EQ(winpath::Confine(root, c.name), expected) << "name \"" << c.name << "\"";
}

INSTANTIATE_TEST_SUITE_P(Names, WindowsNameTable, ::testing::ValuesIn(test::NameTable()));

TEST(WindowsPath, RootLengthOfEachForm) {
    // The length includes the separator after the root when there is one: \\server\share is 14,
    // and 15 once a backslash follows. Forms that lean on a current drive or folder, such as
    // C:tftp or \tftp, have no full root and give 0.
    const std::pair<std::string, std::size_t> cases[] = {
        {"C:\\", 3},
        {"c:/tftp", 3},
        {"C:\\tftp\\a", 3},
        {"\\\\server\\share", 14},
        {"\\\\server\\share\\tftp", 15},
        {"//server/share/x", 15},
        {"\\\\?\\C:\\tftp", 7},
        {"\\\\?\\UNC\\server\\share\\x", 21},
        {"C:", 0},
        {"C:tftp", 0},
        {"\\tftp", 0},
        {"tftp", 0},
        {"\\\\server", 0},
        {"\\\\server\\", 0},
        {"", 0},
    };
    for (const auto& [path, length] : cases)
        EXPECT_EQ(winpath::RootLength(path), length) << path;
}

TEST(WindowsPath, ExpandsAgainstFolder) {
    const std::string cwd = "D:\\work\\dir";
    // Climbing stops at the root: four steps up from two folders deep still give D:\a. The
    // explicit length 3 keeps the zero byte in the string, where a plain literal would end at it.
    const std::pair<std::string, std::string> cases[] = {
        {"a", "D:\\work\\dir\\a"},
        {"..\\a", "D:\\work\\a"},
        {"../../../../a", "D:\\a"},
        {"\\a", "D:\\a"},
        {"C:/x/./y//z/", "C:\\x\\y\\z\\"},
        {"C:\\x\\..", "C:\\"},
        {"C:\\", "C:\\"},
        {"\\\\srv\\sh\\x\\..\\..\\y", "\\\\srv\\sh\\y"},
        {"C:a", ""},
        {"", ""},
        {std::string("a\0b", 3), ""},
    };
    for (const auto& [path, expanded] : cases)
        EXPECT_EQ(winpath::Expand(path, cwd), expanded) << path;
    EXPECT_EQ(winpath::Expand("a", "relative"), "");
}

TEST(WindowsPath, CleanRootDropsTrailingSeparatorButNotBareRoot) {
    EXPECT_EQ(winpath::CleanRoot("C:\\tftp\\", "D:\\"), "C:\\tftp");
    EXPECT_EQ(winpath::CleanRoot("C:/tftp/./x/..", "D:\\"), "C:\\tftp");
    // Here the trailing separator is part of the root; a bare C: would mean the drive's current
    // folder.
    EXPECT_EQ(winpath::CleanRoot("C:\\", "D:\\"), "C:\\");
    EXPECT_EQ(winpath::CleanRoot("tftp", "D:\\srv"), "D:\\srv\\tftp");
    EXPECT_EQ(winpath::CleanRoot("", "D:\\"), "");
    // Below a bare drive root every name still gets exactly one separator.
    EXPECT_EQ(winpath::Confine("C:\\", "a.bin"), "C:\\a.bin");
    EXPECT_EQ(winpath::Confine("C:\\", "..\\a.bin"), "C:\\a.bin");
    // A root not in its cleaned form matches nothing.
    EXPECT_EQ(winpath::Confine("tftp", "a.bin"), "");
    // This names the same folder as C:\tftp, but Confine does not clean the root itself: pass it
    // through CleanRoot first.
    EXPECT_EQ(winpath::Confine("C:\\x\\..\\tftp", "a.bin"), "");
}

// C:\tftp is also a textual prefix of C:\tftp2, so a match has to end at a separator.
TEST(WindowsPath, BelowRootComparesWithoutCase) {
    EXPECT_EQ(winpath::BelowRoot("C:\\tftp", "C:\\tftp\\sub\\a.bin"), "sub\\a.bin");
    EXPECT_EQ(winpath::BelowRoot("C:\\tftp", "c:\\TFTP\\a.bin"), "a.bin");
    EXPECT_EQ(winpath::BelowRoot("C:\\", "C:\\a.bin"), "a.bin");
    EXPECT_EQ(winpath::BelowRoot("\\\\server\\share\\tftp", "\\\\server\\share\\tftp\\a.bin"),
              "a.bin");
    // Not below the root: unchanged.
    EXPECT_EQ(winpath::BelowRoot("C:\\tftp", "C:\\tftp2\\a.bin"), "C:\\tftp2\\a.bin");
    EXPECT_EQ(winpath::BelowRoot("", "C:\\a.bin"), "C:\\a.bin");
}

TEST(WindowsPath, LongPathsTakeTheLongForm) {
    const std::string deep = "C:\\tftp\\" + std::string(300, 'a');
    EXPECT_EQ(winpath::SystemForm(deep), "\\\\?\\" + deep);
    const std::string unc = "\\\\server\\share\\" + std::string(300, 'b');
    EXPECT_EQ(winpath::SystemForm(unc), "\\\\?\\UNC\\server\\share\\" + std::string(300, 'b'));
    EXPECT_EQ(winpath::SystemForm("C:/tftp/a.bin"), "C:\\tftp\\a.bin");
    // A path already in the long form must not get the prefix twice.
    EXPECT_EQ(winpath::SystemForm("\\\\?\\" + deep), "\\\\?\\" + deep);
    // A name longer than the old 260-character limit is confined like any other.
    const std::string longName = std::string(200, 'x') + "\\" + std::string(200, 'y');
    // The result carries no long-form prefix; adding that is left to SystemForm.
    EXPECT_EQ(winpath::Confine("C:\\tftp", longName), "C:\\tftp\\" + longName);
}

} // namespace
} // namespace velto
