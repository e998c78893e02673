// The group current limit: the master's division as a table, and one manager driven round by
// round over a fake clock with the coordination service sending into a recording transport; a
// slave on the process clock whose wall clock steps keeps its master.
#include "zarn/coordination/group_current_limit_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/fake_clock.h"
#include "support/log_capture.h"

namespace zarn::coordination {
namespace {

using nlohmann::json;
using zarn::test::LogCapture;

TEST(GroupCurrentLimitDistribution, SharesByPriorityWithTheMinimum)
{
    struct Member {
        const char* id;
        uint32_t priority;
        float requested;
        float expected;
        bool pause;
    };
    struct Case {
        const char* what;
        float total;
        std::vector<Member> members;
    };
    const Case cases[] = {
        {"20 A among three",
         20.0F,
         {{"a", 1, 16, 20.0F / 3, false}, {"b", 2, 16, 20.0F / 3, false}, {"c", 3, 16, 20.0F / 3, false}}},
        {"13 A serves two", 13.0F, {{"a", 1, 16, 6.5F, false}, {"b", 2, 16, 6.5F, false}, {"c", 3, 16, 0, true}}},
        {"a small request gets the minimum",
         20.0F,
         {{"a", 1, 2, 6.0F, false}, {"b", 2, 16, 7.0F, false}, {"c", 3, 16, 7.0F, false}}},
        {"below 6 A nobody", 5.0F, {{"a", 1, 16, 0, true}, {"b", 2, 16, 0, true}}},
        {"equal priority: lower id first", 8.0F, {{"b", 5, 16, 0, true}, {"a", 5, 16, 8.0F, false}}},
        {"requests cap the share", 40.0F, {{"a", 1, 10, 10.0F, false}, {"b", 2, 10, 10.0F, false}}},
    };
    for (const Case& c : cases) {
        std::map<std::string, SlaveStationStatus> members;
        for (const Member& m : c.members) {
            SlaveStationStatus& status = members[m.id];
            status.station_id = m.id;
            status.priority = m.priority;
            status.requested_amps = m.requested;
        }
        GroupCurrentLimitManager::distribute(c.total, members);
        float sum = 0;
        for (const Member& m : c.members) {
            EXPECT_NEAR(members[m.id].allocated_amps, m.expected, 1e-4) << c.what << " " << m.id;
            EXPECT_EQ(members[m.id].pause_charging, m.pause) << c.what << " " << m.id;
            sum += members[m.id].allocated_amps;
        }
        EXPECT_LE(sum, c.total + 1e-4) << c.what;
    }
}

class RecordingTransport : public CoordinationTransport {
public:
    bool sendTo(const stl::String&, const json&) override { return true; }
    void sendToAllConnections(const json& message) override { toAll.push_back(message); }
    void broadcastToTopologicalGroup(uint64_t, const json&) override {}
    void broadcastToEnergyGroup(uint64_t, const json& message) override { sent.push_back(message); }
    void markStation(const stl::String&, const json&) override {}
    std::vector<json> sent;   // to the energy group's station links
    std::vector<json> toAll;  // to every connection
};

class GroupLimit : public ::testing::Test {
protected:
    void SetUp() override
    {
        coordination().setTransport(transport);
        coordination().setStationId("B");
        coordination().initialize(0, 7, false, true);
        coordination().setAllowUnsigned(true);
        manager.setStartWorkerOnEnable(false);
        manager.setCoordinationService(&coordination());
        manager.setStationId("B");
        manager.setClock([this] { return now; });
        manager.setTimings(10000, 30000, 10000);
        manager.setFiguresSource([this] { return figures; });
        manager.setOnAllocation([this](float amps, bool pause) { allocations.push_back({amps, pause}); });
    }
    void TearDown() override
    {
        manager.stop();
        coordination().setTransport(nullptr);
        coordination().setAllowUnsigned(false);
    }
    static StationCoordinationService& coordination() { return StationCoordinationService::instance(); }
    // 500 ms rounds; with `masterA` the master A broadcasts every 5 s.
    void rounds(int n, bool masterA = false)
    {
        for (int i = 0; i < n; ++i) {
            now += 500;
            if (masterA && (now / 500) % 10 == 0) {
                ElectionBroadcastMessage a;
                a.station_id = "A";
                a.selection_number = 1;
                a.is_master = true;
                manager.handleElectionBroadcast(a);
            }
            manager.runRound();
        }
    }
    // Makes this station a slave of "A" (A's lower number wins).
    void becomeSlaveOfA()
    {
        std::string error;
        ASSERT_TRUE(manager.enable(100, error)) << error;
        manager.election().setNumberSource([] { return uint64_t{500}; });
        manager.election().startElection();
        for (int i = 0; i < 16 && !manager.election().isSlave(); ++i) {
            ElectionBroadcastMessage a;
            a.station_id = "A";
            a.selection_number = 1;
            a.energy_group_id = 7;
            manager.handleElectionBroadcast(a);
            rounds(1);
        }
        ASSERT_TRUE(manager.election().isSlave());
    }
    GroupPowerAllocationMessage allocationFrom(const char* sender, uint64_t sequence, float amps)
    {
        GroupPowerAllocationMessage message;
        message.station_id = sender;
        message.allocation_sequence = sequence;
        message.allocations.push_back({stl::String("B"), amps, false});
        return message;
    }

    // "STATION_ANNOUNCE" and "HEARTBEAT" of the station A of energy group 7, stamped now (UTC).
    static json envelopeOfA(MessageTypeE type)
    {
        CoordinationMessageBase message(type);
        message.station_id = "A";
        message.timestamp = static_cast<uint64_t>(stl::time::getUTCTimestamp().value());
        message.energy_group_id = 7;
        return message.serialize();
    }
    static json announcementOfA() { return envelopeOfA(MessageTypeE::STATION_ANNOUNCE); }
    static json heartbeatOfA() { return envelopeOfA(MessageTypeE::HEARTBEAT); }

    uint64_t now = 1'800'000'000'000ULL;
    LocalCurrentFigures figures{0.0F, 16.0F, 32.0F};
    std::vector<std::pair<float, bool>> allocations;
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    GroupCurrentLimitManager manager;
};

TEST_F(GroupLimit, EnableNeedsAWayToVerifyPeers)
{
    coordination().setAllowUnsigned(false);
    ASSERT_FALSE(coordination().hasKeyPair());
    std::string error;
    LogCapture log;
    EXPECT_FALSE(manager.enable(100, error));
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_FALSE(error.empty());
}

TEST_F(GroupLimit, SlaveFollowsOnlyItsMasterForwardAndPausesLate)
{
    LogCapture first;
    becomeSlaveOfA();
    // No allocation yet: paused at its first round, without calling that a lost master.
    ASSERT_FALSE(allocations.empty());
    EXPECT_EQ(allocations.back(), std::make_pair(0.0F, true));
    EXPECT_FALSE(first.contains("warning", "Master timeout")) << first.text();
    // The master has not heard this station yet: an allocation without it keeps it waiting,
    // quietly; it is no lost share.
    GroupPowerAllocationMessage before = allocationFrom("A", 1, 10.0F);
    before.allocations.clear();
    manager.handlePowerAllocation(before);
    EXPECT_EQ(allocations.back(), std::make_pair(0.0F, true));
    EXPECT_FALSE(first.contains("warning", "Not in allocation list")) << first.text();

    manager.handlePowerAllocation(allocationFrom("A", 2, 10.0F));
    EXPECT_EQ(allocations.back(), std::make_pair(10.0F, false));
    LogCapture log;
    manager.handlePowerAllocation(allocationFrom("Z", 3, 30.0F));  // not the master
    manager.handlePowerAllocation(allocationFrom("A", 2, 30.0F));  // not newer
    EXPECT_EQ(allocations.back(), std::make_pair(10.0F, false));
    EXPECT_TRUE(log.contains("warning", "not the elected master")) << log.text();

    // A steady 10 s cadence never pauses (the timeout is at least 2 x 10 s + 1 s).
    for (uint64_t seq = 3; seq < 8; ++seq) {
        rounds(20, true);
        manager.handlePowerAllocation(allocationFrom("A", seq, 10.0F));
    }
    EXPECT_EQ(allocations.back(), std::make_pair(10.0F, false));
    EXPECT_FALSE(log.contains("warning", "Master timeout")) << log.text();
    rounds(42, true);  // 21 s without one, the master still heard
    EXPECT_EQ(allocations.back(), std::make_pair(0.0F, true));
    EXPECT_TRUE(log.contains("warning", "Master timeout (21000ms) - pausing charging for safety")) << log.text();

    // Once named, an allocation that leaves this station out pauses it with the warning.
    manager.handlePowerAllocation(allocationFrom("A", 8, 10.0F));
    EXPECT_EQ(allocations.back(), std::make_pair(10.0F, false));
    GroupPowerAllocationMessage without = allocationFrom("A", 9, 10.0F);
    without.allocations.clear();
    manager.handlePowerAllocation(without);
    EXPECT_EQ(allocations.back(), std::make_pair(0.0F, true));
    EXPECT_TRUE(log.contains("warning", "Not in allocation list, pausing charging")) << log.text();

    // Slaves report every half interval (5 s).
    size_t reports = 0;
    for (const json& m : transport->sent) {
        reports += m["type"] == "GROUP_SLAVE_STATUS" ? 1 : 0;
    }
    EXPECT_GE(reports, 15U) << "81 s of slave rounds";
}

TEST_F(GroupLimit, MasterDividesItsBudgetAndExpiresSilentSlaves)
{
    std::string error;
    ASSERT_TRUE(manager.enable(100, error)) << error;
    rounds(14);  // alone: master after about 6 s
    ASSERT_TRUE(manager.election().isMaster());
    // Election broadcasts go to every connection, also links whose peer has not announced itself
    // yet, and carry the station's energy group.
    size_t electionBroadcasts = 0;
    for (const json& m : transport->toAll) {
        electionBroadcasts += m["type"] == "ELECTION_BROADCAST" && m["energy_group_id"] == 7 ? 1 : 0;
    }
    EXPECT_GE(electionBroadcasts, 6U) << "one a second for 5 s, and one as master";
    GroupSlaveStatusMessage slave;
    slave.station_id = "C";
    slave.requested_amps = 16.0F;
    manager.handleSlaveStatus(slave);
    rounds(20);
    json status = manager.getStatus();
    ASSERT_EQ(status["slave_stations"].size(), 2U);
    EXPECT_NEAR(status["slave_stations"][0]["allocated_amps"].get<float>(), 16.0F, 1e-4);
    EXPECT_NEAR(status["slave_stations"][1]["allocated_amps"].get<float>(), 16.0F, 1e-4);
    bool sentAllocation = false;
    for (const json& m : transport->sent) {
        sentAllocation = sentAllocation || (m["type"] == "GROUP_POWER_ALLOCATION" && m["energy_group_id"] == 7);
    }
    EXPECT_TRUE(sentAllocation);
    rounds(62);
    EXPECT_EQ(manager.getStatus()["slave_stations"].size(), 1U) << "the silent slave is dropped, the master stays";

    // Disable: one 0 A without pause, the table emptied, the worker untouched.
    allocations.clear();
    manager.disable();
    EXPECT_EQ(allocations, (std::vector<std::pair<float, bool>>{{0.0F, false}}));
    EXPECT_FALSE(manager.getStatus()["enabled"].get<bool>());
}

TEST_F(GroupLimit, WallClockStepsOfASlaveMoveNoTimer)
{
    // The process clock: the election, the group limit and the station table on their own
    // default clocks, as in the firmware. Its wall clock steps as NTP corrections would.
    test::FakeClock clock;
    manager.setClock({});
    coordination().setClock({});
    LogCapture log;

    std::string error;
    ASSERT_TRUE(manager.enable(100, error)) << error;
    manager.election().setNumberSource([] { return uint64_t{500}; });
    manager.election().startElection();
    coordination().handleMessage(announcementOfA(), "peer-A");
    ASSERT_TRUE(coordination().isStationKnown("A"));

    uint64_t sequence = 0;
    bool steppedBack = false;
    bool steppedForward = false;
    // 120 s of 500 ms rounds; A is master from the start, broadcasts every 5 s and allocates
    // every 10 s; the wall clock steps back 1 s at 30 s and forward 20 s at 60 s.
    for (int round = 1; round <= 240; ++round) {
        clock.advanceMs(500);
        if (round == 60) {
            clock.stepUtc(stl::time::Millis(-1000));
            steppedBack = true;
        }
        if (round == 120) {
            clock.stepUtc(stl::time::Millis(20000));
            steppedForward = true;
        }
        if (round % 10 == 1) {
            ElectionBroadcastMessage a;
            a.station_id = "A";
            a.selection_number = 1;
            a.is_master = true;
            manager.handleElectionBroadcast(a);
            coordination().handleMessage(heartbeatOfA(), "peer-A");
        }
        manager.runRound();
        if (round % 20 == 0 && manager.election().isSlave()) {
            manager.handlePowerAllocation(allocationFrom("A", ++sequence, 10.0F));
        }
        if (round > 20) {
            ASSERT_TRUE(manager.election().isSlave()) << "round " << round << "\n" << log.text();
        }
    }
    ASSERT_TRUE(steppedBack && steppedForward);
    EXPECT_EQ(manager.election().masterStationId(), stl::String("A"));
    EXPECT_EQ(allocations.back(), std::make_pair(10.0F, false));
    EXPECT_FALSE(log.contains("warning", "Master timeout")) << log.text();
    // The station table's last-seen times did not jump either: A is still listed.
    coordination().cleanupExpiredStations();
    EXPECT_TRUE(coordination().isStationKnown("A"));
    EXPECT_FALSE(log.contains("warning", "expired")) << log.text();
}

}  // namespace
}  // namespace zarn::coordination
