// The topological group sync manager with fake providers, appliers and sender: which kinds a
// request walks to, and the version rule (a snapshot is applied only when newer than the held
// data, takes the sender's version, and a failed apply keeps the old one), and a full card store
// travelling in chunks.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "zarn/coordination/topological_sync_manager.h"

namespace zarn::coordination {
namespace {

using nlohmann::json;

constexpr uint64_t kT = 1766800000000ULL;  // a version of this firmware: UTC milliseconds

class RecordingSender : public TopologicalSyncSender {
public:
    void broadcastToTopologicalGroup(const CoordinationMessageBase& message) override
    {
        sent.push_back(message.serialize());
    }
    std::vector<json> sent;
};

class TopologicalSyncManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager.setSender(sender);
        manager.setStationId(stl::String("A"));
        manager.setTopologicalGroupId(7);
        manager.setVersionStore(versions);
        manager.setClock([] { return uint64_t{5000}; });
    }

    void provideEveryKind()
    {
        manager.setRfidCardsProvider([] { return std::vector<SyncRFIDCard>{SyncRFIDCard{}}; });
        manager.setLedConfigProvider([] { return SyncLEDConfig{}; });
        manager.setTimersProvider([] { return std::vector<SyncTimer>{}; });
        manager.setDeviceConfigProvider([] { return SyncDeviceConfig{}; });
        manager.setDisplayContentProvider([] { return SyncDisplayContent{}; });
    }

    std::vector<std::string> sentKinds() const
    {
        std::vector<std::string> kinds;
        for (const json& message : sender->sent) {
            kinds.push_back(message.at("data_type").get<std::string>());
        }
        return kinds;
    }

    TopologicalSyncDataMessage cardsFrom(const char* station, uint64_t version, bool full)
    {
        TopologicalSyncDataMessage message;
        message.station_id = stl::String(station);
        message.topological_group_id = 7;
        message.data_type = SyncDataTypeE::RFID_CARDS;
        message.sync_version = version;
        message.is_full_sync = full;
        message.rfid_cards.push_back({stl::String("04AA"), stl::String("n"), 0, 0, true, false});
        return message;
    }

    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    std::shared_ptr<MemorySyncVersionStore> versions =
        std::make_shared<MemorySyncVersionStore>([] { return uint64_t{9000}; });
    TopologicalGroupSyncManager manager;
};

TEST_F(TopologicalSyncManagerTest, RequestWalksItsKindsInOrder)
{
    using K = SyncDataTypeE;
    const std::vector<std::string> all = {"rfid_cards", "led_colors", "timers", "device_config", "display_content"};
    const struct {
        std::vector<K> asked;
        std::vector<std::string> answered;
    } cases[] = {
        {{K::RFID_CARDS, K::ALL, K::LED_COLORS},
         {"rfid_cards", "rfid_cards", "led_colors", "timers", "device_config", "display_content"}},
        {{K::ALL}, all},
        {{K::TIMERS, K::TIMERS}, {"timers", "timers"}},
        {{K::NONE, K::DEVICE_CONFIG}, {"device_config"}},
        {{}, {}},
    };
    provideEveryKind();
    for (const auto& c : cases) {
        sender->sent.clear();
        TopologicalSyncRequestMessage request;
        request.station_id = stl::String("C");
        request.topological_group_id = 7;
        request.requested_types = c.asked;
        manager.handleSyncRequest(request, stl::String("C"));
        EXPECT_EQ(sentKinds(), c.answered) << request.serialize().dump();
    }
    for (const json& message : sender->sent) {
        EXPECT_EQ(message.at("is_full_sync"), true);
        EXPECT_EQ(message.at("station_id"), "A");
    }
}

TEST_F(TopologicalSyncManagerTest, RequestsOfOthersOnlyAreAnswered)
{
    provideEveryKind();
    const struct {
        const char* sender;
        const char* stationId;
        uint64_t group;
    } ignored[] = {{"A", "C", 7}, {"C", "A", 7}, {"C", "C", 8}};
    test::LogCapture log;
    for (const auto& c : ignored) {
        TopologicalSyncRequestMessage request;
        request.station_id = stl::String(c.stationId);
        request.topological_group_id = c.group;
        request.requested_types = {SyncDataTypeE::ALL};
        manager.handleSyncRequest(request, stl::String(c.sender));
        TopologicalSyncDataMessage data = cardsFrom(c.stationId, 99, true);
        data.topological_group_id = c.group;
        manager.handleSyncData(data, stl::String(c.sender));
    }
    EXPECT_TRUE(sender->sent.empty());
    EXPECT_EQ(versions->version(SyncDataTypeE::RFID_CARDS), 0U);
    EXPECT_EQ(log.text().find("TopologicalGroupSyncManager"), std::string::npos) << log.text();
}

TEST_F(TopologicalSyncManagerTest, SnapshotIsAppliedOnlyWhenNewerThanTheHeldData)
{
    const struct {
        uint64_t held;
        uint64_t sent;
        bool full;
        bool applierSucceeds;
        bool applied;           // the applier was called
        uint64_t versionAfter;  // held version afterwards
        const char* error;
    } cases[] = {
        {0, 0, true, true, false, 0, ""},    // never-changed data never spreads
        {4, 4, false, true, false, 4, ""},   // same version
        {4, 4, true, true, false, 4, ""},    // full does not override the version
        {10, 3, true, true, false, 10, ""},  // an older station's full snapshot
        {4, 5, false, true, true, 5, ""},    // newer: applied, version taken over
        {4, 5, true, true, true, 5, ""},
        {4, 6, true, false, true, 4, "Failed to apply sync data"},  // failed: old version kept
        // A station of the previous firmware stamps seconds: compared in milliseconds.
        {kT, (kT + 60000) / 1000, true, true, true, (kT + 60000) / 1000, ""},  // its newer change
        {kT, (kT - 60000) / 1000, true, true, false, kT, ""},                  // its older one
        {(kT + 60000) / 1000, kT + 30000, true, true, false, (kT + 60000) / 1000, ""},
        {(kT + 60000) / 1000, kT + 90000, true, true, true, kT + 90000, ""},
    };
    for (const auto& c : cases) {
        versions->setVersion(SyncDataTypeE::RFID_CARDS, c.held);
        int calls = 0;
        bool fullSeen = false;
        manager.setRfidCardsApplier([&](const std::vector<SyncRFIDCard>& cards, bool full) {
            ++calls;
            fullSeen = full;
            EXPECT_EQ(cards.size(), 1U);
            return c.applierSucceeds;
        });
        manager.handleSyncData(cardsFrom("B", c.sent, c.full), stl::String("B"));
        const std::string label = std::to_string(c.held) + "/" + std::to_string(c.sent);
        EXPECT_EQ(calls, c.applied ? 1 : 0) << label;
        EXPECT_EQ(versions->version(SyncDataTypeE::RFID_CARDS), c.versionAfter) << label;
        if (c.applied) {
            EXPECT_EQ(fullSeen, c.full) << label;
            const json status = manager.getStatus().at("sync_status").at(0);
            EXPECT_EQ(status.at("last_sync_version"), c.versionAfter) << label;
            EXPECT_EQ(status.at("last_error"), c.error) << label;
            EXPECT_EQ(status.at("last_sync_source_station"), "B") << label;
        }
    }
}

TEST_F(TopologicalSyncManagerTest, ApplierWritesDoNotLeaveTheirOwnVersion)
{
    // The applier's writes draw fresh versions like any local change; the applied data must end
    // with the sender's version, and a failed apply with the version held before.
    versions->setVersion(SyncDataTypeE::RFID_CARDS, 4);
    bool succeed = true;
    manager.setRfidCardsApplier([&](const std::vector<SyncRFIDCard>&, bool) {
        versions->freshVersion(SyncDataTypeE::RFID_CARDS);
        return succeed;
    });
    manager.handleSyncData(cardsFrom("B", 6, true), stl::String("B"));
    EXPECT_EQ(versions->version(SyncDataTypeE::RFID_CARDS), 6U);
    succeed = false;
    manager.handleSyncData(cardsFrom("B", 8, true), stl::String("B"));
    EXPECT_EQ(versions->version(SyncDataTypeE::RFID_CARDS), 6U);
}

TEST_F(TopologicalSyncManagerTest, BroadcastCarriesTheHeldVersion)
{
    manager.setTimersProvider([] { return std::vector<SyncTimer>{SyncTimer{}}; });
    versions->setVersion(SyncDataTypeE::TIMERS, 1234);
    manager.broadcastData(SyncDataTypeE::TIMERS);
    manager.broadcastData(SyncDataTypeE::TIMERS);
    ASSERT_EQ(sender->sent.size(), 2U);
    for (const json& message : sender->sent) {
        EXPECT_EQ(message.at("sync_version"), 1234);
        EXPECT_EQ(message.at("timers").size(), 1U);
        EXPECT_EQ(message.at("topological_group_id"), 7);
        EXPECT_EQ(message.at("timestamp"), 5000);
    }

    manager.setSyncEnabled(SyncDataTypeE::TIMERS, false);
    manager.broadcastData(SyncDataTypeE::TIMERS);
    EXPECT_EQ(sender->sent.size(), 2U);
}

TEST_F(TopologicalSyncManagerTest, MissingProvidersAndAppliersAreWarnings)
{
    test::LogCapture log;
    manager.broadcastData(SyncDataTypeE::LED_COLORS);
    manager.broadcastData(SyncDataTypeE::DISPLAY_CONTENT);
    EXPECT_TRUE(sender->sent.empty());
    EXPECT_TRUE(log.contains("warning", "TopologicalGroupSyncManager: No LED config provider registered"));
    EXPECT_TRUE(log.contains("warning", "TopologicalGroupSyncManager: No data collected for led_colors"));
    EXPECT_TRUE(log.contains("warning", "TopologicalGroupSyncManager: No display content provider registered"));

    TopologicalSyncDataMessage colours;
    colours.station_id = stl::String("B");
    colours.topological_group_id = 7;
    colours.data_type = SyncDataTypeE::LED_COLORS;
    colours.sync_version = 3;
    manager.handleSyncData(colours, stl::String("B"));
    EXPECT_TRUE(log.contains("warning", "TopologicalGroupSyncManager: No applier registered for led_colors"));
    EXPECT_EQ(versions->version(SyncDataTypeE::LED_COLORS), 0U);

    TopologicalGroupSyncManager unwired;
    unwired.broadcastAllData();
    unwired.requestFullSync();
    EXPECT_EQ(log.count("warning", "TopologicalGroupSyncManager: No coordination service available"), 6U);
}

// A list its provider could not read is not sent at all: an empty list in its place would
// replace the list of every peer holding an older version.
TEST_F(TopologicalSyncManagerTest, AnUnreadableListIsNotSent)
{
    provideEveryKind();
    manager.setRfidCardsProvider([] { return std::optional<std::vector<SyncRFIDCard>>(); });
    manager.setTimersProvider([] { return std::optional<std::vector<SyncTimer>>(); });
    versions->setVersion(SyncDataTypeE::RFID_CARDS, 40);
    manager.broadcastData(SyncDataTypeE::RFID_CARDS);
    manager.broadcastData(SyncDataTypeE::TIMERS);
    EXPECT_TRUE(sender->sent.empty());

    TopologicalSyncRequestMessage request;
    request.station_id = stl::String("C");
    request.topological_group_id = 7;
    request.requested_types = {SyncDataTypeE::ALL};
    manager.handleSyncRequest(request, stl::String("C"));
    EXPECT_EQ(sentKinds(), (std::vector<std::string>{"led_colors", "device_config", "display_content"}));

    json payload;
    EXPECT_FALSE(manager.snapshot(SyncDataTypeE::RFID_CARDS, payload));
    EXPECT_FALSE(manager.snapshot(SyncDataTypeE::TIMERS, payload));
}

TEST_F(TopologicalSyncManagerTest, StatusListsEveryKindAndRequestedOnes)
{
    EXPECT_TRUE(manager.isSyncEnabled(SyncDataTypeE::NONE));
    EXPECT_TRUE(manager.isSyncEnabled(SyncDataTypeE::ALL));
    manager.requestSync({SyncDataTypeE::ALL}, true);
    ASSERT_EQ(sender->sent.size(), 1U);
    EXPECT_EQ(sender->sent[0].at("requested_types"), json({"all"}));
    EXPECT_EQ(sender->sent[0].at("request_full_sync"), true);
    const json status = manager.getStatus();
    EXPECT_EQ(status.at("station_id"), "A");
    EXPECT_EQ(status.at("topological_group_id"), 7);
    const json& list = status.at("sync_status");
    ASSERT_EQ(list.size(), 6U);
    EXPECT_EQ(list[0].at("data_type"), "rfid_cards");
    EXPECT_EQ(list[5].at("data_type"), "all");
    EXPECT_EQ(list[5].at("sync_in_progress"), true);
    EXPECT_EQ(list[0].at("sync_in_progress"), false);
}

// A pushed payload is applied whatever its version and then carries the larger of the held
// version plus one and the pusher's, both read in milliseconds; this station's own clock, a day
// ahead here, plays no part, so the pusher's next change still reaches it.
TEST_F(TopologicalSyncManagerTest, PushedPayloadTakesTheLargerOfTheNextAndThePushersVersion)
{
    versions = std::make_shared<MemorySyncVersionStore>([] { return kT + 86400000; });
    manager.setVersionStore(versions);
    std::vector<SyncRFIDCard> received;
    manager.setRfidCardsProvider([] {
        return std::vector<SyncRFIDCard>{{stl::String("04BB"), stl::String("b"), 1, 2, false, true}};
    });
    manager.setRfidCardsApplier([&](const std::vector<SyncRFIDCard>& cards, bool) {
        received = cards;
        return true;
    });
    json payload;
    ASSERT_TRUE(manager.snapshot(SyncDataTypeE::RFID_CARDS, payload));
    ASSERT_TRUE(payload.contains("rfid_cards"));
    const struct {
        const char* what;
        uint64_t held;
        uint64_t pushed;
        uint64_t after;
    } cases[] = {
        {"the pusher's version above the held one", kT, kT + 5000, kT + 5000},
        {"nothing held yet", 0, kT + 5000, kT + 5000},
        {"the held version above the pusher's", kT + 9000, kT + 5000, kT + 9001},
        {"a pusher of the previous firmware, in seconds", kT, (kT + 5000) / 1000, kT + 5000},
        {"a held version of the previous firmware, in seconds", (kT + 9000) / 1000, kT + 5000, kT + 9001},
    };
    for (const auto& c : cases) {
        versions->setVersion(SyncDataTypeE::RFID_CARDS, c.held);
        received.clear();
        ASSERT_TRUE(manager.applyPushed(SyncDataTypeE::RFID_CARDS, payload, c.pushed)) << c.what;
        ASSERT_EQ(received.size(), 1U) << c.what;
        EXPECT_EQ(received[0].uid, stl::String("04BB")) << c.what;
        EXPECT_FALSE(received[0].active) << c.what;
        EXPECT_EQ(versions->version(SyncDataTypeE::RFID_CARDS), c.after) << c.what;
    }

    // The pusher changes its cards a second after its push: its broadcast is taken.
    versions->setVersion(SyncDataTypeE::RFID_CARDS, kT);
    ASSERT_TRUE(manager.applyPushed(SyncDataTypeE::RFID_CARDS, payload, kT + 5000));
    received.clear();
    manager.handleSyncData(cardsFrom("B", kT + 6000, true), stl::String("B"));
    EXPECT_EQ(received.size(), 1U);
    EXPECT_EQ(versions->version(SyncDataTypeE::RFID_CARDS), kT + 6000);

    EXPECT_FALSE(manager.snapshot(SyncDataTypeE::LED_COLORS, payload));
    EXPECT_FALSE(manager.applyPushed(SyncDataTypeE::LED_COLORS, json::object(), kT));
}

// A pushed apply that fails leaves the version as it stands: a local card write made during it
// keeps its version, so a group snapshot older than that write is refused afterwards.
TEST_F(TopologicalSyncManagerTest, FailedPushLeavesALocalWritesVersionStanding)
{
    versions = std::make_shared<MemorySyncVersionStore>([] { return kT + 2000; });
    manager.setVersionStore(versions);
    versions->setVersion(SyncDataTypeE::RFID_CARDS, kT);
    manager.setRfidCardsApplier([&](const std::vector<SyncRFIDCard>&, bool) {
        // A route's card write on its own thread while the push is being applied.
        std::thread([&] { versions->freshVersion(SyncDataTypeE::RFID_CARDS); }).join();
        return false;
    });
    json payload = {{"rfid_cards", json::array({{{"uid", "04BB"}}})}};
    EXPECT_FALSE(manager.applyPushed(SyncDataTypeE::RFID_CARDS, payload, kT + 1000));
    EXPECT_EQ(versions->version(SyncDataTypeE::RFID_CARDS), kT + 2000);

    bool replaced = false;
    manager.setRfidCardsApplier([&](const std::vector<SyncRFIDCard>&, bool) { return replaced = true; });
    manager.handleSyncData(cardsFrom("B", kT + 1500, true), stl::String("B"));
    EXPECT_FALSE(replaced);
    EXPECT_EQ(versions->version(SyncDataTypeE::RFID_CARDS), kT + 2000);
}

// A full card store goes in chunks that each fit a WebSocket message; the receiver applies the
// list once, whole, when its chunks came in order, and nothing when one is missing or foreign.
TEST_F(TopologicalSyncManagerTest, FullCardStoreTravelsInChunksAndIsAppliedWhole)
{
    std::vector<SyncRFIDCard> store;
    for (size_t i = 0; i < TopologicalGroupSyncManager::kMaxAssembledCards; ++i) {
        store.push_back({stl::String(("04" + std::to_string(100000 + i)).c_str()),
                         stl::String(("Card holder " + std::to_string(i)).c_str()), 1766800000, 0, true, false});
    }
    manager.setRfidCardsProvider([&store] { return store; });
    versions->setVersion(SyncDataTypeE::RFID_CARDS, 77);
    manager.broadcastData(SyncDataTypeE::RFID_CARDS);
    const std::vector<json> chunks = sender->sent;
    ASSERT_GT(chunks.size(), 1U);
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_LT(chunks[i].dump().size(), 4U * 1024 * 1024 - 16384) << "chunk " << i;
        EXPECT_EQ(chunks[i].at("chunk_index"), i);
        EXPECT_EQ(chunks[i].at("total_chunks"), chunks.size());
        EXPECT_EQ(chunks[i].at("is_last_chunk"), i + 1 == chunks.size());
        EXPECT_EQ(chunks[i].at("sync_version"), 77);
    }

    struct Case {
        const char* what;
        std::function<std::vector<json>()> delivery;
        size_t appliedCards;  // 0: nothing applied
    };
    const auto without = [&chunks](size_t index) {
        std::vector<json> out = chunks;
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(index));
        return out;
    };
    const auto foreignAt = [&chunks](size_t index) {
        std::vector<json> out = chunks;
        out[index]["station_id"] = "C";
        return out;
    };
    const Case cases[] = {
        {"in order", [&chunks] { return chunks; }, store.size()},
        {"a middle chunk missing", [&] { return without(1); }, 0},
        {"the last chunk missing", [&] { return without(chunks.size() - 1); }, 0},
        {"a chunk from another station", [&] { return foreignAt(1); }, 0},
        {"a first chunk again restarts the list",
         [&] {
             std::vector<json> out = {chunks[0], chunks[1]};
             out.insert(out.end(), chunks.begin(), chunks.end());
             return out;
         },
         store.size()},
    };
    for (const Case& c : cases) {
        TopologicalGroupSyncManager receiver;
        receiver.setStationId(stl::String("R"));
        receiver.setTopologicalGroupId(7);
        receiver.setVersionStore(std::make_shared<MemorySyncVersionStore>());
        size_t applies = 0;
        size_t applied = 0;
        receiver.setRfidCardsApplier([&](const std::vector<SyncRFIDCard>& cards, bool) {
            ++applies;
            applied = cards.size();
            return true;
        });
        for (const json& chunk : c.delivery()) {
            receiver.handleSyncData(chunk, stl::String(chunk.at("station_id").get<std::string>().c_str()));
        }
        EXPECT_EQ(applies, c.appliedCards == 0 ? 0U : 1U) << c.what;
        EXPECT_EQ(applied, c.appliedCards) << c.what;
    }
}

}  // namespace
}  // namespace zarn::coordination
