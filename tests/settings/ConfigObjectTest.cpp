// The settings store: how files are read (line ends, headers, pair lines, merging),
// typed reads with their defaults, the exact written form, and saves that fail
// without harming the file already there.

#include "settings/ConfigObject.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace velto {
namespace {

using namespace std::string_literals;
using test::TempDir;

// The written form with "\n" for every line end, for readable expectations.
std::string Shape(const TZqKeyValueSections& store) {
    std::vector<std::string> lines;
    store.SaveToStrings(lines);
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

std::string ReadText(const std::string& path) {
    const test::Bytes bytes = test::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct LoadCase {
    const char* what;
    std::string fileText;
    std::string shape; // the written form after loading, "\n" per line
};

TEST(ConfigObject, LoadTable) {
    const LoadCase cases[] = {
        {"empty file", "", ""},
        {"CR LF lines", "[GENERAL]\r\nA=1\r\nB=2\r\n", "[GENERAL]\nA=1\nB=2\n\n"},
        {"lone LF and lone CR read like CR LF", "[GENERAL]\nA=1\rB=2\r\nC=3",
         "[GENERAL]\nA=1\nB=2\nC=3\n\n"},
        {"CR CR is two line ends", "[S]\r\rA=1\r\r", "[S]\nA=1\n\n"},
        {"NUL ends the content", "[S]\r\nA=1\r\nB=2\0\r\nC=3\r\n"s, "[S]\nA=1\nB=2\n\n"},
        {"blanks and control characters trimmed", " \t[ S \t]\x01\r\n\t  A \t=  v w \x02 \r\n",
         "[S]\nA=v w\n\n"},
        {"second = stays in the value", "[S]\nA=b=c\n", "[S]\nA=b=c\n\n"},
        {"line ending at = has an empty value", "[S]\nA=\n", "[S]\nA=\n\n"},
        {"line without = is a key alone", "[S]\nkey alone\n", "[S]\nkey alone=\n\n"},
        {"line starting with = is a key alone", "[S]\n=abc=d\n", "[S]\n=abc=d=\n\n"},
        {"a header may contain =", "[a=b]\nk=v\n", "[a=b]\nk=v\n\n"},
        {"[ without ] is a pair line", "[S]\n[abc\n[x=1\n", "[S]\n[abc=\n[x=1\n\n"},
        {"no comment syntax", "[S]\n;c=1\n#d\n", "[S]\n;c=1\n#d=\n\n"},
        {"[] and a header of blanks change nothing", "[S]\nA=1\n[]\nB=2\n[ \t ]\nC=3\n",
         "[S]\nA=1\nB=2\nC=3\n\n"},
        {"pair lines before the first header are dropped", "A=1\n[]\nB=2\n[S]\nC=3\n",
         "[S]\nC=3\n\n"},
        {"a header alone creates no section", "[Empty]\n[S]\nA=1\n[Empty2]\n", "[S]\nA=1\n\n"},
        {"repeated section merges, repeated key keeps first case and place",
         "[General]\nAllowCreate=1\nB=2\n[Other]\nX=1\n[GENERAL]\nALLOWCREATE=0\nC=3\n",
         "[General]\nAllowCreate=0\nB=2\nC=3\n\n[Other]\nX=1\n\n"},
        {"letters above ASCII are not folded", "[S]\n\xe9=1\n\xc9=2\nq=3\nQ=4\n",
         "[S]\n\xe9=1\n\xc9=2\nq=4\n\n"},
    };
    TempDir dir;
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFile(dir / "case.config", c.fileText);
        TZqKeyValueSections store;
        store.SetValue("Before", "Old", "1");
        ASSERT_TRUE(store.LoadFromFile(dir / "case.config"));
        EXPECT_EQ(Shape(store), c.shape);
    }
}

TEST(ConfigObject, LowerCaseFileAnswersMixedCaseRead) {
    std::istringstream in("[general]\r\nallowcreate = 0\r\n");
    TZqKeyValueSections store;
    ASSERT_TRUE(store.LoadFromStream(in));
    EXPECT_FALSE(store.ReadBool("GENERAL", "AllowCreate", true));
    EXPECT_TRUE(store.KeyExists("General", "ALLOWCREATE"));
}

struct TypedCase {
    std::string stored;
    std::int32_t integer;  // ReadInteger with default 77
    bool boolDefaultFalse; // ReadBool with default false
    bool boolDefaultTrue;  // ReadBool with default true
};

TEST(ConfigObject, TypedReadTable) {
    constexpr std::int32_t Max32 = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t Min32 = std::numeric_limits<std::int32_t>::min();
    const TypedCase cases[] = {
        {"0", 0, false, false},
        {"1", 1, true, true},
        {"2", 2, false, false},
        {"-1", -1, false, false},
        {"+1", 1, true, true},
        {"$1", 1, true, true},
        {"0x1", 1, true, true},
        {"x1", 1, true, true},
        {"0X0a", 10, false, false},
        {"X0A", 10, false, false},
        {"-$10", -16, false, false},
        {"0010", 10, false, false},
        {"  42", 42, false, false},
        {"yes", 77, false, true},
        {"TRUE", 77, false, true},
        {"", 77, false, true},
        {"42 ", 77, false, true},
        {"\t42", 77, false, true},
        {"1x", 77, false, true},
        {"1 2", 77, false, true},
        {"- 1", 77, false, true},
        {"-", 77, false, true},
        {"$", 77, false, true},
        {"0x", 77, false, true},
        {"$g", 77, false, true},
        {"2147483647", Max32, false, false},
        {"-2147483648", Min32, false, false},
        {"2147483648", 77, false, true},
        {"-2147483649", 77, false, true},
        {"4294967297", 77, false, true},
        {"99999999999999999999", 77, false, true},
        {"$7FFFFFFF", Max32, false, false},
        {"-$80000000", Min32, false, false},
        {"$80000000", 77, false, true},
        {"$FFFFFFFF", 77, false, true},
        {"$100000001", 77, false, true},
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE("stored \"" + c.stored + "\"");
        TZqKeyValueSections store;
        store.WriteString("GENERAL", "Key", c.stored);
        EXPECT_EQ(store.ReadInteger("GENERAL", "key", 77), c.integer);
        EXPECT_EQ(store.ReadBool("general", "KEY", false), c.boolDefaultFalse);
        EXPECT_EQ(store.ReadBool("GENERAL", "Key", true), c.boolDefaultTrue);
        EXPECT_EQ(store.ReadString("GENERAL", "Key", "dflt"), c.stored);
    }
}

TEST(ConfigObject, AbsenceGivesDefaults) {
    TZqKeyValueSections store;
    store.WriteString("GENERAL", "Empty", "");
    store.WriteInteger("GENERAL", "Number", 5);
    EXPECT_EQ(store.ReadString("GENERAL", "Empty", "dflt"), "");
    EXPECT_EQ(store.ReadInteger("GENERAL", "Empty", 9), 9);
    EXPECT_TRUE(store.ReadBool("GENERAL", "Empty", true));

    struct Lookup {
        const char* section;
        const char* key;
    };
    const Lookup absent[] = {
        {"GENERAL", "Missing"}, {"Other", "Number"}, {"", "Number"}, {"GENERAL", ""}};
    for (const Lookup& l : absent) {
        SCOPED_TRACE(std::string(l.section) + "/" + l.key);
        EXPECT_FALSE(store.KeyExists(l.section, l.key));
        EXPECT_EQ(store.GetValue(l.section, l.key), "");
        EXPECT_EQ(store.ReadString(l.section, l.key, "dflt"), "dflt");
        EXPECT_EQ(store.ReadInteger(l.section, l.key, -7), -7);
        EXPECT_TRUE(store.ReadBool(l.section, l.key, true));
        EXPECT_FALSE(store.ReadBool(l.section, l.key, false));
    }
}

TEST(ConfigObject, WritesKeepFirstLetterCaseAndIgnoreEmptyNames) {
    TZqKeyValueSections store;
    store.WriteString("General", "RootPath", "/a");
    store.WriteString("GENERAL", "ROOTPATH", "/b");
    store.WriteInteger("general", "Retries", -5);
    store.WriteBool("General", "On", true);
    store.WriteBool("General", "Off", false);
    store.WriteString("", "Key", "x");
    store.WriteString("General", "", "x");
    EXPECT_EQ(Shape(store), "[General]\nRootPath=/b\nRetries=-5\nOn=1\nOff=0\n\n");

    EXPECT_EQ(store.SectionCount(), 1);
    EXPECT_EQ(store.IndexOfSection("GENERAL"), 0);
    EXPECT_EQ(store.IndexOfSection(""), -1);
    EXPECT_EQ(store.GetSection(1), nullptr);
    EXPECT_EQ(store.GetSection(-1), nullptr);
    EXPECT_EQ(store.FindSection("Missing"), nullptr);

    TZqKeyValueList* section = store.FindSection("gEnErAl");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->Name(), "General");
    EXPECT_EQ(section->UpperName(), "GENERAL");
    EXPECT_EQ(section->Count(), 4);
    EXPECT_EQ(section->IndexOfKey("retries"), 1);
    EXPECT_EQ(section->IndexOfKey(""), -1);
    EXPECT_EQ(section->GetPair(4), nullptr);
    EXPECT_EQ(section->GetPair(-1), nullptr);
    EXPECT_EQ(section->GetPair(0)->UpperKey(), "ROOTPATH");
    section->SetName("");
    EXPECT_EQ(section->Name(), "General");

    TZqKeyValuePair pair;
    pair.ParseLine("  Key = Value  ");
    pair.SetKey("");
    EXPECT_EQ(pair.AsLine(), "Key=Value");
    pair.ParseLine("   ");
    EXPECT_EQ(pair.AsLine(), "Key=") << "an empty line clears only the value";
}

constexpr const char* WindowFile = "[GENERAL]\r\n"
                                   "AllowOverwrite=0\r\n"
                                   "AllowCreate=1\r\n"
                                   "SupportDirTxt=1\r\n"
                                   "RxWaitTimeSec=10\r\n"
                                   "BlockRetries=3\r\n"
                                   "RootPath=/srv/tftp root\r\n"
                                   "\r\n";

TEST(ConfigObject, WindowSettingsRoundTripByteExact) {
    TempDir dir;
    TZqKeyValueSections out;
    out.WriteBool("GENERAL", "AllowOverwrite", false);
    out.WriteBool("GENERAL", "AllowCreate", true);
    out.WriteBool("GENERAL", "SupportDirTxt", true);
    out.WriteInteger("GENERAL", "RxWaitTimeSec", 10);
    out.WriteInteger("GENERAL", "BlockRetries", 3);
    out.WriteString("GENERAL", "RootPath", "/srv/tftp root");
    ASSERT_TRUE(out.SaveToFile(dir / "first.config"));
    EXPECT_EQ(ReadText(dir / "first.config"), WindowFile);

    TZqKeyValueSections in;
    ASSERT_TRUE(in.LoadFromFile(dir / "first.config"));
    EXPECT_FALSE(in.ReadBool("GENERAL", "AllowOverwrite", true));
    EXPECT_TRUE(in.ReadBool("GENERAL", "AllowCreate", false));
    EXPECT_EQ(in.ReadInteger("GENERAL", "RxWaitTimeSec", 0), 10);
    EXPECT_EQ(in.ReadString("GENERAL", "RootPath", ""), "/srv/tftp root");
    ASSERT_TRUE(in.SaveToFile(dir / "second.config"));
    EXPECT_EQ(ReadText(dir / "second.config"), WindowFile);

    std::ostringstream stream;
    EXPECT_TRUE(in.SaveToStream(stream));
    EXPECT_EQ(stream.str(), WindowFile);
    EXPECT_EQ(FolderEntries(dir.Path()),
              (std::vector<std::string>{"first.config", "second.config"}));
}

TEST(ConfigObject, LoadFromMissingOrUnreadableFileKeepsContent) {
    TempDir dir;
    TZqKeyValueSections store;
    store.WriteString("GENERAL", "Kept", "1");

    EXPECT_FALSE(store.LoadFromFile(dir / "missing.config"));
    EXPECT_FALSE(store.LoadFromFile(dir / "missing-folder/x.config"));
    EXPECT_EQ(store.ReadString("GENERAL", "Kept", ""), "1");

    // A folder exists under that name but cannot be read as a file.
    ASSERT_TRUE(std::filesystem::create_directory(dir / "folder.config"));
    try {
        store.LoadFromFile(dir / "folder.config");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("\"" + (dir / "folder.config") + "\""),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(store.ReadString("GENERAL", "Kept", ""), "1");

    test::WriteFile(dir / "other.config", "[Other]\r\nX=2\r\n");
    EXPECT_TRUE(store.LoadFromFile(dir / "other.config"));
    EXPECT_EQ(Shape(store), "[Other]\nX=2\n\n") << "loading replaces what was held";
}

// Every save replaces the file, also when it exists already (a plain rename does
// not replace a file on Windows).
TEST(ConfigObject, RepeatedSavesEachReplaceTheFile) {
    TempDir dir;
    const std::string path = dir / "velto.config";
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        TZqKeyValueSections store;
        store.WriteInteger("GENERAL", "Round", round);
        ASSERT_TRUE(store.SaveToFile(path));
        TZqKeyValueSections loaded;
        ASSERT_TRUE(loaded.LoadFromFile(path));
        EXPECT_EQ(loaded.ReadInteger("GENERAL", "Round", 0), round);
    }
}

struct FailingSave {
    const char* what;
    std::string target; // relative to the temporary folder
};

// Saves that fail as root and as an ordinary user: the folder cannot hold a
// temporary file, or the final rename cannot replace what is at the target.
TEST(ConfigObject, FailedSaveRaisesAndLeavesFolderAsItWas) {
    const FailingSave cases[] = {
        {"folder is a regular file", "plain.file/velto.config"},
        {"folder is missing", "missing/velto.config"},
        {"target is a non-empty folder", "busy.config"},
    };
    for (const FailingSave& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test::WriteFile(dir / "plain.file", "plain");
        ASSERT_TRUE(std::filesystem::create_directory(dir / "busy.config"));
        test::WriteFile(dir / "busy.config/inside", "inside");
        const std::vector<std::string> before = FolderEntries(dir.Path());

        TZqKeyValueSections store;
        store.WriteString("GENERAL", "RootPath", "/srv");
        const std::string target = dir / c.target;
        try {
            store.SaveToFile(target);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + target + "\". ", 0), 0u)
                << e.what();
        }
        EXPECT_EQ(FolderEntries(dir.Path()), before);
        EXPECT_EQ(ReadText(dir / "plain.file"), "plain");
        EXPECT_EQ(FolderEntries(dir / "busy.config"), std::vector<std::string>{"inside"});
    }
}

} // namespace
} // namespace velto
