// The card whitelist: validation of a tap, one row per uid, pages, rows without identifier, the
// name look-up, edits and usage updates, identifiers read from the table, and a change of the
// whole list that lands in one transaction or not at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_secure_random.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "zarn/rfid/rfid_card_data.h"
#include "zarn/zarn_database.h"

namespace {

using stl::ErrorE;
using zarn::rfid::RFIDCardData;

class CardWhitelist : public zarn::test::StationDatabaseTest {
protected:
    void SetUp() override { openDatabase(); }

    zarn::cp::InternalId add(const std::string& uid, const std::string& name = "card", bool active = true,
                             bool expires = false, long expireAt = 0)
    {
        RFIDCardData card;
        card.uid.set(stl::String(uid.c_str()));
        card.name.set(stl::String(name.c_str()));
        card.added_at.set(clock.utcSeconds() * 1000);
        card.active.set(active);
        card.expires.set(expires);
        card.expire_at.set(expireAt);
        zarn::cp::InternalId id;
        EXPECT_EQ(db().addRFIDCard(card, id), ErrorE::Ok) << uid;
        return id;
    }

    zarn::test::FakeClock clock;
};

TEST_F(CardWhitelist, TapValidationFollowsExpiryAndSuspension)
{
    const long now = clock.utcSeconds() * 1000;
    struct Case {
        const char* uid;
        bool active;
        bool expires;
        long expireAt;
        bool found;
        bool valid;
    };
    const Case cases[] = {
        {"expired-a-second-ago", true, true, now - 1000, true, false},
        {"expires-right-now", true, true, now, true, false},
        {"expires-with-no-date", true, true, 0, true, true},
        {"expires-tomorrow", true, true, now + 86400000L, true, true},
        {"date-without-expiry", true, false, now - 1000, true, true},
        {"suspended", false, false, 0, true, false},
        {"suspended-and-expires-later", false, true, now + 1000, true, false},
        {"plain", true, false, 0, true, true},
    };
    for (const Case& c : cases) {
        add(c.uid, "n", c.active, c.expires, c.expireAt);
    }
    for (const Case& c : cases) {
        bool valid = !c.valid;
        bool found = !c.found;
        ASSERT_EQ(db().validateRFIDCard(stl::String(c.uid), valid, found), ErrorE::Ok) << c.uid;
        EXPECT_EQ(found, c.found) << c.uid;
        EXPECT_EQ(valid, c.valid) << c.uid;
    }

    zarn::test::LogCapture log;
    bool valid = true;
    bool found = true;
    ASSERT_EQ(db().validateRFIDCard(stl::String("unknown"), valid, found), ErrorE::Ok);
    EXPECT_FALSE(found);
    EXPECT_FALSE(valid);
    EXPECT_TRUE(log.contains("debug", "[Database] No matching RFID card found for UID [unknown]"));

    log.clear();
    ASSERT_EQ(db().validateRFIDCard(stl::String("suspended-and-expires-later"), valid, found), ErrorE::Ok);
    EXPECT_TRUE(log.contains("debug", "[Database] Valid RFID card found for UID [suspended-and-expires-later]"));
    EXPECT_TRUE(log.contains("debug", "[Database] Suspended RFID card found for UID [suspended-and-expires-later]"));
}

TEST_F(CardWhitelist, SecondCardWithTheSameUidIsRefused)
{
    const zarn::cp::InternalId first = add("04AABB", "first");
    RFIDCardData again;
    again.uid.set(stl::String("04AABB"));
    zarn::cp::InternalId id(5);
    EXPECT_EQ(db().addRFIDCard(again, id), ErrorE::ItemAlreadyExists);
    EXPECT_EQ(id, zarn::cp::InternalId(5));
    unsigned long count = 0;
    ASSERT_EQ(db().getRFIDCardCount(count), ErrorE::Ok);
    EXPECT_EQ(count, 1UL);
    RFIDCardData card;
    ASSERT_EQ(db().getRFIDCardByUID(stl::String("04AABB"), card), ErrorE::Ok);
    EXPECT_EQ(card.internal_id.get(), first);
    EXPECT_STREQ(card.name.get().c_str(), "first");
}

TEST_F(CardWhitelist, ListPagesFollowTheOrderOfAdding)
{
    for (int i = 1; i <= 25; ++i) {
        add("UID" + std::to_string(i));
    }
    std::vector<RFIDCardData> cards(3);  // the list is replaced, not appended to
    ASSERT_EQ(db().getRFIDCardList(cards, 20, 10), ErrorE::Ok);
    ASSERT_EQ(cards.size(), 5U);
    for (size_t i = 0; i < cards.size(); ++i) {
        EXPECT_STREQ(cards[i].uid.get().c_str(), ("UID" + std::to_string(21 + i)).c_str());
    }
    ASSERT_EQ(db().getRFIDCardList(cards, 0, ~0UL), ErrorE::Ok);
    EXPECT_EQ(cards.size(), 25U);
    ASSERT_EQ(db().getRFIDCardListUpdate(7, cards), ErrorE::Ok);
    EXPECT_EQ(cards.size(), 7U);
    for (const auto& card : cards) {
        EXPECT_TRUE(card.updated.get());
    }
}

TEST_F(CardWhitelist, RowWithoutValidIdentifierIsSkippedButStillValidatesAndCounts)
{
    add("GOOD1");
    fileExecute("INSERT INTO rfid_cards (uid, name, added_at, uuid) VALUES ('BROKEN', 'x', 1, 'not-a-number');");
    add("GOOD2");

    zarn::test::LogCapture log;
    std::vector<RFIDCardData> cards;
    ASSERT_EQ(db().getRFIDCardList(cards, 0, 10), ErrorE::Ok);
    ASSERT_EQ(cards.size(), 2U);
    EXPECT_STREQ(cards[1].uid.get().c_str(), "GOOD2");
    EXPECT_TRUE(log.contains("error", "[Database] RFID card row has missing or invalid UUID"));

    RFIDCardData card;
    card.name.set(stl::String("untouched"));
    EXPECT_EQ(db().getRFIDCardByUID(stl::String("BROKEN"), card), ErrorE::ExecutionError);
    EXPECT_STREQ(card.name.get().c_str(), "untouched");
    EXPECT_EQ(db().getRFIDCardByUID(stl::String("MISSING"), card), ErrorE::NotFound);

    bool valid = false;
    bool found = false;
    ASSERT_EQ(db().validateRFIDCard(stl::String("BROKEN"), valid, found), ErrorE::Ok);
    EXPECT_TRUE(found);
    EXPECT_TRUE(valid);
    unsigned long count = 0;
    ASSERT_EQ(db().getRFIDCardCount(count), ErrorE::Ok);
    EXPECT_EQ(count, 3UL);
}

TEST_F(CardWhitelist, SharedSummariesAreTheCardListsMembersInItsOrder)
{
    add("ACTIVE", "First", true, false, 0);
    add("SUSPENDED", "Second", false, false, 0);
    fileExecute("INSERT INTO rfid_cards (uid, name, added_at, uuid) VALUES ('BROKEN', 'x', 1, 'not-a-number');");
    add("EXPIRING", "", true, true, 1767225600000L);
    fileExecute(
        "INSERT INTO rfid_cards (uid, name, added_at, expire_at, uuid) VALUES ('NULLS', NULL, 5, NULL, "
        "'4000000001');");

    std::vector<RFIDCardData> cards;
    ASSERT_EQ(db().getRFIDCardList(cards, 0, ~0UL), ErrorE::Ok);
    ASSERT_EQ(cards.size(), 4U);
    struct Shared {
        std::string uid;
        std::string name;
        long addedAt;
        long expireAt;
        bool active;
        bool expires;
        bool operator==(const Shared& other) const
        {
            return uid == other.uid && name == other.name && addedAt == other.addedAt && expireAt == other.expireAt &&
                   active == other.active && expires == other.expires;
        }
    };
    std::vector<Shared> expected;
    for (const RFIDCardData& card : cards) {
        expected.push_back({card.uid.get().c_str(), card.name.get().c_str(), card.added_at.get(), card.expire_at.get(),
                            card.active.get(), card.expires.get()});
    }
    zarn::test::LogCapture log;
    std::vector<Shared> read;
    ASSERT_EQ(db().visitRFIDCardSummaries([&read](const zarn::RFIDCardSummary& card) {
        read.push_back(
            {std::string(card.uid), std::string(card.name), card.added_at, card.expire_at, card.active, card.expires});
    }),
              ErrorE::Ok);
    EXPECT_TRUE(read == expected);
    ASSERT_EQ(read.size(), 4U);
    EXPECT_EQ(read[3].uid, "NULLS");
    EXPECT_TRUE(log.contains("error", "[Database] RFID card row has missing or invalid UUID"));
}

TEST_F(CardWhitelist, NameLookUpIgnoresCaseOfAsciiLettersOnly)
{
    add("1", "Garage");
    add("2", "Ärger");
    struct Case {
        const char* asked;
        ErrorE expected;
        const char* uid;
    };
    const Case cases[] = {{"GARAGE", ErrorE::Ok, "1"},
                          {"garage", ErrorE::Ok, "1"},
                          {"ÄRGER", ErrorE::Ok, "2"},
                          {"ärger", ErrorE::NotFound, ""},
                          {"Garag", ErrorE::NotFound, ""}};
    for (const Case& c : cases) {
        RFIDCardData card;
        EXPECT_EQ(db().getRFIDCardByName(stl::String(c.asked), card), c.expected) << c.asked;
        EXPECT_STREQ(card.uid.get().c_str(), c.uid) << c.asked;
    }
}

TEST_F(CardWhitelist, EditGoesByUidAndUsageUpdateByIdentifier)
{
    const zarn::cp::InternalId id = add("04AA", "before");
    fileExecute("UPDATE rfid_cards SET updated = 0;");

    zarn::rfid::RFIDCardConfig config;
    config.name.set(stl::String("after"));
    config.expire_at.set(1800000000000L);
    config.expires.set(true);
    config.active.set(false);
    config.sync_version.set(9000000000UL);
    ASSERT_EQ(db().editRFIDCard(stl::String("04AA"), config), ErrorE::Ok);

    RFIDCardData card;
    ASSERT_EQ(db().getRFIDCardByInternalId(id, card), ErrorE::Ok);
    EXPECT_STREQ(card.name.get().c_str(), "after");
    EXPECT_EQ(card.expire_at.get(), 1800000000000L);
    EXPECT_TRUE(card.expires.get());
    EXPECT_FALSE(card.active.get());
    EXPECT_TRUE(card.updated.get());
    EXPECT_EQ(card.sync_version.get(), 9000000000UL);

    card.last_use_at.set(1767225600000L);
    card.last_session_energy.set(12000UL);
    card.overall_energy.set(5000000000UL);
    card.uid.set(stl::String("ignored-by-the-update"));
    ASSERT_EQ(db().updateRFIDCard(card), ErrorE::Ok);
    RFIDCardData used;
    ASSERT_EQ(db().getRFIDCardByUID(stl::String("04AA"), used), ErrorE::Ok);
    EXPECT_EQ(used.last_use_at.get(), 1767225600000L);
    EXPECT_EQ(used.last_session_energy.get(), 12000UL);
    EXPECT_EQ(used.overall_energy.get(), 5000000000UL);

    zarn::test::LogCapture log;
    EXPECT_EQ(db().editRFIDCard(stl::String("nobody"), config), ErrorE::Ok);
    EXPECT_EQ(db().deleteRFIDCard(stl::String("nobody")), ErrorE::Ok);
    EXPECT_TRUE(log.contains("info", "[Database] Edited RFID card [nobody]"));
    EXPECT_TRUE(log.contains("info", "[Database] Deleted RFID card [nobody]"));

    ASSERT_EQ(db().deleteRFIDCard(stl::String("04AA")), ErrorE::Ok);
    EXPECT_EQ(db().getRFIDCardByInternalId(id, used), ErrorE::NotFound);
}

TEST_F(CardWhitelist, ListChangeLandsWholeOrNotAtAll)
{
    const auto card = [](const char* uid, const char* name) {
        RFIDCardData c;
        c.uid.set(stl::String(uid));
        c.name.set(stl::String(name));
        c.sync_version.set(77UL);
        return c;
    };
    const auto names = [this] {
        std::vector<std::string> out;
        std::vector<RFIDCardData> cards;
        EXPECT_EQ(db().getRFIDCardList(cards, 0, ~0UL), ErrorE::Ok);
        for (const RFIDCardData& c : cards) {
            out.push_back(std::string(c.uid.get().c_str()) + "=" + c.name.get().c_str());
        }
        return out;
    };
    add("A1", "one");
    const zarn::cp::InternalId kept = add("A2", "two");
    add("A3", "three");
    std::vector<zarn::cp::InternalId> ids;
    ASSERT_EQ(db().storeRFIDCardChanges({card("B1", "new1"), card("B2", "new2")}, {card("A2", "renamed")},
                                        {stl::String("A3")}, ids),
              ErrorE::Ok);
    ASSERT_EQ(ids.size(), 2U);
    EXPECT_TRUE(ids[0].isSet());
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(names(), (std::vector<std::string>{"A1=one", "A2=renamed", "B1=new1", "B2=new2"}));
    RFIDCardData stored;
    ASSERT_EQ(db().getRFIDCardByUID(stl::String("B2"), stored), ErrorE::Ok);
    EXPECT_EQ(stored.internal_id.get(), ids[1]);
    EXPECT_EQ(stored.sync_version.get(), 77UL);
    ASSERT_EQ(db().getRFIDCardByUID(stl::String("A2"), stored), ErrorE::Ok);
    EXPECT_EQ(stored.internal_id.get(), kept);
    EXPECT_EQ(stored.sync_version.get(), 77UL);

    // An added uid that is held already refuses the whole change, deletions and edits included,
    // and nothing of it lands with the next commit.
    const std::vector<std::string> before = names();
    ASSERT_EQ(db().storeRFIDCardChanges({card("C1", "c"), card("A1", "again")}, {card("B1", "edited")},
                                        {stl::String("A2")}, ids),
              ErrorE::ItemAlreadyExists);
    EXPECT_TRUE(ids.empty());
    add("D1", "later");
    std::vector<std::string> expected = before;
    expected.push_back("D1=later");
    EXPECT_EQ(names(), expected);
}

TEST_F(CardWhitelist, AddedUidsOfAListChangeAreCheckedAgainstTheRowsLeftAndEachOther)
{
    struct Case {
        const char* what;
        std::vector<const char*> added;
        std::vector<const char*> deleted;
        ErrorE result;
        std::vector<std::string> uids;  // the table afterwards, in the order of adding
    };
    const Case cases[] = {
        {"held uid", {"N1", "H2"}, {}, ErrorE::ItemAlreadyExists, {"H1", "H2"}},
        {"uid given twice", {"N1", "N2", "N1"}, {}, ErrorE::ItemAlreadyExists, {"H1", "H2"}},
        {"uid deleted and added again", {"H2"}, {"H2"}, ErrorE::Ok, {"H1", "H2"}},
        {"uids differ in case only", {"h1", "N1"}, {}, ErrorE::Ok, {"H1", "H2", "h1", "N1"}},
        {"all new", {"N1", "N2"}, {"H1"}, ErrorE::Ok, {"H2", "N1", "N2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RFIDCardData> cards;
        ASSERT_EQ(db().getRFIDCardList(cards, 0, ~0UL), ErrorE::Ok);
        std::vector<stl::String> all;
        for (const RFIDCardData& card : cards) {
            all.push_back(card.uid.get());
        }
        std::vector<zarn::cp::InternalId> ids;
        ASSERT_EQ(db().storeRFIDCardChanges({}, {}, all, ids), ErrorE::Ok);
        add("H1");
        const zarn::cp::InternalId held = add("H2");

        std::vector<RFIDCardData> added;
        for (const char* uid : c.added) {
            RFIDCardData card;
            card.uid.set(stl::String(uid));
            added.push_back(card);
        }
        std::vector<stl::String> deleted(c.deleted.begin(), c.deleted.end());
        EXPECT_EQ(db().storeRFIDCardChanges(added, {}, deleted, ids), c.result);
        EXPECT_EQ(ids.size(), c.result == ErrorE::Ok ? added.size() : 0U);

        ASSERT_EQ(db().getRFIDCardList(cards, 0, ~0UL), ErrorE::Ok);
        std::vector<std::string> uids;
        for (const RFIDCardData& card : cards) {
            uids.emplace_back(card.uid.get().c_str());
        }
        EXPECT_EQ(uids, c.uids);
        RFIDCardData stored;
        if (c.result != ErrorE::Ok) {
            ASSERT_EQ(db().getRFIDCardByUID(stl::String("H2"), stored), ErrorE::Ok);
            EXPECT_EQ(stored.internal_id.get(), held);
        }
    }
}

TEST_F(CardWhitelist, IdentifierReadFromTheTableIsNeverGeneratedAgain)
{
    // The first value a generator seeded with 12345 draws (MT19937).
    const uint32_t firstDraw = 3992670690U;
    zarn::test::FixedSecureRandom seed(12345U);
    fileExecute("INSERT INTO rfid_cards (uid, added_at, uuid) VALUES ('STORED', 1, '" + std::to_string(firstDraw) +
                "');");
    RFIDCardData stored;
    ASSERT_EQ(db().getRFIDCardByUID(stl::String("STORED"), stored), ErrorE::Ok);
    EXPECT_EQ(stored.internal_id.get().value(), firstDraw);

    const zarn::cp::InternalId fresh = add("NEW");
    EXPECT_TRUE(fresh.isSet());
    EXPECT_NE(fresh.value(), firstDraw);
}

}  // namespace
