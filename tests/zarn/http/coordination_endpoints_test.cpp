// The coordination and group current limit routes at the wire: start twice and with discovery
// disabled, a start after a stop wiring the sync sessions and the topological and display sync in
// the group held then, the config flags (a wrong kind changes nothing, a bad body is 400), the group key
// (stored, its id answered, bad input refused, the seed never logged) and the group limit's
// enable with its priority rules.
#include <gtest/gtest.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "support/http_service_fixture.h"
#include "support/log_capture.h"
#include "zarn/coordination/group_current_limit_manager.h"
#include "zarn/coordination/station_coordination_service.h"
#include "zarn/coordination/sync_session_manager.h"
#include "zarn/zarn_device.h"

namespace zarn::test {
namespace {

using coordination::GroupCurrentLimitManager;
using coordination::StationCoordinationService;
using coordination::SyncSessionManager;
using nlohmann::json;

constexpr const char* kSeedHex = "8ab6448bf58f897d528a8de9f8e59329ac929a9cde7edf3e27e01bc9ef128a67";

class CoordinationEndpointsTest : public HttpServiceTest {
protected:
    void SetUp() override
    {
        loadConfig();
        StationCoordinationService::instance().setKeyFolder(m_dir.path() + "/certs/coordination");
        GroupCurrentLimitManager::instance().setStartWorkerOnEnable(false);
        GroupCurrentLimitManager::instance().setCoordinationService(&StationCoordinationService::instance());
        GroupCurrentLimitManager::instance().setStationId("S1");
        startApiService();
    }
    void TearDown() override
    {
        StationCoordinationService::instance().stop();
        GroupCurrentLimitManager::instance().disable();
        std::string error;
        StationCoordinationService::instance().removeGroupKey(error);
        HttpServiceTest::TearDown();
    }
    static void setDiscovery(bool enabled)
    {
        DeviceManager::instance().updateGroupConfig(
            [enabled](DeviceGroupConfig& g) { g.discovery_enabled.set(enabled); });
    }
};

TEST_F(CoordinationEndpointsTest, StartTwiceAndWithDiscoveryDisabled)
{
    setDiscovery(false);
    Reply reply = post("/coordination/start", json::object());
    EXPECT_EQ(reply.json, json({{"message", "Coordination service started"}, {"running", false}, {"success", true}}));

    setDiscovery(true);
    reply = post("/coordination/start", json::object());
    EXPECT_EQ(reply.json, json({{"message", "Coordination service started"}, {"running", true}, {"success", true}}));
    reply = post("/coordination/start", json::object());
    EXPECT_EQ(reply.json["message"], "Coordination service already running");
    reply = get("/coordination/status");
    EXPECT_TRUE(reply.json["coordination"]["running"].get<bool>());
    EXPECT_TRUE(reply.json["display_sync"].is_object());
    reply = post("/coordination/stop", json::object());
    EXPECT_EQ(reply.json, json({{"message", "Coordination service stopped"}, {"running", false}, {"success", true}}));
}

TEST_F(CoordinationEndpointsTest, StartKeepsOneSyncSessionManagerAndRefreshesIt)
{
    DeviceManager::instance().updateGroupConfig([](DeviceGroupConfig& g) { g.topological_group_id.set(7); });
    post("/coordination/start", json::object());
    SyncSessionManager* first = SyncSessionManager::processManager();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(StationCoordinationService::instance().syncSessionManager(), first);
    EXPECT_EQ(first->topologicalGroupId(), 7U);
    EXPECT_EQ(first->stationId(), DeviceManager::instance().deviceGet().info.serial_number.get());
    EXPECT_FALSE(first->getStatus().active);
    // Topological and display sync speak in the same group as the sessions.
    const auto syncGroups = [this] {
        return std::make_pair(get("/topological-sync/status").json.value("topological_group_id", 99U),
                              get("/display-sync/status").json.value("topological_group_id", 99U));
    };
    EXPECT_EQ(syncGroups(), std::make_pair(7U, 7U));

    // A start while running touches nothing; one after a stop reuses the manager with the new
    // group.
    DeviceManager::instance().updateGroupConfig([](DeviceGroupConfig& g) { g.topological_group_id.set(9); });
    post("/coordination/start", json::object());
    EXPECT_EQ(first->topologicalGroupId(), 7U);
    post("/coordination/stop", json::object());
    post("/coordination/start", json::object());
    EXPECT_EQ(SyncSessionManager::processManager(), first);
    EXPECT_EQ(first->topologicalGroupId(), 9U);
    EXPECT_EQ(syncGroups(), std::make_pair(9U, 9U));
    DeviceManager::instance().updateGroupConfig([](DeviceGroupConfig& g) { g.topological_group_id.set(0); });
}

TEST_F(CoordinationEndpointsTest, ConfigFlags)
{
    Reply reply = post("/coordination/config", {{"is_master", true}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.json["config"]["is_master"].get<bool>());
    EXPECT_TRUE(DeviceManager::instance().groupConfig().is_master.get());
    EXPECT_TRUE(StationCoordinationService::instance().isMaster());
    reply = post("/coordination/config", {{"is_master", "no"}});
    EXPECT_TRUE(reply.json["success"].get<bool>());
    EXPECT_TRUE(reply.json["config"]["is_master"].get<bool>()) << "a wrong kind changes nothing";
    reply = postRaw("/coordination/config", "{not json");
    EXPECT_EQ(reply.status, 400);
    EXPECT_FALSE(reply.json["success"].get<bool>());
    EXPECT_TRUE(reply.json["error"].is_string());
    post("/coordination/config", {{"is_master", false}});
}

TEST_F(CoordinationEndpointsTest, GroupKey)
{
    LogCapture log;
    Reply reply = post("/coordination/key", {{"seed", kSeedHex}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json, json({{"auth_key_id", "b0cc1d6464e1528a"}, {"success", true}}));
    EXPECT_EQ(get("/coordination/status").json["coordination"]["auth_key_id"], "b0cc1d6464e1528a");
    for (const json& bad : {json{{"seed", "xyz"}}, json{{"seed", std::string(kSeedHex).substr(1)}}, json{{"seed", 5}},
                            json::object(), json{{"remove", false}}, json{{"seed", kSeedHex}, {"remove", true}}}) {
        reply = post("/coordination/key", bad);
        EXPECT_EQ(reply.status, 400) << bad.dump();
        EXPECT_FALSE(reply.json["success"].get<bool>()) << bad.dump();
        EXPECT_TRUE(reply.json["error"].is_string()) << bad.dump();
    }
    EXPECT_EQ(std::string(StationCoordinationService::instance().authKeyId().c_str()), "b0cc1d6464e1528a");
    EXPECT_EQ(log.text().find(kSeedHex), std::string::npos) << "the seed is never logged";
    reply = post("/coordination/key", {{"remove", true}});
    EXPECT_EQ(reply.json, json({{"auth_key_id", ""}, {"success", true}}));
    EXPECT_FALSE(get("/coordination/status").json["coordination"]["has_auth_key"].get<bool>());
}

TEST_F(CoordinationEndpointsTest, GroupLimitEnableAndDisable)
{
    // Without a group key (and unsigned traffic refused) peers cannot be verified.
    Reply reply = post("/coordination/group-limit/enable", json::object());
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json, json({{"message", "Failed to enable group current limit"}, {"success", false}}));

    ASSERT_EQ(post("/coordination/key", {{"seed", kSeedHex}}).status, 200);
    const std::pair<json, uint32_t> cases[] = {
        {json::object(), 100},
        {json{{"priority", 5}}, 5},
        {json{{"priority", -5}}, 100},
        {json{{"priority", 2.5}}, 100},
    };
    for (const auto& c : cases) {
        reply = post("/coordination/group-limit/enable", c.first);
        EXPECT_EQ(reply.status, 200) << c.first.dump();
        EXPECT_EQ(reply.json["priority"], c.second) << c.first.dump();
    }
    reply = postRaw("/coordination/group-limit/enable", "");
    EXPECT_EQ(reply.status, 400);
    EXPECT_FALSE(reply.json["success"].get<bool>());
    EXPECT_EQ(get("/coordination/group-limit/election").json["state"], "INITIALIZING");
    reply = post("/coordination/group-limit/disable", json::object());
    EXPECT_EQ(reply.json, json({{"message", "Group current limit disabled"}, {"success", true}}));
    EXPECT_FALSE(get("/coordination/group-limit/status").json["enabled"].get<bool>());
}

}  // namespace
}  // namespace zarn::test
