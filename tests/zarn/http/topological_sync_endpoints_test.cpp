// The topological and display sync routes at the wire: what each body asks the managers for
// (the kinds of a request, with the defaults and skipped elements), the switches, the refusals
// with their status codes and texts, and the status objects.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_service_fixture.h"
#include "zarn/coordination/display_sync_manager.h"
#include "zarn/coordination/station_coordination_service.h"
#include "zarn/coordination/topological_sync_manager.h"

namespace zarn::test {
namespace {

using coordination::DisplaySyncManager;
using coordination::TopologicalGroupSyncManager;
using nlohmann::json;

class RecordingSender : public coordination::TopologicalSyncSender {
public:
    void broadcastToTopologicalGroup(const coordination::CoordinationMessageBase& message) override
    {
        sent.push_back(message.serialize());
    }
    std::vector<json> sent;
};

class TopologicalSyncEndpointsTest : public HttpServiceTest {
protected:
    void SetUp() override
    {
        loadConfig();
        TopologicalGroupSyncManager::instance().setSender(sender);
        startApiService();
    }
    void TearDown() override
    {
        TopologicalGroupSyncManager::instance().setSender(nullptr);
        HttpServiceTest::TearDown();
    }
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
};

TEST_F(TopologicalSyncEndpointsTest, RequestAsksForTheNamedKinds)
{
    const json all = {"rfid_cards", "led_colors", "timers", "device_config", "display_content"};
    const struct {
        const char* body;
        const char* message;
        json kinds;
        bool full;
    } cases[] = {
        {"{}", "Full sync request sent", all, true},
        {R"({"data_types": ["rfid"], "full_sync": false})", "Full sync request sent", all, true},
        {R"({"data_types": "timers"})", "Full sync request sent", all, true},
        {R"({"data_types": ["led_colors"], "full_sync": false})", "Sync request sent", {"led_colors"}, false},
        {R"({"data_types": ["timers", 5, "timers", "all"], "full_sync": "no"})",
         "Sync request sent",
         {"timers", "timers", "all"},
         true},
    };
    for (const auto& c : cases) {
        sender->sent.clear();
        const Reply reply = postRaw("/topological-sync/request", c.body);
        EXPECT_EQ(reply.status, 200) << c.body;
        EXPECT_EQ(reply.json, json({{"success", true}, {"message", c.message}})) << c.body;
        ASSERT_EQ(sender->sent.size(), 1U) << c.body;
        EXPECT_EQ(sender->sent[0].at("requested_types"), c.kinds) << c.body;
        EXPECT_EQ(sender->sent[0].at("request_full_sync"), c.full) << c.body;
    }
}

TEST_F(TopologicalSyncEndpointsTest, RefusalsNameWhatIsWrong)
{
    const struct {
        const char* path;
        const char* body;
        int status;
        const char* message;  // null: the parser's text
    } cases[] = {
        {"/topological-sync/enable", R"({"data_type": "none", "enabled": true})", 400, "Invalid data type"},
        {"/topological-sync/enable", R"({"data_type": "colors", "enabled": true})", 400, "Invalid data type"},
        {"/topological-sync/enable", R"({"data_type": "timers"})", 400, "Missing 'data_type' or 'enabled' field"},
        {"/topological-sync/enable", R"({"data_type": 3, "enabled": true})", 400,
         "Missing 'data_type' or 'enabled' field"},
        {"/topological-sync/enable", R"({"data_type": "timers", "enabled": "false"})", 400,
         "Missing 'data_type' or 'enabled' field"},
        {"/display-sync/enable", R"({"enabled": "false"})", 400, "Missing 'enabled' field"},
        {"/display-sync/enable", "{}", 400, "Missing 'enabled' field"},
        {"/display-sync/trigger", "{}", 400, "Coordination service not running"},
        {"/topological-sync/request", "not json", 400, nullptr},
        {"/topological-sync/enable", "", 400, nullptr},
        {"/display-sync/enable", "{\"enabled\": tru", 400, nullptr},
    };
    for (const auto& c : cases) {
        const Reply reply = postRaw(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(reply.json.value("success", true), false) << c.path << " " << c.body;
        if (c.message != nullptr) {
            EXPECT_EQ(reply.json.value("message", ""), c.message) << c.path << " " << c.body;
        } else {
            EXPECT_FALSE(reply.json.value("message", "").empty()) << c.path << " " << c.body;
        }
    }
    EXPECT_TRUE(sender->sent.empty());
}

TEST_F(TopologicalSyncEndpointsTest, SwitchesChangeTheManagers)
{
    Reply reply = post("/topological-sync/enable", {{"data_type", "all"}, {"enabled", false}});
    EXPECT_EQ(reply.json, json({{"data_type", "all"}, {"enabled", false}, {"success", true}}));
    reply = post("/topological-sync/enable", {{"data_type", "timers"}, {"enabled", false}});
    EXPECT_EQ(reply.json, json({{"data_type", "timers"}, {"enabled", false}, {"success", true}}));

    const json status = get("/topological-sync/status").json;
    EXPECT_FALSE(status.contains("active_session"));
    const json& list = status.at("sync_status");
    ASSERT_EQ(list.size(), 6U);
    for (const json& entry : list) {
        const std::string kind = entry.at("data_type");
        EXPECT_EQ(entry.at("enabled"), kind != "timers" && kind != "all") << kind;
    }
    EXPECT_EQ(list[5].at("data_type"), "all");

    reply = post("/display-sync/enable", {{"enabled", false}});
    EXPECT_EQ(reply.json, json({{"enabled", false}, {"success", true}}));
    EXPECT_FALSE(DisplaySyncManager::instance().isSyncEnabled());
    EXPECT_EQ(get("/display-sync/status").json.at("sync_enabled"), false);
    EXPECT_EQ(get("/coordination/status").json.at("display_sync"), DisplaySyncManager::instance().getStatus());
}

TEST_F(TopologicalSyncEndpointsTest, SessionPartAppearsWithTheFirstCoordinationStart)
{
    EXPECT_FALSE(get("/topological-sync/status").json.contains("active_session"));
    DeviceManager::instance().updateGroupConfig([](DeviceGroupConfig& g) { g.discovery_enabled.set(false); });
    ASSERT_EQ(post("/coordination/start", json::object()).json.value("success", false), true);
    const json status = get("/topological-sync/status").json;
    ASSERT_TRUE(status.contains("active_session")) << status.dump();
    const json& session = status.at("active_session");
    EXPECT_EQ(session.at("active"), false);
    for (const char* key : {"is_initiator", "peer_ip", "progress", "current_item", "items_completed", "items_total",
                            "files_completed", "files_total", "bytes_transferred", "bytes_total"}) {
        EXPECT_TRUE(session.contains(key)) << key;
    }
    EXPECT_TRUE(status.contains("sync_status"));
    coordination::StationCoordinationService::instance().stop();
}

TEST_F(TopologicalSyncEndpointsTest, BroadcastAllIsStartedEvenWithNothingToSend)
{
    const Reply reply = post("/topological-sync/broadcast-all", json::object());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json, json({{"success", true}, {"message", "Broadcast all data initiated"}}));
    // No provider is registered in this process: nothing leaves.
    EXPECT_TRUE(sender->sent.empty());
}

}  // namespace
}  // namespace zarn::test
