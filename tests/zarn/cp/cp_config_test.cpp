#include "zarn/cp/cp_config.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn::cp::general {
namespace {

using nlohmann::json;

struct PowerCase {
    const char* what;
    const char* document;
    uint32_t expectedLimit;
};

TEST(UserConfig, PowerLimitReadingFollowsTheKeysAndTheirTypes)
{
    const PowerCase cases[] = {
        {"16 A at the default 3 phases", R"({"charging_current_limit": 16})", 11040},
        {"16 A at 1 phase", R"({"charging_current_limit": 16, "phase_count": 1})", 3680},
        {"16 A with 0 phases counts as 1", R"({"charging_current_limit": 16, "phase_count": 0})", 3680},
        {"a phase count that is not unsigned counts as 3", R"({"charging_current_limit": 16, "phase_count": "1"})",
         11040},
        {"a floating-point limit is ignored", R"({"charging_power_limit": 7400.0})", 22000},
        {"a negative limit is ignored", R"({"charging_power_limit": -7400})", 22000},
        {"power wins over current", R"({"charging_power_limit": 7400, "charging_current_limit": 16})", 7400},
        {"a bad power key lets the current key count",
         R"({"charging_power_limit": "7400", "charging_current_limit": 10})", 6900},
        {"a floating-point current is ignored", R"({"charging_current_limit": 16.0})", 22000},
        {"a current past its field is ignored", R"({"charging_current_limit": 18446744073709551615})", 22000},
        {"a phase count past its field counts as 3",
         R"({"charging_current_limit": 16, "phase_count": 18446744073709551615})", 11040},
        {"a current beyond every integer is ignored", R"({"charging_current_limit": 18446744073709551616})", 22000},
        {"a power of 1e300 is ignored", R"({"charging_power_limit": 1e300})", 22000},
    };
    for (const PowerCase& c : cases) {
        UserConfig config;
        EXPECT_EQ(config.deserialize(json::parse(c.document)), stl::ErrorE::Ok) << c.what;
        EXPECT_EQ(config.charging_power_limit.get(), c.expectedLimit) << c.what;
    }
}

TEST(UserConfig, WrongTypesLeaveFieldsAndTheRestIsStillRead)
{
    UserConfig config;
    config.name.set(stl::String("kept"));
    const json document = json::parse(R"({"name": 5, "enable": "no", "priority": -1, "connector_id": 3,
        "price_per_kwh": 1, "fee": 0.5, "fee_currency": "EUR", "sync_version": 12})");
    ASSERT_EQ(config.deserialize(document), stl::ErrorE::Ok);
    EXPECT_EQ(config.name.get(), "kept");
    EXPECT_TRUE(config.enable.get());
    EXPECT_EQ(config.priority.get(), 0U);
    EXPECT_EQ(config.connector_id.get(), 3U);
    EXPECT_FLOAT_EQ(config.price_per_kwh.get(), 1.0F);  // any number counts for a price
    EXPECT_FLOAT_EQ(config.fee.get(), 0.5F);
    EXPECT_EQ(config.fee_currency.get(), "EUR");
    EXPECT_EQ(config.sync_version.get(), 12U);
}

TEST(UserConfig, PricesBeyondTheFloatRangeLeaveTheirFields)
{
    // A number key keeps a 32-bit float: a value that would turn into an infinity is skipped.
    for (const char* number : {"1e300", "-1e300", "3.5e38", "-3.5e38"}) {
        UserConfig config;
        config.price_per_kwh.set(0.25F);
        const std::string document = std::string(R"({"price_per_kwh": )") + number + R"(, "fee": )" + number + "}";
        ASSERT_EQ(config.deserialize(json::parse(document)), stl::ErrorE::Ok) << number;
        EXPECT_FLOAT_EQ(config.price_per_kwh.get(), 0.25F) << number;
        EXPECT_FLOAT_EQ(config.fee.get(), 0.0F) << number;
    }
    UserConfig config;
    ASSERT_EQ(config.deserialize(json::parse(R"({"price_per_kwh": 18446744073709551616})")), stl::ErrorE::Ok);
    EXPECT_FLOAT_EQ(config.price_per_kwh.get(), 18446744073709551616.0F);  // large, but a float
}

TEST(UserConfig, NonObjectIsAParserErrorAndChangesNothing)
{
    UserConfig user;
    ServiceConfig service;
    DeveloperConfig developer;
    const json array = json::array({1, 2});
    EXPECT_EQ(user.deserialize(array), stl::ErrorE::ParserError);
    EXPECT_EQ(service.deserialize(json("text")), stl::ErrorE::ParserError);
    developer.deserialize(json(nullptr));
    EXPECT_EQ(developer.serialize(), DeveloperConfig().serialize());
    EXPECT_EQ(user.serialize(), UserConfig().serialize());
}

TEST(ServiceConfig, CurrentMaximumUsesThePhaseCountHeldBeforeTheCall)
{
    ServiceConfig config;  // phase count 3
    ASSERT_EQ(config.deserialize(json::parse(R"({"charging_current_max": 16, "phase_count": 1})")), stl::ErrorE::Ok);
    EXPECT_EQ(config.charging_power_max.get(), 11040U);
    EXPECT_EQ(config.phase_count.get(), 1U);

    ASSERT_EQ(config.deserialize(json::parse(R"({"charging_current_default": 10})")), stl::ErrorE::Ok);
    EXPECT_EQ(config.charging_power_default.get(), 2300U);
}

struct ModeCase {
    const char* what;
    const char* document;
    uint32_t expectedPhases;
    const char* expectedMode;
};

TEST(ServiceConfig, ChargingModeSelectsPhasesAndIsDerivedWhenEmpty)
{
    const ModeCase cases[] = {
        {"1f selects one phase and stays as text", R"({"charging_mode": "1f"})", 1, "1f"},
        {"1phase selects one phase", R"({"charging_mode": "1phase"})", 1, "1phase"},
        {"3f selects three phases", R"({"charging_mode": "3f", "phase_count": 1})", 3, "3f"},
        {"the match is case-sensitive", R"({"charging_mode": "1F"})", 3, "1F"},
        {"empty mode on dc becomes dc", R"({"current_flow": "dc"})", 3, "dc"},
        {"empty mode with one phase", R"({"phase_count": 1})", 1, "1-phase"},
        {"empty mode with three phases", R"({})", 3, "3-phase"},
        {"empty mode with two phases", R"({"current_flow": "ac", "phase_count": 2})", 2, "none"},
    };
    for (const ModeCase& c : cases) {
        ServiceConfig config;
        ASSERT_EQ(config.deserialize(json::parse(c.document)), stl::ErrorE::Ok) << c.what;
        EXPECT_EQ(config.phase_count.get(), c.expectedPhases) << c.what;
        EXPECT_EQ(config.charging_mode.get(), c.expectedMode) << c.what;
    }
}

TEST(ServiceConfig, LedZoneIndexTakesOnlyAnIndexAndWritesNullWhenEmpty)
{
    struct ZoneCase {
        const char* document;
        bool present;
        unsigned int index;
    };
    const ZoneCase cases[] = {
        {R"({"led_zone_index": 2})", true, 2},    {R"({"led_zone_index": null})", false, 0},
        {R"({"led_zone_index": -1})", false, 0},  {R"({"led_zone_index": 1.0})", false, 0},
        {R"({"led_zone_index": "1"})", false, 0}, {R"({"led_zone_index": 4294967295})", false, 0},
    };
    for (const ZoneCase& c : cases) {
        ServiceConfig config;
        ASSERT_EQ(config.deserialize(json::parse(c.document)), stl::ErrorE::Ok) << c.document;
        ASSERT_EQ(config.led_zone_index.get().hasValue(), c.present) << c.document;
        if (c.present) {
            EXPECT_EQ(*config.led_zone_index.get(), c.index) << c.document;
            EXPECT_EQ(config.serialize()["led_zone_index"], json(c.index)) << c.document;
        } else {
            EXPECT_TRUE(config.serialize()["led_zone_index"].is_null()) << c.document;
        }
    }
    // A key that is absent leaves the zone.
    ServiceConfig config;
    ASSERT_EQ(config.deserialize(json::object()), stl::ErrorE::Ok);
    EXPECT_EQ(config.led_zone_index.get(), stl::Optional<unsigned int>(0U));
}

TEST(DeveloperConfig, RoundTripKeepsEveryLayer)
{
    DeveloperConfig config;
    const json document = json::parse(R"({
        "name": "Garage", "enable": false, "charging_power_limit": 7400, "priority": 2,
        "price_per_kwh": 0.25, "fee": 1.5, "fee_currency": "EUR", "fee_per_kwh": 0.125,
        "occupancy_fee": 2.0, "occupancy_fee_threshold": 600, "occupancy_fee_session_start": 0.5,
        "occupancy_fee_session_start_sec": 7200, "link": "l", "connector_id": 2, "manufacturer": "dorvane",
        "model": "m", "current_flow": "ac", "outlet_type": "type2", "outlet_standard": "iec",
        "charging_mode": "3-phase", "indicator_badge": "b", "sync_version": 9,
        "charging_power_max": 11000, "charging_power_default": 7000, "phase_count": 3,
        "led_zone_index": 1, "paired_energymeter_internal_id": 77,
        "serial_number": "SN1", "firmware_version": "1.2.3", "communication_type": "rs485",
        "bus_address": 5, "ip_address": "10.0.0.2", "port": 502, "test_mode": true})");
    config.deserialize(document);
    const json written = config.serialize();
    EXPECT_EQ(written, document);

    DeveloperConfig again;
    again.deserialize(written);
    EXPECT_EQ(again.serialize(), written);
}

TEST(DeveloperConfig, DefaultsHaveTheirChangedFlagsWhereNotZero)
{
    const DeveloperConfig config;
    EXPECT_TRUE(config.enable.isChanged());
    EXPECT_TRUE(config.charging_power_limit.isChanged());
    EXPECT_TRUE(config.charging_power_max.isChanged());
    EXPECT_TRUE(config.led_zone_index.isChanged());
    EXPECT_FALSE(config.priority.isChanged());
    EXPECT_FALSE(config.name.isChanged());
    EXPECT_FALSE(config.test_mode.isChanged());
}

}  // namespace
}  // namespace zarn::cp::general
