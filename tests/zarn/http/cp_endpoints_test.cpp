// The charge-point endpoints at the wire: catalogue and lists, add with the factory choice and
// the saved entry, update and remove through the makers' factories, authorize and deauthorize.
// Board charge points cannot be activated here (no RS-485 bus), so their adds show the path of a
// charge point that is saved for the next start; Vector and simulated ones are activated.
#include <gtest/gtest.h>

#include <string>

#include "support/cp_api_fixture.h"
#include "support/log_capture.h"
#include "zarn/cp/internal_id.h"

namespace {

using nlohmann::json;
using zarn::test::CPApiTest;

constexpr const char* kCatalogue =
    "[{\"manufacturer\":\"Dorvane\",\"models\":[{\"connection_types\":[\"rs485\"],\"description\":\"EVSE "
    "device\",\"model\":\"EVSE\"}]},{\"manufacturer\":\"Vector\",\"models\":[{\"connection_types\":[\"mqtt\","
    "\"ocpp1.6\"],\"description\":\"EVSE device\",\"model\":\"vSECC\"}]},{\"manufacturer\":\"ZARN "
    "tech\",\"models\":[{\"connection_types\":[\"rs485\"],\"description\":\"EVSE device\",\"model\":\"AC\"},{"
    "\"connection_types\":[\"rs485\"],\"description\":\"EVSE device\",\"model\":\"DC\"},{\"connection_types\":["
    "\"simulator\"],\"description\":\"Virtual simulator\",\"model\":\"Simulator\"}]}]";

const json kSimulatorBody = {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}};

class CPEndpoints : public CPApiTest {
protected:
    uint32_t addCP(const json& body)
    {
        const Reply reply = post("/cp/add", body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json.is_object() ? reply.json.value("internal_id", 0U) : 0U;
    }

    bool registered(uint32_t id) const
    {
        for (const zarn::cp::InternalId& known : zarn::cp::GeneralCPManager::instance().getIds()) {
            if (known.value() == id) {
                return true;
            }
        }
        return false;
    }

    json status(uint32_t id) const { return post("/general/cp/status", {{"internal_id", id}}).json; }
};

TEST_F(CPEndpoints, SupportListIsTheFixedCatalogueWhateverTheBody)
{
    EXPECT_EQ(get("/cp/support-list").body, kCatalogue);
    addCP(kSimulatorBody);
    const Reply reply = get("/cp/support-list?x=1");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kCatalogue);
}

TEST_F(CPEndpoints, BothListsGiveTheSameBodyInAscendingIdOrder)
{
    EXPECT_EQ(get("/cp/list").body, "[]");
    EXPECT_EQ(get("/general/cp/list").body, "[]");
    addCP(kSimulatorBody);
    addCP({{"current_flow", "dc"}});
    addCP(kSimulatorBody);

    const Reply list = get("/cp/list");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(get("/general/cp/list").body, list.body);
    ASSERT_EQ(list.json.size(), 3U) << list.body;
    for (size_t i = 1; i < list.json.size(); ++i) {
        EXPECT_LT(list.json[i - 1].at("internal_id").get<uint32_t>(), list.json[i].at("internal_id").get<uint32_t>());
    }
    size_t dc = 0;
    for (const json& item : list.json) {
        EXPECT_EQ(item.size(), 3U) << item.dump();
        dc += item.at("current_flow") == "dc" ? 1 : 0;
    }
    EXPECT_EQ(dc, 1U);
}

TEST_F(CPEndpoints, AddChoosesTheFactoryFromManufacturerModelAndFlow)
{
    const struct {
        json body;
        int status;
        const char* vendor;  // null: refused
        bool active;
    } cases[] = {
        {json::object(), 200, "dorvane", false},  // no bus on this machine: saved for the next start
        {{{"current_flow", "AC"}}, 200, "dorvane", false},
        {{{"current_flow", "DC"}}, 200, "vector", true},
        {{{"manufacturer", "VECTOR"}}, 200, "vector", true},
        {{{"manufacturer", "zarn TECH"}, {"model", "simulator"}}, 200, "simulator", true},
        {{{"manufacturer", "simulator"}}, 200, "simulator", true},
        {{{"manufacturer", "ZARN tech"}, {"model", "AC"}}, 400, nullptr, false},  // in the catalogue, no factory
        {{{"manufacturer", "acme"}}, 400, nullptr, false},
    };
    for (const auto& c : cases) {
        const Reply reply = post("/cp/add", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body.dump() << " " << reply.body;
        if (c.vendor == nullptr) {
            EXPECT_EQ(reply.body,
                      "{\"error\":\"No factory found for this configuration. Check manufacturer/current_flow "
                      "fields.\",\"status\":\"resource_not_found\",\"success\":false}");
            continue;
        }
        ASSERT_TRUE(reply.json.is_object()) << reply.body;
        EXPECT_EQ(reply.json.at("vendor"), c.vendor) << c.body.dump();
        EXPECT_EQ(reply.json.at("instant_activation"), c.active) << c.body.dump();
        EXPECT_EQ(reply.json.at("message"), c.active ? "Charging point added and activated successfully."
                                                     : "Charging point added to config. Restart required for "
                                                       "activation.");
        if (!c.active) {
            // Why the charge point waits: the factory's own account.
            EXPECT_FALSE(reply.json.value("reason", "").empty()) << reply.body;
        }
        const uint32_t id = reply.json.at("internal_id").get<uint32_t>();
        EXPECT_EQ(registered(id), c.active) << c.body.dump();
        const json entry = savedEntry(id);
        ASSERT_TRUE(entry.is_object()) << c.body.dump();
        EXPECT_EQ(entry.at("manufacturer"), c.vendor);
    }
}

TEST_F(CPEndpoints, BoardEntryHoldsItsDefaults)
{
    const uint32_t id = addCP({{"manufacturer", "dorvane"}});
    const json expected = {
        {"internal_id", id},
        {"manufacturer", "dorvane"},
        {"id", 1},
        {"connector_id", 1},
        {"rs485_channel_id", 1},
        {"priority", 0},
        {"charging_power_default", 11000},
        {"charging_power_max", 22000},
        {"charging_mode", 3},
        {"charging_mode_default", 3},
        {"outlet_type", "socket"},
        {"led_zone_index", 0},
        {"last_session_start", 0},
        {"last_session_end", 0},
    };
    EXPECT_EQ(savedEntry(id), expected);
}

TEST_F(CPEndpoints, BoardEntryMapsModesAndOutletTypes)
{
    const struct {
        json body;
        const char* key;
        json stored;
    } cases[] = {
        {{{"charging_mode", "OFF"}}, "charging_mode", 0},
        {{{"charging_mode", "1F"}}, "charging_mode", 1},
        {{{"charging_mode", "3f"}}, "charging_mode", 3},
        {{{"charging_mode", "none"}}, "charging_mode", 3},  // "none" is off only for the default mode
        {{{"charging_mode", "turbo"}}, "charging_mode", 3},
        {{{"charging_mode", 2.7}}, "charging_mode", 2},
        {{{"charging_mode", true}}, "charging_mode", 1},
        {{{"charging_mode_default", "NONE"}}, "charging_mode_default", 0},
        {{{"charging_mode_default", "Off"}}, "charging_mode_default", 0},
        {{{"outlet_type", 2}}, "outlet_type", "cable"},
        {{{"outlet_type", 3}}, "outlet_type", "socket_with_lock"},
        {{{"outlet_type", 4}}, "outlet_type", "cable_t2"},
        {{{"outlet_type", 7}}, "outlet_type", "socket"},
        {{{"outlet_type", "Type 2 cable"}}, "outlet_type", "Type 2 cable"},
        {{{"outlet_type", true}}, "outlet_type", "socket"},
        {{{"evse_id", 5}, {"id", 9}}, "id", 5},
        {{{"id", 9}}, "id", 9},
        {{{"priority", 4294967295U}}, "priority", 4294967295U},
    };
    for (const auto& c : cases) {
        const uint32_t id = addCP(c.body);
        const json entry = savedEntry(id);
        ASSERT_TRUE(entry.is_object()) << c.body.dump();
        if (c.stored.is_null()) {
            EXPECT_FALSE(entry.contains(c.key)) << c.body.dump();
        } else {
            EXPECT_EQ(entry.at(c.key), c.stored) << c.body.dump();
        }
    }
    // An unsigned key never wraps: a number it cannot hold is refused naming the key, and no
    // charge point is added.
    const size_t count = zarn::cp::GeneralCPManager::instance().getIds().size();
    for (const json& body : {json{{"priority", -1}}, json{{"connector_id", 4294967296ULL}},
                             json{{"charging_power_max", 1e30}}, json{{"led_zone_index", -5}}}) {
        const Reply reply = post("/cp/add", body);
        EXPECT_EQ(reply.status, 400) << body.dump();
        EXPECT_EQ(reply.json.value("status", ""), "invalid_arguments") << body.dump();
        EXPECT_NE(reply.json.value("error", "").find(body.begin().key()), std::string::npos) << reply.body;
    }
    EXPECT_EQ(zarn::cp::GeneralCPManager::instance().getIds().size(), count);
}

TEST_F(CPEndpoints, WronglyTypedBodiesChangeNothing)
{
    const std::string before = zarn::test::readFile(m_dir.file("config.json"));
    // Read by the handler with a type it cannot take: the catch set's 500.
    for (const char* body :
         {"{\"priority\":\"2\"}", "{\"connector_id\":null}", "{\"enable\":1,\"current_flow\":\"dc\"}", "{", ""}) {
        const Reply reply = postRaw("/cp/add", body);
        EXPECT_EQ(reply.status, 500) << body;
        EXPECT_EQ(reply.json.value("status", ""), "general_error") << body;
        EXPECT_EQ(reply.json.value("success", true), false) << body;
    }
    // No object, or a field the entry stores that is no text of bounded length: refused before
    // anything is read or stored.
    const std::string longName = "{\"name\":\"" + std::string(300, 'n') + "\"}";
    for (const std::string& body :
         {std::string("[1]"), std::string("\"text\""), std::string("{\"manufacturer\":5}"),
          std::string("{\"current_flow\":false}"), std::string("{\"name\":5}"), std::string("{\"name\":{\"a\":[[1]]}}"),
          longName, std::string("{\"model\":[]}"), std::string("{\"outlet_standard\":5}"),
          std::string("{\"charging_mode\":[3]}"), std::string("{\"outlet_type\":{}}"),
          std::string("{\"current_flow\":\"dc\",\"mqtt_config\":{\"host\":[\"a\"]}}"),
          std::string("{\"current_flow\":\"dc\",\"port\":\"1883\"}")}) {
        const Reply reply = postRaw("/cp/add", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.json.value("status", ""), "invalid_arguments") << body;
        EXPECT_EQ(reply.json.value("success", true), false) << body;
    }
    EXPECT_EQ(zarn::test::readFile(m_dir.file("config.json")), before);
    EXPECT_EQ(get("/cp/list").body, "[]");
}

TEST_F(CPEndpoints, VectorEntryKeepsItsSettingsButNoReplyOrLogShowsTheCredentials)
{
    logging::setLevel(logging::LvlE::Debug);  // the request banners show bodies
    zarn::test::LogCapture log;
    const json body = {{"current_flow", "dc"},
                       {"ip_address", "10.1.2.3"},
                       {"port", 1883},
                       {"username", "admin"},
                       {"password", "board-secret"},
                       {"mqtt_config", {{"host", "broker"}, {"username", "mq-user"}, {"password", "mq-secret"}}}};
    const Reply added = post("/cp/add", body);
    ASSERT_EQ(added.status, 200) << added.body;
    const uint32_t id = added.json.at("internal_id");

    const json entry = savedEntry(id);
    EXPECT_EQ(entry.at("ip_address"), "10.1.2.3");
    EXPECT_EQ(entry.at("password"), "board-secret");  // the controller needs it at the next start
    EXPECT_EQ(entry.at("mqtt_config").at("password"), "mq-secret");
    EXPECT_EQ(entry.at("charging_mode"), "dc");
    EXPECT_EQ(entry.at("enable"), true);

    for (const std::string& reply :
         {added.body, get("/cp/list").body, post("/general/developer/cp/config", {{"internal_id", id}}).body,
          post("/general/user/cp/config", {{"internal_id", id}}).body}) {
        EXPECT_EQ(reply.find("secret"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("mq-user"), std::string::npos) << reply;
    }
    m_service->stop();  // every request has logged all it logs
    for (const char* secret : {"board-secret", "mq-secret", "mq-user"}) {
        EXPECT_EQ(log.text().find(secret), std::string::npos) << secret;
    }
}

TEST_F(CPEndpoints, ConnectorInUseIsRefusedWithoutWritingAnything)
{
    const uint32_t holder = addSimulator({{"connector_id", 2}});
    const std::string before = zarn::test::readFile(m_dir.file("config.json"));

    const Reply refused = post("/cp/add", {{"current_flow", "dc"}, {"connector_id", 2}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.json.at("error"), "connector_id 2 is already used by CP " + std::to_string(holder));
    EXPECT_EQ(refused.json.at("status"), "invalid_arguments");
    EXPECT_EQ(zarn::test::readFile(m_dir.file("config.json")), before);
    EXPECT_EQ(get("/cp/list").json.size(), 1U);

    // 0, a text and a negative number are no connector numbers to check.
    for (const json& connector : {json(0), json("2"), json(-2)}) {
        const Reply accepted = post("/cp/add", {{"current_flow", "dc"}, {"connector_id", connector}});
        EXPECT_EQ(accepted.status, 200) << connector.dump() << " " << accepted.body;
    }
}

TEST_F(CPEndpoints, FailedSaveOfAnAddChangesNothingAndReleasesTheId)
{
    const std::string before = zarn::test::readFile(m_dir.file("config.json"));
    breakConfigSaves();
    const Reply reply = post("/cp/add", {{"current_flow", "dc"}, {"name", "lost"}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "{\"error\":\"Failed to save config\",\"status\":\"unauthorized\",\"success\":false}");
    EXPECT_EQ(get("/cp/list").body, "[]");  // the factory was not asked
    EXPECT_EQ(zarn::test::readFile(m_dir.file("config.json")), before);
    {
        stl::LockGuard<stl::Mutex> guard(zarn::cp::InternalId::registryMutex());
        EXPECT_TRUE(zarn::cp::InternalId::registry().empty());
    }

    // The next save holds no trace of the refused entry.
    repairConfigSaves();
    const uint32_t id = addCP({{"current_flow", "dc"}, {"name", "kept"}});
    ASSERT_EQ(savedSection().size(), 1U);
    EXPECT_EQ(savedEntry(id).at("name"), "kept");
}

TEST_F(CPEndpoints, AddedChargePointsGetDistinctIdsAndTheirSettings)
{
    const uint32_t first = addCP({{"current_flow", "dc"}, {"name", "Bay 1"}, {"charging_power_limit", 50000}});
    const uint32_t second = addCP({{"current_flow", "dc"}, {"name", "Bay 2"}});
    EXPECT_NE(first, second);
    const json config = post("/general/developer/cp/config", {{"internal_id", first}}).json;
    EXPECT_EQ(config.at("name"), "Bay 1");
    EXPECT_EQ(config.at("manufacturer"), "vector");
    EXPECT_EQ(config.at("charging_power_limit"), 50000);
    EXPECT_EQ(savedEntry(first).at("name"), "Bay 1");
}

TEST_F(CPEndpoints, AddOfTheSeventeenthSimulatorIsSavedForTheNextStart)
{
    for (int i = 0; i < 16; ++i) {
        ASSERT_NE(addSimulator(), 0U);
    }
    const Reply reply = post("/cp/add", kSimulatorBody);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json.at("instant_activation"), false);
    const uint32_t id = reply.json.at("internal_id");
    EXPECT_FALSE(registered(id));
    EXPECT_TRUE(savedEntry(id).is_object());
}

TEST_F(CPEndpoints, IdentifiersOfUpdateAndRemoveAreCheckedFirst)
{
    const struct {
        const char* body;
        const char* error;
    } cases[] = {
        {"{}", "Missing internal_id"},
        {"{\"internal_id\":\"5\"}", "Invalid internal_id format"},
        {"{\"internal_id\":5.5}", "Invalid internal_id format"},
        {"{\"internal_id\":-1}", "Invalid internal_id format"},
        {"{\"internal_id\":4294967297}", "Invalid internal_id format"},
        {"{\"internal_id\":0}", "Invalid internal_id format"},
    };
    for (const char* path : {"/cp/update", "/cp/remove"}) {
        for (const auto& c : cases) {
            const Reply reply = postRaw(path, c.body);
            EXPECT_EQ(reply.status, 400) << path << " " << c.body;
            EXPECT_EQ(reply.json, json({{"error", c.error}, {"status", "invalid_arguments"}, {"success", false}}))
                << path << " " << c.body;
        }
    }
}

TEST_F(CPEndpoints, UpdateAppliesTheLevelAndTheSavedEntryFollows)
{
    const uint32_t id = addSimulator({{"name", "Old"}});
    const struct {
        const char* privilege;  // null: none
        uint32_t requested;     // charging_power_max of the body
        uint32_t maxPower;      // charging_power_max after the update
    } cases[] = {
        {nullptr, 11000, 22000},      // a service key: not applied at the user level
        {"Developer", 11000, 22000},  // letter case matters: user level
        {"service", 11000, 11000},
        {"developer", 7400, 7400},
    };
    for (const auto& c : cases) {
        json body = {{"internal_id", id}, {"name", "New"}, {"charging_power_max", c.requested}};
        if (c.privilege != nullptr) {
            body["privilege"] = c.privilege;
        }
        const Reply reply = post("/cp/update", body);
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.json,
                  json({{"internal_id", id}, {"message", "Charging point updated successfully."}, {"success", true}}));
        const json config = post("/general/service/cp/config", {{"internal_id", id}}).json;
        EXPECT_EQ(config.at("charging_power_max"), c.maxPower) << (c.privilege ? c.privilege : "none");
        EXPECT_EQ(savedEntry(id).at("charging_power_max"), c.maxPower);
    }
    const json entry = savedEntry(id);
    EXPECT_EQ(entry.at("name"), "New");
    EXPECT_FALSE(entry.contains("privilege"));
}

TEST_F(CPEndpoints, UpdateRefusesAConnectorOfAnotherChargePointButNotItsOwn)
{
    const uint32_t first = addSimulator({{"connector_id", 1}});
    const uint32_t second = addSimulator({{"connector_id", 2}});
    EXPECT_EQ(post("/cp/update", {{"internal_id", first}, {"connector_id", 1}, {"name", "same"}}).status, 200);

    const std::string before = zarn::test::readFile(m_dir.file("config.json"));
    const Reply refused = post("/cp/update", {{"internal_id", first}, {"connector_id", 2}, {"name", "clash"}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.json.at("error"), "connector_id 2 is already used by CP " + std::to_string(second));
    EXPECT_EQ(zarn::test::readFile(m_dir.file("config.json")), before);
    EXPECT_EQ(post("/user/cp/config", {{"internal_id", first}}).json.at("name"), "same");
}

TEST_F(CPEndpoints, UpdateAndRemoveReachTheFactoryOfTheChargePoint)
{
    const uint32_t simulated = addSimulator();
    // A maker named in the body routes there: the Vector factory does not hold the charge point.
    Reply reply = post("/cp/update", {{"internal_id", simulated}, {"manufacturer", "vector"}, {"name", "x"}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(
        reply.json,
        json({{"error", "Failed to update charging point"}, {"status", "resource_not_found"}, {"success", false}}));
    // An id in no entry and not simulated goes to the board factory, which cannot update.
    reply = post("/cp/update", {{"internal_id", 12345}, {"name", "x"}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json.at("status"), "general_error");

    reply = post("/cp/remove", {{"internal_id", simulated}, {"force", true}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(
        reply.json,
        json({{"internal_id", simulated}, {"message", "Charging point removed successfully."}, {"success", true}}));
    EXPECT_TRUE(savedEntry(simulated).is_null());
    EXPECT_EQ(get("/cp/list").body, "[]");

    // Removed: now routed as an id without entry, to the board factory, which does not know it.
    reply = post("/cp/remove", {{"internal_id", simulated}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(
        reply.json,
        json({{"error", "Failed to remove charging point"}, {"status", "resource_not_found"}, {"success", false}}));
    EXPECT_EQ(postRaw("/cp/remove", "{\"internal_id\":5,\"force\":\"yes\"}").status, 500);
}

TEST_F(CPEndpoints, FailedSaveAfterAnUpdateOrRemoveIsReported)
{
    const uint32_t id = addCP({{"current_flow", "dc"}});
    breakConfigSaves();
    Reply reply = post("/cp/update", {{"internal_id", id}, {"name", "unsaved"}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json.at("error"), "Failed to save config");
    reply = post("/cp/remove", {{"internal_id", id}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json.at("error"), "Failed to save config");
}

TEST_F(CPEndpoints, AuthorizeAndDeauthorizeASimulatedChargePoint)
{
    const uint32_t id = addSimulator();
    Reply reply = post("/cp/authorize", {{"internal_id", id}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json,
              json({{"internal_id", id}, {"message", "Charging point authorized successfully."}, {"success", true}}));
    json state = status(id);
    EXPECT_EQ(state.at("authorized"), true);
    EXPECT_EQ(state.at("authorized_by"), "remote");
    EXPECT_EQ(state.at("token"), "api_auth");
    // The same authorization again succeeds.
    EXPECT_EQ(post("/cp/authorize", {{"internal_id", id}}).status, 200);

    reply = post("/cp/deauthorize", {{"internal_id", id}, {"token", "ignored"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json,
              json({{"internal_id", id}, {"message", "Charging point deauthorized successfully."}, {"success", true}}));
    EXPECT_EQ(status(id).at("authorized"), false);
    // Not authorized any more: still a success.
    EXPECT_EQ(post("/cp/deauthorize", {{"internal_id", id}}).status, 200);
}

TEST_F(CPEndpoints, DeauthorizeByTokenEndsTheAuthorizationThatHoldsIt)
{
    const uint32_t id = addSimulator();
    act(id, {{"type", "connect_vehicle"}});
    ASSERT_EQ(post("/cp/authorize", {{"internal_id", id}, {"token", "card-7"}}).status, 200);
    EXPECT_EQ(status(id).at("token"), "card-7");

    Reply reply = post("/cp/deauthorize", {{"token", "card-7"}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json,
              json({{"message", "Charging point deauthorized successfully."}, {"success", true}, {"token", "card-7"}}));
    reply = post("/cp/deauthorize", {{"token", "card-7"}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json, json({{"error", "Failed to deauthorize charging point"},
                                {"status", "resource_not_found"},
                                {"success", false},
                                {"token", "card-7"}}));
}

TEST_F(CPEndpoints, AuthorizeRefusalsNameTheirCause)
{
    const uint32_t id = addSimulator();
    const struct {
        const char* path;
        const char* body;
        int status;
        const char* statusText;
        const char* error;  // null: the parser's message
    } cases[] = {
        {"/cp/authorize", "{\"token\":\"t\"}", 400, "invalid_arguments", "Missing internal_id"},
        {"/cp/authorize", "{\"internal_id\":12345}", 500, "resource_not_found", "Failed to authorize charging point"},
        {"/cp/authorize", "{\"internal_id\":-1}", 400, "invalid_arguments", "Invalid internal_id format"},
        {"/cp/authorize", "{\"internal_id\":4294967297}", 400, "invalid_arguments", "Invalid internal_id format"},
        {"/cp/authorize", "{\"internal_id\":0.5}", 400, "invalid_arguments", "Invalid internal_id format"},
        {"/cp/authorize", "{\"internal_id\":\"123\"}", 500, "general_error", nullptr},
        {"/cp/authorize", "{\"internal_id\":true}", 500, "general_error", nullptr},
        {"/cp/authorize", "{\"internal_id\":1,\"token\":5}", 500, "general_error", nullptr},
        {"/cp/deauthorize", "{}", 400, "invalid_arguments", "Missing internal_id or token"},
        {"/cp/deauthorize", "{\"internal_id\":12345}", 500, "resource_not_found",
         "Failed to deauthorize charging point"},
        {"/cp/deauthorize", "{\"internal_id\":null}", 500, "general_error", nullptr},
    };
    for (const auto& c : cases) {
        const Reply reply = postRaw(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(reply.json.value("status", ""), c.statusText) << c.path << " " << c.body;
        EXPECT_EQ(reply.json.value("success", true), false) << c.path << " " << c.body;
        if (c.error != nullptr) {
            EXPECT_EQ(reply.json.value("error", ""), c.error) << c.path << " " << c.body;
        } else {
            EXPECT_NE(reply.json.value("error", "").find("json.exception.type_error"), std::string::npos) << reply.body;
        }
    }
    EXPECT_EQ(status(id).at("authorized"), false);
    // A fraction is cut to the charge point it names.
    EXPECT_EQ(postRaw("/cp/authorize", "{\"internal_id\":" + std::to_string(id) + ".7}").json.value("internal_id", 0U),
              id);
}

}  // namespace
