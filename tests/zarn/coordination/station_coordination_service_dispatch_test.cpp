// The coordination service's message handling and sends over a recording transport with a fake
// clock: the station table (announcement, heartbeat, expiry), the stale check, the dispatch by
// type and group, the status, and the worker's first round.
#include "zarn/coordination/station_coordination_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "stl/thread.h"
#include "fakes/fake_clock.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace zarn::coordination {
namespace {

using nlohmann::json;
using zarn::test::FakeClock;
using zarn::test::LogCapture;
using zarn::test::TempDir;

constexpr const char* kSeedHex = "8ab6448bf58f897d528a8de9f8e59329ac929a9cde7edf3e27e01bc9ef128a67";
constexpr uint64_t kStart = 1'800'000'000'000ULL;

struct Sent {
    std::string how;  // "to", "all", "topo", "energy", "mark"
    std::string address;
    uint64_t group = 0;
    json message;
};

class RecordingTransport : public CoordinationTransport {
public:
    bool sendTo(const stl::String& address, const json& message) override
    {
        record({"to", address.c_str(), 0, message});
        return true;
    }
    void sendToAllConnections(const json& message) override { record({"all", "", 0, message}); }
    void broadcastToTopologicalGroup(uint64_t group, const json& message) override
    {
        record({"topo", "", group, message});
    }
    void broadcastToEnergyGroup(uint64_t group, const json& message) override
    {
        record({"energy", "", group, message});
    }
    void markStation(const stl::String& address, const json& message) override
    {
        record({"mark", address.c_str(), 0, message});
    }
    std::vector<Sent> take()
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        std::vector<Sent> out;
        out.swap(m_sent);
        return out;
    }

private:
    void record(Sent sent)
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_sent.push_back(std::move(sent));
    }
    stl::Mutex m_lock{stl::String("RecordingTransport")};
    std::vector<Sent> m_sent;
};

class RecordingGroupHandler : public GroupMessageHandler {
public:
    void handleElectionBroadcast(const ElectionBroadcastMessage&) override { received.push_back("broadcast"); }
    void handleElectionConflict(const ElectionConflictMessage&) override { received.push_back("conflict"); }
    void handleSlaveStatus(const GroupSlaveStatusMessage&) override { received.push_back("slave"); }
    void handlePowerAllocation(const GroupPowerAllocationMessage&) override { received.push_back("allocation"); }
    void handleConfigSync(const GroupConfigSyncMessage&) override { received.push_back("config"); }
    std::vector<std::string> received;
};

class CoordinationDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        now = kStart;
        service().setClock([this] { return now.load(); });
        service().setTransport(transport);
        service().setKeyFolder(temp.path() + "/certs/coordination");
        std::string error;
        ASSERT_TRUE(service().setGroupKey(kSeedHex, error)) << error;
        service().setStationId("B");
        service().initialize(3, 7, false, true);
        service().setGroupCurrentLimitManager(&group);
        service().clearStations();
        GroupKeyStore::Seed seed{};
        ASSERT_TRUE(GroupKeyStore::parseHex(kSeedHex, seed));
        ASSERT_TRUE(peer.loadSeed(seed.data(), seed.size()));
        peer.setClock([this] { return now.load(); });
        transport->take();
    }
    void TearDown() override
    {
        service().stop();
        service().setGroupCurrentLimitManager(nullptr);
        service().setTransport(nullptr);
        service().setClock(nullptr);
        service().clearStations();
    }
    static StationCoordinationService& service() { return StationCoordinationService::instance(); }

    json signedFrom(CoordinationMessageBase& message, const char* sender = "A", uint64_t energy = 7)
    {
        message.station_id = sender;
        message.timestamp = now.load();
        message.topological_group_id = 3;
        message.energy_group_id = energy;
        return peer.signAndSerialize(message);
    }
    void announce(const char* sender, uint64_t energy = 7)
    {
        StationAnnounceMessage message;
        message.serial_number = sender;
        message.port = 25433;
        service().handleMessage(signedFrom(message, sender, energy), stl::String("peer-") + sender);
    }

    TempDir temp;
    std::atomic<uint64_t> now{kStart};
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    RecordingGroupHandler group;
    CoordinationAuth peer;
};

TEST_F(CoordinationDispatch, AnnouncementFillsTheTableMarksTheConnectionAndExpires)
{
    std::vector<stl::String> discovered;
    std::vector<stl::String> lost;
    service().setOnStationDiscovered([&](const ConnectedStation& s) { discovered.push_back(s.station_id); });
    service().setOnStationLost([&](const stl::String& id) { lost.push_back(id); });
    LogCapture log;
    announce("A");
    announce("A");     // again: replaces, no second discovery
    announce("C", 8);  // another energy group
    ASSERT_EQ(discovered.size(), 1U);
    EXPECT_TRUE(log.contains("info", "New station discovered: A (A)")) << log.text();
    EXPECT_TRUE(log.contains("debug", "Station C in different energy group, ignoring")) << log.text();
    const std::vector<Sent> sent = transport->take();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].how, "mark");
    EXPECT_EQ(sent[0].address, "peer-A");

    json status = service().getStatus();
    ASSERT_EQ(status["connected_stations"].size(), 1U);
    EXPECT_EQ(status["connected_stations"][0]["ip_address"], "peer-A");
    EXPECT_EQ(status["connected_stations"][0]["port"], 25433);
    EXPECT_EQ(status["has_auth_key"], true);
    EXPECT_EQ(status["auth_key_id"], "b0cc1d6464e1528a");

    // A heartbeat keeps it; silence of more than 30 s removes it.
    now += 20000;
    HeartbeatMessage heartbeat;
    service().handleMessage(signedFrom(heartbeat), "peer-A");
    now += 30000;
    service().cleanupExpiredStations();
    EXPECT_TRUE(service().isStationKnown("A"));
    now += 1;
    EXPECT_TRUE(service().getStatus()["connected_stations"].empty()) << "listed only while active";
    service().cleanupExpiredStations();
    EXPECT_FALSE(service().isStationKnown("A"));
    EXPECT_EQ(lost, std::vector<stl::String>{stl::String("A")});
    EXPECT_TRUE(log.contains("warning", "Station A expired, removing")) << log.text();
    service().setOnStationDiscovered(nullptr);
    service().setOnStationLost(nullptr);
}

TEST_F(CoordinationDispatch, AgeAndKindOfTheTimestamp)
{
    // Without a key the service's own stale check applies (with one the signature check's).
    std::string error;
    ASSERT_TRUE(service().removeGroupKey(error));
    service().setAllowUnsigned(true);
    struct Case {
        const char* what;
        json timestamp;
        bool accepted;
        const char* level;
        const char* line;
    };
    const Case cases[] = {
        {"30000 ms old", kStart - 30000, true, nullptr, nullptr},
        {"30001 ms old", kStart - 30001, false, "warning", "Rejecting stale message (age: 30001ms)"},
        {"in the future", kStart + 60000, true, nullptr, nullptr},
        {"as text", "1", false, "warning", "StationCoordinationService: Error handling message:"},
    };
    int n = 0;
    for (const Case& c : cases) {
        service().clearStations();
        LogCapture log;
        json message = {
            {"type", "STATION_ANNOUNCE"}, {"station_id", "A"}, {"energy_group_id", 7}, {"timestamp", c.timestamp}};
        // A connection's first refusal of the minute is logged: one connection per case.
        service().handleMessage(message, stl::String(("peer-age-" + std::to_string(n++)).c_str()));
        EXPECT_EQ(service().isStationKnown("A"), c.accepted) << c.what;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.level, c.line)) << c.what << "\n" << log.text();
        }
    }
    LogCapture log;
    service().handleMessage({{"station_id", "A"}}, "peer-no-type");
    EXPECT_TRUE(log.contains("warning", "Message missing type")) << log.text();
    service().handleMessage({{"type", "NOPE"}}, "peer-bad-type");
    EXPECT_TRUE(log.contains("warning", "Unknown message type")) << log.text();
    service().setAllowUnsigned(false);
}

// A flood from one connection writes its first refusal and, once the minute has ended, one
// count; another connection's first refusal is still logged; with unsigned messages allowed the
// table of stations stops at its bound.
TEST_F(CoordinationDispatch, FloodsAndNewStationsAreBounded)
{
    FakeClock clock;
    const json unsignedAnnounce = {
        {"type", "STATION_ANNOUNCE"}, {"station_id", "X"}, {"energy_group_id", 7}, {"timestamp", kStart}};
    LogCapture log;
    for (int i = 0; i < 5000; ++i) {
        service().handleMessage(unsignedAnnounce, "flood-1");
    }
    for (int i = 0; i < 3; ++i) {
        service().handleMessage(unsignedAnnounce, "flood-2");
    }
    EXPECT_EQ(log.count("warning", "[Coordination] Received unsigned message, rejecting"), 2u) << log.text();
    EXPECT_EQ(log.lines().size(), 2u) << log.text();
    clock.advanceMs(RefusedMessageLog::kIntervalMs);
    service().handleMessage(unsignedAnnounce, "flood-1");
    EXPECT_TRUE(log.contains("warning", "[Coordination] 4999 more messages from flood-1 refused in the last 60 s"))
        << log.text();
    EXPECT_TRUE(log.contains("warning", "[Coordination] 2 more messages from flood-2 refused in the last 60 s"))
        << log.text();
    EXPECT_EQ(log.count("warning", "[Coordination] Received unsigned message, rejecting"), 3u) << log.text();
    EXPECT_FALSE(service().isStationKnown("X"));

    std::string error;
    ASSERT_TRUE(service().removeGroupKey(error));
    service().setAllowUnsigned(true);
    service().clearStations();
    for (size_t i = 0; i < StationCoordinationService::kMaxStations + 50; ++i) {
        json announce = unsignedAnnounce;
        announce["station_id"] = "S-" + std::to_string(i);
        service().handleMessage(announce, "flood-3");
    }
    EXPECT_EQ(service().getStatus()["connected_stations"].size(), StationCoordinationService::kMaxStations);
    EXPECT_TRUE(service().isStationKnown("S-0"));
    EXPECT_FALSE(service().isStationKnown(
        stl::String(("S-" + std::to_string(StationCoordinationService::kMaxStations)).c_str())));
    EXPECT_EQ(log.count("warning", "StationCoordinationService: Station table full (256), ignoring station"), 1u)
        << log.text();
    EXPECT_EQ(log.count("info", "StationCoordinationService: New station discovered"),
              StationCoordinationService::kMaxStations);
    service().setAllowUnsigned(false);
}

TEST_F(CoordinationDispatch, GroupMessagesReachTheManagerOnlyFromTheOwnEnergyGroup)
{
    ElectionBroadcastMessage broadcast;
    service().handleMessage(signedFrom(broadcast), "peer-A");
    ElectionBroadcastMessage foreign;
    service().handleMessage(signedFrom(foreign, "A", 8), "peer-A");
    GroupPowerAllocationMessage allocation;
    service().handleMessage(signedFrom(allocation), "peer-A");
    GroupSlaveStatusMessage slave;
    json bad = signedFrom(slave);
    LogCapture log;
    bad["station_priority"] = "high";  // tampered: the signature no longer holds
    service().handleMessage(bad, "peer-A");
    EXPECT_EQ(group.received, (std::vector<std::string>{"broadcast", "allocation"}));
}

TEST_F(CoordinationDispatch, AllocationOnlyForThisSlave)
{
    int calls = 0;
    service().setOnCurrentAllocation([&](const CurrentAllocationMessage&) { ++calls; });
    CurrentAllocationMessage mine;
    mine.target_station_id = "B";
    service().handleMessage(signedFrom(mine), "peer-A");
    CurrentAllocationMessage other;
    other.target_station_id = "C";
    service().handleMessage(signedFrom(other), "peer-A");
    EXPECT_EQ(calls, 1);
    service().initialize(3, 7, true, true);  // a master takes none
    CurrentAllocationMessage toMaster;
    toMaster.target_station_id = "B";
    service().handleMessage(signedFrom(toMaster), "peer-A");
    EXPECT_EQ(calls, 1);
    service().setOnCurrentAllocation(nullptr);
}

TEST_F(CoordinationDispatch, SignedAnnouncementAndHeartbeatCarryThePortAndGroups)
{
    service().setAnnouncedPort(8123);
    service().announceStation();
    service().sendHeartbeat();
    const std::vector<Sent> sent = transport->take();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].how, "all") << "the announcement goes to every open connection";
    EXPECT_EQ(sent[0].message["port"], 8123);
    EXPECT_EQ(sent[0].message["role"], kRoleSlave);
    EXPECT_TRUE(peer.verifyIncomingMessage(sent[0].message));
    EXPECT_EQ(sent[1].how, "energy");
    EXPECT_EQ(sent[1].group, 7U);
    EXPECT_EQ(sent[1].message["type"], "HEARTBEAT");
    EXPECT_TRUE(peer.verifyIncomingMessage(sent[1].message));
    service().setAnnouncedPort(25433);
}

TEST_F(CoordinationDispatch, StartTwiceAndWithDiscoveryDisabled)
{
    service().initialize(3, 7, false, false);
    LogCapture log;
    EXPECT_TRUE(service().start());
    EXPECT_FALSE(service().running());
    EXPECT_TRUE(log.contains("info", "Discovery disabled, not starting")) << log.text();

    service().initialize(3, 7, false, true);
    ASSERT_TRUE(service().start());
    EXPECT_FALSE(service().start());
    EXPECT_TRUE(log.contains("warning", "StationCoordinationService already running")) << log.text();
    // The first round announces at once.
    bool announced = false;
    for (int i = 0; i < 100 && !announced; ++i) {
        for (const Sent& s : transport->take()) {
            announced = announced || s.message["type"] == "STATION_ANNOUNCE";
        }
        if (!announced) {
            stl::thread::sleepFor(10);
        }
    }
    EXPECT_TRUE(announced);

    // A changed setting while running empties the table.
    announce("A");
    ASSERT_TRUE(service().isStationKnown("A"));
    service().updateConfig(3, 7, true, true);
    EXPECT_FALSE(service().isStationKnown("A"));
    service().stop();
    EXPECT_FALSE(service().running());
}

}  // namespace
}  // namespace zarn::coordination
