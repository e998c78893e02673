// The in-memory INI document: replacing values, refusing entries its text form cannot carry,
// and the text form read back.
#include "ocpp/helpers/ini_file.h"

#include <gtest/gtest.h>

namespace {

using ocpp::helpers::IniFile;

TEST(IniFile, SetReplacesAndMissingEntriesReadAsTheDefault)
{
    IniFile ini;
    EXPECT_EQ(ini.get("Ocpp", "HeartbeatInterval"), "");
    EXPECT_EQ(ini.get("Ocpp", "HeartbeatInterval", "300"), "300");
    ASSERT_TRUE(ini.set("Ocpp", "HeartbeatInterval", "30"));
    ASSERT_TRUE(ini.set("Ocpp", "HeartbeatInterval", "60"));
    EXPECT_EQ(ini.get("Ocpp", "HeartbeatInterval"), "60");
    EXPECT_FALSE(ini.has("ChargePoint", "HeartbeatInterval"));
    EXPECT_TRUE(ini.remove("Ocpp", "HeartbeatInterval"));
    EXPECT_FALSE(ini.has("Ocpp", "HeartbeatInterval"));
}

TEST(IniFile, RefusesEntriesTheTextFormCannotCarry)
{
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case refused[] = {
        {"Ocpp", "CpoName", "two\nlines"}, {"Ocpp", "CpoName", "cr\r"},
        {"Oc]pp", "CpoName", "x"},         {"Ocpp", "", "x"},
        {"Ocpp", "[Other]", "x"},          {"Ocpp", "a=b", "x"},
        {"Oc\npp", "CpoName", "x"},        {"Ocpp", "Cpo\nName", "x"},
    };
    for (const Case& c : refused) {
        IniFile ini;
        EXPECT_FALSE(ini.set(c.section, c.key, c.value)) << c.section << "/" << c.key;
        EXPECT_TRUE(ini.sectionNames().empty());
    }
}

TEST(IniFile, TextFormReadsBackWhatWasWritten)
{
    IniFile ini;
    ini.set("ChargePoint", "ConnectionUrl", "wss://csms.example:443/ocpp");
    ini.set("ChargePoint", "Empty", "");
    ini.set("Ocpp", "MeterValuesSampledData", "Current.Import,Energy.Active.Import.Register");
    ini.set("Ocpp", "Spaced", "  kept as given  ");
    const IniFile back = IniFile::parse(ini.toText());
    EXPECT_EQ(back.section("ChargePoint"), ini.section("ChargePoint"));
    EXPECT_EQ(back.section("Ocpp"), ini.section("Ocpp"));
    EXPECT_EQ(back.get("ChargePoint", "ConnectionUrl"), "wss://csms.example:443/ocpp");
}

TEST(IniFile, ParseSkipsCommentsStrayLinesAndEntriesOutsideSections)
{
    const IniFile ini = IniFile::parse(
        "orphan=1\n; comment\n# comment\n[Ocpp]\r\nnoequals\nKey = value=with=equals\r\n\n[Broken\nLost=1\n");
    EXPECT_FALSE(ini.has("", "orphan"));
    EXPECT_EQ(ini.get("Ocpp", "Key"), " value=with=equals");
    EXPECT_FALSE(ini.has("Ocpp", "noequals"));
    EXPECT_FALSE(ini.has("Ocpp", "Lost"));
    EXPECT_EQ(ini.sectionNames(), std::vector<std::string>{"Ocpp"});
}

TEST(IniFile, CopiesAreIndependent)
{
    IniFile original;
    original.set("Ocpp", "CpoName", "A");
    IniFile copy(original);
    copy.set("Ocpp", "CpoName", "B");
    EXPECT_EQ(original.get("Ocpp", "CpoName"), "A");
    IniFile moved(std::move(copy));
    EXPECT_EQ(moved.get("Ocpp", "CpoName"), "B");
}

}  // namespace
