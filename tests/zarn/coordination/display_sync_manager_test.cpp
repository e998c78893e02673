// The display sync manager: the online boundary of known stations, the stored update per
// station, the bound of the known stations, and the broadcast message of the local state.
#include <gtest/gtest.h>

#include <string>

#include "zarn/coordination/display_sync_manager.h"

namespace zarn::coordination {
namespace {

using nlohmann::json;

constexpr uint64_t kNow = 1766800000000ULL;

DisplayStateUpdateMessage updateFrom(const char* station, uint64_t timestamp, const char* screen)
{
    DisplayStateUpdateMessage message;
    message.station_id = stl::String(station);
    message.timestamp = timestamp;
    message.display_state.screen_id = stl::String(screen);
    message.display_state.content_type = stl::String("text");
    return message;
}

TEST(DisplaySyncManagerTest, FreshManagerReportsDefaults)
{
    DisplaySyncManager manager;
    const json status = manager.getStatus();
    EXPECT_EQ(status,
              json::parse(R"({"topological_group_id":0,"sync_enabled":true,"station_id":"","last_sync_timestamp":0,
                  "known_station_count":0,"known_stations":[],
                  "local_display_state":{"screen_id":"","content_type":"","content_data":"","duration_ms":0}})"));
}

TEST(DisplaySyncManagerTest, OnlineWhileTheLastUpdateIsUnderAMinuteOld)
{
    const struct {
        uint64_t timestamp;
        bool online;
    } cases[] = {
        {kNow, true}, {kNow - 59999, true}, {kNow - 60000, false}, {kNow - 600000, false}, {kNow + 1, false},
    };
    for (const auto& c : cases) {
        DisplaySyncManager manager;
        manager.setClock([] { return kNow; });
        manager.onDisplayStateUpdate(updateFrom("B", c.timestamp, "s1"));
        const json status = manager.getStatus();
        EXPECT_EQ(status.at("known_station_count"), c.online ? 1 : 0) << c.timestamp;
        EXPECT_EQ(status.at("known_stations").size(), c.online ? 1U : 0U) << c.timestamp;
    }
}

TEST(DisplaySyncManagerTest, KeepsTheLastUpdateOfEachStationInIdOrder)
{
    DisplaySyncManager manager;
    manager.setClock([] { return kNow; });
    manager.onDisplayStateUpdate(updateFrom("C", kNow - 10, "c1"));
    manager.onDisplayStateUpdate(updateFrom("B", kNow - 20, "b1"));
    manager.onDisplayStateUpdate(updateFrom("B", kNow - 5, "b2"));
    const json known = manager.getStatus().at("known_stations");
    ASSERT_EQ(known.size(), 2U);
    EXPECT_EQ(
        known[0],
        json(
            {{"station_id", "B"}, {"last_update_timestamp", kNow - 5}, {"screen_id", "b2"}, {"content_type", "text"}}));
    EXPECT_EQ(known[1].at("station_id"), "C");
}

TEST(DisplaySyncManagerTest, KnownStationsStopAtTheirBoundAndQuietOnesMakeRoom)
{
    DisplaySyncManager manager;
    manager.setClock([] { return kNow; });
    // One quiet station and a full table of live ones.
    manager.onDisplayStateUpdate(updateFrom("QUIET", kNow - 600000, "q"));
    for (size_t i = 1; i < DisplaySyncManager::kMaxKnownStations; ++i) {
        manager.onDisplayStateUpdate(updateFrom(("L-" + std::to_string(i)).c_str(), kNow, "l"));
    }
    const auto listed = [&manager](const std::string& id) {
        const json status = manager.getStatus();
        for (const json& entry : status.at("known_stations")) {
            if (entry.at("station_id") == id) {
                return true;
            }
        }
        return false;
    };
    // The quiet one makes room for a newcomer; with none quiet left, a further one is ignored
    // while a known station's update still lands.
    manager.onDisplayStateUpdate(updateFrom("NEW-1", kNow, "n"));
    manager.onDisplayStateUpdate(updateFrom("NEW-2", kNow, "n"));
    manager.onDisplayStateUpdate(updateFrom("L-1", kNow, "changed"));
    const json status = manager.getStatus();
    EXPECT_EQ(status.at("known_station_count"), DisplaySyncManager::kMaxKnownStations);
    EXPECT_TRUE(listed("NEW-1"));
    EXPECT_FALSE(listed("NEW-2"));
    EXPECT_EQ(status.at("known_stations")[0].at("station_id"), "L-1");
    EXPECT_EQ(status.at("known_stations")[0].at("screen_id"), "changed");
}

TEST(DisplaySyncManagerTest, BroadcastMessageCarriesTheLocalStateWhateverTheSwitch)
{
    DisplaySyncManager manager;
    manager.setClock([] { return kNow; });
    manager.setStationId(stl::String("A"));
    manager.setTopologicalGroupId(7);
    DisplayState state;
    state.screen_id = stl::String("main");
    state.content_data = stl::String("Welcome");
    state.duration_ms = 1500;
    state.metadata = json::array({1, 2});
    manager.setLocalDisplayState(state);
    manager.setSyncEnabled(false);

    const DisplayStateUpdateMessage message = manager.createBroadcastMessage();
    EXPECT_EQ(message.station_id, stl::String("A"));
    EXPECT_EQ(message.timestamp, kNow);
    EXPECT_EQ(message.topological_group_id, 7U);
    EXPECT_EQ(message.energy_group_id, 0U);
    EXPECT_TRUE(message.nonce.empty());
    EXPECT_EQ(message.display_state.metadata, json::array({1, 2}));

    EXPECT_EQ(manager.getStatus().at("last_sync_timestamp"), 0);
    manager.markSynced();
    const json status = manager.getStatus();
    EXPECT_EQ(status.at("last_sync_timestamp"), static_cast<int64_t>(kNow));
    EXPECT_EQ(status.at("sync_enabled"), false);
    EXPECT_EQ(status.at("local_display_state"),
              json({{"screen_id", "main"}, {"content_type", ""}, {"content_data", "Welcome"}, {"duration_ms", 1500}}));
}

}  // namespace
}  // namespace zarn::coordination
