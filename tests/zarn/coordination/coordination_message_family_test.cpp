// The station, current, display, election and group-limit messages: round trips at the edges of
// their ranges and the reading rules (mistyped members fail, mistyped list elements drop, lists
// of another JSON kind are ignored).
#include <gtest/gtest.h>

#include "zarn/coordination/election_messages.h"
#include "zarn/coordination/station_messages.h"

namespace zarn::coordination {
namespace {

using nlohmann::json;

TEST(CoordinationMessageFamilyTest, SyncDataTypeNames)
{
    EXPECT_STREQ(syncDataTypeToString(SyncDataTypeE::RFID_CARDS), "rfid_cards");
    EXPECT_STREQ(syncDataTypeToString(static_cast<SyncDataTypeE>(6)), "none");
    EXPECT_STREQ(syncDataTypeToString(static_cast<SyncDataTypeE>(254)), "none");
    EXPECT_STREQ(syncDataTypeToString(SyncDataTypeE::ALL), "all");
    EXPECT_EQ(stringToSyncDataType(stl::String("display_content")), SyncDataTypeE::DISPLAY_CONTENT);
    EXPECT_EQ(stringToSyncDataType(stl::String("none")), SyncDataTypeE::NONE);
    EXPECT_EQ(stringToSyncDataType(stl::String("ALL")), SyncDataTypeE::NONE);
    for (uint32_t value : {17U, 18U, 19U, 25U, 255U}) {
        EXPECT_STREQ(messageTypeToString(static_cast<MessageTypeE>(value)), "UNKNOWN") << value;
    }
}

TEST(CoordinationMessageFamilyTest, RoundTripsKeepEveryMember)
{
    StationAnnounceMessage announce;
    announce.station_id = stl::String("S1");
    announce.port = 25433;
    announce.role = kRoleMaster;
    announce.serial_number = stl::String("S1");
    StationAnnounceMessage announceBack;
    ASSERT_TRUE(announceBack.deserialize(announce.serialize()));
    EXPECT_EQ(announceBack.port, 25433);
    EXPECT_EQ(announceBack.role, kRoleMaster);
    EXPECT_EQ(announceBack.type, MessageTypeE::STATION_ANNOUNCE);

    ElectionBroadcastMessage broadcast;
    broadcast.selection_number = UINT64_MAX;
    broadcast.regeneration_index = 7;
    broadcast.is_master = true;
    ElectionBroadcastMessage broadcastBack;
    ASSERT_TRUE(broadcastBack.deserialize(broadcast.serialize()));
    EXPECT_EQ(broadcastBack.selection_number, UINT64_MAX);
    EXPECT_EQ(broadcastBack.regeneration_index, 7U);
    EXPECT_TRUE(broadcastBack.is_master);

    GroupPowerAllocationMessage allocation;
    allocation.total_available_amps = 32.5F;
    allocation.allocation_sequence = 9;
    allocation.allocations.push_back({stl::String("S2"), 10.0F, true});
    GroupPowerAllocationMessage allocationBack;
    ASSERT_TRUE(allocationBack.deserialize(allocation.serialize()));
    ASSERT_EQ(allocationBack.allocations.size(), 1U);
    EXPECT_EQ(allocationBack.allocations[0].station_id, stl::String("S2"));
    EXPECT_TRUE(allocationBack.allocations[0].pause_charging);
    EXPECT_FLOAT_EQ(allocationBack.total_available_amps, 32.5F);

    ElectionConflictMessage conflict;
    conflict.conflicting_station_ids = {stl::String("A"), stl::String("B")};
    conflict.new_regeneration_index = 3;
    ElectionConflictMessage conflictBack;
    ASSERT_TRUE(conflictBack.deserialize(conflict.serialize()));
    EXPECT_EQ(conflictBack.conflicting_station_ids, conflict.conflicting_station_ids);
}

template <typename MessageT>
bool reads(const json& value)
{
    MessageT message;
    return message.deserialize(value);
}

TEST(CoordinationMessageFamilyTest, MistypedMembersFailTheMessage)
{
    struct Case {
        const char* what;
        bool (*read)(const json&);
        json value;
        bool accepted;
    };
    const Case cases[] = {
        {"announce port as text", reads<StationAnnounceMessage>, {{"port", "25433"}}, false},
        {"announce port above 16 bits", reads<StationAnnounceMessage>, {{"port", 70000}}, false},
        {"announce role above 8 bits", reads<StationAnnounceMessage>, {{"role", 256}}, false},
        {"heartbeat timestamp as text", reads<HeartbeatMessage>, {{"timestamp", "1"}}, false},
        {"heartbeat type only", reads<HeartbeatMessage>, {{"type", "HEARTBEAT"}}, true},
        {"heartbeat negative uptime", reads<HeartbeatMessage>, {{"uptime_seconds", -1}}, false},
        {"array as a message", reads<HeartbeatMessage>, json::array({1, 2}), true},
        {"number as a message", reads<HeartbeatMessage>, json(5), true},
        {"display duration as text",
         reads<DisplayStateUpdateMessage>,
         {{"display_state", {{"duration_ms", "5"}}}},
         false},
        {"conflict ids with a number",
         reads<ElectionConflictMessage>,
         {{"conflicting_station_ids", json::array({"A", 1})}},
         false},
        {"conflict ids as text", reads<ElectionConflictMessage>, {{"conflicting_station_ids", "A"}}, true},
        {"config strategy as text", reads<GroupConfigSyncMessage>, {{"charging_strategy", "1"}}, false},
        {"config meter interval as text",
         reads<GroupConfigSyncMessage>,
         {{"energymeter_config", {{"poll_interval_ms", "x"}}}},
         true},
        {"allocation amps beyond float", reads<GroupPowerAllocationMessage>, {{"total_available_amps", 1e300}}, false},
        {"allocations as an object", reads<CurrentAllocationMessage>, {{"allocations", json::object()}}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(c.value), c.accepted) << c.what;
    }
}

TEST(CoordinationMessageFamilyTest, ListsDropMistypedElementsOnly)
{
    CurrentStatusReportMessage report;
    ASSERT_TRUE(report.deserialize(
        json::parse(R"({"connectors": [{"connector_id": 1, "is_charging": true}, {"connector_id": "2"}]})")));
    ASSERT_EQ(report.connectors.size(), 1U);
    EXPECT_EQ(report.connectors[0].connector_id, 1U);
    EXPECT_TRUE(report.connectors[0].is_charging);
    EXPECT_EQ(report.connectors[0].max_current_amps, 0.0F);

    GroupPowerAllocationMessage allocation;
    ASSERT_TRUE(allocation.deserialize(
        json::parse(R"({"allocations": [{"station_id": "A", "allocated_amps": "x"}, {"station_id": "B"}]})")));
    ASSERT_EQ(allocation.allocations.size(), 1U);
    EXPECT_EQ(allocation.allocations[0].station_id, stl::String("B"));
}

TEST(CoordinationMessageFamilyTest, DefaultsOfAbsentMembers)
{
    GroupSlaveStatusMessage slave;
    ASSERT_TRUE(slave.deserialize({{"type", "GROUP_SLAVE_STATUS"}, {"station_id", "S"}}));
    EXPECT_EQ(slave.station_priority, 100U);
    EXPECT_FLOAT_EQ(slave.min_required_amps, 6.0F);
    EXPECT_FALSE(slave.is_charging);

    GroupConfigSyncMessage config;
    ASSERT_TRUE(config.deserialize(
        {{"energymeter_config", {{"type", "m1"}, {"address", "a"}, {"poll_interval_ms", "x"}, {"enabled", false}}}}));
    EXPECT_EQ(config.energymeter_config.type, stl::String("m1"));
    EXPECT_EQ(config.energymeter_config.address, stl::String("a"));
    EXPECT_EQ(config.energymeter_config.poll_interval_ms, 1000U);
    EXPECT_TRUE(config.energymeter_config.enabled);
    EXPECT_EQ(config.input_phase_count, 3U);

    HeartbeatMessage heartbeat;
    ASSERT_TRUE(heartbeat.deserialize({{"type", "HEARTBEAT"}}));
    EXPECT_FALSE(heartbeat.authenticated);
    EXPECT_EQ(heartbeat.timestamp, 0U);

    DisplayStateUpdateMessage display;
    ASSERT_TRUE(display.deserialize({{"display_state", {{"metadata", json::array({1, 2})}}}}));
    EXPECT_EQ(display.display_state.metadata, json::array({1, 2}));
}

}  // namespace
}  // namespace zarn::coordination
