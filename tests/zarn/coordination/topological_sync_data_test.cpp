// The station's data behind topological sync on a real station database: local writes of cards,
// time windows and the shared device settings raise their kind's version, the time windows'
// shared form (hours and minutes, one bit per week day), and an applied list that replaces the
// held one (matching windows keep their names, the others go) while refusing windows out of range,
// and a local write of cards, time windows or device settings racing a group apply at each point
// of it.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/database_fixture.h"
#include "zarn/config_manager.h"
#include "zarn/coordination/topological_sync_data.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/shared_data_versions.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_device.h"

namespace zarn::coordination {
namespace {

class TopologicalSyncDataTest : public test::StationDatabaseTest {
protected:
    void SetUp() override
    {
        // Relative: the configuration manager keeps the path of its first init.
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
        openDatabase();
        SharedDataVersions::setClock([this] { return m_now; });
        ASSERT_EQ(AuthTimerManager::loadTimerList(), stl::ErrorE::Ok);
    }
    void TearDown() override { SharedDataVersions::setClock({}); }

    cp::InternalId addWindow(long startMin, long stopMin, std::vector<uint32_t> days, const char* name)
    {
        AuthTimer window;
        window.start_time.set(stl::time::Mins(startMin));
        window.stop_time.set(stl::time::Mins(stopMin));
        window.day_of_week.set(days);
        window.enable.set(true);
        window.name.set(stl::String(name));
        cp::InternalId id;
        EXPECT_EQ(AuthTimerManager::addAuthTimer(window, id), stl::ErrorE::Ok);
        return id;
    }

    uint64_t m_now = 1766800000000ULL;
};

TEST_F(TopologicalSyncDataTest, LocalWritesRaiseTheirKindsVersion)
{
    EXPECT_EQ(SharedDataVersions::get(SharedDataVersions::kTimers), 0U);
    const cp::InternalId id = addWindow(60, 120, {0}, "w");
    EXPECT_EQ(SharedDataVersions::get(SharedDataVersions::kTimers), m_now);
    // The clock has not moved: the next change still gets a higher version.
    ASSERT_EQ(AuthTimerManager::deleteAuthTimer(id), stl::ErrorE::Ok);
    EXPECT_EQ(SharedDataVersions::get(SharedDataVersions::kTimers), m_now + 1);

    rfid::RFIDCardData card;
    card.uid.set(stl::String("04CC"));
    cp::InternalId cardId;
    m_now += 5000;
    ASSERT_EQ(rfid::RFIDManager::instance().cardAdd(card, cardId), stl::ErrorE::Ok);
    EXPECT_EQ(SharedDataVersions::get(SharedDataVersions::kCards), m_now);
    EXPECT_EQ(SharedDataVersions::get(SharedDataVersions::kTimers), m_now - 5000 + 1);
    m_now += 1000;
    ASSERT_EQ(rfid::RFIDManager::instance().cardDelete(stl::String("04CC")), stl::ErrorE::Ok);
    EXPECT_EQ(SharedDataVersions::get(SharedDataVersions::kCards), m_now);
}

TEST_F(TopologicalSyncDataTest, WindowsTravelAsHoursMinutesAndDayBits)
{
    addWindow(7 * 60 + 30, 23 * 60 + 59, {0, 2, 6}, "morning");
    const std::vector<SyncTimer> timers = collectTimers().value();
    ASSERT_EQ(timers.size(), 1U);
    EXPECT_EQ(timers[0].start_hour, 7U);
    EXPECT_EQ(timers[0].start_minute, 30U);
    EXPECT_EQ(timers[0].stop_hour, 23U);
    EXPECT_EQ(timers[0].stop_minute, 59U);
    EXPECT_EQ(timers[0].day_of_week, 0x45);
    EXPECT_TRUE(timers[0].enable);
}

TEST_F(TopologicalSyncDataTest, AppliedWindowsReplaceTheHeldOnes)
{
    addWindow(60, 120, {0}, "kept");
    addWindow(600, 660, {1}, "dropped");
    const std::vector<SyncTimer> wanted = {
        {0, 1, 0, 2, 0, 0x01, true},      // the same as "kept"
        {0, 20, 15, 21, 45, 0x60, true},  // new
    };
    ASSERT_TRUE(applyTimers(wanted));
    std::vector<AuthTimer> held;
    ASSERT_EQ(ZARNDatabase::instance().getAuthTimerList(held), stl::ErrorE::Ok);
    ASSERT_EQ(held.size(), 2U);
    EXPECT_EQ(held[0].name.get(), stl::String("kept"));
    EXPECT_EQ(stl::time::Mins(held[1].start_time.get()).value(), 20 * 60 + 15);
    EXPECT_EQ(held[1].day_of_week.get(), (std::vector<uint32_t>{5, 6}));

    // One window out of range refuses the whole list: nothing changes.
    const SyncTimer good = {0, 3, 0, 4, 0, 0x01, true};
    for (const SyncTimer& bad : {SyncTimer{0, 24, 0, 1, 0, 0x01, true}, SyncTimer{0, 1, 60, 2, 0, 0x01, true},
                                 SyncTimer{0, 1, 0, 2, 0, 0x80, true}}) {
        EXPECT_FALSE(applyTimers({good, bad}));
        ASSERT_EQ(ZARNDatabase::instance().getAuthTimerList(held), stl::ErrorE::Ok);
        EXPECT_EQ(held.size(), 2U);
    }
}

// The database refuses the second window of an applied list: nothing of the list lands, not the
// deletions and not the first window, and the kind keeps its version; once the database takes
// the windows again, the same list lands whole.
TEST_F(TopologicalSyncDataTest, WindowListFailingHalfwayLandsNothing)
{
    addWindow(60, 120, {0}, "kept");
    addWindow(600, 660, {1}, "dropped");
    const uint64_t version = SharedDataVersions::get(SharedDataVersions::kTimers);
    const std::vector<SyncTimer> wanted = {
        {0, 1, 0, 2, 0, 0x01, true},    // the same as "kept"
        {0, 5, 0, 6, 0, 0x04, true},    // new
        {0, 20, 0, 21, 0, 0x60, true},  // new, refused by the database below
    };
    fileExecute(
        "CREATE TABLE refuse (armed INTEGER); INSERT INTO refuse VALUES (1);"
        "CREATE TRIGGER refuse_window BEFORE INSERT ON auth_timers WHEN NEW.start_time = 1200 AND "
        "(SELECT armed FROM refuse) = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // A write of the station's own ends its standing snapshot, so it sees the trigger.
    ASSERT_TRUE(SharedDataVersions::set(SharedDataVersions::kTimers, version));
    const auto heldStarts = [] {
        std::vector<long> starts;
        std::vector<AuthTimer> held;
        EXPECT_EQ(ZARNDatabase::instance().getAuthTimerList(held), stl::ErrorE::Ok);
        for (const AuthTimer& window : held) {
            starts.push_back(stl::time::Mins(window.start_time.get()).value());
        }
        return starts;
    };
    const auto listStarts = [] {
        std::vector<long> starts;
        stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
        for (const AuthTimer& window : AuthTimerManager::m_authTimerList) {
            starts.push_back(stl::time::Mins(window.start_time.get()).value());
        }
        return starts;
    };

    m_now += 1000;
    EXPECT_FALSE(applyTimers(wanted));
    EXPECT_EQ(heldStarts(), (std::vector<long>{60, 600}));
    EXPECT_EQ(listStarts(), (std::vector<long>{60, 600}));
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM tombstones;"), "0");
    EXPECT_EQ(SharedDataVersions::get(SharedDataVersions::kTimers), version);

    fileExecute("UPDATE refuse SET armed = 0;");
    ASSERT_TRUE(SharedDataVersions::set(SharedDataVersions::kTimers, version));
    m_now += 1000;
    ASSERT_TRUE(applyTimers(wanted));
    EXPECT_EQ(heldStarts(), (std::vector<long>{60, 300, 1200}));
    EXPECT_EQ(listStarts(), (std::vector<long>{60, 300, 1200}));
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM tombstones;"), "1");
    EXPECT_EQ(SharedDataVersions::get(SharedDataVersions::kTimers), m_now);
}

TEST_F(TopologicalSyncDataTest, AppliedCardsReplaceTheList)
{
    rfid::RFIDManager& cards = rfid::RFIDManager::instance();
    for (const char* uid : {"04A1", "04A2"}) {
        rfid::RFIDCardData card;
        card.uid.set(stl::String(uid));
        card.name.set(stl::String("old"));
        cp::InternalId id;
        ASSERT_EQ(cards.cardAdd(card, id), stl::ErrorE::Ok);
    }
    const std::vector<SyncRFIDCard> wanted = {{stl::String("04A2"), stl::String("renamed"), 1, 2, false, true},
                                              {stl::String("04A3"), stl::String("new"), 3, 4, true, false}};
    m_now += 1000;
    ASSERT_TRUE(applyCards(wanted));
    const std::vector<SyncRFIDCard> held = collectCards().value();
    ASSERT_EQ(held.size(), 2U);
    EXPECT_EQ(cards.cardCount(), 2U);
    EXPECT_EQ(SharedDataVersions::get(SharedDataVersions::kCards), m_now);
    rfid::RFIDCardData card;
    EXPECT_EQ(cards.cardGetByUID(stl::String("04A1"), card), stl::ErrorE::NotFound);
    ASSERT_EQ(cards.cardGetByUID(stl::String("04A2"), card), stl::ErrorE::Ok);
    EXPECT_EQ(card.name.get(), stl::String("renamed"));
    EXPECT_FALSE(card.active.get());
    EXPECT_TRUE(card.expires.get());
    const unsigned long renamedVersion = card.sync_version.get();
    ASSERT_EQ(cards.cardGetByUID(stl::String("04A3"), card), stl::ErrorE::Ok);
    EXPECT_EQ(card.added_at.get(), 3);
    // The changed cards are new to the server's delta as well.
    EXPECT_GT(renamedVersion, 0UL);
    EXPECT_EQ(card.sync_version.get(), renamedVersion);

    // The same list again changes nothing, so the version stays.
    m_now += 1000;
    ASSERT_TRUE(applyCards(wanted));
    EXPECT_EQ(SharedDataVersions::get(SharedDataVersions::kCards), m_now - 1000);

    // A card the card route would refuse, a uid given twice, or more cards than a station holds
    // refuses the whole list: nothing changes, not even the cards before the bad one.
    std::vector<SyncRFIDCard> tooMany;
    for (uint64_t i = 0; i <= rfid::RFIDManager::kMaxCardCount; ++i) {
        tooMany.push_back({stl::String(("X" + std::to_string(i)).c_str()), {}, 0, 0, true, false});
    }
    const std::vector<SyncRFIDCard> refused[] = {
        {{stl::String("04A9"), {}, 0, 0, true, false}, {stl::String(), stl::String("no uid"), 0, 0, true, false}},
        {{stl::String(std::string(257, 'U').c_str()), {}, 0, 0, true, false}},
        {{stl::String("04A9"), stl::String(std::string(257, 'n').c_str()), 0, 0, true, false}},
        {{stl::String("04A9"), {}, 0, 0, true, false}, {stl::String("04A9"), stl::String("twice"), 0, 0, true, false}},
        tooMany,
    };
    const uint64_t version = SharedDataVersions::get(SharedDataVersions::kCards);
    for (const auto& list : refused) {
        m_now += 1000;
        EXPECT_FALSE(applyCards(list)) << list.size();
        EXPECT_EQ(collectCards().value().size(), 2U);
        EXPECT_EQ(cards.cardCount(), 2U);
        EXPECT_EQ(cards.cardGetByUID(stl::String("04A9"), card), stl::ErrorE::NotFound);
        EXPECT_EQ(cards.cardGetByUID(stl::String("04A2"), card), stl::ErrorE::Ok);
        EXPECT_EQ(SharedDataVersions::get(SharedDataVersions::kCards), version);
    }
}

// A list the database cannot give back has no value, so nothing is sent in its place.
TEST_F(TopologicalSyncDataTest, AListThatCannotBeReadGivesNoValue)
{
    rfid::RFIDCardData card;
    card.uid.set(stl::String("04CD"));
    cp::InternalId id;
    ASSERT_EQ(rfid::RFIDManager::instance().cardAdd(card, id), stl::ErrorE::Ok);
    addWindow(60, 120, {0}, "w");
    ASSERT_EQ(collectCards().value().size(), 1U);
    ASSERT_EQ(collectTimers().value().size(), 1U);

    fileExecute(
        "ALTER TABLE rfid_cards RENAME TO rfid_cards_gone; ALTER TABLE auth_timers RENAME TO auth_timers_gone;");
    // A write of the station's own ends its standing snapshot, so it sees the renamed tables.
    ASSERT_TRUE(SharedDataVersions::set(SharedDataVersions::kCards, m_now));
    EXPECT_FALSE(collectCards().has_value());
    EXPECT_FALSE(collectTimers().has_value());
}

class RecordingSender : public TopologicalSyncSender {
public:
    void broadcastToTopologicalGroup(const CoordinationMessageBase& message) override
    {
        sent.push_back(message.serialize());
    }
    std::vector<nlohmann::json> sent;
};

// What the racing write and the snapshot each leave behind, per shared kind: the local write
// adds a card "04L1", a window from 01:00 to 02:00 on Mondays, or switches "auto_authorize"
// on; the group's snapshot holds a card "04B1", a window from 20:00 to 21:00 on Tuesdays, or
// the "boost" strategy with "auto_authorize" off.
struct RacedKind {
    const char* name;
    SyncDataTypeE type;
    const char* versionKind;
    std::function<void()> reset;  // the data before the snapshot and the write
    std::function<void()> writeLocally;
    std::function<void(TopologicalSyncDataMessage&)> fillSnapshot;
    // Installs the kind's real applier with `hook(true)` called before it, `hook(false)` after.
    std::function<void(TopologicalGroupSyncManager&, std::function<void(bool)>)> wrapApplier;
    std::function<bool()> localHeld;
    std::function<bool()> snapshotHeld;
    std::function<bool(const nlohmann::json&)> carriesLocal;  // a sent data message
};

bool holdsCard(const char* uid)
{
    rfid::RFIDCardData card;
    return rfid::RFIDManager::instance().cardGetByUID(stl::String(uid), card) == stl::ErrorE::Ok;
}

bool holdsWindowFrom(uint32_t hour)
{
    const std::vector<SyncTimer> timers = collectTimers().value_or(std::vector<SyncTimer>{});
    for (const SyncTimer& timer : timers) {
        if (timer.start_hour == hour) {
            return true;
        }
    }
    return false;
}

// A store of the device route: "auto_authorize", and the strategy when one is given.
stl::ErrorE setDeviceSettings(bool autoAuthorize,
                              device::ChargingStrategyE strategy = device::ChargingStrategyE::Unknown)
{
    return DeviceManager::instance().deviceUpdate(
        [&](DeviceConfig& config) {
            config.auto_authorize.set(autoAuthorize);
            if (strategy != device::ChargingStrategyE::Unknown) {
                config.charging_strategy.set(strategy);
            }
            return stl::ErrorE::Ok;
        },
        true);
}

// A local write on another thread at each point of an apply of an older snapshot from the
// group, for each shared kind: the local write stays, the kind's version ends above the
// snapshot's, and the next broadcast (sent by the apply itself when the write came in during
// it) carries the local write with that version.
TEST_F(TopologicalSyncDataTest, LocalWriteRacingAGroupApplyKeepsItsVersionAndReachesTheGroup)
{
    rfid::RFIDManager& cards = rfid::RFIDManager::instance();
    const RacedKind kinds[] = {
        {"cards", SyncDataTypeE::RFID_CARDS, SharedDataVersions::kCards,
         [&cards] { ASSERT_EQ(cards.cardsReplace({}), stl::ErrorE::Ok); },
         [&cards] {
             rfid::RFIDCardData card;
             card.uid.set(stl::String("04L1"));
             cp::InternalId id;
             EXPECT_EQ(cards.cardAdd(card, id), stl::ErrorE::Ok);
         },
         [](TopologicalSyncDataMessage& m) {
             m.rfid_cards.push_back({stl::String("04B1"), stl::String("group"), 0, 0, true, false});
         },
         [](TopologicalGroupSyncManager& m, std::function<void(bool)> hook) {
             m.setRfidCardsApplier([hook](const std::vector<SyncRFIDCard>& list, bool) {
                 hook(true);
                 const bool applied = applyCards(list);
                 hook(false);
                 return applied;
             });
         },
         [] { return holdsCard("04L1"); }, [] { return holdsCard("04B1"); },
         [](const nlohmann::json& sent) {
             for (const nlohmann::json& card : sent.value("rfid_cards", nlohmann::json::array())) {
                 if (card.value("uid", "") == "04L1") {
                     return true;
                 }
             }
             return false;
         }},
        {"time windows", SyncDataTypeE::TIMERS, SharedDataVersions::kTimers,
         [] { ASSERT_EQ(AuthTimerManager::replaceAuthTimers({}), stl::ErrorE::Ok); },
         [this] { addWindow(60, 120, {0}, "local"); },
         [](TopologicalSyncDataMessage& m) {
             m.timers.push_back({0, 20, 0, 21, 0, 0x02, true});
         },
         [](TopologicalGroupSyncManager& m, std::function<void(bool)> hook) {
             m.setTimersApplier([hook](const std::vector<SyncTimer>& list, bool) {
                 hook(true);
                 const bool applied = applyTimers(list);
                 hook(false);
                 return applied;
             });
         },
         [] { return holdsWindowFrom(1); }, [] { return holdsWindowFrom(20); },
         [](const nlohmann::json& sent) {
             for (const nlohmann::json& timer : sent.value("timers", nlohmann::json::array())) {
                 if (timer.value("start_hour", 0U) == 1 && timer.value("day_of_week", 0U) == 0x01) {
                     return true;
                 }
             }
             return false;
         }},
        {"device settings", SyncDataTypeE::DEVICE_CONFIG, SharedDataVersions::kDeviceSettings,
         [] { ASSERT_EQ(setDeviceSettings(false, device::ChargingStrategyE::Normal), stl::ErrorE::Ok); },
         [] { EXPECT_EQ(setDeviceSettings(true), stl::ErrorE::Ok); },
         [](TopologicalSyncDataMessage& m) {
             m.device_config.auto_authorize = false;
             m.device_config.charging_strategy = stl::String("boost");
         },
         [](TopologicalGroupSyncManager& m, std::function<void(bool)> hook) {
             m.setDeviceConfigApplier([hook](const SyncDeviceConfig& settings) {
                 hook(true);
                 const bool applied = applyDeviceSettings(settings);
                 hook(false);
                 return applied;
             });
         },
         [] { return DeviceManager::instance().deviceGet().config.auto_authorize.get(); },
         [] {
             return DeviceManager::instance().deviceGet().config.charging_strategy.get() ==
                    device::ChargingStrategyE::Boost;
         },
         [](const nlohmann::json& sent) {
             return sent.value("device_config", nlohmann::json::object()).value("auto_authorize", false);
         }},
    };
    enum class WhenE { BeforeTheApply, BeforeTheReplace, AfterTheReplace, AfterTheApply };
    struct Case {
        const char* what;
        WhenE when;
        bool sentByTheApply;
        bool snapshotHeld;
    };
    const Case cases[] = {
        {"before the apply: the older snapshot is refused", WhenE::BeforeTheApply, false, false},
        {"after the decision, before the data is replaced: the apply gives way", WhenE::BeforeTheReplace, true, false},
        {"after the data is replaced, before its version is set", WhenE::AfterTheReplace, true, true},
        {"after the apply", WhenE::AfterTheApply, false, true},
    };
    for (const RacedKind& kind : kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ", " + c.what);
            kind.reset();
            const uint64_t base = m_now;
            ASSERT_TRUE(SharedDataVersions::set(kind.versionKind, base));
            const uint64_t snapshotVersion = base + 500;
            m_now = base + 1000;  // the local write happens after the snapshot's change
            // On a thread of its own, as a route's write would come.
            const auto writeLocally = [&kind] { std::thread(kind.writeLocally).join(); };

            TopologicalGroupSyncManager manager;
            auto sender = std::make_shared<RecordingSender>();
            manager.setSender(sender);
            manager.setStationId(stl::String("A"));
            manager.setTopologicalGroupId(7);
            registerStationSyncData(manager);
            kind.wrapApplier(manager, [&c, &writeLocally](bool beforeTheReplace) {
                if (c.when == (beforeTheReplace ? WhenE::BeforeTheReplace : WhenE::AfterTheReplace)) {
                    writeLocally();
                }
            });
            TopologicalSyncDataMessage snapshot;
            snapshot.station_id = stl::String("B");
            snapshot.topological_group_id = 7;
            snapshot.data_type = kind.type;
            snapshot.sync_version = snapshotVersion;
            snapshot.is_full_sync = true;
            kind.fillSnapshot(snapshot);

            if (c.when == WhenE::BeforeTheApply) {
                writeLocally();
            }
            manager.handleSyncData(snapshot, stl::String("B"));
            if (c.when == WhenE::AfterTheApply) {
                writeLocally();
            }

            const uint64_t version = SharedDataVersions::get(kind.versionKind);
            EXPECT_GT(version, snapshotVersion);
            EXPECT_TRUE(kind.localHeld());
            EXPECT_EQ(kind.snapshotHeld(), c.snapshotHeld);
            EXPECT_EQ(!sender->sent.empty(), c.sentByTheApply);
            if (sender->sent.empty()) {
                manager.broadcastData(kind.type);
            }
            ASSERT_FALSE(sender->sent.empty());
            const nlohmann::json& sent = sender->sent.back();
            EXPECT_EQ(sent.value("sync_version", uint64_t{0}), version);
            EXPECT_TRUE(kind.carriesLocal(sent)) << sent.dump();
            m_now += 10000;
        }
    }
}

}  // namespace
}  // namespace zarn::coordination
