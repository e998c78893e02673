// The simulator endpoints at the wire: adds with their connector choice, the maximum of sixteen,
// removal with the saved entry, the action table and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "support/cp_api_fixture.h"

namespace {

using nlohmann::json;
using zarn::test::CPApiTest;

class SimulatorEndpoints : public CPApiTest {
protected:
    uint32_t connectorOf(uint32_t id) const
    {
        return post("/general/service/cp/config", {{"internal_id", id}}).json.at("connector_id").get<uint32_t>();
    }

    json simulated(uint32_t id) const
    {
        for (const json& item : get("/simulator/list").json) {
            if (item.at("internal_id") == id) {
                return item;
            }
        }
        return nullptr;
    }
};

TEST_F(SimulatorEndpoints, AddTakesTheSmallestFreeConnectorOrTheOneItNames)
{
    const uint32_t first = addSimulator();
    EXPECT_EQ(connectorOf(first), 1U);
    const uint32_t third = addSimulator({{"connector_id", 3}});
    EXPECT_EQ(connectorOf(third), 3U);
    const uint32_t second = addSimulator({{"connector_id", "2"}});  // a text counts as none
    EXPECT_EQ(connectorOf(second), 2U);
    EXPECT_EQ(connectorOf(addSimulator({{"connector_id", -1}})), 4U);
    EXPECT_EQ(connectorOf(addSimulator({{"connector_id", 1.5}})), 5U);
    // 0 is no connector: taken without a check, also twice.
    EXPECT_EQ(connectorOf(addSimulator({{"connector_id", 0}})), 0U);
    EXPECT_EQ(connectorOf(addSimulator({{"connector_id", 0}})), 0U);

    const std::string before = zarn::test::readFile(m_dir.file("config.json"));
    const Reply refused = post("/simulator/add", {{"connector_id", 3}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.json,
              json({{"error", "connector_id 3 is already used by CP " + std::to_string(third)}, {"success", false}}));
    EXPECT_EQ(zarn::test::readFile(m_dir.file("config.json")), before);
    EXPECT_EQ(get("/simulator/list").json.size(), 7U);
    // The connector is in the saved entry, for the next start.
    EXPECT_EQ(savedEntry(third).at("connector_id"), 3);
}

TEST_F(SimulatorEndpoints, AddPassesTheDocumentToTheSimulator)
{
    const uint32_t id = addSimulator({{"current_flow", "DC"},
                                      {"name", "Fast"},
                                      {"priority", 2},
                                      {"price_per_kwh", 0.5},
                                      {"auto_scenario", true},
                                      {"internal_id", 42}});
    ASSERT_NE(id, 42U);
    const json item = simulated(id);
    ASSERT_TRUE(item.is_object());
    EXPECT_EQ(item.at("current_flow"), "dc");
    EXPECT_EQ(item.at("name"), "Fast");
    EXPECT_EQ(post("/general/service/cp/config", {{"internal_id", id}}).json.at("priority"), 2);
    EXPECT_EQ(item.at("simulation").at("autoScenario"), false) << "auto_scenario never reaches the simulator";
    EXPECT_TRUE(item.at("status").contains("battery_soc"));
}

TEST_F(SimulatorEndpoints, SeventeenthAddIsRefused)
{
    for (int i = 0; i < 16; ++i) {
        ASSERT_NE(addSimulator(), 0U) << i;
    }
    const Reply reply = post("/simulator/add", json::object());
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "{\"error\":\"Maximum simulator CP count reached\",\"success\":false}");
    EXPECT_EQ(get("/simulator/list").json.size(), 16U);
}

TEST_F(SimulatorEndpoints, RemoveDropsTheChargePointAndItsEntry)
{
    const uint32_t id = addSimulator();
    ASSERT_TRUE(savedEntry(id).is_object());
    const Reply removed = post("/simulator/remove", {{"internal_id", id}});
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, "{\"success\":true}");
    EXPECT_TRUE(savedEntry(id).is_null());
    EXPECT_EQ(get("/simulator/list").body, "[]");
    EXPECT_EQ(get("/cp/list").body, "[]");

    const Reply again = post("/simulator/remove", {{"internal_id", id}});
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, "{\"error\":\"Simulated CP not found\",\"success\":false}");
}

TEST_F(SimulatorEndpoints, RemoveLeavesARealChargePointAlone)
{
    const Reply added = post("/cp/add", {{"current_flow", "dc"}});
    const uint32_t vector = added.json.at("internal_id");
    EXPECT_EQ(post("/simulator/remove", {{"internal_id", vector}}).status, 404);
    EXPECT_EQ(get("/cp/list").json.size(), 1U);
    EXPECT_TRUE(savedEntry(vector).is_object());
}

TEST_F(SimulatorEndpoints, ActionsDriveTheSimulatedChargePoint)
{
    const uint32_t id = addSimulator();
    act(id, {{"type", "connect_vehicle"}});
    act(id, {{"type", "start_charging"}});  // not authorized: nothing happens, still a success
    EXPECT_EQ(simulated(id).at("simulation").at("chargingActive"), false);
    act(id, {{"type", "authorize"}});
    act(id, {{"type", "start_charging"}, {"power", 7400}});
    json sim = simulated(id).at("simulation");
    EXPECT_EQ(sim.at("vehicleConnected"), true);
    EXPECT_EQ(sim.at("authorized"), true);
    EXPECT_EQ(sim.at("chargingActive"), true);
    EXPECT_EQ(sim.at("targetPowerW"), 7400);
    act(id, {{"type", "start_charging"}});  // no power: the target stays
    EXPECT_EQ(simulated(id).at("simulation").at("targetPowerW"), 7400);

    act(id, {{"type", "inject_error"}, {"error", "E42"}});
    act(id, {{"type", "inject_error"}});  // no text: an empty one
    act(id, {{"type", "inject_warning"}, {"warning", "W1"}});
    sim = simulated(id).at("simulation");
    EXPECT_EQ(sim.at("errors"), json({"E42", ""}));
    EXPECT_EQ(sim.at("warnings"), json({"W1"}));
    act(id, {{"type", "clear_errors"}});
    act(id, {{"type", "clear_warnings"}});
    act(id, {{"type", "set_soc"}, {"soc", 55}});  // AC: no effect
    act(id, {{"type", "enable_auto"}});
    EXPECT_EQ(simulated(id).at("simulation").at("autoScenario"), true);
    act(id, {{"type", "disable_auto"}});
    act(id, {{"type", "stop_charging"}});
    act(id, {{"type", "deauthorize"}});
    act(id, {{"type", "disconnect_vehicle"}});
    sim = simulated(id).at("simulation");
    EXPECT_EQ(sim.at("errors"), json::array());
    EXPECT_EQ(sim.at("autoScenario"), false);
    EXPECT_EQ(sim.at("vehicleConnected"), false);
    act(id, {{"type", "reset"}});
    EXPECT_EQ(simulated(id).at("simulation").at("autoScenario"), true);
}

TEST_F(SimulatorEndpoints, RefusedRequestsNameTheirCause)
{
    const uint32_t id = addSimulator();
    const std::string known = std::to_string(id);
    const struct {
        const char* path;
        std::string body;
        int status;
        const char* error;  // null: the parser's message
    } cases[] = {
        {"/simulator/remove", "{}", 400, "Missing internal_id"},
        {"/simulator/remove", "{\"internal_id\":\"" + known + "\"}", 400, "Invalid internal_id"},
        {"/simulator/remove", "{\"internal_id\":-1}", 400, "Invalid internal_id"},
        {"/simulator/remove", "{\"internal_id\":" + std::to_string(id + 4294967296ULL) + "}", 400,
         "Invalid internal_id"},
        {"/simulator/action", "{\"internal_id\":" + known + "}", 400, "Missing internal_id or action"},
        {"/simulator/action", "{\"action\":{\"type\":\"authorize\"}}", 400, "Missing internal_id or action"},
        {"/simulator/action", "{\"internal_id\":5.5,\"action\":{}}", 400, "Invalid internal_id"},
        {"/simulator/action", "{\"internal_id\":" + known + ",\"action\":\"authorize\"}", 400, "Missing action.type"},
        {"/simulator/action", "{\"internal_id\":" + known + ",\"action\":{}}", 400, "Missing action.type"},
        {"/simulator/action", "{\"internal_id\":" + known + ",\"action\":{\"type\":\"Authorize\"}}", 400,
         "Unknown action type"},
        {"/simulator/action", "{\"internal_id\":" + known + ",\"type\":\"authorize\",\"action\":{\"type\":\"x\"}}", 400,
         "Unknown action type"},
        {"/simulator/action", "{\"internal_id\":12345,\"action\":{\"type\":\"authorize\"}}", 404,
         "Simulated CP not found"},
        {"/simulator/action",
         "{\"internal_id\":" + known + ",\"action\":{\"type\":\"start_charging\",\"power\":\"7000\"}}", 400, nullptr},
        // Powers no 32-bit field can hold, within and beyond the 64-bit range.
        {"/simulator/action", "{\"internal_id\":" + known + ",\"action\":{\"type\":\"start_charging\",\"power\":5e18}}",
         400, nullptr},
        {"/simulator/action",
         "{\"internal_id\":" + known + ",\"action\":{\"type\":\"start_charging\",\"power\":1e300}}", 400, nullptr},
        {"/simulator/action",
         "{\"internal_id\":" + known + ",\"action\":{\"type\":\"start_charging\",\"power\":-1e300}}", 400, nullptr},
        {"/simulator/action",
         "{\"internal_id\":" + known + ",\"action\":{\"type\":\"set_soc\",\"soc\":18446744073709551616}}", 400,
         nullptr},
        {"/simulator/action", "{\"internal_id\":" + known + ",\"action\":{\"type\":\"set_soc\",\"soc\":NaN}}", 400,
         nullptr},
        {"/simulator/action", "{\"internal_id\":" + known + ",\"action\":{\"type\":5}}", 400, nullptr},
        {"/simulator/action", "{\"internal_id\":" + known + ",\"action\":{\"type\":\"inject_error\",\"error\":1}}", 400,
         nullptr},
        {"/simulator/add", "{\"current_flow\":5}", 400, nullptr},
        {"/simulator/add", "{\"current_flow\":\"ac/dc\"}", 400, "current_flow must be \"ac\" or \"dc\""},
        {"/simulator/add", "{\"current_flow\":\"\"}", 400, "current_flow must be \"ac\" or \"dc\""},
        {"/simulator/add", "{\"name\":[]}", 400, nullptr},
        {"/simulator/add", "[]", 400, nullptr},
        {"/simulator/add", "{,}", 400, nullptr},
        {"/simulator/remove", "", 400, nullptr},
    };
    for (const auto& c : cases) {
        const Reply reply = postRaw(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body;
        ASSERT_TRUE(reply.json.is_object()) << reply.body;
        EXPECT_EQ(reply.json.value("success", true), false) << c.path << " " << c.body;
        if (reply.json.contains("status")) {
            // Refused before the handler read it: a stored text that is none, or no object; a
            // number past its field also names its key.
            EXPECT_EQ(reply.json.size(), reply.json.contains("key") ? 4U : 3U) << reply.body;
            EXPECT_EQ(reply.json.value("status", ""), "invalid_arguments") << reply.body;
            continue;
        }
        EXPECT_EQ(reply.json.size(), 2U) << reply.body;
        if (c.error != nullptr) {
            EXPECT_EQ(reply.json.value("error", ""), c.error) << c.path << " " << c.body;
        } else {
            EXPECT_NE(reply.json.value("error", "").find("json.exception"), std::string::npos) << reply.body;
        }
    }
    EXPECT_EQ(get("/simulator/list").json.size(), 1U);
    EXPECT_EQ(simulated(id).at("simulation").at("authorized"), false);
}

}  // namespace
