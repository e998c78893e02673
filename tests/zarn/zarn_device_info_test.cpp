#include "zarn/zarn_device_info.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"

namespace {

using json = nlohmann::json;
using zarn::DeviceConfig;
using zarn::test::LogCapture;

constexpr const char* kPhaseWarning = "input_phase_count=0 is invalid; coercing to 1";
constexpr const char* kVoltageWarning = "nominal_voltage<=0 invalid; coercing to 230 V";

// Every field away from its default, in the flat shape of the file.
const char* const kAllChanged = R"({
    "custom_name": "Yard", "operator_name": "Op", "deactivate": true, "deactivated_temporarily": true,
    "reactivation_timestamp": 1700000000, "auto_authorize": true, "charging_strategy": "eco",
    "charging_restoration": true, "charging_restoration_max_downtime_sec": 600,
    "charging_power_user_max_w": 11000, "main_circuit_breaker_current_max": 40,
    "charger_circuit_breaker_current_max": 20, "input_phase_count": 3,
    "restrict_charging_on_energymeter_connection_loss": false,
    "restrict_charging_on_electrical_network_anomaly_detection": false,
    "restrict_charging_on_ocpp_connection_loss": false, "ocpp_connection_loss_deauth_delay_sec": 5,
    "restrict_charging_on_critical_temperature": false, "nominal_voltage": 240.5,
    "main_energymeter_internal_id": 99, "led_zone_index": 2, "log_level": "debug", "timezone_gmt": -3,
    "location_address": "Main St 1", "location_city": "Graz", "location_postal_code": "8010",
    "location_country": "AT", "location_latitude": 47.07, "location_longitude": 15.43,
    "cso_company_name": "C", "cso_address": "CA", "cso_phone": "CP", "cso_email": "CE", "cso_website": "CW",
    "cso_registration_id": "CR", "cso_vat_id": "CV", "sp_company_name": "S", "sp_address": "SA",
    "sp_phone": "SP", "sp_email": "SE", "sp_website": "SW"
})";

DeviceConfig recordFrom(const char* jsonText)
{
    DeviceConfig record;
    EXPECT_EQ(record.deserialize(json::parse(jsonText), false), stl::ErrorE::Ok);
    return record;
}

TEST(DeviceConfigTest, NewRecordHoldsTheDefaults)
{
    const json expected = json::parse(R"({
        "custom_name": "ZARN charger", "operator_name": "ZARN tech", "deactivate": false,
        "deactivated_temporarily": false, "reactivation_timestamp": 0, "auto_authorize": false,
        "charging_strategy": "boost", "charging_restoration": false, "charging_restoration_max_downtime_sec": 0,
        "charging_power_user_max_w": 22000, "main_circuit_breaker_current_max": 32,
        "charger_circuit_breaker_current_max": 32, "input_phase_count": 1,
        "restrict_charging_on_energymeter_connection_loss": true,
        "restrict_charging_on_electrical_network_anomaly_detection": true,
        "restrict_charging_on_ocpp_connection_loss": true, "ocpp_connection_loss_deauth_delay_sec": 60,
        "restrict_charging_on_critical_temperature": true, "nominal_voltage": 230.0,
        "main_energymeter_internal_id": 0, "led_zone_index": null, "log_level": "info", "timezone_gmt": 0,
        "location_address": "", "location_city": "", "location_postal_code": "", "location_country": "",
        "location_latitude": 0.0, "location_longitude": 0.0,
        "cso_company_name": "", "cso_address": "", "cso_phone": "", "cso_email": "", "cso_website": "",
        "cso_registration_id": "", "cso_vat_id": "", "sp_company_name": "ZARN tech", "sp_address": "",
        "sp_phone": "", "sp_email": "", "sp_website": ""
    })");
    const DeviceConfig record;
    const json written = record.serialize();

    EXPECT_EQ(written, expected);
    EXPECT_EQ(written.size(), 41U);
    EXPECT_TRUE(written["nominal_voltage"].is_number_float());
    EXPECT_TRUE(written["charging_power_user_max_w"].is_number_unsigned());
    EXPECT_FALSE(written["reactivation_timestamp"].is_number_unsigned());

    // Only the five fields whose defaults are set through their parameter start as changed.
    EXPECT_TRUE(record.custom_name.isChanged());
    EXPECT_TRUE(record.operator_name.isChanged());
    EXPECT_TRUE(record.charging_strategy.isChanged());
    EXPECT_TRUE(record.log_level.isChanged());
    EXPECT_TRUE(record.sp_company_name.isChanged());
    EXPECT_FALSE(record.sp_website.isChanged()) << "no web site is set until one is configured";
    EXPECT_FALSE(record.charging_power_user_max_w.isChanged());
    EXPECT_FALSE(record.restrict_charging_on_critical_temperature.isChanged());
    EXPECT_FALSE(record.nominal_voltage.isChanged());
    EXPECT_FALSE(record.input_phase_count.isChanged());
    EXPECT_FALSE(record.ocpp_connection_loss_deauth_delay_sec.isChanged());
}

// Each row reads `input` into a record that first took `initial`, and checks the listed keys of
// what the record then writes, with the warnings the reading logged.
TEST(DeviceConfigTest, ReadingRules)
{
    struct Case {
        const char* what;
        const char* initial;
        const char* input;
        bool fillDefaults;
        const char* expected;
        const char* warning;  // nullptr: neither warning is logged
        size_t warnings;
    };
    const Case cases[] = {
        {"flat key wins over the nested one", "{}",
         R"({"charging": {"strategy": "eco"}, "charging_strategy": "normal"})", false,
         R"({"charging_strategy": "normal"})", nullptr, 0},
        {"nested strategy in any case", "{}", R"({"charging": {"strategy": "Eco"}})", false,
         R"({"charging_strategy": "eco"})", nullptr, 0},
        {"strategy in capitals", R"({"charging_strategy": "eco"})", R"({"charging_strategy": "BOOST"})", false,
         R"({"charging_strategy": "boost"})", nullptr, 0},
        {"strategy text naming nothing", "{}", R"({"charging_strategy": "turbo"})", false,
         R"({"charging_strategy": "unknown"})", nullptr, 0},
        {"phase text", "{}", R"({"input_phase_count": "3-phase"})", false, R"({"input_phase_count": 3})", nullptr, 0},
        {"nested phase text", "{}", R"({"electrical_parameters": {"input_phase_count": "2-PHASE"}})", false,
         R"({"input_phase_count": 2})", nullptr, 0},
        {"phase count 0", R"({"input_phase_count": 3})", R"({"input_phase_count": 0})", false,
         R"({"input_phase_count": 1})", kPhaseWarning, 1},
        {"phase text of 0", R"({"input_phase_count": 3})", R"({"input_phase_count": "0"})", false,
         R"({"input_phase_count": 1})", kPhaseWarning, 1},
        {"phase text naming nothing", R"({"input_phase_count": 3})", R"({"input_phase_count": "two"})", false,
         R"({"input_phase_count": 1})", kPhaseWarning, 1},
        {"phase count 7 is kept", "{}", R"({"input_phase_count": 7})", false, R"({"input_phase_count": 7})", nullptr,
         0},
        {"phase boolean is skipped", R"({"input_phase_count": 3})", R"({"input_phase_count": true})", false,
         R"({"input_phase_count": 3})", nullptr, 0},
        {"negative voltage", "{}", R"({"nominal_voltage": -5})", false, R"({"nominal_voltage": 230.0})",
         kVoltageWarning, 1},
        {"zero voltage", R"({"nominal_voltage": 100})", R"({"nominal_voltage": 0})", false,
         R"({"nominal_voltage": 230.0})", kVoltageWarning, 1},
        {"small voltage is kept", "{}", R"({"nominal_voltage": 0.5})", false, R"({"nominal_voltage": 0.5})", nullptr,
         0},
        {"voltage text is skipped", R"({"nominal_voltage": 100})", R"({"nominal_voltage": "230"})", false,
         R"({"nominal_voltage": 100.0})", nullptr, 0},
        {"voltage beyond the float range is skipped", R"({"nominal_voltage": 100})", R"({"nominal_voltage": 1e300})",
         false, R"({"nominal_voltage": 100.0})", nullptr, 0},
        {"negative voltage beyond the float range is skipped", R"({"nominal_voltage": 100})",
         R"({"nominal_voltage": -1e300})", false, R"({"nominal_voltage": 100.0})", nullptr, 0},
        {"zero voltage nested and flat warns twice", "{}",
         R"({"electrical_parameters": {"nominal_voltage": 0}, "nominal_voltage": 0})", false,
         R"({"nominal_voltage": 230.0})", kVoltageWarning, 2},
        {"breaker current", R"({"main_circuit_breaker_current_max": 40})",
         R"({"main_circuit_breaker_current_max": 25})", false, R"({"main_circuit_breaker_current_max": 25})", nullptr,
         0},
        {"breaker current with a fraction is skipped", R"({"main_circuit_breaker_current_max": 40})",
         R"({"main_circuit_breaker_current_max": 25.0})", false, R"({"main_circuit_breaker_current_max": 40})", nullptr,
         0},
        {"negative breaker current is skipped", R"({"main_circuit_breaker_current_max": 40})",
         R"({"main_circuit_breaker_current_max": -1})", false, R"({"main_circuit_breaker_current_max": 40})", nullptr,
         0},
        {"breaker current text is skipped", R"({"main_circuit_breaker_current_max": 40})",
         R"({"main_circuit_breaker_current_max": "25"})", false, R"({"main_circuit_breaker_current_max": 40})", nullptr,
         0},
        {"nested breaker keys carry no unit suffix", R"({"charger_circuit_breaker_current_max": 20})",
         R"({"electrical_parameters": {"charger_circuit_breaker_current_max_a": 16}})", false,
         R"({"charger_circuit_breaker_current_max": 20})", nullptr, 0},
        {"number past a 32-bit field is not applied", "{}", R"({"charging_power_user_max_w": 4294967297})", false,
         R"({"charging_power_user_max_w": 22000})", nullptr, 0},
        {"meter id number", "{}", R"({"main_energymeter_internal_id": 42})", false,
         R"({"main_energymeter_internal_id": 42})", nullptr, 0},
        {"meter id text", "{}", R"({"main_energymeter_internal_id": "42"})", false,
         R"({"main_energymeter_internal_id": 42})", nullptr, 0},
        {"signed meter id text changes nothing", R"({"main_energymeter_internal_id": 7})",
         R"({"main_energymeter_internal_id": "-1"})", false, R"({"main_energymeter_internal_id": 7})", nullptr, 0},
        {"empty meter id text changes nothing", R"({"main_energymeter_internal_id": 7})",
         R"({"main_energymeter_internal_id": ""})", false, R"({"main_energymeter_internal_id": 7})", nullptr, 0},
        {"meter id text above 32 bits changes nothing", R"({"main_energymeter_internal_id": 7})",
         R"({"main_energymeter_internal_id": "4294967296"})", false, R"({"main_energymeter_internal_id": 7})", nullptr,
         0},
        {"led zone", "{}", R"({"led_zone_index": 3})", false, R"({"led_zone_index": 3})", nullptr, 0},
        {"led zone null clears", R"({"led_zone_index": 5})", R"({"led_zone_index": null})", false,
         R"({"led_zone_index": null})", nullptr, 0},
        {"negative led zone clears", R"({"led_zone_index": 5})", R"({"led_zone_index": -1})", false,
         R"({"led_zone_index": null})", nullptr, 0},
        {"largest led zone clears", R"({"led_zone_index": 5})", R"({"led_zone_index": 4294967295})", false,
         R"({"led_zone_index": null})", nullptr, 0},
        {"fractional led zone clears", R"({"led_zone_index": 5})", R"({"led_zone_index": 2.5})", false,
         R"({"led_zone_index": null})", nullptr, 0},
        {"led zone text clears", R"({"led_zone_index": 5})", R"({"led_zone_index": "3"})", false,
         R"({"led_zone_index": null})", nullptr, 0},
        {"missing led zone keeps it, also with defaults", R"({"led_zone_index": 5})", "{}", true,
         R"({"led_zone_index": 5})", nullptr, 0},
        {"nested reactivation null stores 0", R"({"reactivation_timestamp": 1000})",
         R"({"charging": {"reactivate_at_utc": null}})", false, R"({"reactivation_timestamp": 0})", nullptr, 0},
        {"flat reactivation null is skipped", R"({"reactivation_timestamp": 1000})",
         R"({"reactivation_timestamp": null})", false, R"({"reactivation_timestamp": 1000})", nullptr, 0},
        {"flat reactivation null gets the default", R"({"reactivation_timestamp": 1000})",
         R"({"reactivation_timestamp": null})", true, R"({"reactivation_timestamp": 0})", nullptr, 0},
        {"negative reactivation is skipped", R"({"reactivation_timestamp": 1000})", R"({"reactivation_timestamp": -5})",
         false, R"({"reactivation_timestamp": 1000})", nullptr, 0},
        {"unsigned number past a signed 64-bit field is not applied",
         R"({"charging_restoration_max_downtime_sec": 60})",
         R"({"charging_restoration_max_downtime_sec": 18446744073709551615})", false,
         R"({"charging_restoration_max_downtime_sec": 60})", nullptr, 0},
        {"time zone", "{}", R"({"timezone_gmt": -2})", false, R"({"timezone_gmt": -2})", nullptr, 0},
        {"time zone past 32 bits is not applied", R"({"timezone_gmt": 3})", R"({"timezone_gmt": 4294967294})", false,
         R"({"timezone_gmt": 3})", nullptr, 0},
        {"fractional time zone is skipped", R"({"timezone_gmt": 3})", R"({"timezone_gmt": 1.5})", false,
         R"({"timezone_gmt": 3})", nullptr, 0},
        {"server connection restriction", "{}",
         R"({"restrictions": {"restrict_charging_on_server_connection_loss": false}})", false,
         R"({"restrict_charging_on_ocpp_connection_loss": false})", nullptr, 0},
        {"nested ocpp restriction is ignored", "{}",
         R"({"restrictions": {"restrict_charging_on_ocpp_connection_loss": false}})", false,
         R"({"restrict_charging_on_ocpp_connection_loss": true})", nullptr, 0},
        {"nested temperature restriction is ignored", "{}",
         R"({"restrictions": {"restrict_charging_on_critical_temperature": false}})", false,
         R"({"restrict_charging_on_critical_temperature": true})", nullptr, 0},
        {"empty charging group keeps its fields", R"({"auto_authorize": true, "deactivated_temporarily": true,
          "charging_power_user_max_w": 11000})",
         R"({"charging": {}})", true,
         R"({"auto_authorize": true, "charging_power_user_max_w": 11000, "deactivated_temporarily": false})", nullptr,
         0},
        {"charging group that is no object keeps its fields, unread",
         R"({"auto_authorize": true, "deactivated_temporarily": true})", R"({"charging": 5})", true,
         R"({"auto_authorize": true, "deactivated_temporarily": false})", nullptr, 0},
        {"flat key of another kind gets the default", R"({"main_circuit_breaker_current_max": 40})",
         R"({"main_circuit_breaker_current_max": "40"})", true, R"({"main_circuit_breaker_current_max": 32})", nullptr,
         0},
        {"present phase key of another kind keeps the phase count", R"({"input_phase_count": 3})",
         R"({"input_phase_count": true})", true, R"({"input_phase_count": 3})", nullptr, 0},
        {"nested location and provider", "{}",
         R"({"location": {"city": "Graz", "latitude": 47, "timezone_gmt": 1},
             "service_provider": {"website": "https://sp"}, "station_operator": {"vat_id": "AT1"}})",
         false,
         R"({"location_city": "Graz", "location_latitude": 47.0, "timezone_gmt": 1, "sp_website": "https://sp",
             "cso_vat_id": "AT1"})",
         nullptr, 0},
        {"text is cut at a NUL character", "{}", R"({"custom_name": "ab\u0000cd"})", false, R"({"custom_name": "ab"})",
         nullptr, 0},
        {"names that the default document writes are not read", "{}",
         R"({"name": "Other", "charging_power_max_user": 1000})", false,
         R"({"custom_name": "ZARN charger", "charging_power_user_max_w": 22000})", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceConfig record = recordFrom(c.initial);
        LogCapture log;
        ASSERT_EQ(record.deserialize(json::parse(c.input), c.fillDefaults), stl::ErrorE::Ok);
        const json written = record.serialize();
        const json expected = json::parse(c.expected);
        for (const auto& [key, value] : expected.items()) {
            EXPECT_EQ(written[key], value) << key;
        }
        for (const char* warning : {kPhaseWarning, kVoltageWarning}) {
            const size_t want = c.warning != nullptr && std::string(c.warning) == warning ? c.warnings : 0;
            EXPECT_EQ(log.count("warning", warning), want) << warning;
        }
    }
}

TEST(DeviceConfigTest, EmptyValueWithDefaultsResetsAllButNameMeterAndZone)
{
    DeviceConfig expected;
    expected.custom_name.set(stl::String("Yard"));
    expected.main_energymeter_internal_id.set(zarn::cp::InternalId(99));
    expected.led_zone_index.set(stl::Optional<unsigned int>(2U));

    for (const char* empty : {"{}", "null", "[]", "[1, 2]", "\"text\""}) {
        SCOPED_TRACE(empty);
        DeviceConfig record = recordFrom(kAllChanged);
        EXPECT_EQ(record.deserialize(json::parse(empty), true), stl::ErrorE::Ok);
        EXPECT_EQ(record.serialize(), expected.serialize());

        DeviceConfig untouched = recordFrom(kAllChanged);
        EXPECT_EQ(untouched.deserialize(json::parse(empty), false), stl::ErrorE::Ok);
        EXPECT_EQ(untouched.serialize(), recordFrom(kAllChanged).serialize());
    }
}

TEST(DeviceConfigTest, ChangedFlagRisesOnlyOnANewValue)
{
    DeviceConfig record;
    ASSERT_EQ(record.deserialize(json::parse(R"({"auto_authorize": false, "main_circuit_breaker_current_max": 32,
                                               "charging_strategy": "boost", "led_zone_index": null})"),
                                 true),
              stl::ErrorE::Ok);
    EXPECT_FALSE(record.auto_authorize.isChanged());
    EXPECT_FALSE(record.main_circuit_breaker_current_max.isChanged());
    EXPECT_FALSE(record.led_zone_index.isChanged());
    EXPECT_FALSE(record.restrict_charging_on_critical_temperature.isChanged());  // default filled in, equal

    ASSERT_EQ(record.deserialize(json::parse(R"({"auto_authorize": true, "led_zone_index": 1})"), false),
              stl::ErrorE::Ok);
    EXPECT_TRUE(record.auto_authorize.isChanged());
    EXPECT_TRUE(record.led_zone_index.isChanged());
    EXPECT_FALSE(record.main_circuit_breaker_current_max.isChanged());
}

TEST(DeviceConfigTest, RecordSurvivesARoundTripThroughTextAndInMemory)
{
    const DeviceConfig original = recordFrom(kAllChanged);
    const json written = original.serialize();
    ASSERT_EQ(written, json::parse(kAllChanged));

    DeviceConfig fromText;
    ASSERT_EQ(fromText.deserialize(json::parse(written.dump()), false), stl::ErrorE::Ok);
    EXPECT_EQ(fromText.serialize(), written);

    // The writer gives the two second counts as signed numbers; the reader takes them in memory too.
    DeviceConfig inMemory;
    ASSERT_EQ(inMemory.deserialize(written, false), stl::ErrorE::Ok);
    EXPECT_EQ(inMemory.serialize(), written);
    EXPECT_EQ(inMemory.reactivation_timestamp.get(), 1700000000);
    EXPECT_EQ(inMemory.charging_restoration_max_downtime_sec.get(), 600);
}

TEST(DeviceConfigTest, AssignmentCopiesValuesAndFlags)
{
    DeviceConfig target = recordFrom(kAllChanged);
    const DeviceConfig source;
    target = source;
    EXPECT_EQ(target.serialize(), source.serialize());
    EXPECT_FALSE(target.led_zone_index.get().hasValue());
    EXPECT_FALSE(target.auto_authorize.isChanged());
    EXPECT_TRUE(target.custom_name.isChanged());

    DeviceConfig moved;
    moved = recordFrom(kAllChanged);
    EXPECT_EQ(moved.serialize(), json::parse(kAllChanged));
}

// ---------------------------------------------------------------------------------------------

TEST(DeviceGroupConfigTest, DefaultRecordWritesTheNineKeys)
{
    const json expected = json::parse(R"({"topological_group_id": 0, "energy_group_id": 0, "is_master": false,
        "discovery_enabled": true, "group_current_limit_enabled": false, "station_priority": 100,
        "update_interval_ms": 10000, "failover_timeout_ms": 30000, "slave_timeout_ms": 10000})");
    const json written = zarn::DeviceGroupConfig().serialize();
    EXPECT_EQ(written, expected);
    EXPECT_TRUE(written["station_priority"].is_number_unsigned());
    EXPECT_TRUE(written["topological_group_id"].is_number_unsigned());
}

TEST(DeviceGroupConfigTest, ReadingRules)
{
    struct Case {
        const char* input;
        stl::ErrorE result;
        const char* expected;
    };
    const Case cases[] = {
        {"{}", stl::ErrorE::Ok, R"({"station_priority": 100, "is_master": false})"},
        {R"({"station_priority": 5, "is_master": true})", stl::ErrorE::Ok,
         R"({"station_priority": 5, "is_master": true})"},
        {R"({"station_priority": -5})", stl::ErrorE::Ok, R"({"station_priority": 100})"},
        {R"({"station_priority": 5.5})", stl::ErrorE::Ok, R"({"station_priority": 100})"},
        {R"({"update_interval_ms": 4294967297})", stl::ErrorE::Ok, R"({"update_interval_ms": 10000})"},
        {R"({"is_master": "yes", "discovery_enabled": false})", stl::ErrorE::Ok,
         R"({"is_master": false, "discovery_enabled": false})"},
        {R"({"topological_group_id": 7.9, "energy_group_id": 12})", stl::ErrorE::Ok,
         R"({"topological_group_id": 7, "energy_group_id": 12})"},
        // The topological id comes first, so it is applied before the energy id fails.
        {R"({"topological_group_id": 3, "energy_group_id": "7", "is_master": true})", stl::ErrorE::ParserError,
         R"({"topological_group_id": 3, "energy_group_id": 0, "is_master": false})"},
        {R"({"energy_group_id": true})", stl::ErrorE::ParserError, R"({"energy_group_id": 0})"},
        {R"({"energy_group_id": 1e30})", stl::ErrorE::ParserError, R"({"energy_group_id": 0})"},
        {R"({"energy_group_id": -2.5})", stl::ErrorE::Ok, R"({"energy_group_id": 18446744073709551614})"},
        {R"({"energy_group_id": 18446744073709551615})", stl::ErrorE::Ok,
         R"({"energy_group_id": 18446744073709551615})"},
        {R"({"energy_group_id": 18446744073709551616})", stl::ErrorE::ParserError, R"({"energy_group_id": 0})"},
        {R"({"energy_group_id": -1e300})", stl::ErrorE::ParserError, R"({"energy_group_id": 0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        zarn::DeviceGroupConfig record;
        LogCapture log;
        EXPECT_EQ(record.deserialize(json::parse(c.input)), c.result);
        EXPECT_EQ(log.contains("error", "DeviceGroupConfig::deserialize: JSON error: "),
                  c.result == stl::ErrorE::ParserError);
        const json written = record.serialize();
        const json expected = json::parse(c.expected);
        for (const auto& [key, value] : expected.items()) {
            EXPECT_EQ(written[key], value) << key;
        }
    }
}

TEST(DeviceGroupConfigTest, ReadingTheHeldValueRaisesNoFlag)
{
    zarn::DeviceGroupConfig record;
    ASSERT_EQ(record.deserialize(json::parse(R"({"topological_group_id": 7})")), stl::ErrorE::Ok);
    EXPECT_TRUE(record.topological_group_id.isChanged());
    record.topological_group_id.clearChanged();

    ASSERT_EQ(record.deserialize(json::parse(R"({"topological_group_id": 7, "station_priority": 100})")),
              stl::ErrorE::Ok);
    EXPECT_FALSE(record.topological_group_id.isChanged());
    EXPECT_FALSE(record.energy_group_id.isChanged());
}

// ---------------------------------------------------------------------------------------------

TEST(DeviceInfoTest, DefaultIdentityWithVendorFromTheConfiguration)
{
    const json expected = json::parse(R"({"fw_version": "0.0.0", "model": "Vireo", "vendor": "ZARN tech",
        "serial_number": "", "hw_config": "", "rpi_serial": "", "timer_max_count": 32,
        "charging_strategy_support": {"boost": "supported", "eco": "not_supported", "normal": "not_supported"}})");
    zarn::DeviceInfo info;
    EXPECT_EQ(info.serialize(), expected);  // no configuration loaded: the vendor default

    zarn::test::TempDir dir;
    ASSERT_EQ(zarn::ConfigManager::instance().init(dir.file("config.json")), stl::ErrorE::Ok);
    {
        (*zarn::ConfigManager::instance().lockSection("device"))["vendor"] = "Acme";
    }
    info.fw_version.set(stl::Version(3, 0, 1));
    info.model.set(zarn::device::DeviceModelE::Petrel);
    info.serial_number.set(stl::String("SN1"));

    const json written = info.serialize();
    EXPECT_EQ(written["vendor"], "Acme");
    EXPECT_EQ(written["fw_version"], "3.0.1");
    EXPECT_EQ(written["model"], "Petrel");
    EXPECT_EQ(written["serial_number"], "SN1");
}

TEST(DeviceStatusTest, StatusAndEventJson)
{
    zarn::DeviceStatus status;
    EXPECT_EQ(status.serialize(), json::parse(R"({"runtime": 0, "status": "init"})"));

    const zarn::DeviceStatusEvent event(status);
    EXPECT_EQ(event.serialize().dump(),
              R"({"event":"device_event","payload":{"status":{"runtime":0,"status":"init"}}})");
    EXPECT_EQ(event.id, 40U);
    EXPECT_EQ(event.mode, 0U);
    EXPECT_EQ(event.persistence, 1U);
    EXPECT_TRUE(event.serializable);

    status.status.set(static_cast<zarn::device::StateE>(42));
    status.runtime.set(stl::time::Sec(125));
    EXPECT_EQ(status.serialize(), json::parse(R"({"runtime": 125, "status": "unknown"})"));
}

TEST(DeviceStatusTest, LatestStatusEventReachesAReceiverCreatedLater)
{
    stl::event::EventSource source;
    zarn::DeviceStatus status;
    source.emit(stl::makeUnique<zarn::DeviceStatusEvent>(status));
    status.status.set(zarn::device::StateE::Operational);
    status.runtime.set(stl::time::Sec(15));
    source.emit(stl::makeUnique<zarn::DeviceStatusEvent>(status));

    auto receiver = source.createReceiver();
    auto received = receiver->receive();
    ASSERT_TRUE(received.hasValue());
    ASSERT_EQ((*received)->id, zarn::DeviceStatusEvent::kEventId);
    const auto& event = static_cast<const zarn::DeviceStatusEvent&>(**received);
    EXPECT_EQ(event.serialize()["payload"]["status"], json::parse(R"({"runtime": 15, "status": "operational"})"));
    EXPECT_FALSE(receiver->receive().hasValue());  // the earlier status was replaced, not queued
}

}  // namespace

TEST(DeviceConfigTest, KeysOutOfRangeAreNamedInEitherShape)
{
    const struct {
        const char* body;
        const char* key;  // empty: every number fits
    } cases[] = {
        {R"({"charging_power_user_max_w": 4294967296})", "charging_power_user_max_w"},
        {R"({"charging": {"charging_power_user_max_w": 4294967296}})", "charging.charging_power_user_max_w"},
        {R"({"charging_power_user_max_w": 4294967295})", ""},
        {R"({"charging_power_user_max_w": -1})", ""},  // ignored by its reader
        {R"({"charging_power_user_max_w": 1e30})", "charging_power_user_max_w"},
        {R"({"charging_power_user_max_w": 5.5})", ""},
        {R"({"charging_restoration_max_downtime_sec": 18446744073709551615})", "charging_restoration_max_downtime_sec"},
        {R"({"timezone_gmt": -2147483649})", "timezone_gmt"},
        {R"({"timezone_gmt": -2147483648})", ""},
        {R"({"nominal_voltage": -5})", ""},
        {R"({"nominal_voltage": 1e39})", "nominal_voltage"},
        {R"({"led_zone_index": 4294967296})", ""},  // any value decides the zone
        {R"({"charging": 4294967296})", ""},
        {R"([4294967296])", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceConfig::keyOutOfRange(json::parse(c.body)), c.key) << c.body;
    }
    EXPECT_EQ(zarn::DeviceGroupConfig::keyOutOfRange(json::parse(R"({"energy_group_id": -1})")), "energy_group_id");
    EXPECT_EQ(zarn::DeviceGroupConfig::keyOutOfRange(json::parse(R"({"station_priority": -1})")), "");
    EXPECT_EQ(zarn::DeviceGroupConfig::keyOutOfRange(json::parse(R"({"slave_timeout_ms": 4294967296})")),
              "slave_timeout_ms");
}
