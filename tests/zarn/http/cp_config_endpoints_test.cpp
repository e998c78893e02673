// The configuration layer, info and status routes of a charge point at the wire, on simulated
// and Vector charge points: identifier checks, the reading rules of the three layers, what each
// write keeps, the saved entry after each write, the added keys of the general reads and the
// derived charging state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bad_numbers.h"
#include "support/cp_api_fixture.h"
#include "support/log_capture.h"
#include "zarn/current_limiter/current_limit_manager.h"

namespace {

using nlohmann::json;
using zarn::test::CPApiTest;

const char* const kGeneralRoutes[] = {
    "/general/user/cp/config",      "/general/user/cp/config/set",
    "/general/service/cp/config",   "/general/service/cp/config/set",
    "/general/developer/cp/config", "/general/developer/cp/config/set",
    "/general/cp/status",           "/general/cp/info",
};
const char* const kUserRoutes[] = {"/user/cp/config", "/user/cp/config/set", "/user/cp/status", "/user/cp/info"};

class CPConfigEndpoints : public CPApiTest {
protected:
    json read(const char* path, uint32_t id) const
    {
        const Reply reply = post(path, {{"internal_id", id}});
        EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
        return reply.json;
    }

    void write(const char* path, uint32_t id, json body) const
    {
        body["internal_id"] = id;
        const Reply reply = post(path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << body.dump() << " " << reply.body;
        EXPECT_EQ(reply.body, "null");
    }
};

TEST_F(CPConfigEndpoints, MalformedIdentifiersAreRefusedLoggedOnlyOnGeneralRoutes)
{
    const uint32_t id = addSimulator();
    const std::vector<std::string> bodies = {
        "{}",
        "{\"internal_id\":null}",
        "{\"internal_id\":\"" + std::to_string(id) + "\"}",
        "{\"internal_id\":5.5}",
        "{\"internal_id\":-1}",
        "{\"internal_id\":4294967297}",
        "{\"internal_id\":0}",
        "[]",
    };
    zarn::test::LogCapture log;
    for (const char* path : kGeneralRoutes) {
        for (const std::string& body : bodies) {
            const Reply reply = postRaw(path, body);
            EXPECT_EQ(reply.status, 400) << path << " " << body;
            EXPECT_EQ(reply.body, "{\"status\":\"invalid_arguments\"}") << path << " " << body;
        }
    }
    // A body that is no object is refused by the shared body reader, which logs it itself.
    const size_t generalRefusals = log.count("warning", "Missing or null internal_id") +
                                   log.count("warning", "Invalid internal_id format") +
                                   log.count("warning", "Request body refused: body must be a JSON object");
    EXPECT_EQ(generalRefusals, std::size(kGeneralRoutes) * bodies.size());

    log.clear();
    for (const char* path : kUserRoutes) {
        for (const std::string& body : bodies) {
            const Reply reply = postRaw(path, body);
            EXPECT_EQ(reply.status, 400) << path << " " << body;
            EXPECT_EQ(reply.body, "{\"status\":\"invalid_arguments\"}") << path << " " << body;
        }
    }
    EXPECT_EQ(log.count("warning", "internal_id"), 0U);
    EXPECT_EQ(postRaw("/general/cp/info", "{\"internal_id\":").body, "{\"status\":\"general_error\"}");
}

TEST_F(CPConfigEndpoints, UnknownChargePointIsNotFound)
{
    const struct {
        const char* path;
        int status;
    } cases[] = {
        {"/user/cp/config", 404},
        {"/general/user/cp/config", 404},
        {"/general/service/cp/config", 404},
        {"/general/developer/cp/config", 404},
        {"/user/cp/info", 404},
        {"/general/cp/status", 404},
        {"/user/cp/config/set", 500},
        {"/general/user/cp/config/set", 500},
        {"/general/service/cp/config/set", 500},
        {"/general/developer/cp/config/set", 404},
    };
    for (const auto& c : cases) {
        const Reply reply = post(c.path, {{"internal_id", 777}});
        EXPECT_EQ(reply.status, c.status) << c.path;
        EXPECT_EQ(reply.body, "{\"status\":\"resource_not_found\"}") << c.path;
    }
}

TEST_F(CPConfigEndpoints, PowerLimitFromCurrentAndCap)
{
    const uint32_t id = addSimulator();
    const struct {
        const char* path;
        json body;
        uint32_t limit;
    } cases[] = {
        {"/general/user/cp/config/set", {{"charging_current_limit", 16}}, 11040},
        {"/general/user/cp/config/set", {{"charging_current_limit", 16}, {"phase_count", 1}}, 3680},
        {"/general/user/cp/config/set", {{"charging_current_limit", 16}, {"phase_count", 0}}, 3680},
        {"/general/user/cp/config/set", {{"charging_current_limit", 16}, {"charging_power_limit", 5000}}, 5000},
        {"/general/user/cp/config/set", {{"charging_power_limit", 30000}}, 22000},  // capped at the maximum
        {"/user/cp/config/set", {{"charging_power_limit", 30000}}, 22000},
        {"/general/service/cp/config/set", {{"charging_power_limit", 30000}}, 30000},  // no cap
        // A current too large to convert still saturates the 32-bit power instead of wrapping.
        {"/general/service/cp/config/set", {{"charging_current_limit", UINT32_MAX}}, UINT32_MAX},
    };
    for (const auto& c : cases) {
        write(c.path, id, c.body);
        EXPECT_EQ(read("/general/user/cp/config", id).at("charging_power_limit"), c.limit)
            << c.path << " " << c.body.dump();
        EXPECT_EQ(savedEntry(id).at("charging_power_limit"), c.limit) << c.path << " " << c.body.dump();
    }
    // A current given as text would be skipped, and the limit reset to its default: refused.
    const Reply text = post("/general/user/cp/config/set", {{"internal_id", id}, {"charging_current_limit", "16"}});
    EXPECT_EQ(text.status, 400) << text.body;
    EXPECT_EQ(text.json.value("key", ""), "charging_current_limit");
    // A current or phase count beyond 32 bits is refused naming the key, and the power stays.
    const struct {
        json body;
        const char* key;
    } refused[] = {
        {{{"charging_current_limit", UINT64_MAX}}, "charging_current_limit"},
        {{{"charging_current_limit", 16}, {"phase_count", UINT64_MAX}}, "phase_count"},
    };
    for (const auto& r : refused) {
        json body = r.body;
        body["internal_id"] = id;
        const Reply reply = post("/general/service/cp/config/set", body);
        EXPECT_EQ(reply.status, 400) << body.dump();
        EXPECT_EQ(reply.json.value("key", ""), r.key) << reply.body;
        EXPECT_EQ(read("/general/user/cp/config", id).at("charging_power_limit"), UINT32_MAX) << body.dump();
    }
}

TEST_F(CPConfigEndpoints, NumbersNoKeyCanHoldAreRefusedAndChangeNothing)
{
    const uint32_t id = addSimulator();
    write("/general/service/cp/config/set", id, {{"name", "kept"}, {"price_per_kwh", 0.25}, {"priority", 2}});
    const std::string configBefore = zarn::test::readFile(m_dir.file("config.json"));
    const json serviceBefore = read("/general/service/cp/config", id);
    const char* const keys[] = {
        "price_per_kwh", "charging_power_limit", "charging_current_limit", "phase_count", "priority", "led_zone_index",
        "bus_address",   "internal_id"};
    const char* const writes[] = {"/user/cp/config/set", "/general/user/cp/config/set",
                                  "/general/service/cp/config/set", "/general/developer/cp/config/set"};
    for (const char* path : writes) {
        for (const char* key : keys) {
            const std::vector<std::string> bodies = zarn::test::withBadNumbers({{"internal_id", id}}, key);
            for (size_t i = 0; i < bodies.size(); ++i) {
                const Reply reply = postRaw(path, bodies[i]);
                const std::string refusal = zarn::test::refusalOf(zarn::test::badNumbers()[i]);
                EXPECT_GE(reply.status, 400) << path << " " << bodies[i];
                EXPECT_EQ(reply.json.value("status", ""), refusal) << path << " " << bodies[i];
                if (refusal == "invalid_arguments") {
                    EXPECT_EQ(reply.json.value("key", ""), key) << path << " " << bodies[i];
                }
            }
        }
    }
    EXPECT_EQ(zarn::test::readFile(m_dir.file("config.json")), configBefore);
    EXPECT_EQ(read("/general/service/cp/config", id), serviceBefore);
}

TEST_F(CPConfigEndpoints, ServiceLayerReadingRules)
{
    const uint32_t id = addSimulator();
    const struct {
        json body;
        uint32_t phases;
        uint32_t maxPower;
    } cases[] = {
        // The current form uses the phase count the record holds before the body is read: the
        // write starts from a default record (3 phases), whatever the body or the station says.
        {{{"charging_current_max", 32}, {"phase_count", 1}}, 1, 22080},
        {{{"charging_current_max", 32}, {"charging_current_default", 10}}, 3, 22080},
        {{{"charging_mode", "1f"}}, 1, 22000},
        {{{"charging_mode", "3f"}}, 3, 22000},
        {{{"charging_mode", "1F"}}, 3, 22000},  // exact texts only: the default count stays
        {{{"phase_count", 3}, {"charging_mode", "1phase"}}, 1, 22000},
        {{{"phase_count", 1}}, 1, 22000},
    };
    for (const auto& c : cases) {
        write("/general/service/cp/config/set", id, c.body);
        const json config = read("/general/service/cp/config", id);
        EXPECT_EQ(config.at("phase_count"), c.phases) << c.body.dump();
        EXPECT_EQ(config.at("charging_power_max"), c.maxPower) << c.body.dump();
        EXPECT_EQ(read("/general/cp/info", id).at("phase_count"), c.phases) << c.body.dump();
        EXPECT_EQ(savedEntry(id).at("phase_count"), c.phases) << c.body.dump();
    }
}

TEST_F(CPConfigEndpoints, UserWriteResetsItsKeysAndKeepsTheConnector)
{
    const uint32_t id = addSimulator({{"connector_id", 4}});
    write("/general/user/cp/config/set", id,
          {{"name", "Bay"},
           {"enable", false},
           {"priority", 2},
           {"price_per_kwh", 0.3},
           {"fee", 1},
           {"link", "x"},
           {"charging_power_limit", 7000},
           {"connector_id", 9}});
    write("/user/cp/config/set", id, json::object());
    const json config = read("/general/service/cp/config", id);
    const json expected = {{"name", ""},    {"enable", true},     {"charging_power_limit", 22000},
                           {"priority", 0}, {"price_per_kwh", 0}, {"fee", 0},
                           {"link", ""},    {"connector_id", 4}};
    for (const auto& item : expected.items()) {
        EXPECT_EQ(config.at(item.key()), item.value()) << item.key();
    }
    EXPECT_EQ(savedEntry(id).at("name"), "");
    EXPECT_EQ(savedEntry(id).at("connector_id"), 4);
}

TEST_F(CPConfigEndpoints, ServiceWriteReplacesTheLayerButKeepsConnectorAndSyncVersion)
{
    const uint32_t id = addSimulator({{"connector_id", 3}, {"name", "Keep?"}});
    write("/general/developer/cp/config/set", id, json::object());  // stamps a sync version
    const json before = read("/general/service/cp/config", id);
    ASSERT_GT(before.at("sync_version").get<uint64_t>(), 0U);

    write("/general/service/cp/config/set", id, {{"charging_power_max", 11000}});
    json after = read("/general/service/cp/config", id);
    EXPECT_EQ(after.at("name"), "") << "every other key takes its default";
    EXPECT_EQ(after.at("charging_power_max"), 11000);
    EXPECT_EQ(after.at("connector_id"), 3);
    EXPECT_EQ(after.at("sync_version"), before.at("sync_version"));
    EXPECT_EQ(read("/general/cp/info", id).at("charging_power_max"), 11000);

    write("/general/service/cp/config/set", id, {{"connector_id", 0}});
    after = read("/general/service/cp/config", id);
    EXPECT_EQ(after.at("connector_id"), 0) << "a connector the body gives is taken";
    EXPECT_EQ(savedEntry(id).at("connector_id"), 0);
}

TEST_F(CPConfigEndpoints, GeneralUserReadAddsTheEffectiveModeAndTheEntrysKeys)
{
    zarn::CurrentLimitManager::instance().setPhaseCount(2);
    const uint32_t ac = addSimulator({{"connector_id", 6}});
    const uint32_t dc = addSimulator({{"current_flow", "dc"}});

    json general = read("/general/user/cp/config", ac);
    EXPECT_EQ(general.at("charging_mode"), "3phase");
    EXPECT_EQ(general.at("effective_charging_mode"), "1phase");
    EXPECT_EQ(general.at("connector_id"), 6);
    EXPECT_FALSE(general.contains("evse_id"));
    EXPECT_EQ(read("/user/cp/config", ac).at("connector_id"), 0) << "the user read shows only its own keys";

    write("/general/service/cp/config/set", ac, {{"phase_count", 1}, {"connector_id", 6}});
    general = read("/general/user/cp/config", ac);
    EXPECT_EQ(general.at("charging_mode"), "1phase");
    EXPECT_EQ(general.at("effective_charging_mode"), "1phase");

    general = read("/general/user/cp/config", dc);
    EXPECT_EQ(general.at("charging_mode"), "dc");
    EXPECT_EQ(general.at("effective_charging_mode"), "dc");

    zarn::cp::GeneralCPManager& registry = zarn::cp::GeneralCPManager::instance();
    ASSERT_EQ(registry.updateVendorConfigsAndSave({{zarn::cp::InternalId(ac), {{"id", 7}}}}), stl::ErrorE::Ok);
    EXPECT_EQ(read("/general/developer/cp/config", ac).at("evse_id"), 7);
    ASSERT_EQ(registry.updateVendorConfigsAndSave({{zarn::cp::InternalId(ac), {{"id", nullptr}}}}), stl::ErrorE::Ok);
    EXPECT_FALSE(read("/general/user/cp/config", ac).contains("evse_id"));
}

TEST_F(CPConfigEndpoints, LayerWritesCheckTheConnectorAndTheDeveloperOneStampsAVersion)
{
    const uint32_t id = addSimulator({{"connector_id", 1}});
    const uint32_t other = addSimulator({{"connector_id", 2}});

    // Both layers that carry the connector refuse one that another charge point holds, and store
    // nothing of the body.
    for (const char* path : {"/general/service/cp/config/set", "/general/developer/cp/config/set"}) {
        Reply refused = post(path, {{"internal_id", id}, {"connector_id", 2}, {"name", "Taken"}});
        EXPECT_EQ(refused.status, 409) << path;
        EXPECT_EQ(refused.json, json({{"error", "connector_id 2 is already used by CP " + std::to_string(other)},
                                      {"status", "invalid_arguments"}}))
            << path;
        const json config = read("/general/developer/cp/config", id);
        EXPECT_EQ(config.at("connector_id"), 1) << path;
        EXPECT_NE(config.at("name"), "Taken") << path;
        // Refused also for a charge point that is not registered.
        refused = post(path, {{"internal_id", 999}, {"connector_id", 2}});
        EXPECT_EQ(refused.status, 409) << path;
        // Its own connector and 0 pass; a text or a negative number passes the developer write,
        // which keeps the stored connector, and is refused by the service write, which would
        // store another connector than sent.
        for (const json& connector : {json(1), json(0), json("2"), json(-2)}) {
            if ((connector.is_number() && connector >= 0) || std::string(path) == "/general/developer/cp/config/set") {
                write(path, id, {{"connector_id", connector}});
                continue;
            }
            const Reply mistyped = post(path, {{"internal_id", id}, {"connector_id", connector}});
            EXPECT_EQ(mistyped.status, 400) << path << " " << connector.dump();
            EXPECT_EQ(mistyped.json.value("key", ""), "connector_id") << mistyped.body;
        }
        write(path, id, {{"connector_id", 1}});
    }

    const uint64_t before = read("/general/developer/cp/config", id).at("sync_version");
    write("/general/developer/cp/config/set", id, {{"phase_count", 1}, {"serial_number", "SN-1"}});
    const json config = read("/general/developer/cp/config", id);
    EXPECT_GT(config.at("sync_version").get<uint64_t>(), before);
    EXPECT_EQ(config.at("serial_number"), "SN-1");
    EXPECT_EQ(savedEntry(id).at("serial_number"), "SN-1") << "developer settings survive a restart";
    EXPECT_EQ(savedEntry(id).at("phase_count"), 1);
    for (const json& simulated : get("/simulator/list").json) {
        if (simulated.at("internal_id") == id) {
            EXPECT_EQ(simulated.at("config").at("charging_mode"), "1f");
        }
    }
}

TEST_F(CPConfigEndpoints, StatusDerivesTheChargingStateAndPairsAnswerAlike)
{
    const uint32_t id = addSimulator();
    json status = read("/general/cp/status", id);
    EXPECT_EQ(status.at("charging_state"), "not_charging");
    EXPECT_EQ(status.at("warnings"), json::array());
    EXPECT_EQ(status.at("errors"), json::array());
    EXPECT_EQ(status.at("internal_id"), id);
    EXPECT_FALSE(status.contains("measurement_source_energymeter_id"));

    act(id, {{"type", "connect_vehicle"}});
    act(id, {{"type", "authorize"}});
    act(id, {{"type", "start_charging"}, {"power", 7000}});
    status = read("/general/cp/status", id);
    EXPECT_EQ(status.at("charging"), true);
    EXPECT_EQ(status.at("charging_state"), "charging_3f");
    // The connected time counts seconds of the real clock, which may tick between the two reads.
    const auto withoutClock = [](json reply) {
        reply.erase("last_session_connected_time");
        return reply;
    };
    EXPECT_EQ(withoutClock(read("/user/cp/status", id)), withoutClock(status));
    EXPECT_EQ(read("/user/cp/info", id), read("/general/cp/info", id));

    write("/general/service/cp/config/set", id, {{"phase_count", 1}});
    EXPECT_EQ(read("/general/cp/status", id).at("charging_state"), "charging_1f");

    act(id, {{"type", "stop_charging"}});
    status = read("/general/cp/status", id);
    EXPECT_EQ(status.at("charging"), false);
    EXPECT_EQ(status.at("charging_power"), 0);
    EXPECT_EQ(status.at("charging_current"), 0);
}

TEST_F(CPConfigEndpoints, FailedSaveOfAWriteIsReported)
{
    const uint32_t id = addSimulator();
    breakConfigSaves();
    for (const char* path :
         {"/general/user/cp/config/set", "/general/service/cp/config/set", "/general/developer/cp/config/set"}) {
        const Reply reply = post(path, {{"internal_id", id}, {"name", "unsaved"}});
        EXPECT_EQ(reply.status, 500) << path;
        EXPECT_EQ(reply.body, "{\"status\":\"general_error\"}") << path;
    }
}

}  // namespace
