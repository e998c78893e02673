// ctest-timeout: 300
// The charge-point and simulator endpoints of the running firmware: the catalogue and the lists,
// a charging session of a simulated charge point from the remote authorization to its history
// record, the simulator maximum and a connector clash that leaves the file alone, the reading
// rules of the configuration layers, and a restart that keeps every charge point with its
// settings and its history. Every firmware gets free ports of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/http_reply.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using zarn::test::FirmwareProcess;

constexpr long kStartMs = 30000;
constexpr long kSessionWaitMs = 20000;

class FirmwareCPApi : public ::testing::Test {
protected:
    using Reply = zarn::test::HttpReply;

    void SetUp() override
    {
        m_port = zarn::test::freeTcpPort();
        const json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_port}}}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
        };
        zarn::test::writeFile(m_dir.file("config.json"), config.dump());
        start();
    }

    void start()
    {
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(zarn::test::waitForListener(m_port, kStartMs)) << m_firmware->output();
    }

    // A stop by SIGTERM and a new start in the same folder.
    void restart()
    {
        EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
        start();
    }

    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", m_port);
        c.set_read_timeout(10, 0);
        return c;
    }

    Reply get(const std::string& path) const { return zarn::test::toHttpReply(client().Get(path.c_str())); }
    Reply postRaw(const std::string& path, const std::string& body) const
    {
        return zarn::test::toHttpReply(client().Post(path.c_str(), body, "application/json"));
    }
    Reply post(const std::string& path, const json& body) const { return postRaw(path, body.dump()); }

    uint32_t addSimulator(const json& body = json::object()) const
    {
        const Reply reply = post("/simulator/add", body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json.is_object() ? reply.json.value("internal_id", 0U) : 0U;
    }

    void act(uint32_t id, const char* type) const
    {
        const Reply reply = post("/simulator/action", {{"internal_id", id}, {"action", {{"type", type}}}});
        EXPECT_EQ(reply.status, 200) << type << " " << reply.body;
    }

    json status(uint32_t id) const { return post("/general/cp/status", {{"internal_id", id}}).json; }

    // Polls the status until `done` holds for it; false at the deadline.
    template <typename Predicate>
    bool waitForStatus(uint32_t id, Predicate done, long timeoutMs) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const json current = status(id);
            if (current.is_object() && done(current)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    unsigned long historyCount() const { return get("/history/count").json.get<unsigned long>(); }

    std::string configText() const { return zarn::test::readFile(m_dir.file("config.json")); }

    // Whether the saved "charging_points" section holds an entry for the charge point.
    bool entryInFile(uint32_t id) const
    {
        const json saved = json::parse(configText(), nullptr, false);
        if (!saved.is_object() || !saved.contains("charging_points")) {
            return false;
        }
        for (const json& entry : saved.at("charging_points")) {
            if (entry.is_object() && entry.value("internal_id", 0U) == id) {
                return true;
            }
        }
        return false;
    }

    bool listed(uint32_t id) const
    {
        for (const json& cp : get("/cp/list").json) {
            if (cp.value("internal_id", 0U) == id) {
                return true;
            }
        }
        return false;
    }

    // Sixteen simulated charge points: the simulator factory takes no further one.
    std::vector<uint32_t> fillSimulator() const
    {
        std::vector<uint32_t> ids;
        for (int i = 0; i < 16; ++i) {
            ids.push_back(addSimulator());
        }
        return ids;
    }

    // An add that the full simulator factory cannot activate now; its id.
    uint32_t addForALaterStart(const char* name) const
    {
        const Reply added = post("/cp/add", {{"manufacturer", "simulator"}, {"name", name}});
        EXPECT_EQ(added.status, 200) << added.body;
        EXPECT_EQ(added.json.value("instant_activation", true), false) << added.body;
        EXPECT_EQ(added.json.value("message", ""), "Charging point added to config. Restart required for activation.");
        return added.json.value("internal_id", 0U);
    }

    zarn::test::TempDir m_dir;
    std::unique_ptr<FirmwareProcess> m_firmware;
    uint16_t m_port = 0;
};

TEST_F(FirmwareCPApi, CatalogueAndListsOfTheRunningStation)
{
    const Reply catalogue = get("/cp/support-list");
    EXPECT_EQ(catalogue.status, 200);
    EXPECT_EQ(
        catalogue.body,
        "[{\"manufacturer\":\"Dorvane\",\"models\":[{\"connection_types\":[\"rs485\"],\"description\":\"EVSE "
        "device\",\"model\":\"EVSE\"}]},{\"manufacturer\":\"Vector\",\"models\":[{\"connection_types\":[\"mqtt\","
        "\"ocpp1.6\"],\"description\":\"EVSE device\",\"model\":\"vSECC\"}]},{\"manufacturer\":\"ZARN "
        "tech\",\"models\":[{\"connection_types\":[\"rs485\"],\"description\":\"EVSE device\",\"model\":\"AC\"},{"
        "\"connection_types\":[\"rs485\"],\"description\":\"EVSE device\",\"model\":\"DC\"},{\"connection_types\":"
        "[\"simulator\"],\"description\":\"Virtual simulator\",\"model\":\"Simulator\"}]}]");
    for (int i = 0; i < 3; ++i) {
        addSimulator();
    }
    ASSERT_EQ(post("/cp/add", {{"current_flow", "dc"}}).status, 200);
    const Reply list = get("/cp/list");
    EXPECT_EQ(get("/general/cp/list").body, list.body);
    ASSERT_EQ(list.json.size(), 4U);
    for (size_t i = 1; i < list.json.size(); ++i) {
        EXPECT_LT(list.json[i - 1].at("internal_id").get<uint32_t>(), list.json[i].at("internal_id").get<uint32_t>());
    }
}

TEST_F(FirmwareCPApi, RemoteAuthorizationChargesAndEndsInTheHistory)
{
    const uint32_t id = addSimulator({{"name", "Bay 1"}});
    const uint32_t idle = addSimulator({{"name", "Bay 2"}});
    EXPECT_EQ(status(id).at("charging_state"), "not_charging");

    EXPECT_EQ(historyCount(), 0U);
    const Reply authorized = post("/cp/authorize", {{"internal_id", id}});
    ASSERT_EQ(authorized.status, 200) << authorized.body;
    act(id, "connect_vehicle");
    act(id, "start_charging");
    ASSERT_TRUE(waitForStatus(
        id, [](const json& s) { return s.at("charging_state") == "charging_3f" && s.at("charging_power") > 0; },
        kSessionWaitMs))
        << status(id).dump();
    const json charging = status(id);
    EXPECT_EQ(charging.at("authorized_by"), "remote");
    EXPECT_EQ(charging.at("vehicle_state"), "connected");
    EXPECT_EQ(status(idle).at("charging_state"), "not_charging");

    // A few ticks of energy, then the remote end of the session.
    ASSERT_TRUE(waitForStatus(
        id, [](const json& s) { return s.at("session_energy") > 0.5; }, kSessionWaitMs));
    const Reply ended = post("/cp/deauthorize", {{"internal_id", id}});
    ASSERT_EQ(ended.status, 200) << ended.body;
    ASSERT_TRUE(waitForStatus(
        id, [](const json& s) { return s.at("charging") == false; }, kSessionWaitMs));
    EXPECT_EQ(status(id).at("authorized"), false);
    EXPECT_EQ(status(id).at("charging_state"), "charging_done");

    EXPECT_EQ(historyCount(), 1U);
    const json page = post("/history/page", {{"offset", 0}, {"limit", 10}}).json;
    ASSERT_EQ(page.at("records").size(), 1U) << page.dump();
    const json record = page.at("records")[0];
    EXPECT_EQ(record.at("authorized_by"), "remote");
    const double energy = record.at("eko_energy").get<double>() + record.at("normal_energy").get<double>() +
                          record.at("boost_energy").get<double>();
    EXPECT_GT(energy, 0.0) << record.dump();
    EXPECT_GT(record.at("stop_timestamp").get<int64_t>(), record.at("start_timestamp").get<int64_t>());
}

TEST_F(FirmwareCPApi, SimulatorMaximumAndConnectorClashes)
{
    const uint32_t first = addSimulator({{"connector_id", 2}});
    const std::string before = configText();
    const Reply clash = post("/simulator/add", {{"connector_id", 2}});
    EXPECT_EQ(clash.status, 409);
    EXPECT_EQ(clash.json.at("error"), "connector_id 2 is already used by CP " + std::to_string(first));
    const Reply cpClash = post("/cp/add", {{"manufacturer", "vector"}, {"connector_id", 2}});
    EXPECT_EQ(cpClash.status, 409);
    EXPECT_EQ(configText(), before) << "a refused add writes nothing";

    for (int i = 1; i < 16; ++i) {
        ASSERT_NE(addSimulator(), 0U) << i;
    }
    const Reply seventeenth = post("/simulator/add", json::object());
    EXPECT_EQ(seventeenth.status, 500);
    EXPECT_EQ(seventeenth.body, "{\"error\":\"Maximum simulator CP count reached\",\"success\":false}");
    EXPECT_EQ(get("/simulator/list").json.size(), 16U);
}

TEST_F(FirmwareCPApi, ConfigurationLayerReadingRulesAndIdentifierChecks)
{
    const uint32_t id = addSimulator();
    const struct {
        const char* path;
        json body;
        const char* key;
        uint32_t value;
    } cases[] = {
        {"/general/user/cp/config/set", {{"charging_current_limit", 16}}, "charging_power_limit", 11040},
        {"/general/user/cp/config/set",
         {{"charging_current_limit", 16}, {"phase_count", 1}},
         "charging_power_limit",
         3680},
        {"/general/user/cp/config/set",
         {{"charging_current_limit", 16}, {"phase_count", 0}},
         "charging_power_limit",
         3680},
        {"/general/user/cp/config/set", {{"charging_power_limit", 30000}}, "charging_power_limit", 22000},
        {"/general/service/cp/config/set", {{"charging_power_limit", 30000}}, "charging_power_limit", 30000},
        {"/general/service/cp/config/set",
         {{"charging_current_max", 32}, {"phase_count", 1}},
         "charging_power_max",
         22080},
        {"/general/service/cp/config/set", {{"charging_mode", "1f"}}, "phase_count", 1},
        {"/general/developer/cp/config/set", {{"phase_count", 3}}, "phase_count", 3},
    };
    for (const auto& c : cases) {
        json body = c.body;
        body["internal_id"] = id;
        const Reply written = post(c.path, body);
        EXPECT_EQ(written.status, 200) << c.path << " " << written.body;
        EXPECT_EQ(written.body, "null");
        const json config = post("/general/developer/cp/config", {{"internal_id", id}}).json;
        EXPECT_EQ(config.at(c.key), c.value) << c.path << " " << c.body.dump();
    }
    for (const char* idText : {"\"5\"", "5.5", "-1", "4294967297"}) {
        for (const char* path : {"/general/cp/status", "/general/user/cp/config", "/general/service/cp/config/set"}) {
            const Reply refused = postRaw(path, std::string("{\"internal_id\":") + idText + "}");
            EXPECT_EQ(refused.status, 400) << path << " " << idText;
            EXPECT_EQ(refused.body, "{\"status\":\"invalid_arguments\"}") << path << " " << idText;
        }
    }
}

TEST_F(FirmwareCPApi, ChargePointAwaitingARestartStaysInTheFileAndIsCreatedByTheNextStart)
{
    const std::vector<uint32_t> simulated = fillSimulator();
    const uint32_t later = addForALaterStart("Later");
    ASSERT_NE(later, 0U);
    EXPECT_TRUE(entryInFile(later));
    EXPECT_FALSE(listed(later));

    // Later changes that save the section keep the entry: a setting of another charge point, the
    // removal of one, and a simulator action that saves its scenario flag.
    ASSERT_EQ(post("/general/user/cp/config/set", {{"internal_id", simulated[0]}, {"name", "Renamed"}}).status, 200);
    EXPECT_TRUE(entryInFile(later)) << configText();
    act(simulated[2], "disable_auto");
    EXPECT_TRUE(entryInFile(later)) << configText();
    const Reply removed = post("/cp/remove", {{"internal_id", simulated[1]}});
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_TRUE(entryInFile(later)) << configText();

    // With room in the simulator again, the next start creates it from its entry.
    restart();
    EXPECT_TRUE(listed(later)) << get("/cp/list").body;
    EXPECT_EQ(get("/simulator/list").json.size(), 16U);
    EXPECT_EQ(post("/general/user/cp/config", {{"internal_id", later}}).json.at("name"), "Later");
    EXPECT_TRUE(entryInFile(later));
}

TEST_F(FirmwareCPApi, ChargePointAwaitingARestartCanBeRemoved)
{
    fillSimulator();
    const uint32_t later = addForALaterStart("Never");
    const uint32_t kept = addForALaterStart("Kept");
    ASSERT_TRUE(entryInFile(later));

    const Reply removed = post("/cp/remove", {{"internal_id", later}});
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(removed.json.at("message"), "Charging point removed successfully.");
    EXPECT_FALSE(entryInFile(later)) << configText();
    EXPECT_TRUE(entryInFile(kept)) << "only the named entry goes";

    const Reply again = post("/cp/remove", {{"internal_id", later}});
    EXPECT_EQ(again.status, 500) << again.body;

    restart();
    EXPECT_FALSE(entryInFile(later)) << configText();
    EXPECT_FALSE(listed(later));
    EXPECT_TRUE(entryInFile(kept)) << "the simulator is still full: kept for a later start again";
}

TEST_F(FirmwareCPApi, RestartKeepsChargePointsTheirSettingsAndTheHistory)
{
    const uint32_t simulated = addSimulator({{"name", "Sim A"}, {"connector_id", 5}});
    const Reply vector =
        post("/cp/add",
             {{"manufacturer", "vector"}, {"name", "DC 1"}, {"ip_address", "10.0.0.9"}, {"password", "vsecc-pass"}});
    ASSERT_EQ(vector.status, 200) << vector.body;
    const uint32_t dc = vector.json.at("internal_id");

    ASSERT_EQ(post("/general/user/cp/config/set", {{"internal_id", simulated},
                                                   {"name", "Sim A"},
                                                   {"charging_power_limit", 7400},
                                                   {"priority", 2},
                                                   {"price_per_kwh", 0.25}})
                  .status,
              200);
    // The service layer is written whole, as an installation client does: read, change, write.
    json serviceLayer = post("/general/service/cp/config", {{"internal_id", dc}}).json;
    serviceLayer["charging_power_max"] = 60000;
    serviceLayer["charging_power_limit"] = 50000;
    serviceLayer["phase_count"] = 1;
    ASSERT_EQ(post("/general/service/cp/config/set", serviceLayer).status, 200);
    ASSERT_EQ(post("/general/developer/cp/config/set", {{"internal_id", dc}, {"serial_number", "VS-7"}}).status, 200);

    // One finished session in the history.
    ASSERT_EQ(post("/cp/authorize", {{"internal_id", simulated}, {"token", "card-1"}}).status, 200);
    act(simulated, "connect_vehicle");
    act(simulated, "start_charging");
    ASSERT_TRUE(waitForStatus(
        simulated, [](const json& s) { return s.at("charging") == true; }, kSessionWaitMs));
    act(simulated, "stop_charging");
    ASSERT_TRUE(waitForStatus(
        simulated, [](const json& s) { return s.at("charging") == false; }, kSessionWaitMs));
    ASSERT_EQ(historyCount(), 1U);

    const std::string list = get("/cp/list").body;
    const json user = post("/general/user/cp/config", {{"internal_id", simulated}}).json;
    const json service = post("/general/service/cp/config", {{"internal_id", dc}}).json;
    const json developer = post("/general/developer/cp/config", {{"internal_id", dc}}).json;

    restart();

    EXPECT_EQ(get("/cp/list").body, list);
    const json userAfter = post("/general/user/cp/config", {{"internal_id", simulated}}).json;
    for (const char* key : {"name", "charging_power_limit", "priority", "price_per_kwh", "connector_id"}) {
        EXPECT_EQ(userAfter.at(key), user.at(key)) << key;
    }
    const json serviceAfter = post("/general/service/cp/config", {{"internal_id", dc}}).json;
    for (const char* key : {"name", "charging_power_max", "charging_power_limit", "phase_count"}) {
        EXPECT_EQ(serviceAfter.at(key), service.at(key)) << key;
    }
    const json developerAfter = post("/general/developer/cp/config", {{"internal_id", dc}}).json;
    EXPECT_EQ(developerAfter.at("serial_number"), "VS-7");
    EXPECT_EQ(developerAfter.at("manufacturer"), developer.at("manufacturer"));
    EXPECT_EQ(historyCount(), 1U);
    EXPECT_EQ(get("/simulator/list").json.size(), 1U);
    // The controller's credentials stay in the file for the next start, and nowhere else.
    EXPECT_NE(configText().find("vsecc-pass"), std::string::npos);
    EXPECT_EQ(developerAfter.dump().find("vsecc-pass"), std::string::npos);
    EXPECT_FALSE(m_firmware->outputContains("vsecc-pass"));
}

// Every key of the three configuration layers, set through the route of its layer, is in the
// saved entry at once and reads back the same after a restart; the service write leaves out
// the keys the factory is found by and the charge point still starts as a simulated one.
TEST_F(FirmwareCPApi, EveryConfigurationKeySurvivesARestart)
{
    enum class Layer { User, Service, Developer };
    const struct {
        Layer layer;
        const char* key;
        json value;
    } cases[] = {
        {Layer::Developer, "serial_number", "SN-42"},
        {Layer::Developer, "firmware_version", "1.2.3"},
        {Layer::Developer, "communication_type", "rs485"},
        {Layer::Developer, "bus_address", 17},
        {Layer::Developer, "ip_address", "192.0.2.7"},
        {Layer::Developer, "port", 8081},
        {Layer::Developer, "test_mode", true},
        {Layer::Developer, "manufacturer", "zarn TECH"},  // still the simulator's maker and model
        {Layer::Developer, "model", "simulator"},
        {Layer::Service, "sync_version", 7},
        {Layer::Service, "connector_id", 3},
        {Layer::Service, "fee_currency", "CHF"},
        {Layer::Service, "fee_per_kwh", 0.125},
        {Layer::Service, "occupancy_fee", 2.5},
        {Layer::Service, "occupancy_fee_threshold", 600},
        {Layer::Service, "occupancy_fee_session_start", 1.25},
        {Layer::Service, "occupancy_fee_session_start_sec", 3600},
        {Layer::Service, "outlet_type", "cable"},
        {Layer::Service, "outlet_standard", "type2"},
        {Layer::Service, "charging_mode", "1-phase"},
        {Layer::Service, "indicator_badge", "new"},
        {Layer::Service, "charging_power_max", 16000},
        {Layer::Service, "charging_power_default", 8000},
        {Layer::Service, "phase_count", 1},
        {Layer::Service, "led_zone_index", 2},
        {Layer::Service, "paired_energymeter_internal_id", 9},
        {Layer::User, "name", "Bay 7"},
        {Layer::User, "enable", false},
        {Layer::User, "charging_power_limit", 7400},
        {Layer::User, "priority", 4},
        {Layer::User, "price_per_kwh", 0.25},
        {Layer::User, "fee", 1.5},
        {Layer::User, "link", "bay-7"},
    };
    const auto route = [](Layer layer) -> std::string {
        switch (layer) {
        case Layer::User:
            return "/general/user/cp/config";
        case Layer::Service:
            return "/general/service/cp/config";
        case Layer::Developer:
            break;
        }
        return "/general/developer/cp/config";
    };
    const uint32_t id = addSimulator();
    ASSERT_NE(id, 0U);

    // One write per layer with its keys: the developer layer first (its write stamps a new sync
    // version), then the service layer (which replaces the user keys it carries), then the user
    // layer.
    for (const Layer layer : {Layer::Developer, Layer::Service, Layer::User}) {
        json body = {{"internal_id", id}};
        for (const auto& c : cases) {
            if (c.layer == layer) {
                body[c.key] = c.value;
            }
        }
        const Reply written = post(route(layer) + "/set", body);
        ASSERT_EQ(written.status, 200) << route(layer) << " " << written.body;
    }

    const json saved = json::parse(configText());
    json entry;
    for (const json& candidate : saved.at("charging_points")) {
        if (candidate.value("internal_id", 0U) == id) {
            entry = candidate;
        }
    }
    ASSERT_TRUE(entry.is_object()) << configText();
    for (const auto& c : cases) {
        EXPECT_EQ(post(route(c.layer), {{"internal_id", id}}).json.value(c.key, json()), c.value)
            << c.key << " before the restart";
        EXPECT_EQ(entry.value(c.key, json()), c.value) << c.key << " in config.json";
    }

    restart();

    const json list = get("/simulator/list").json;
    ASSERT_EQ(list.size(), 1U) << "the charge point starts as a simulated one again: " << list.dump();
    for (const auto& c : cases) {
        EXPECT_EQ(post(route(c.layer), {{"internal_id", id}}).json.value(c.key, json()), c.value)
            << c.key << " after the restart";
    }
    EXPECT_EQ(post("/general/developer/cp/config", {{"internal_id", id}}).json.value("current_flow", json()), "ac");
}

}  // namespace
