// Section [OPTIONS]: the port range text, the keys read with their ranges, written only
// when they differ from the default or the file had them, the check of values that
// would not serve, and a store that takes over what another one holds and it lacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "settings/ConfigObject.h"
#include "settings/ServerSettings.h"
#include "settings/PortRange.h"

namespace velto {
namespace {

TZqKeyValueSections StoreOf(const std::vector<std::string>& lines) {
    TZqKeyValueSections store;
    store.LoadFromStrings(lines);
    return store;
}

std::vector<std::string> LinesOf(const TZqKeyValueSections& store) {
    std::vector<std::string> lines;
    store.SaveToStrings(lines);
    return lines;
}

TEST(PortRange, ParseTable) {
    const struct {
        const char* text;
        bool ok;
        std::uint16_t low, high;
    } cases[] = {
        {"", true, 0, 0},
        {"50000:50099", true, 50000, 50099},
        {" 69 : 69 ", true, 69, 69},
        {"0:0", true, 0, 0},
        {"1:65535", true, 1, 65535},
        {"9000:8000", false, 0, 0},
        {"1:65536", false, 0, 0},
        {"50000", false, 0, 0},
        {"a:b", false, 0, 0},
        {"-1:5", false, 0, 0},
        {"1:2:3", false, 0, 0},
    };
    for (const auto& c : cases) {
        std::uint16_t low = 7, high = 7;
        EXPECT_EQ(ParsePortRange(c.text, low, high), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(low, c.low) << c.text;
            EXPECT_EQ(high, c.high) << c.text;
        }
    }
}

TEST(OptionsSection, ReadClampsNumbersAndKeepsDefaultsForMissingKeys) {
    TServerSettings options;
    ReadServerSettings(StoreOf({"[OPTIONS]", "AnswerTsize=1", "BlockSizeMax=70000",
                                "MaxTransfers=-3", "Address=::"}),
                       options);
    EXPECT_TRUE(options.AnswerTsize);
    EXPECT_EQ(options.BlockSizeMax, 65464);
    EXPECT_EQ(options.MaxTransfers, 0);
    EXPECT_EQ(options.Address, "::");
    EXPECT_EQ(options.PortRange, "");
}

TEST(OptionsSection, WrittenOnlyWhenChangedOrAlreadyInTheFile) {
    TZqKeyValueSections untouched;
    WriteChangedServerSettings(TServerSettings{}, kOptionsSection, untouched,
                               TZqKeyValueSections{});
    EXPECT_EQ(untouched.SectionCount(), 0) << "defaults add nothing to a file without them";

    TZqKeyValueSections changed;
    TServerSettings options;
    options.MaxTransfers = 5;
    options.AllowOverwrite = true; // another section: not written here
    WriteChangedServerSettings(options, kOptionsSection, changed,
                               StoreOf({"[OPTIONS]", "AnswerTsize=0"}));
    EXPECT_EQ(LinesOf(changed),
              (std::vector<std::string>{"[OPTIONS]", "AnswerTsize=0", "MaxTransfers=5", ""}));
}

TEST(OptionsSection, ProblemsOfValuesThatWouldNotServe) {
    const struct {
        std::string address, range;
        bool ok;
    } cases[] = {
        {"", "", true},           {"10.0.0.1", "50000:50010", true},
        {"::", "", true},         {"fe80::1", "", true},
        {"localhost", "", false}, {"10.0.0", "", false},
        {"", "0:5", false},       {"", "5:4", false},
    };
    for (const auto& c : cases) {
        TServerSettings options;
        options.Address = c.address;
        options.PortRange = c.range;
        EXPECT_EQ(ServerSettingsProblem(options).empty(), c.ok) << c.address << " " << c.range;
    }
}

TEST(ConfigObject, AddMissingKeepsWhatTheStoreHoldsAndAddsTheRest) {
    TZqKeyValueSections store = StoreOf({"[GENERAL]", "BlockRetries=3"});
    store.AddMissing(StoreOf(
        {"[Other]", "A=1", "[general]", "blockretries=9", "Extra=5", "[Empty]", "[More]", "B=2"}));
    EXPECT_EQ(LinesOf(store),
              (std::vector<std::string>{"[GENERAL]", "BlockRetries=3", "Extra=5", "", "[Other]",
                                        "A=1", "", "[More]", "B=2", ""}));
}

} // namespace
} // namespace velto
