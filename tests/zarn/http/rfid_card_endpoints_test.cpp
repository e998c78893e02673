// The card-learn and card whitelist endpoints at the wire: the learning states, add with its
// reading rules and the refusal of a stored uid, edit, delete with its tombstone, count and event,
// the look-ups, the list pages and the name search over the whole whitelist.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_clock.h"
#include "support/bad_numbers.h"
#include "support/rfid_api_fixture.h"
#include "zarn/rfid/rfid_events.h"
#include "zarn/zarn_sqlite.h"

namespace zarn::test {
namespace {

using nlohmann::json;

class RFIDCardEndpointsTest : public RFIDApiTest {
protected:
    void SetUp() override
    {
        RFIDApiTest::SetUp();
        ASSERT_TRUE(rfid().subscribe(m_receiver, [this](stl::event::EventBase& event) {
            std::lock_guard<std::mutex> guard(m_eventsMutex);
            m_events.push_back(rfid::rfidEventTypeOf(event));
            return true;
        }));
    }

    std::vector<uint32_t> events()
    {
        std::lock_guard<std::mutex> guard(m_eventsMutex);
        return m_events;
    }

    json card(const std::string& uid) const
    {
        const Reply reply = post("/rfid/card/get-by-uid", {{"uid", uid}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json;
    }

    static std::vector<uint32_t> cardTombstones()
    {
        std::vector<PersistedTombstone> rows;
        EXPECT_EQ(database().getAllTombstones(rows), stl::ErrorE::Ok);
        std::vector<uint32_t> ids;
        for (const PersistedTombstone& row : rows) {
            if (row.entity_type == stl::String("rfid_card")) {
                ids.push_back(row.internal_id.value());
            }
        }
        return ids;
    }

    // Stores `count` cards "S0", "S1", ... in one transaction of a second connection to the
    // database file (a fast fixture of a large whitelist); `nameOf` is an SQL expression of i.
    void storeCards(int count, const std::string& nameOf) const
    {
        SQLITE3 other(m_dir.file("database"));
        std::string statements = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                 std::to_string(count - 1) +
                                 ") INSERT INTO rfid_cards (uid, name, added_at, uuid) SELECT 'S' || i, " + nameOf +
                                 ", 0, CAST(1000000 + i AS TEXT) FROM n;";
        other.execute(statements);
        ASSERT_EQ(other.errorState(), SQLite3ErrorE::None) << other.errorMessage();
        ASSERT_EQ(other.commit(), 0);
        // The station's own connection sees rows of another connection from its next commit on.
        rfid::RFIDCardData marker;
        marker.uid.set(stl::String("MARKER"));
        cp::InternalId id;
        ASSERT_EQ(rfid().cardAdd(marker, id), stl::ErrorE::Ok);
    }

    static std::vector<std::string> uidsOf(const json& cards)
    {
        std::vector<std::string> uids;
        for (const json& entry : cards) {
            uids.push_back(entry.at("uid").get<std::string>());
        }
        return uids;
    }

    std::mutex m_eventsMutex;
    std::vector<uint32_t> m_events;
    stl::event::channel::EventReceiver m_receiver;
};

constexpr uint32_t kCardDeleted = static_cast<uint32_t>(rfid::RFIDEventTypeE::CardDeleted);

TEST_F(RFIDCardEndpointsTest, AddedCardComesBackInItsFullFormUnderANewId)
{
    const long now = stl::time::getUTCTimestamp().value();
    Reply reply = post("/rfid/card/add", {{"uid", "04A1B2"}, {"internal_id", 5}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const uint32_t id = reply.json.at("internal_id").get<uint32_t>();
    EXPECT_NE(id, 0U);
    EXPECT_NE(id, 5U) << "a body id never names the stored card";
    EXPECT_EQ(reply.json.at("success"), true);

    const json stored = card("04A1B2");
    EXPECT_EQ(stored.at("internal_id"), id);
    EXPECT_EQ(stored.at("active"), true);
    EXPECT_EQ(stored.at("expires"), false);
    EXPECT_EQ(stored.at("name"), "");
    EXPECT_EQ(stored.at("remove"), false);
    EXPECT_EQ(stored.at("credit"), -1.0);
    EXPECT_EQ(stored.at("this_month_energy"), 0);
    EXPECT_EQ(stored.at("card_technology"), "uid_only");
    EXPECT_GE(stored.at("added_at").get<long>(), now - 5000);
    EXPECT_EQ(stored.at("expire_at"), stored.at("added_at"));
    EXPECT_GT(stored.at("sync_version").get<uint64_t>(), 0U);
    EXPECT_EQ(rfid().cardCount(), 1U);

    // Times in milliseconds and energy counters beyond 32 bits read back whole.
    const json big = {{"uid", "BIG"},
                      {"added_at", 1767225600123LL},
                      {"last_session_energy", 5000000000ULL},
                      {"overall_energy", 90000000000ULL},
                      {"active", false},
                      {"name", "Fleet"}};
    ASSERT_NE(addCard(big), 0U);
    const json back = card("BIG");
    EXPECT_EQ(back.at("added_at"), 1767225600123LL);
    EXPECT_EQ(back.at("last_session_energy"), 5000000000ULL);
    EXPECT_EQ(back.at("overall_energy"), 90000000000ULL);
    EXPECT_EQ(back.at("active"), false);
}

TEST_F(RFIDCardEndpointsTest, AStoredUidIsRefusedAndRefusedBodiesStoreNothing)
{
    ASSERT_NE(addCard({{"uid", "AA"}, {"name", "First"}}), 0U);
    struct Case {
        const char* why;
        std::string body;
        int status;
        json expected;
    };
    const Case cases[] = {
        {"the uid is stored already",
         R"({"uid":"AA","name":"Second"})",
         409,
         {{"error", "RFID card with this uid already exists"}, {"status", "invalid_arguments"}}},
        {"uid as number", R"({"uid":12})", 400, {{"status", "invalid_arguments"}}},
        {"name as structure", R"({"uid":"BB","name":{"a":[1]}})", 400, {{"status", "invalid_arguments"}}},
        {"name too long to store",
         "{\"uid\":\"BB\",\"name\":\"" + std::string(300, 'n') + "\"}",
         400,
         {{"status", "invalid_arguments"}}},
        {"no uid", R"({"name":"x"})", 400, {{"status", "general_error"}}},
        {"body is an array", R"([{"uid":"BB"}])", 400, {{"status", "invalid_arguments"}}},
        {"body is no JSON", R"({"uid":"BB")", 500, {{"status", "general_error"}}},
    };
    for (const Case& c : cases) {
        const Reply reply = postRaw("/rfid/card/add", c.body);
        EXPECT_EQ(reply.status, c.status) << c.why;
        EXPECT_EQ(reply.json, c.expected) << c.why;
    }
    EXPECT_EQ(rfid().cardCount(), 1U);
    EXPECT_EQ(card("AA").at("name"), "First");
    EXPECT_EQ(post("/rfid/card/list", {{"offset", 0}, {"limit", 10}}).json.at("rfid_cards").size(), 1U);
}

TEST_F(RFIDCardEndpointsTest, NumbersNoKeyCanHoldAreRefusedAndChangeNothing)
{
    ASSERT_NE(addCard({{"uid", "AA"}, {"name", "First"}}), 0U);
    const json before = card("AA");
    const std::string fileBefore = zarn::test::readFile(m_dir.file("database"));
    const std::string walBefore = zarn::test::readFile(m_dir.file("database-wal"));
    const struct {
        const char* path;
        json body;
        const char* key;
    } cases[] = {
        {"/rfid/card/add", {{"uid", "BB"}}, "credit"},         {"/rfid/card/add", {{"uid", "BB"}}, "expire_at"},
        {"/rfid/card/add", {{"uid", "BB"}}, "overall_energy"}, {"/rfid/card/add", {{"uid", "BB"}}, "sync_version"},
        {"/rfid/card/add", {{"uid", "BB"}}, "internal_id"},    {"/rfid/card/edit", {{"uid", "AA"}}, "expire_at"},
        {"/rfid/card/edit", {{"uid", "AA"}}, "credit"},        {"/rfid/card/list", {{"offset", 0}}, "limit"},
        {"/rfid/card/list", {{"limit", 10}}, "offset"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> bodies = zarn::test::withBadNumbers(c.body, c.key);
        for (size_t i = 0; i < bodies.size(); ++i) {
            const Reply reply = postRaw(c.path, bodies[i]);
            const std::string refusal = zarn::test::refusalOf(zarn::test::badNumbers()[i]);
            EXPECT_GE(reply.status, 400) << c.path << " " << bodies[i];
            EXPECT_EQ(reply.json.value("status", ""), refusal) << c.path << " " << bodies[i];
            if (refusal == "invalid_arguments") {
                EXPECT_EQ(reply.json.value("key", ""), c.key) << c.path << " " << bodies[i];
            }
        }
    }
    EXPECT_EQ(rfid().cardCount(), 1U);
    EXPECT_EQ(card("AA"), before);
    EXPECT_EQ(zarn::test::readFile(m_dir.file("database")), fileBefore);
    EXPECT_EQ(zarn::test::readFile(m_dir.file("database-wal")), walBefore);
}

TEST_F(RFIDCardEndpointsTest, EditReplacesTheSettingsOnlyAndStampsANewSyncVersion)
{
    ASSERT_NE(addCard({{"uid", "E1"}, {"added_at", 111}, {"last_session_energy", 7}}), 0U);
    const json before = card("E1");
    const json settings = {
        {"uid", "E1"}, {"name", "Van"}, {"expire_at", 1767225600000LL}, {"expires", true}, {"active", false}};
    Reply reply = post("/rfid/card/edit", settings);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "null");
    const json after = card("E1");
    EXPECT_EQ(after.at("name"), "Van");
    EXPECT_EQ(after.at("expire_at"), 1767225600000LL);
    EXPECT_EQ(after.at("expires"), true);
    EXPECT_EQ(after.at("active"), false);
    EXPECT_GT(after.at("sync_version").get<uint64_t>(), before.at("sync_version").get<uint64_t>());
    EXPECT_EQ(after.at("added_at"), 111);
    EXPECT_EQ(after.at("last_session_energy"), 7);
    EXPECT_EQ(after.at("internal_id"), before.at("internal_id"));

    struct Case {
        const char* why;
        json body;
        int status;
        std::string reply;
    };
    json noActive = settings;
    noActive.erase("active");
    json noUid = settings;
    noUid.erase("uid");
    json numericUid = settings;
    numericUid["uid"] = 1;
    json unknown = settings;
    unknown["uid"] = "E2";
    unknown["name"] = "Ghost";
    const Case cases[] = {
        {"no uid", noUid, 400, R"({"status":"invalid_arguments"})"},
        {"no active", noActive, 400, R"({"status":"general_error"})"},
        {"uid as number", numericUid, 400, R"({"status":"invalid_arguments"})"},
        {"a uid no card has", unknown, 200, "null"},
    };
    for (const Case& c : cases) {
        reply = post("/rfid/card/edit", c.body);
        EXPECT_EQ(reply.status, c.status) << c.why;
        EXPECT_EQ(reply.body, c.reply) << c.why;
    }
    EXPECT_EQ(card("E1").at("name"), "Van");
    EXPECT_EQ(card("E2"), nullptr);
}

TEST_F(RFIDCardEndpointsTest, DeleteOfAStoredCardLeavesATombstoneAndOfAnUnknownUidChangesNothing)
{
    const uint32_t gone = addCard({{"uid", "D1"}});
    ASSERT_NE(addCard({{"uid", "D2"}}), 0U);
    {
        std::lock_guard<std::mutex> guard(m_eventsMutex);
        m_events.clear();
    }

    Reply reply = post("/rfid/card/delete", {{"uid", "D1"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(card("D1"), nullptr);
    EXPECT_EQ(rfid().cardCount(), 1U);
    EXPECT_EQ(cardTombstones(), std::vector<uint32_t>{gone});
    EXPECT_EQ(events(), std::vector<uint32_t>{kCardDeleted});

    // Nothing was stored under these: no count change, no tombstone, no event.
    for (const char* uid : {"D1", "d2", "NEVER"}) {
        reply = post("/rfid/card/delete", {{"uid", uid}});
        EXPECT_EQ(reply.status, 200) << uid;
        EXPECT_EQ(reply.body, "null") << uid;
    }
    EXPECT_EQ(rfid().cardCount(), 1U);
    EXPECT_EQ(cardTombstones().size(), 1U);
    EXPECT_EQ(events(), std::vector<uint32_t>{kCardDeleted});

    for (const std::string& body : {std::string(R"({})"), std::string(R"({"uid":7})"), std::string("[]")}) {
        reply = postRaw("/rfid/card/delete", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.json, json({{"status", "invalid_arguments"}})) << body;
    }
    EXPECT_NE(card("D2"), nullptr);
}

TEST_F(RFIDCardEndpointsTest, LookUpsFindByExactUidOrByNameIgnoringLetterCase)
{
    ASSERT_NE(addCard({{"uid", "AbC1"}, {"name", "Company Van"}, {"expires", true}, {"expire_at", 99}}), 0U);
    struct Case {
        const char* path;
        json body;
        int status;
        const char* expectedUid;  // null: the reply is the JSON null
    };
    const Case cases[] = {
        {"/rfid/card/get-by-uid", {{"uid", "AbC1"}}, 200, "AbC1"},
        {"/rfid/card/get-by-uid", {{"uid", "ABC1"}}, 200, nullptr},
        {"/rfid/card/get-by-name", {{"name", "company VAN"}}, 200, "AbC1"},
        {"/rfid/card/get-by-name", {{"name", "Company"}}, 200, nullptr},
    };
    for (const Case& c : cases) {
        const Reply reply = post(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.body.dump();
        if (c.expectedUid == nullptr) {
            EXPECT_EQ(reply.body, "null") << c.body.dump();
        } else {
            EXPECT_EQ(reply.json.at("uid"), c.expectedUid) << c.body.dump();
            EXPECT_EQ(reply.json.at("expires"), true) << "the full form carries the stored expiry flag";
        }
    }
    for (const char* path : {"/rfid/card/get-by-uid", "/rfid/card/get-by-name"}) {
        for (const std::string& body : {std::string("{}"), std::string(R"({"uid":1,"name":2})"), std::string("3")}) {
            const Reply reply = postRaw(path, body);
            EXPECT_EQ(reply.status, 400) << path << " " << body;
            EXPECT_EQ(reply.json, json({{"status", "invalid_arguments"}})) << path << " " << body;
        }
        EXPECT_EQ(postRaw(path, "{").status, 500) << path;
    }
}

TEST_F(RFIDCardEndpointsTest, ListPagesShowTheSummaryFormAndTheCardCount)
{
    for (const char* uid : {"L1", "L2", "L3"}) {
        ASSERT_NE(addCard({{"uid", uid}, {"name", std::string("n") + uid}, {"last_session_energy", 6000000000ULL}}),
                  0U);
    }
    struct Case {
        uint64_t offset;
        uint64_t limit;
        std::vector<std::string> uids;
    };
    const Case cases[] = {
        {0, 2, {"L1", "L2"}}, {2, 2, {"L3"}}, {0, 0, {}}, {3, 5, {}}, {100, 1, {}},
    };
    for (const Case& c : cases) {
        const Reply reply = post("/rfid/card/list", {{"offset", c.offset}, {"limit", c.limit}});
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(uidsOf(reply.json.at("rfid_cards")), c.uids) << c.offset << "/" << c.limit;
        EXPECT_EQ(reply.json.at("total"), 3);
        EXPECT_EQ(reply.json.at("offset"), c.offset);
        EXPECT_EQ(reply.json.at("limit"), c.limit);
    }
    const json first = post("/rfid/card/list", {{"offset", 0}, {"limit", 1}}).json.at("rfid_cards").at(0);
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"active", "added_at", "expire_at", "expires", "internal_id",
                                              "last_session_energy", "last_use_at", "name", "overall_energy",
                                              "prev_month_energy", "this_month_energy", "uid"}));
    EXPECT_EQ(first.at("last_session_energy"), 6000000000ULL);
    EXPECT_EQ(first.at("this_month_energy"), 0);
    // Fractions are dropped.
    EXPECT_EQ(uidsOf(post("/rfid/card/list", {{"offset", 1.7}, {"limit", 1.2}}).json.at("rfid_cards")),
              std::vector<std::string>{"L2"});

    struct Refused {
        std::string body;
        int status;
        const char* statusText;
    };
    const Refused refused[] = {
        {R"({"offset":0})", 400, "invalid_arguments"},
        {R"({"limit":1})", 400, "invalid_arguments"},
        {R"({"offset":-1,"limit":1})", 400, "invalid_arguments"},
        {R"({"offset":0,"limit":-2.5})", 400, "invalid_arguments"},
        {R"({"offset":0,"limit":"2"})", 500, "general_error"},
        {R"({"offset":true,"limit":2})", 500, "general_error"},
        {"", 500, "general_error"},
    };
    for (const Refused& r : refused) {
        const Reply reply = postRaw("/rfid/card/list", r.body);
        EXPECT_EQ(reply.status, r.status) << r.body;
        EXPECT_EQ(reply.json, json({{"status", r.statusText}})) << r.body;
    }
}

TEST_F(RFIDCardEndpointsTest, SearchFindsNamesAnywhereInTheWhitelistUpToItsLimit)
{
    // 1100 cards: 300 of a fleet, and the one card named "Hall Porter" stored after the first 1024.
    storeCards(1100, "CASE WHEN i < 300 THEN 'Fleet ' || i WHEN i = 1090 THEN 'Hall Porter' ELSE 'Other' END");
    struct Case {
        const char* why;
        json body;
        size_t found;
    };
    const Case cases[] = {
        {"default limit", {{"name", "fleet"}}, 32},
        {"limit 3", {{"name", "FLEET"}, {"limit", 3}}, 3},
        {"limit 256", {{"name", "Fleet"}, {"limit", 256}}, 256},
        {"limit 0 means the default", {{"name", "Fleet"}, {"limit", 0}}, 32},
        {"limit 257 means the default", {{"name", "Fleet"}, {"limit", 257}}, 32},
        {"limit as text means the default", {{"name", "Fleet"}, {"limit", "5"}}, 32},
        {"negative limit means the default", {{"name", "Fleet"}, {"limit", -4}}, 32},
        {"a part in the middle, any letter case, after the first 1024 cards", {{"name", "ALL por"}}, 1},
        {"no match", {{"name", "nobody"}}, 0},
    };
    for (const Case& c : cases) {
        const Reply reply = post("/rfid/card/search-by-name", c.body);
        ASSERT_EQ(reply.status, 200) << c.why << ": " << reply.body;
        EXPECT_EQ(reply.json.at("rfid_cards").size(), c.found) << c.why;
        EXPECT_EQ(reply.json.at("total"), c.found) << c.why << ": the total counts the answer, not the whitelist";
    }
    const Reply porter = post("/rfid/card/search-by-name", {{"name", "hall"}});
    EXPECT_EQ(uidsOf(porter.json.at("rfid_cards")), std::vector<std::string>{"S1090"});
    EXPECT_EQ(post("/rfid/card/search-by-name", {{"limit", 3}}).status, 400);
    EXPECT_EQ(post("/rfid/card/search-by-name", {{"name", 3}}).json, json({{"status", "invalid_arguments"}}));
}

// Card learning on a clock the test moves.
class CardLearnTest : public RFIDCardEndpointsTest {
protected:
    void SetUp() override
    {
        RFIDCardEndpointsTest::SetUp();
        m_reader = addVirtualReader();
        ASSERT_NE(m_reader, 0U);
    }

    json status() const { return get("/rfid/card/load/status").json; }

    void tap(const std::string& uid) const
    {
        const Reply reply = post("/rfid/simulator/scan", {{"uid", uid}, {"reader_internal_id", m_reader}});
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    static json state(const char* text, const char* uid, int remaining)
    {
        return {{"status", text}, {"uid", uid}, {"remaining_time_sec", remaining}};
    }

    FakeClock m_clock;
    uint32_t m_reader = 0;
};

TEST_F(CardLearnTest, LearningCapturesTheNextTapAndRestartsFromTheFullTime)
{
    EXPECT_EQ(get("/rfid/card/load/status").body, R"({"remaining_time_sec":0,"status":"none","uid":""})");
    EXPECT_EQ(get("/rfid/card/load/start").json, state("in_progress", "", 20));
    m_clock.advanceMs(5500);
    EXPECT_EQ(status(), state("in_progress", "", 14));
    EXPECT_EQ(get("/rfid/card/load/start").json, state("in_progress", "", 20));

    tap("77AA");
    EXPECT_EQ(status(), state("successful", "77AA", 0));
    EXPECT_EQ(rfid().cardCount(), 0U) << "a captured card is not stored";
    // A cancel after the capture changes nothing; a new start hides the old uid.
    const Reply cancel = get("/rfid/card/load/cancel");
    EXPECT_EQ(cancel.status, 200);
    EXPECT_EQ(cancel.body, "null");
    EXPECT_EQ(status(), state("successful", "77AA", 0));
    EXPECT_EQ(get("/rfid/card/load/start").json, state("in_progress", "", 20));
    tap("88BB");
    EXPECT_EQ(status(), state("successful", "88BB", 0));
}

TEST_F(CardLearnTest, LearningEndsByCancelOrAfterTwentySeconds)
{
    ASSERT_EQ(get("/rfid/card/load/start").status, 200);
    EXPECT_EQ(get("/rfid/card/load/cancel").body, "null");
    EXPECT_EQ(status(), state("canceled", "", 0));

    ASSERT_EQ(get("/rfid/card/load/start").status, 200);
    m_clock.advanceMs(20000);
    // The manager's worker looks every 100 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (status().at("status") != "timeout" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status(), state("timeout", "", 0));
    // A tap after the timeout is a normal card read again.
    tap("99CC");
    EXPECT_EQ(status(), state("timeout", "", 0));
}

}  // namespace
}  // namespace zarn::test
