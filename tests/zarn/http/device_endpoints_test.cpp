// The station's own endpoints at the wire: the configuration's edge-case bodies posted and read
// back, each raising the sync version in config.json; the maintenance state of a deactivation;
// the identity with and without a main meter; the status object; the group settings replaced whole,
// refused without a change and saved at once, so that a reload of the file brings back the last
// accepted settings; the support settings with their fallbacks, a save, and a wrong type that
// changes neither the reply of GET nor config.json.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/http_service_fixture.h"
#include "zarn/http/device_endpoints.h"
#include "zarn/zarn_energymeter_manager.h"

namespace zarn::test {
namespace {

using nlohmann::json;

class DeviceEndpointsTest : public HttpServiceTest {
protected:
    void SetUp() override
    {
        loadConfig();
        DeviceManager::instance().updateGroupConfig([](DeviceGroupConfig& group) { group = DeviceGroupConfig(); });
        http::Router router;
        http::registerDeviceRoutes(router);
        startService(std::move(router));
    }

    json fileSection(const char* name) const
    {
        const json file = json::parse(readFile(m_dir.file("config.json")));
        return file.contains(name) ? file.at(name) : json();
    }

    // A configured meter 42, which the main-meter rows name (one that names no meter is refused).
    static void configureMeter42()
    {
        EnergymeterSet meter;
        meter.internal_id.set(cp::InternalId(42));
        ASSERT_EQ(EnergymeterManager::instance().set({meter}), stl::ErrorE::Ok);
    }

    // Replaces config.json with `document` and loads it as a restart would.
    static void reloadFrom(const std::string& path, const json& document)
    {
        writeFile(path, document.dump());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    }
};

TEST_F(DeviceEndpointsTest, ConfigBodiesAreMergedAndReadBack)
{
    ASSERT_EQ(
        post("/device/config", {{"restrict_charging_on_ocpp_connection_loss", true}, {"deactivate", false}}).status,
        200);
    struct Row {
        std::string body;
        const char* key;
        json value;  // what GET reports for `key` afterwards
    };
    const Row rows[] = {
        {"{}", "deactivate", false},
        {R"({"charging_strategy":"BOOST"})", "charging_strategy", "boost"},
        {R"({"charging_strategy":"fast"})", "charging_strategy", "unknown"},
        {R"({"charging":{"strategy":"eco"},"charging_strategy":"normal"})", "charging_strategy", "normal"},
        {R"({"input_phase_count":0})", "input_phase_count", 1},
        {R"({"input_phase_count":"3-PHASE"})", "input_phase_count", 3},
        {R"({"nominal_voltage":-5})", "nominal_voltage", 230.0},
        {R"({"nominal_voltage":229.5})", "nominal_voltage", 229.5},
        {R"({"deactivate":"true"})", "deactivate", false},
        {R"({"restrictions":{"restrict_charging_on_ocpp_connection_loss":false}})",
         "restrict_charging_on_ocpp_connection_loss", true},
        {R"({"restrictions":{"restrict_charging_on_server_connection_loss":false}})",
         "restrict_charging_on_ocpp_connection_loss", false},
        {R"({"custom_name":"Bay 4","main_energymeter_internal_id":"42"})", "main_energymeter_internal_id", 42},
        {R"({"main_energymeter_internal_id":"-1"})", "main_energymeter_internal_id", 42},
        {R"({"main_energymeter_internal_id":0})", "main_energymeter_internal_id", 0},
        {R"({"timezone_gmt":-2})", "timezone_gmt", -2},
        {R"({"timezone_gmt":1.5})", "timezone_gmt", -2},
        {"[1,2]", "custom_name", "Bay 4"},
        {"7", "custom_name", "Bay 4"},
    };
    configureMeter42();
    for (const Row& row : rows) {
        const uint64_t before = fileSection("device").value("sync_version", 0ULL);
        const Reply reply = postRaw("/device/config", row.body);
        ASSERT_EQ(reply.status, 200) << row.body << ": " << reply.body;
        EXPECT_EQ(reply.body, "null") << row.body;
        const json config = get("/device/config").json;
        EXPECT_EQ(config.at(row.key), row.value) << row.body;
        EXPECT_GT(fileSection("device").value("sync_version", 0ULL), before) << row.body << ": no new sync version";
        EXPECT_EQ(fileSection("device").at(row.key), row.value) << row.body << ": not saved";
    }
    // A main meter that names no configured meter would make every meter an EVSE monitor.
    const Reply unknownMeter = postRaw("/device/config", R"({"main_energymeter_internal_id":"7"})");
    EXPECT_EQ(unknownMeter.status, 400) << unknownMeter.body;
    EXPECT_EQ(unknownMeter.json.value("key", ""), "main_energymeter_internal_id");
    EXPECT_EQ(get("/device/config").json.at("main_energymeter_internal_id"), 0);
    const std::string fileBefore = readFile(m_dir.file("config.json"));
    const Reply broken = postRaw("/device/config", "{");
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.json, (json{{"status", "general_error"}}));
    EXPECT_EQ(readFile(m_dir.file("config.json")), fileBefore);
}

TEST_F(DeviceEndpointsTest, DeactivationPutsTheStationIntoMaintenance)
{
    ASSERT_EQ(post("/device/config", {{"deactivate", true}}).status, 200);
    EXPECT_EQ(get("/device/status").json.at("status"), "maintenance");
    ASSERT_EQ(post("/device/config", {{"deactivate", false}}).status, 200);
    EXPECT_EQ(get("/device/status").json.at("status"), "operational");
}

TEST_F(DeviceEndpointsTest, InfoOffersTheStrategiesOfTheMainMeter)
{
    ASSERT_EQ(post("/device/config", {{"main_energymeter_internal_id", 0}, {"custom_name", "North"}}).status, 200);
    Reply reply = get("/device/info");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json.at("name"), "North");
    EXPECT_EQ(reply.json.at("supported_charging_strategies"), json::array({"boost"}));
    EXPECT_EQ(reply.json.at("charging_strategy_support"),
              (json{{"boost", "supported"}, {"eco", "no_energy_meter"}, {"normal", "no_energy_meter"}}));
    for (const char* key : {"fw_version", "model", "vendor", "serial_number", "hw_config", "rpi_serial"}) {
        EXPECT_TRUE(reply.json.at(key).is_string()) << key;
    }

    configureMeter42();
    ASSERT_EQ(post("/device/config", {{"main_energymeter_internal_id", 42}}).status, 200);
    reply = get("/device/info");
    EXPECT_EQ(reply.json.at("supported_charging_strategies"), json::array({"boost", "normal", "eco"}));
    EXPECT_EQ(reply.json.at("charging_strategy_support"),
              (json{{"boost", "supported"}, {"eco", "supported"}, {"normal", "supported"}}));
    ASSERT_EQ(post("/device/config", {{"main_energymeter_internal_id", 0}}).status, 200);
}

TEST_F(DeviceEndpointsTest, StatusReportsTheStateAndRuntime)
{
    const Reply reply = get("/device/status");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.json.at("status").is_string());
    EXPECT_TRUE(reply.json.at("runtime").is_number_integer());
    EXPECT_EQ(reply.json.size(), 2u);
}

TEST_F(DeviceEndpointsTest, GroupPostReplacesTheWholeRecordAndSavesIt)
{
    ASSERT_EQ(post("/device/group/config", {{"station_priority", 7}, {"discovery_enabled", false}}).status, 200);
    struct Row {
        std::string body;
        json expected;  // keys that differ from the defaults afterwards
    };
    const json defaults = DeviceGroupConfig().serialize();
    const Row rows[] = {
        {R"({"is_master":true})", {{"is_master", true}}},
        {"{}", json::object()},
        {"[]", json::object()},
        {R"({"discovery_enabled":"false"})", json::object()},
        {R"({"station_priority":-1})", json::object()},
        {R"({"station_priority":5.5})", json::object()},
        {R"({"station_priority":0})", {{"station_priority", 0}}},
        {R"({"topological_group_id":7.9,"energy_group_id":3})", {{"topological_group_id", 7}, {"energy_group_id", 3}}},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(post("/device/group/config", {{"station_priority", 7}}).status, 200);  // something to reset
        const Reply reply = postRaw("/device/group/config", row.body);
        ASSERT_EQ(reply.status, 200) << row.body << ": " << reply.body;
        EXPECT_EQ(reply.body, "null") << row.body;
        json expected = defaults;
        expected.update(row.expected);
        EXPECT_EQ(get("/device/group/config").json, expected) << row.body;
        EXPECT_EQ(fileSection("group"), expected) << row.body << ": not saved at once";
    }
}

TEST_F(DeviceEndpointsTest, RefusedGroupPostChangesNothing)
{
    ASSERT_EQ(post("/device/group/config", {{"station_priority", 42}, {"is_master", true}}).status, 200);
    const json before = get("/device/group/config").json;
    const std::string fileBefore = readFile(m_dir.file("config.json"));
    struct Row {
        const char* body;
        int status;
    };
    const Row rows[] = {
        {R"({"topological_group_id":"7"})", 400},
        {R"({"energy_group_id":true,"is_master":false})", 400},
        {"{", 500},
        {"", 500},
    };
    for (const Row& row : rows) {
        const Reply reply = postRaw("/device/group/config", row.body);
        EXPECT_EQ(reply.status, row.status) << row.body;
        EXPECT_EQ(reply.json, (json{{"status", "general_error"}})) << row.body;
        EXPECT_EQ(get("/device/group/config").json, before) << row.body;
    }
    EXPECT_EQ(readFile(m_dir.file("config.json")), fileBefore);
}

TEST_F(DeviceEndpointsTest, AcceptedGroupSettingsComeBackAfterAReload)
{
    ASSERT_EQ(post("/device/group/config", {{"station_priority", 9}, {"energy_group_id", 12}}).status, 200);
    const json saved = json::parse(readFile(m_dir.file("config.json")));
    // A restart: the settings in memory are gone, the file is read again.
    DeviceManager::instance().updateGroupConfig([](DeviceGroupConfig& group) { group = DeviceGroupConfig(); });
    reloadFrom(m_dir.file("config.json"), saved);
    ASSERT_EQ(DeviceManager::instance().configLoad(), stl::ErrorE::Ok);
    const json group = get("/device/group/config").json;
    EXPECT_EQ(group.at("station_priority"), 9);
    EXPECT_EQ(group.at("energy_group_id"), 12);
}

TEST_F(DeviceEndpointsTest, SupportReadsFallbacksSavesAndRefusesWrongTypesWhole)
{
    // No "support" section at all: remote support reads as off, the address as the default one.
    const json fallback = {
        {"allow_remote_support", false}, {"server_address", defaultSupportServerAddress()}, {"server_public_key", ""}};
    EXPECT_EQ(get("/device/support/config").json, fallback);

    const Reply saved = post("/device/support/config", {{"allow_remote_support", true}, {"server_address", "s:1"}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json, (json{{"success", true}, {"message", "Support config saved"}}));
    const json stored = {{"allow_remote_support", true}, {"server_address", "s:1"}, {"server_public_key", ""}};
    EXPECT_EQ(get("/device/support/config").json, stored);
    EXPECT_EQ(fileSection("support"), (json{{"allow_remote_support", true}, {"server_address", "s:1"}}));

    // An empty address is stored as such: the fallback is only for an absent key.
    ASSERT_EQ(post("/device/support/config", {{"server_address", ""}}).status, 200);
    EXPECT_EQ(get("/device/support/config").json.at("server_address"), "");
    ASSERT_EQ(post("/device/support/config", {{"server_address", "s:1"}}).status, 200);

    const std::string fileBefore = readFile(m_dir.file("config.json"));
    const char* refused[] = {
        R"({"allow_remote_support":"yes"})",
        R"({"allow_remote_support":false,"server_address":5})",
        R"({"server_public_key":null})",
        "not json",
    };
    for (const char* body : refused) {
        const Reply reply = postRaw("/device/support/config", body);
        EXPECT_EQ(reply.status, 500) << body;
        EXPECT_EQ(reply.json.value("success", true), false) << body;
        EXPECT_FALSE(reply.json.value("message", "").empty()) << body;
        EXPECT_EQ(get("/device/support/config").json, stored) << body << " changed a value";
    }
    EXPECT_EQ(readFile(m_dir.file("config.json")), fileBefore);
    // A later save of another section writes nothing of a refused body either.
    ASSERT_EQ(ConfigManager::instance().save(), stl::ErrorE::Ok);
    EXPECT_EQ(fileSection("support"), (json{{"allow_remote_support", true}, {"server_address", "s:1"}}));
}

}  // namespace
}  // namespace zarn::test
