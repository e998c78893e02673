// The whitelist operations of the RFID manager against the station database: the card limit,
// deletion and its tombstone, the search by name over the whole table, edits, card learning and
// the energy counters at the end of a session.
#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"
#include "support/reader_recorder.h"
#include "support/rfid_station_fixture.h"
#include "zarn/zarn_sqlite.h"
#include "zarn/zarn_database.h"

namespace zarn::rfid {
namespace {

using test::LogCapture;

class CardOperations : public test::RFIDStationTest {
protected:
    // Runs statements on a connection of its own and commits them.
    void fileExecute(const std::string& statements)
    {
        SQLITE3 other(m_dir.file("database"));
        std::string text = statements;
        other.execute(text);
        ASSERT_EQ(other.errorState(), SQLite3ErrorE::None) << other.errorMessage();
        ASSERT_EQ(other.commit(), 0);
        // The station's own connection reads in a standing transaction: a write through it
        // (retried on a fresh snapshot) and its commit let it see what the other one wrote.
        ASSERT_EQ(ZARNDatabase::instance().clearAllTombstones(), stl::ErrorE::Ok);
    }

    // `count` cards named "Card <n>" with uids "U<n>" and identifiers from `firstId`.
    void insertCards(unsigned long count, unsigned long firstId)
    {
        fileExecute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(count) +
                    ") INSERT INTO rfid_cards (uid, name, added_at, uuid) SELECT 'U' || i, 'Card ' || i, 0, " +
                    std::to_string(firstId - 1) + " + i FROM n;");
    }

    static std::vector<std::string> names(const std::vector<RFIDCardData>& cards)
    {
        std::vector<std::string> out;
        for (const RFIDCardData& card : cards) {
            out.emplace_back(card.name.get().c_str());
        }
        return out;
    }

    std::vector<PersistedTombstone> tombstones()
    {
        std::vector<PersistedTombstone> rows;
        EXPECT_EQ(ZARNDatabase::instance().getAllTombstones(rows), stl::ErrorE::Ok);
        return rows;
    }
};

TEST_F(CardOperations, TheCardAfterTheLastOneAllowedIsRefused)
{
    insertCards(65534, 500000);
    ASSERT_EQ(manager().initialize(), stl::ErrorE::Ok);
    EXPECT_EQ(manager().cardCount(), 65534U);
    m_readerId = manager().config().readers_config[0].internal_id.get();

    RFIDCardData card;
    card.uid.set(stl::String("LAST"));
    cp::InternalId id;
    ASSERT_EQ(manager().cardAdd(card, id), stl::ErrorE::Ok);  // the 65535th
    EXPECT_TRUE(id.isSet());
    EXPECT_EQ(manager().cardCount(), 65535U);

    LogCapture log;
    card.uid.set(stl::String("ONE-TOO-MANY"));
    cp::InternalId refused;
    EXPECT_EQ(manager().cardAdd(card, refused), stl::ErrorE::MaximumItemCountReached);
    EXPECT_TRUE(log.contains("error", "Cannot add new RFID card, max count reached: 65535/65535"));
    RFIDCardData stored;
    EXPECT_EQ(manager().cardGetByUID("ONE-TOO-MANY", stored), stl::ErrorE::NotFound);
}

TEST_F(CardOperations, AddedCardCarriesItsIdentityAndSyncVersionAndDuplicatesAreRefused)
{
    RFIDCardData card;
    card.uid.set(stl::String("04AABB"));
    card.name.set(stl::String("Garage"));
    cp::InternalId id;
    ASSERT_EQ(manager().cardAdd(card, id), stl::ErrorE::Ok);
    ASSERT_EQ(seenTypes(), std::vector<uint32_t>{1});
    EXPECT_EQ(seen()[0].json, (nlohmann::json{{"event", "rfid_event"}, {"rfid_event_type", 1}}));
    RFIDCardData stored;
    ASSERT_EQ(manager().cardGetByUID("04AABB", stored), stl::ErrorE::Ok);
    EXPECT_EQ(stored.internal_id.get(), id);
    EXPECT_GT(stored.sync_version.get(), 0U);
    EXPECT_EQ(manager().cardCount(), 1U);

    LogCapture log;
    cp::InternalId again;
    EXPECT_EQ(manager().cardAdd(card, again), stl::ErrorE::ItemAlreadyExists);
    EXPECT_TRUE(log.contains("error", "RFID card cannot be added 14"));
    EXPECT_EQ(manager().cardCount(), 1U);
}

TEST_F(CardOperations, DeletingAStoredCardLeavesATombstoneAndAnUnknownOneNothing)
{
    const cp::InternalId id = whitelist("GONE");
    ASSERT_EQ(manager().cardCount(), 1U);

    ASSERT_EQ(manager().cardDelete("NEVER-STORED"), stl::ErrorE::Ok);
    EXPECT_TRUE(tombstones().empty());
    EXPECT_EQ(manager().cardCount(), 1U);

    ASSERT_EQ(manager().cardDelete("GONE"), stl::ErrorE::Ok);
    const std::vector<PersistedTombstone> rows = tombstones();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].entity_type, "rfid_card");
    EXPECT_EQ(rows[0].internal_id, id);
    EXPECT_EQ(manager().cardCount(), 0U);
    {
        stl::LockGuard<stl::Mutex> guard(cp::InternalId::registryMutex());
        EXPECT_EQ(cp::InternalId::registry().count(id.value()), 0U);  // released
    }
    // Each delete told the channel, stored or not.
    EXPECT_EQ(seenTypes(), (std::vector<uint32_t>{4, 4}));
}

TEST_F(CardOperations, SearchByNameCoversTheWholeTableInOrder)
{
    insertCards(1100, 600000);
    fileExecute(
        "INSERT INTO rfid_cards (uid, name, added_at, uuid) VALUES ('X1', 'Alpha', 0, 700001), "
        "('X2', 'Bravo', 0, 700002), ('X3', 'Hall', 0, 700003), ('X4', '100% green', 0, 700004), "
        "('X5', 'under_score', 0, 700005), ('X6', 'UNDERxSCORE', 0, 700006);");
    struct Case {
        const char* text;
        unsigned long maximum;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"AL", 10, {"Alpha", "Hall"}},
        {"al", 1, {"Alpha"}},
        {"%", 10, {"100% green"}},  // a wildcard stands only for itself
        {"r_s", 10, {"under_score"}},
        {"Card 1099", 0, {"Card 1099"}},  // a maximum of 0 still gives the first match
        {"zzz", 10, {}},
    };
    for (const Case& c : cases) {
        std::vector<RFIDCardData> out(3);
        ASSERT_EQ(manager().cardSearchByName(c.text, c.maximum, out), stl::ErrorE::Ok) << c.text;
        EXPECT_EQ(names(out), c.found) << c.text;
    }
    std::vector<RFIDCardData> all;
    ASSERT_EQ(manager().cardSearchByName("", 5000, all), stl::ErrorE::Ok);
    EXPECT_EQ(all.size(), 1106U);
}

TEST_F(CardOperations, EditStampsANewSyncVersion)
{
    whitelist("EDIT");
    RFIDCardData before;
    ASSERT_EQ(manager().cardGetByUID("EDIT", before), stl::ErrorE::Ok);
    RFIDCardConfig config;
    config.name.set(stl::String("Renamed"));
    config.active.set(false);
    config.expires.set(true);
    config.expire_at.set(1800000000000L);
    ASSERT_EQ(manager().cardEdit("EDIT", config), stl::ErrorE::Ok);
    RFIDCardData after;
    ASSERT_EQ(manager().cardGetByUID("EDIT", after), stl::ErrorE::Ok);
    EXPECT_EQ(after.name.get(), "Renamed");
    EXPECT_FALSE(after.active.get());
    EXPECT_TRUE(after.expires.get());
    EXPECT_EQ(after.expire_at.get(), 1800000000000L);
    EXPECT_GT(after.sync_version.get(), before.sync_version.get());
    EXPECT_TRUE(seen().empty());
}

TEST_F(CardOperations, LearningTimesOutRestartsAndIsCanceledOnlyWhileItRuns)
{
    LogCapture log;
    manager().cardLoadStop();
    EXPECT_TRUE(log.contains("warning", "RFID card adding is not in progress"));
    EXPECT_EQ(manager().cardLoadStatus().status, RFIDCardLoadStatusE::None);

    manager().cardLoadStart();
    m_clock.advanceMs(15000);
    manager().cardLoadStart();  // restarts the 20 s
    EXPECT_EQ(stl::time::Sec(manager().cardLoadStatus().countdown.remaining()).value(), 20);
    m_clock.advanceMs(19000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // three worker cycles
    EXPECT_EQ(manager().cardLoadStatus().status, RFIDCardLoadStatusE::InProgress);
    EXPECT_EQ(manager().cardLoadStatus().serialize(),
              (nlohmann::json{{"status", "in_progress"}, {"uid", ""}, {"remaining_time_sec", 1}}));

    m_clock.advanceMs(1000);
    ASSERT_TRUE(test::eventually([] { return manager().cardLoadStatus().status == RFIDCardLoadStatusE::Timeout; }));
    EXPECT_TRUE(log.contains("warning", "RFID card adding timeout expired"));
    manager().cardLoadStop();
    EXPECT_EQ(manager().cardLoadStatus().status, RFIDCardLoadStatusE::Timeout);

    manager().cardLoadStart();
    manager().cardLoadStop();
    EXPECT_EQ(manager().cardLoadStatus().status, RFIDCardLoadStatusE::Canceled);
    EXPECT_TRUE(log.contains("info", "RFID card adding canceled"));
}

TEST_F(CardOperations, SessionEnergyIsAddedToTheCardFoundByItsIdentifier)
{
    const cp::InternalId id = whitelist("METERED");
    ASSERT_EQ(RFIDManager::cardSessionEnded(id, 1500), stl::ErrorE::Ok);
    ASSERT_EQ(RFIDManager::cardSessionEnded(id, 2500), stl::ErrorE::Ok);
    RFIDCardData card;
    ASSERT_EQ(manager().cardGetByUID("METERED", card), stl::ErrorE::Ok);
    EXPECT_EQ(card.last_session_energy.get(), 2500U);
    EXPECT_EQ(card.overall_energy.get(), 4000U);
    EXPECT_EQ(card.last_use_at.get(), m_clock.utcSeconds() * 1000);

    LogCapture log;
    EXPECT_EQ(RFIDManager::cardSessionEnded(cp::InternalId(4242), 10), stl::ErrorE::NotFound);
    EXPECT_EQ(RFIDManager::cardSessionEnded(cp::InternalId(), 10), stl::ErrorE::NotFound);
}

}  // namespace
}  // namespace zarn::rfid
