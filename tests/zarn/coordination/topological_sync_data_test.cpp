// The station's data behind topological sync on a real station database: local writes of cards,
// time windows and the shared device settings raise their kind's version, the time windows'
// shared form (hours and minutes, one bit per week day), and an applied list that replaces the
// held one (matching windows keep their names, the others go) while refusing windows out of range,
// and a local card write racing a group apply at each point of it.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/database_fixture.h"
#include "zarn/coordination/topological_sync_data.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/shared_data_versions.h"
#include "zarn/zarn_auth_timers_manager.h"

namespace zarn::coordination {
namespace {

class TopologicalSyncDataTest : public test::StationDatabaseTest {
protected:
    void SetUp() override
    {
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

bool listsCard(const nlohmann::json& message, const std::string& uid)
{
    for (const nlohmann::json& card : message.value("rfid_cards", nlohmann::json::array())) {
        if (card.value("uid", "") == uid) {
            return true;
        }
    }
    return false;
}

// A card written locally on another thread at each point of an apply of an older snapshot from
// the group: the local card stays, the card list's version ends above the snapshot's, and the
// next broadcast (sent by the apply itself when the write came in during it) carries the card
// with that version.
TEST_F(TopologicalSyncDataTest, LocalWriteRacingAGroupApplyKeepsItsVersionAndReachesTheGroup)
{
    enum class WhenE { BeforeTheApply, BeforeTheReplace, AfterTheReplace, AfterTheApply };
    struct Case {
        const char* what;
        WhenE when;
        bool sentByTheApply;
        bool snapshotCardHeld;
    };
    const Case cases[] = {
        {"before the apply: the older snapshot is refused", WhenE::BeforeTheApply, false, false},
        {"after the decision, before the list is replaced: the apply gives way", WhenE::BeforeTheReplace, true, false},
        {"after the list is replaced, before its version is set", WhenE::AfterTheReplace, true, true},
        {"after the apply", WhenE::AfterTheApply, false, true},
    };
    rfid::RFIDManager& cards = rfid::RFIDManager::instance();
    for (const Case& c : cases) {
        ASSERT_EQ(cards.cardsReplace({}), stl::ErrorE::Ok) << c.what;
        const uint64_t base = m_now;
        ASSERT_TRUE(SharedDataVersions::set(SharedDataVersions::kCards, base));
        const uint64_t snapshotVersion = base + 500;
        m_now = base + 1000;  // the local write happens after the snapshot's change
        const auto writeLocally = [&cards] {
            std::thread writer([&cards] {
                rfid::RFIDCardData card;
                card.uid.set(stl::String("04L1"));
                cp::InternalId id;
                EXPECT_EQ(cards.cardAdd(card, id), stl::ErrorE::Ok);
            });
            writer.join();
        };

        TopologicalGroupSyncManager manager;
        auto sender = std::make_shared<RecordingSender>();
        manager.setSender(sender);
        manager.setStationId(stl::String("A"));
        manager.setTopologicalGroupId(7);
        registerStationSyncData(manager);
        manager.setRfidCardsApplier([&c, &writeLocally](const std::vector<SyncRFIDCard>& list, bool) {
            if (c.when == WhenE::BeforeTheReplace) {
                writeLocally();
            }
            const bool applied = applyCards(list);
            if (c.when == WhenE::AfterTheReplace) {
                writeLocally();
            }
            return applied;
        });
        TopologicalSyncDataMessage snapshot;
        snapshot.station_id = stl::String("B");
        snapshot.topological_group_id = 7;
        snapshot.data_type = SyncDataTypeE::RFID_CARDS;
        snapshot.sync_version = snapshotVersion;
        snapshot.is_full_sync = true;
        snapshot.rfid_cards.push_back({stl::String("04B1"), stl::String("group"), 0, 0, true, false});

        if (c.when == WhenE::BeforeTheApply) {
            writeLocally();
        }
        manager.handleSyncData(snapshot, stl::String("B"));
        if (c.when == WhenE::AfterTheApply) {
            writeLocally();
        }

        const uint64_t version = SharedDataVersions::get(SharedDataVersions::kCards);
        EXPECT_GT(version, snapshotVersion) << c.what;
        rfid::RFIDCardData card;
        EXPECT_EQ(cards.cardGetByUID(stl::String("04L1"), card), stl::ErrorE::Ok) << c.what;
        EXPECT_EQ(cards.cardGetByUID(stl::String("04B1"), card) == stl::ErrorE::Ok, c.snapshotCardHeld) << c.what;
        EXPECT_EQ(!sender->sent.empty(), c.sentByTheApply) << c.what;
        if (sender->sent.empty()) {
            manager.broadcastData(SyncDataTypeE::RFID_CARDS);
        }
        ASSERT_FALSE(sender->sent.empty()) << c.what;
        const nlohmann::json& sent = sender->sent.back();
        EXPECT_EQ(sent.value("sync_version", uint64_t{0}), version) << c.what;
        EXPECT_TRUE(listsCard(sent, "04L1")) << c.what << " " << sent.dump();
        m_now += 10000;
    }
}

}  // namespace
}  // namespace zarn::coordination
