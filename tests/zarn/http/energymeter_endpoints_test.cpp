// The energy-meter endpoints at the wire: the fixed catalogue, add with its defaults, aliases and
// the main meter, the 19 keys of GET and the /user/ twins, the configuration set's refusals and
// its round trip, remove with the main meter, and the simulated meters' list and scenarios.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_secure_random.h"
#include "support/cp_api_fixture.h"
#include "zarn/cp/internal_id.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_energymeter_manager.h"

namespace {

using nlohmann::json;
using zarn::test::CPApiTest;

class EnergymeterEndpoints : public CPApiTest {
protected:
    void SetUp() override
    {
        CPApiTest::SetUp();
        setMainMeter(0);
        zarn::ConfigManager::instance().setSection("energymeters", json::array());  // no meter of an earlier test
        ASSERT_EQ(zarn::EnergymeterManager::instance().configLoad(), stl::ErrorE::Ok);
    }
    void TearDown() override
    {
        CPApiTest::TearDown();
        zarn::EnergymeterManager::instance().stop();
    }

    static void setMainMeter(uint32_t id)
    {
        zarn::DeviceSet request;
        request.config = zarn::DeviceManager::instance().deviceGet().config;
        request.config.main_energymeter_internal_id.set(zarn::cp::InternalId(id));
        ASSERT_EQ(zarn::DeviceManager::instance().deviceSet(request, false), stl::ErrorE::Ok);
    }
    static uint32_t mainMeter()
    {
        return zarn::DeviceManager::instance().deviceGet().config.main_energymeter_internal_id->value();
    }

    uint32_t addMeter(const json& body) const
    {
        const Reply reply = post("/energymeter/add", body);
        EXPECT_EQ(reply.status, 200) << body.dump() << " " << reply.body;
        return reply.json.is_object() ? reply.json.value("internal_id", 0U) : 0U;
    }
    json meters() const
    {
        const Reply reply = get("/energymeter/config");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json.at("energymeter");
    }
    json meter(uint32_t id) const
    {
        for (const json& item : meters()) {
            if (item.at("internal_id") == id) {
                return item;
            }
        }
        return nullptr;
    }
    // The saved "energymeters" section, by internal id.
    json savedMeter(uint32_t id) const
    {
        const json document = json::parse(zarn::test::readFile(m_dir.file("config.json")));
        for (const json& entry : document.value("energymeters", json::array())) {
            if (entry.value("internal_id", 0U) == id) {
                return entry;
            }
        }
        return nullptr;
    }
    static json simulatorBody(const std::string& name)
    {
        return {{"manufacturer", "ZARN tech"},
                {"model", "Simulator"},
                {"communication", "simulator"},
                {"name", name},
                {"usage", "EVSE Monitor"}};
    }
    json simulated(uint32_t id) const
    {
        for (const json& item : get("/energymeter/simulator/list").json) {
            if (item.at("internal_id") == id) {
                return item;
            }
        }
        return nullptr;
    }
};

TEST_F(EnergymeterEndpoints, CatalogueIsTheFixedDocumentWhateverIsConfigured)
{
    const json expected = json::parse(R"JSON([
      {"manufacturer":"Eastron","models":[
        {"model":"SDM320C","connection_types":["rs485"],"description":"1-phase energymeter","default_modbus_address":1},
        {"model":"SDM630","connection_types":["rs485"],"description":"3-phase energymeter","default_modbus_address":1}]},
      {"manufacturer":"Carlo Gavazzi","models":[
        {"model":"EM340","connection_types":["rs485"],"description":"3-phase energymeter","default_modbus_address":1}]},
      {"manufacturer":"Shelly","models":[
        {"model":"3EM","connection_types":["ip"],"description":"3-phase energymeter"},
        {"model":"3EM_63_G3","connection_types":["ip"],"description":"3-phase energymeter"}]},
      {"manufacturer":"Noark","models":[
        {"model":"EX9EMS","connection_types":["rs485","pulse"],
         "description":"3-phase energymeter (Modbus RTU or S0 pulse output)","default_modbus_address":100}]
},
      {"manufacturer":"ZARN tech","models":[
        {"model":"ZARN meter","connection_types":["ip"],"description":"3-phase energymeter"},
        {"model":"ZARN meter 2","connection_types":["ip"],"description":"3-phase energymeter"},
        {"model":"Simulator","connection_types":["simulator"],"description":"Home energy simulator (3-phase)"}]}
    ])JSON");
    const Reply before = get("/energymeter/support-list");
    EXPECT_EQ(before.status, 200);
    EXPECT_EQ(before.json, expected);
    addMeter(simulatorBody("home"));
    EXPECT_EQ(get("/energymeter/support-list").body, before.body);
}

TEST_F(EnergymeterEndpoints, AddOfNothingGivesTheDefaultsAndTheMainMeter)
{
    const uint32_t id = addMeter(json::object());
    ASSERT_NE(id, 0U);
    EXPECT_EQ(mainMeter(), id);
    const json expected = {{"internal_id", id},
                           {"name", ""},
                           {"manufacturer", "Unknown"},
                           {"model", "Unknown"},
                           {"usage", "ENet Monitor"},
                           {"communication", "ip"},
                           {"ip", "192.168.1.113"},
                           {"ip_port", 502},
                           {"serial_port", ""},
                           {"rs485_id", 0},
                           {"rs485_channel_id", 1},
                           {"evse_id", "0"},
                           {"pulses_per_kwh", 1000},
                           {"gpio_pin_for_pulses", 0},
                           {"pulse_mode", "evse"},
                           {"led_zone_index", nullptr},
                           {"enable", true},
                           {"user_added", true},
                           {"connection_state", "offline"}};
    const Reply plain = get("/energymeter/config");
    EXPECT_EQ(plain.json, json({{"energymeter", {expected}}}));
    EXPECT_EQ(get("/user/energymeter/config").body, plain.body);

    // A second grid meter takes the main role; the first one becomes a charge point's meter.
    const uint32_t second = addMeter({{"user_added", false}});
    EXPECT_EQ(mainMeter(), second);
    EXPECT_EQ(meter(id).at("usage"), "EVSE Monitor");
    EXPECT_EQ(meter(second).at("usage"), "ENet Monitor");
    EXPECT_EQ(meter(second).at("user_added"), true) << "the add endpoint always marks the meter user-added";
}

TEST_F(EnergymeterEndpoints, AddReadsEachKeyAndItsAlias)
{
    struct Case {
        json body;
        const char* key;
        json shown;
    };
    const std::vector<Case> cases = {
        {{{"communication", "rs485"}, {"connection_type", "ip"}}, "communication", "ip"},
        {{{"communication", "RS485"}}, "communication", "rs485"},
        {{{"ip", "10.0.0.1"}, {"ip_address", "10.0.0.2"}}, "ip", "10.0.0.2"},
        {{{"rs485_id", 5}, {"modbus_address", 9}}, "rs485_id", 9},
        {{{"rs485_id", 2.9}}, "rs485_id", 2},
        {{{"rs485_id", -0.5}}, "rs485_id", 0},
        {{{"rs485_id", 4294967295U}}, "rs485_id", 4294967295U},
        {{{"rs485_channel_id", true}}, "rs485_channel_id", 1},
        {{{"manufacturer", "eastron"}}, "manufacturer", "Eastron"},
        {{{"manufacturer", "SDM630"}}, "manufacturer", "Unknown"},
        {{{"model", "3em_63_g3"}}, "model", "3EM_63_G3"},
        {{{"evse_id", 12}}, "evse_id", "12"},
        {{{"evse_id", "12"}}, "evse_id", "12"},  // the text form GET shows pairs as well
        {{{"evse_id", 1.5}}, "evse_id", "0"},
        {{{"led_zone_index", 3}}, "led_zone_index", 3},
        {{{"led_zone_index", -1}}, "led_zone_index", nullptr},
        {{{"led_zone_index", nullptr}}, "led_zone_index", nullptr},
        {{{"led_zone_index", "3"}}, "led_zone_index", nullptr},
        {{{"led_zone_index", 4294967295U}}, "led_zone_index", nullptr},
        {{{"name", 5}}, "name", ""},
        {{{"name", "garage"}}, "name", "garage"},
        {{{"pulse_mode", "GPIO"}}, "pulse_mode", "gpio"},
        {{{"pulse_mode", 1}}, "pulse_mode", "evse"},
        {{{"enable", false}}, "enable", false},
        {{{"ip_port", 8080}, {"serial_port", "/dev/ttyUSB1"}}, "serial_port", "/dev/ttyUSB1"},
        {{{"internal_id", 77}}, "internal_id", nullptr},  // checked below: a new id is drawn
    };
    for (const Case& c : cases) {
        const uint32_t id = addMeter(c.body);
        const json shown = meter(id);
        ASSERT_TRUE(shown.is_object()) << c.body.dump();
        if (c.shown.is_null() && std::string(c.key) == "internal_id") {
            EXPECT_NE(shown.at("internal_id"), 77) << c.body.dump();
            continue;
        }
        EXPECT_EQ(shown.at(c.key), c.shown) << c.body.dump();
    }
    // A whole number its 32-bit field cannot hold is refused naming the key; nothing keeps its
    // low bits.
    const json before = meters();
    for (const json& body : {json{{"rs485_id", 4294967298.0}}, json{{"rs485_id", -1}}, json{{"rs485_id", -1.5}},
                             json{{"modbus_address", 4294967296LL}}, json{{"evse_id", -12}}}) {
        const Reply reply = post("/energymeter/add", body);
        EXPECT_EQ(reply.status, 400) << body.dump();
        EXPECT_EQ(reply.json.value("key", ""), body.begin().key()) << reply.body;
    }
    EXPECT_EQ(meters(), before);
}

TEST_F(EnergymeterEndpoints, UsageDecidesWhetherAnAddBecomesTheMainMeter)
{
    const uint32_t evse = addMeter({{"usage", "EVSE Monitor"}});
    EXPECT_EQ(mainMeter(), 0U);
    EXPECT_EQ(meter(evse).at("usage"), "EVSE Monitor");
    const uint32_t odd = addMeter({{"usage", 7}});
    EXPECT_EQ(mainMeter(), odd) << "a usage that is no text keeps the default grid role";
}

TEST_F(EnergymeterEndpoints, RefusedBodiesChangeNothing)
{
    const uint32_t id = addMeter(simulatorBody("home"));
    const std::string before = zarn::test::readFile(m_dir.file("config.json"));
    const json list = meters();
    struct Case {
        const char* path;
        std::string body;
        int status;
        const char* statusText;
    };
    const std::vector<Case> cases = {
        {"/energymeter/config", "", 400, "general_error"},
        {"/energymeter/config", "{}", 400, "invalid_arguments"},
        {"/energymeter/config", R"({"energymeter":{}})", 400, "invalid_arguments"},
        {"/user/energymeter/config", R"({"energymeter":"all"})", 400, "invalid_arguments"},
        {"/energymeter/config", R"({"energymeter":[{"name":5}]})", 400, "general_error"},
        {"/energymeter/config", R"({"energymeter":[{"rs485_id":"1"}]})", 400, "general_error"},
        {"/energymeter/config", R"({"energymeter":[{"enable":"yes"}]})", 400, "general_error"},
        {"/energymeter/config", R"({"energymeter":[{"ip":null}]})", 400, "general_error"},
        {"/energymeter/add", "", 400, "general_error"},
        {"/energymeter/add", R"({"rs485_id":"1"})", 400, "general_error"},
        {"/energymeter/add", R"({"manufacturer":7})", 400, "general_error"},
        {"/energymeter/add", "[1]", 400, "invalid_arguments"},
        {"/energymeter/add", R"({"name":")" + std::string(300, 'x') + R"("})", 400, "invalid_arguments"},
        {"/user/energymeter/add", R"({"enable":1})", 400, "general_error"},
        {"/energymeter/remove", "", 400, "general_error"},
        {"/energymeter/remove", "{}", 400, "invalid_arguments"},
        {"/energymeter/remove", R"({"internal_id":"123"})", 404, "resource_not_found"},
        {"/user/energymeter/remove", R"({"internal_id":null})", 404, "resource_not_found"},
        {"/energymeter/remove", R"({"internal_id":1.5})", 404, "resource_not_found"},
    };
    for (const Case& c : cases) {
        const Reply reply = postRaw(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(reply.json, json({{"status", c.statusText}})) << c.path << " " << c.body;
    }
    EXPECT_EQ(zarn::test::readFile(m_dir.file("config.json")), before);
    EXPECT_EQ(meters(), list);
    EXPECT_TRUE(meter(id).is_object());
}

TEST_F(EnergymeterEndpoints, RoundTripKeepsIdsSyncVersionsMainMeterAndPairings)
{
    const uint32_t grid = addMeter({{"name", "grid"}});
    const uint32_t paired =
        addMeter({{"name", "garage"}, {"usage", "EVSE Monitor"}, {"evse_id", 12}, {"ip_port", 8080}});
    // A setting the API does not show: the pause-on-loss flag, set in the manager directly.
    std::vector<zarn::EnergymeterSet> records;
    for (const zarn::EnergymeterGet& m : zarn::EnergymeterManager::instance().get()) {
        records.push_back(m.config);
    }
    records[1].pause_charging_on_connection_loss.set(true);
    ASSERT_EQ(zarn::EnergymeterManager::instance().set(records), stl::ErrorE::Ok);
    const json gridSaved = savedMeter(grid);
    const json pairedSaved = savedMeter(paired);

    const json list = meters();
    const Reply reply = post("/energymeter/config", {{"energymeter", list}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json, json({{"success", true}}));
    EXPECT_EQ(meters(), list);
    EXPECT_EQ(mainMeter(), grid);
    EXPECT_EQ(savedMeter(grid), gridSaved);
    EXPECT_EQ(savedMeter(paired), pairedSaved) << "same sync version, pairing and pause flag";

    // A changed entry gets a new sync version; an entry without an id is a new meter.
    json changed = list;
    changed[1]["name"] = "carport";
    changed.push_back({{"name", "new"}, {"internal_id", 0}});
    ASSERT_EQ(post("/energymeter/config", {{"energymeter", changed}}).status, 200);
    const json after = meters();
    ASSERT_EQ(after.size(), 3U);
    EXPECT_EQ(after[1].at("internal_id"), paired);
    EXPECT_GT(savedMeter(paired).at("sync_version"), pairedSaved.at("sync_version"));
    EXPECT_EQ(savedMeter(grid).at("sync_version"), gridSaved.at("sync_version"));
    EXPECT_NE(after[2].at("internal_id"), 0);

    // Two entries naming one meter: the second is a new meter.
    json twice = json::array({list[0], list[0]});
    ASSERT_EQ(post("/energymeter/config", {{"energymeter", twice}}).status, 200);
    const json doubled = meters();
    ASSERT_EQ(doubled.size(), 2U);
    EXPECT_EQ(doubled[0].at("internal_id"), grid);
    EXPECT_NE(doubled[1].at("internal_id"), grid);

    // A list without the main meter clears it; the empty list removes every meter.
    ASSERT_EQ(post("/energymeter/config", {{"energymeter", json::array({doubled[1]})}}).status, 200);
    EXPECT_EQ(mainMeter(), 0U);
    ASSERT_EQ(post("/user/energymeter/config", {{"energymeter", json::array()}}).status, 200);
    EXPECT_EQ(get("/energymeter/config").json, json({{"energymeter", json::array()}}));
}

TEST_F(EnergymeterEndpoints, AddedKeysSurviveAReload)
{
    const uint32_t id = addMeter(
        {{"ip_port", 8080}, {"serial_port", "/dev/ttyUSB0"}, {"gpio_pin_for_pulses", 17}, {"pulse_mode", "gpio"}});
    ASSERT_EQ(zarn::EnergymeterManager::instance().configLoad(), stl::ErrorE::Ok);
    const json shown = meter(id);
    ASSERT_TRUE(shown.is_object());
    EXPECT_EQ(shown.at("ip_port"), 8080);
    EXPECT_EQ(shown.at("serial_port"), "/dev/ttyUSB0");
    EXPECT_EQ(shown.at("gpio_pin_for_pulses"), 17);
    EXPECT_EQ(shown.at("pulse_mode"), "gpio");
}

TEST_F(EnergymeterEndpoints, RemoveTakesOneMeterAndClearsTheMainMeter)
{
    const uint32_t grid = addMeter(json::object());
    const uint32_t other = addMeter({{"usage", "EVSE Monitor"}});
    ASSERT_EQ(mainMeter(), grid);

    Reply reply = post("/user/energymeter/remove", {{"internal_id", other}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json, json({{"success", true}}));
    EXPECT_EQ(mainMeter(), grid) << "removing another meter leaves the main meter";
    EXPECT_EQ(post("/energymeter/remove", {{"internal_id", other}}).status, 404);

    reply = post("/energymeter/remove", {{"internal_id", grid}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(mainMeter(), 0U);
    const json document = json::parse(zarn::test::readFile(m_dir.file("config.json")));
    EXPECT_EQ(document.at("device").at("main_energymeter_internal_id"), 0) << "the cleared main meter is saved";
    EXPECT_EQ(meters(), json::array());
    EXPECT_TRUE(savedMeter(grid).is_null());
}

TEST_F(EnergymeterEndpoints, SimulatorListAndScenarioActions)
{
    EXPECT_EQ(get("/energymeter/simulator/list").json, json::array());
    const uint32_t sim = addMeter(simulatorBody("home"));
    const uint32_t plain = addMeter({{"usage", "EVSE Monitor"}});
    const json listed = simulated(sim);
    ASSERT_TRUE(listed.is_object());
    EXPECT_EQ(listed.at("name"), "home");
    EXPECT_EQ(listed.at("scenario"), "normal");
    EXPECT_EQ(listed.at("phases").size(), 3U);
    EXPECT_EQ(get("/energymeter/simulator/list").json.size(), 1U) << "other meters are left out";

    const std::string simId = std::to_string(sim);
    struct Case {
        std::string body;
        int status;
        json reply;            // null: only "success" false and a text in "error" are checked
        const char* scenario;  // the scenario listed afterwards
    };
    const std::vector<Case> cases = {
        {R"({"internal_id":")" + simId + R"(","scenario":"phase_imbalance"})",
         200,
         {{"success", true}},
         "phase_imbalance"},
        {R"({"internal_id":")" + simId + R"(","scenario":"Normal"})", 200, {{"success", true}}, "normal"},
        {R"({"internal_id":")" + simId + R"(","scenario":"low_power"})", 200, {{"success", true}}, "low_power"},
        {R"({"internal_id":)" + simId + R"(,"scenario":"normal"})", 400, nullptr, "low_power"},
        {R"({"internal_id":")" + simId + R"("})",
         400,
         {{"success", false}, {"error", "Missing internal_id or scenario"}},
         "low_power"},
        {R"({"internal_id":"","scenario":"normal"})",
         400,
         {{"success", false}, {"error", "Missing internal_id or scenario"}},
         "low_power"},
        {R"({"internal_id":"0)" + simId + R"(","scenario":"normal"})",
         404,
         {{"success", false}, {"error", "Simulator energymeter not found"}},
         "low_power"},
        {R"({"internal_id":")" + std::to_string(plain) + R"(","scenario":"normal"})",
         404,
         {{"success", false}, {"error", "Simulator energymeter not found"}},
         "low_power"},
        {"", 400, nullptr, "low_power"},
        {R"({"internal_id":")" + simId + R"(","scenario":"grid_overload"})", 200, {{"success", true}}, "grid_overload"},
    };
    for (const Case& c : cases) {
        const Reply reply = postRaw("/energymeter/simulator/action", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        if (c.reply.is_null()) {
            EXPECT_EQ(reply.json.value("success", true), false) << c.body;
            EXPECT_TRUE(reply.json.at("error").is_string()) << c.body;
        } else {
            EXPECT_EQ(reply.json, c.reply) << c.body;
        }
        EXPECT_EQ(simulated(sim).at("scenario"), c.scenario) << c.body;
    }
}

TEST_F(EnergymeterEndpoints, DisconnectStaysUntilAnotherScenarioIsSet)
{
    const uint32_t sim = addMeter(simulatorBody("home"));
    const std::string simId = std::to_string(sim);
    ASSERT_EQ(post("/energymeter/simulator/action", {{"internal_id", simId}, {"scenario", "disconnect"}}).status, 200);
    const auto offline = [&] { return simulated(sim).at("connection_state") == "offline"; };
    const auto start = std::chrono::steady_clock::now();
    while (!offline() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(simulated(sim).at("connection_state"), "offline");
    EXPECT_EQ(simulated(sim).at("scenario"), "disconnect");
    EXPECT_EQ(meter(sim).at("connection_state"), "offline");

    ASSERT_EQ(post("/energymeter/simulator/action", {{"internal_id", simId}, {"scenario", "reconnect"}}).status, 200);
    const auto back = std::chrono::steady_clock::now();
    while (offline() && std::chrono::steady_clock::now() - back < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(simulated(sim).at("connection_state"), "online");
    EXPECT_EQ(simulated(sim).at("scenario"), "normal");
}

}  // namespace

namespace {

TEST_F(EnergymeterEndpoints, AFailedAddChangesNothingAndTheNextAddGetsItsId)
{
    const uint32_t kept = addMeter({{"name", "kept"}});
    // The id a fresh draw from this source gives, found and forgotten again.
    uint32_t drawn = 0;
    {
        const zarn::test::FixedSecureRandom source(0x5eed);
        const zarn::cp::InternalId id = zarn::cp::InternalId::generate();
        zarn::cp::InternalId::release(id);
        drawn = id.value();
    }
    const zarn::test::FixedSecureRandom source(0x5eed);  // the same draws again
    breakConfigSaves();
    const Reply failed = post("/energymeter/add", {{"name", "unsaved"}});
    EXPECT_EQ(failed.status, 500) << failed.body;
    ASSERT_EQ(meters().size(), 1U) << "the meter that could not be saved is gone";
    EXPECT_EQ(meters().at(0).at("internal_id"), kept);
    repairConfigSaves();
    EXPECT_EQ(addMeter({{"name", "saved"}}), drawn);
    EXPECT_EQ(meters().size(), 2U);
}

}  // namespace
