// Every key of the settings file, loaded as velto-tftpd loads its --config file,
// reaches the module; and the cases cover every key the settings tables know.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "daemon/DaemonSettings.h"
#include "server/TftpServMod.h"
#include "settings/ServerSettings.h"
#include "support/SettingsKeyCases.h"
#include "support/TestSupport.h"

namespace velto::test {
namespace {

TEST(DaemonSettingsMapping, EveryKeyReachesTheModule) {
    for (const SettingsKeyCase& c : SettingsKeyCases()) {
        SCOPED_TRACE(std::string(c.Section) + "/" + c.Key);
        TempDir dir;
        WriteFile(dir / "tftp.config", SettingsFileText(c));
        TServerSettings settings;
        std::string error;
        ASSERT_TRUE(daemon::LoadConfigFile(dir / "tftp.config", settings, error)) << error;
        TTftpModule module;
        daemon::ApplyToModule(settings, module);
        EXPECT_EQ(c.Shown(module), c.Expected);
    }
}

TEST(DaemonSettingsMapping, CasesCoverEverySetting) {
    std::set<std::string> covered;
    for (const SettingsKeyCase& c : SettingsKeyCases())
        covered.insert(std::string(c.Section) + "/" + c.Key);
    const auto expect = [&](const char* section, const char* key) {
        EXPECT_TRUE(covered.contains(std::string(section) + "/" + key)) << section << "/" << key;
    };
    for (const TBoolSetting& s : kBoolSettings)
        expect(s.Section, s.Key);
    for (const TIntSetting& s : kIntSettings)
        expect(s.Section, s.Key);
    for (const TTextSetting& s : kTextSettings)
        expect(s.Section, s.Key);
}

} // namespace
} // namespace velto::test
