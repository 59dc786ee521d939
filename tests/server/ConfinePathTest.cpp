// Confinement of client file names to the root folder, called directly: every name
// a client sends is hostile, so the table leans on the ways out of the root.
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include "server/PathConfine.h"
#include "server/TftpServMod.h"
#include "platform/FileSystem.h"
#include "platform/WindowsPath.h"
#include "support/NameTable.h"

namespace velto {
namespace {

// One case on both systems: the root each names, and what each makes of the name
// ("" = refused).
struct ConfineCase {
    std::string posixRoot;
    std::string windowsRoot;
    std::string name;
    std::string posix;
    std::string windows;
};

class ConfinePathTable : public ::testing::TestWithParam<ConfineCase> {};

TEST_P(ConfinePathTable, JoinsBelowRootOrRefuses) {
    const ConfineCase& c = GetParam();
    const bool windows = fs::WindowsNames();
    const std::string& root = windows ? c.windowsRoot : c.posixRoot;
    EXPECT_EQ(ConfinePath(root, c.name), windows ? c.windows : c.posix)
        << "root \"" << root << "\" name \"" << c.name << "\"";
}

// Below a root, the name each system joins there ("-" = refused), with its own
// separators.
struct BelowRootCase {
    std::string name;
    std::string posix;
    std::string windows;
};

std::string Joined(std::string root, char separator, const std::string& below) {
    if (below == "-")
        return {};
    if (root.size() > 1 && root.back() == separator && root[root.size() - 2] != ':')
        root.pop_back();
    return AddTrailingChar(root, separator) + below;
}

void AddRootCases(std::vector<ConfineCase>& cases, const std::string& posixRoot,
                  const std::string& windowsRoot) {
    const std::vector<BelowRootCase> below = {
        {"a.bin", "a.bin", "a.bin"},
        {"/a.bin", "a.bin", "a.bin"},
        {"\\a.bin", "a.bin", "a.bin"},
        {"sub/../a.bin", "a.bin", "a.bin"},
        {"sub\\..\\a.bin", "a.bin", "a.bin"},
        {"sub/a.bin", "sub/a.bin", "sub\\a.bin"},
        {"//x", "x", "x"},
        {"./a.bin", "a.bin", "a.bin"},
        // A drive is a folder name on POSIX systems and refused on Windows.
        {"C:\\a.bin", "C:/a.bin", "-"},
        {"/../tftp/a.bin", "a.bin", "a.bin"},
        // The root folder itself is handed on (a read of a folder then fails).
        {"/", "", ""},
        {"\\", "", ""},
        {"", "-", "-"},
        {".", "-", "-"},
        {"..", "-", "-"},
        {"../a.bin", "-", "-"},
        {"..\\a.bin", "-", "-"},
        {"sub/../../a.bin", "-", "-"},
        {"/../a.bin", "-", "-"},
        {"../../../../etc/passwd", "-", "-"},
        {"..\\..\\etc\\passwd", "-", "-"},
        // A sibling folder whose name starts like the root is outside it.
        {"../tftp2/a.bin", "-", "-"},
        {"../tftp", "-", "-"},
        // An upload's temporary file, in any folder and by any way of writing it.
        {".velto-upload.AbCdEf123456", "-", "-"},
        {"sub/.velto-upload.x", "-", "-"},
        {"sub\\.velto-upload.x", "-", "-"},
        {"x/../.velto-upload.x", "-", "-"},
        {".velto-upload", ".velto-upload", ".velto-upload"},
        {"a.velto-upload.x", "a.velto-upload.x", "a.velto-upload.x"},
    };
    for (const BelowRootCase& c : below)
        cases.push_back({posixRoot, windowsRoot, c.name, Joined(posixRoot, '/', c.posix),
                         Joined(windowsRoot, '\\', c.windows)});
}

std::vector<ConfineCase> AllCases() {
    std::vector<ConfineCase> cases;
    AddRootCases(cases, "/srv/tftp", "C:\\tftp");
    AddRootCases(cases, "/srv/tftp/", "C:\\tftp\\");
    AddRootCases(cases, "/srv/tftp", "\\\\server\\share\\tftp");
    // Longer than POSIX's path limit; Windows takes long paths in their "\\?\" form.
    const std::string longName = std::string(4096, 'a');
    const std::string longPath = std::string(2048, 'a') + "/" + std::string(2048, 'b');
    const std::vector<ConfineCase> others = {
        // The file-system root, and a drive root.
        {"/", "C:\\", "a.bin", "/a.bin", "C:\\a.bin"},
        {"/", "C:\\", "/a.bin", "/a.bin", "C:\\a.bin"},
        {"/", "C:\\", "\\a.bin", "/a.bin", "C:\\a.bin"},
        {"/", "C:\\", "../a.bin", "/a.bin", "C:\\a.bin"},
        {"/", "C:\\", "sub/../a.bin", "/a.bin", "C:\\a.bin"},
        {"/", "C:\\", "/", "/", "C:\\"},
        // A root that is not in expanded form refuses everything.
        {"srv/tftp", "tftp", "a.bin", "", ""},
        {"srv/tftp", "C:tftp", "a.bin", "", ""},
        {"/srv/./tftp", "C:\\.\\tftp", "a.bin", "", ""},
        {"/srv//tftp", "C:\\srv\\\\tftp", "a.bin", "", ""},
        {"/srv/x/../tftp", "C:\\x\\..\\tftp", "a.bin", "", ""},
        {"/srv/tftp/.", "C:/tftp", "a.bin", "", ""},
        // An empty root never matches (the server also refuses to start with one).
        {"", "", "a.bin", "", ""},
        {"", "", "/tmp/a.bin", "", ""},
        {"/srv/tftp", "C:\\tftp", longName, "", "C:\\tftp\\" + longName},
        {"/srv/tftp", "C:\\tftp", longPath, "",
         "C:\\tftp\\" + std::string(2048, 'a') + "\\" + std::string(2048, 'b')},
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
// names as its expanded form does. Relative roots are taken against the current
// folder; a root below POSIX's path limit fits, one above it does not.
TEST(ConfineHelpers, CleanRootPath) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const bool windows = fs::WindowsNames();
    const char separator = windows ? '\\' : '/';
    const std::string here = AddTrailingChar(cwd, separator);
    const std::vector<std::pair<std::string, std::string>> posix = {
        {"/srv/tftp", "/srv/tftp"},
        {"/srv/tftp/", "/srv/tftp"},
        {"/srv/tftp/.", "/srv/tftp"},
        {"/srv/./tftp", "/srv/tftp"},
        {"/srv//tftp//", "/srv/tftp"},
        {"//srv/x/../tftp", "/srv/tftp"},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"tftp", here + "tftp"},
        {"./tftp", here + "tftp"},
        {"tftp/.", here + "tftp"},
        {"x//../tftp/", here + "tftp"},
        {"", ""},
        {"/" + std::string(4096, 'a'), ""},
    };
    const std::string drive = here.substr(0, winpath::RootLength(here));
    const std::vector<std::pair<std::string, std::string>> windowsRoots = {
        {"C:\\tftp", "C:\\tftp"},
        {"C:\\tftp\\", "C:\\tftp"},
        {"C:/tftp/.", "C:\\tftp"},
        {"C:\\.\\tftp", "C:\\tftp"},
        {"C:\\srv\\\\tftp\\\\", "C:\\srv\\tftp"},
        {"C:\\x\\..\\tftp", "C:\\tftp"},
        {"\\\\server\\share\\tftp\\", "\\\\server\\share\\tftp"},
        {"C:\\", "C:\\"},
        {"C:/", "C:\\"},
        {"C:\\..", "C:\\"},
        {"tftp", here + "tftp"},
        {".\\tftp", here + "tftp"},
        {"tftp/.", here + "tftp"},
        {"x\\\\..\\tftp\\", here + "tftp"},
        {"\\tftp", drive + "tftp"},
        {"", ""},
        {"C:tftp", ""},
    };
    for (const auto& [root, clean] : windows ? windowsRoots : posix) {
        EXPECT_EQ(CleanRootPath(root), clean) << "root \"" << root << "\"";
        if (!clean.empty()) {
            const bool bare = clean.size() == (windows ? 3u : 1u);
            EXPECT_EQ(ConfinePath(CleanRootPath(root), "a.bin"),
                      AddTrailingChar(clean, separator) + "a.bin")
                << "root \"" << root << "\"";
            EXPECT_EQ(ConfinePath(CleanRootPath(root), "../a.bin"), bare ? clean + "a.bin" : "")
                << "root \"" << root << "\"";
        }
    }
}

// What the operator reads of a confined name: the part below the root, in this
// system's separators, however the client spelled the way there.
TEST(ConfineHelpers, NameReadsBelowTheRoot) {
    const std::vector<ConfineCase> cases = {
        {"/srv/tftp", "C:\\tftp", "a.bin", "a.bin", "a.bin"},
        {"/srv/tftp", "C:\\tftp", "/sub/./a.bin", "sub/a.bin", "sub\\a.bin"},
        {"/srv/tftp", "C:\\tftp", "sub\\a.bin", "sub/a.bin", "sub\\a.bin"},
        {"/srv/tftp", "C:\\tftp", "/", "", ""},
        {"/", "C:\\", "sub/a.bin", "sub/a.bin", "sub\\a.bin"},
        {"/srv/tftp", "\\\\server\\share\\tftp", "a.bin", "a.bin", "a.bin"},
        // Windows compares names without case: this is the root there.
        {"/srv/tftp", "C:\\tftp", "..\\TFTP\\a.bin", "", "a.bin"},
    };
    const bool windows = fs::WindowsNames();
    for (const ConfineCase& c : cases) {
        const std::string& root = windows ? c.windowsRoot : c.posixRoot;
        EXPECT_EQ(BelowRoot(root, ConfinePath(root, c.name)), windows ? c.windows : c.posix)
            << "root \"" << root << "\" name \"" << c.name << "\"";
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
