// Where the window's settings file goes on Linux: beside a build folder's executable,
// in the user's configuration folder for an installed one or one in a folder that
// cannot be written. The environment a case sets is put back afterwards.
#include "platform/SettingsLocation.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace velto {
namespace {

using test::TempDir;

// Sets (or, with nullopt, removes) a variable of the environment for the life of the
// object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        Set(value);
    }
    ~ScopedVariable() { Set(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }

    const char* name_;
    std::optional<std::string> old_;
};

TEST(SettingsLocation, NamesTheFileAfterTheExecutable) {
    EXPECT_EQ(SettingsFileName("/opt/velto/bin/velto-tftp"), "velto-tftp.config");
    EXPECT_EQ(SettingsFileName("velto-tftp"), "velto-tftp.config");
    // Linux gives ".exe" no meaning: it stays part of the name.
    EXPECT_EQ(SettingsFileName("/tmp/prog.exe"), "prog.exe.config");
}

// "@" in a value stands for the case's temporary folder.
struct PlaceCase {
    const char* what;
    std::optional<std::string> configHome; // XDG_CONFIG_HOME; nullopt: unset
    std::optional<std::string> home;       // HOME; nullopt: unset
    std::string executable;
    std::string expected;
};

std::string Filled(const std::string& text, const std::string& temp) {
    const std::size_t at = text.find('@');
    return at == std::string::npos ? text : text.substr(0, at) + temp + text.substr(at + 1);
}

std::optional<std::string> Filled(const std::optional<std::string>& text, const std::string& temp) {
    return text ? std::optional(Filled(*text, temp)) : std::nullopt;
}

TEST(SettingsLocation, BesideTheExecutableOrInTheUsersFolder) {
    const PlaceCase cases[] = {
        {"a writable folder keeps it beside", "@/xdg", "@/home", "@/velto-tftp",
         "@/velto-tftp.config"},
        {"an installed program sends it to XDG_CONFIG_HOME, made with its parents", "@/xdg/deeper",
         "@/home", "/usr/bin/velto-tftp", "@/xdg/deeper/velto-tftp.config"},
        {"a trailing slash of the folder is dropped", "@/xdg/", "@/home", "/usr/bin/velto-tftp",
         "@/xdg/velto-tftp.config"},
        {"a folder that cannot be written (missing) too", "@/xdg", "@/home", "@/gone/velto-tftp",
         "@/xdg/velto-tftp.config"},
        {"without XDG_CONFIG_HOME, ~/.config", std::nullopt, "@/home", "/usr/bin/velto-tftp",
         "@/home/.config/velto-tftp.config"},
        {"a relative XDG_CONFIG_HOME is passed over", "relative/xdg", "@/home",
         "/usr/bin/velto-tftp", "@/home/.config/velto-tftp.config"},
        {"no user folder at all: beside, where saving will say why it fails", std::nullopt,
         "relative/home", "/usr/bin/velto-tftp", "/usr/bin/velto-tftp.config"},
        {"neither variable set", std::nullopt, std::nullopt, "/usr/sbin/velto-tftp",
         "/usr/sbin/velto-tftp.config"},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const ScopedVariable configHome("XDG_CONFIG_HOME", Filled(c.configHome, temp.Path()));
        const ScopedVariable home("HOME", Filled(c.home, temp.Path()));
        const std::string expected = Filled(c.expected, temp.Path());
        EXPECT_EQ(SettingsFileFor(Filled(c.executable, temp.Path())), expected);
        EXPECT_TRUE(fs::DirectoryExists(fs::ExtractFilePath(expected)));
    }
}

} // namespace
} // namespace velto
