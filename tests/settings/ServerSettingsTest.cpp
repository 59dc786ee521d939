// The settings home: every key read over present values with numbers brought into
// range, one section written in the file's order, and a range found by its field.
#include "settings/ServerSettings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/ConfigObject.h"

namespace velto {
namespace {

TEST(ServerSettings, AbsentKeysKeepTheirValues) {
    TZqKeyValueSections store;
    TServerSettings settings;
    settings.RootPath = "/srv/tftp";
    settings.BlockRetries = 7;
    ReadServerSettings(store, settings);
    EXPECT_EQ(settings.RootPath, "/srv/tftp");
    EXPECT_EQ(settings.BlockRetries, 7);
    EXPECT_FALSE(settings.AllowOverwrite);
    EXPECT_TRUE(settings.AllowCreate);
}

TEST(ServerSettings, NumbersAreBroughtIntoTheirRanges) {
    TZqKeyValueSections store;
    store.WriteInteger("GENERAL", "RxWaitTimeSec", 0);
    store.WriteInteger("GENERAL", "BlockRetries", 99);
    store.WriteInteger("OPTIONS", "BlockSizeMax", 70000);
    store.WriteInteger("OPTIONS", "MaxTransfers", -5);
    store.WriteBool("OPTIONS", "AnswerTsize", true);
    TServerSettings settings;
    ReadServerSettings(store, settings);
    EXPECT_EQ(settings.RxWaitTimeSec, 1);
    EXPECT_EQ(settings.BlockRetries, 10);
    EXPECT_EQ(settings.BlockSizeMax, 65464);
    EXPECT_EQ(settings.MaxTransfers, 0);
    EXPECT_TRUE(settings.AnswerTsize);
}

TEST(ServerSettings, WritesOneSectionInTheFilesOrder) {
    TServerSettings settings;
    settings.RootPath = "/srv";
    TZqKeyValueSections store;
    WriteServerSettings(settings, kGeneralSection, store);
    std::vector<std::string> lines;
    store.SaveToStrings(lines);
    const std::vector<std::string> expected = {
        "[GENERAL]",        "AllowOverwrite=0", "AllowCreate=1", "SupportDirTxt=1",
        "RxWaitTimeSec=10", "BlockRetries=3",   "RootPath=/srv", ""};
    EXPECT_EQ(lines, expected);
}

TEST(ServerSettings, RangeFoundByField) {
    EXPECT_EQ(IntSetting(&TServerSettings::RxWaitTimeSec).Min, 1);
    EXPECT_EQ(IntSetting(&TServerSettings::RxWaitTimeSec).Max, 255);
    EXPECT_STREQ(IntSetting(&TServerSettings::BlockRetries).Flag, "--retries");
}

} // namespace
} // namespace velto
