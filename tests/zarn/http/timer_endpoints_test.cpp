// The time-window endpoints at the wire: windows round-trip with their name and sync version,
// refused bodies store nothing, edits and deletes address exactly one known window, and a delete
// leaves one tombstone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/bad_numbers.h"
#include "support/rfid_api_fixture.h"
#include "zarn/zarn_database.h"

namespace zarn::test {
namespace {

using nlohmann::json;

class TimerEndpointsTest : public RFIDApiTest {
protected:
    static json window(long start, long stop, json days = {0, 1, 2, 3, 4}, bool enable = true)
    {
        return {{"enable", enable}, {"start_time", start}, {"stop_time", stop}, {"day_of_week", std::move(days)}};
    }

    uint32_t addWindow(const json& body) const
    {
        const Reply reply = post("/timer/add", body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json.is_object() ? reply.json.value("internal_id", 0U) : 0U;
    }

    json page(uint32_t offset = 0, uint32_t limit = 100) const
    {
        const Reply reply = post("/timer/page", {{"offset", offset}, {"limit", limit}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json;
    }

    // The window with that id in the first page; null when it is not there.
    json stored(uint32_t id) const
    {
        const json reply = page();
        for (const json& entry : reply.at("auth_timers")) {
            if (entry.at("internal_id") == id) {
                return entry;
            }
        }
        return nullptr;
    }

    static unsigned long windowCount()
    {
        unsigned long count = 0;
        EXPECT_EQ(database().getAuthTimerCount(count), stl::ErrorE::Ok);
        return count;
    }

    static std::vector<PersistedTombstone> tombstones()
    {
        std::vector<PersistedTombstone> rows;
        EXPECT_EQ(database().getAllTombstones(rows), stl::ErrorE::Ok);
        return rows;
    }
};

TEST_F(TimerEndpointsTest, AddedWindowAcrossMidnightComesBackWithItsNameAndSyncVersion)
{
    json body = window(22 * 60, 6 * 60, {5, 6});
    body["name"] = "Night";
    body["internal_id"] = 5;  // a body id never names the new window
    const uint32_t id = addWindow(body);
    ASSERT_NE(id, 0U);
    EXPECT_NE(id, 5U);

    const json reply = page();
    EXPECT_EQ(reply.at("total"), 1);
    EXPECT_EQ(reply.at("offset"), 0);
    EXPECT_EQ(reply.at("limit"), 100);
    ASSERT_EQ(reply.at("auth_timers").size(), 1U);
    const json& entry = reply.at("auth_timers")[0];
    EXPECT_EQ(entry.at("internal_id"), id);
    EXPECT_EQ(entry.at("name"), "Night");
    EXPECT_EQ(entry.at("enable"), true);
    EXPECT_EQ(entry.at("start_time"), 1320);
    EXPECT_EQ(entry.at("stop_time"), 360);
    EXPECT_EQ(entry.at("day_of_week"), json({5, 6}));
    EXPECT_GT(entry.at("sync_version").get<uint64_t>(), 0U);
    // The manager's own list, which decides the authorizations, holds the same window.
    stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
    ASSERT_EQ(AuthTimerManager::m_authTimerList.size(), 1U);
    EXPECT_EQ(AuthTimerManager::m_authTimerList[0].internal_id.get().value(), id);
}

TEST_F(TimerEndpointsTest, RefusedWindowsStoreNothing)
{
    struct Case {
        const char* why;
        std::string body;
        int status;
        const char* statusText;
    };
    const json full = window(60, 120);
    auto with = [&](const char* key, const json& value) {
        json changed = full;
        changed[key] = value;
        return changed.dump();
    };
    json noDays = full;
    noDays.erase("day_of_week");
    const Case cases[] = {
        {"a required key is missing", noDays.dump(), 400, "general_error"},
        {"enable is not a boolean", with("enable", 1), 500, "general_error"},
        {"a week day is text", with("day_of_week", {1, "2"}), 500, "general_error"},
        {"start at the end of the day", with("start_time", 1440), 400, "invalid_arguments"},
        {"negative start", with("start_time", -1), 400, "invalid_arguments"},
        {"stop beyond the day", with("stop_time", 100000000000LL), 400, "invalid_arguments"},
        {"fractional minute", with("stop_time", 12.5), 400, "invalid_arguments"},
        {"week day 7", with("day_of_week", {0, 7}), 400, "invalid_arguments"},
        {"negative week day", with("day_of_week", {-1}), 400, "invalid_arguments"},
        {"body is no JSON", "{\"enable\": true", 500, "general_error"},
        {"trailing comma", "{\"enable\": true,}", 500, "general_error"},
        {"empty body", "", 500, "general_error"},
    };
    for (const Case& c : cases) {
        const Reply reply = postRaw("/timer/add", c.body);
        EXPECT_EQ(reply.status, c.status) << c.why;
        EXPECT_EQ(reply.json, json({{"status", c.statusText}})) << c.why;
    }
    EXPECT_EQ(windowCount(), 0U);
    EXPECT_EQ(page().at("auth_timers"), json::array());
}

TEST_F(TimerEndpointsTest, NumbersNoKeyCanHoldAreRefusedAndChangeNothing)
{
    const uint32_t id = addWindow(window(60, 120));
    ASSERT_NE(id, 0U);
    const json before = stored(id);
    const std::string fileBefore = zarn::test::readFile(m_dir.file("database"));
    const std::string walBefore = zarn::test::readFile(m_dir.file("database-wal"));
    json edit = window(60, 120);
    edit["internal_id"] = id;
    for (const char* key : {"start_time", "stop_time", "day_of_week", "internal_id"}) {
        for (const char* path : {"/timer/add", "/timer/edit"}) {
            const std::vector<std::string> bodies = zarn::test::withBadNumbers(edit, key);
            for (size_t i = 0; i < bodies.size(); ++i) {
                const Reply reply = postRaw(path, bodies[i]);
                const std::string refusal = zarn::test::refusalOf(zarn::test::badNumbers()[i]);
                EXPECT_GE(reply.status, 400) << path << " " << bodies[i];
                EXPECT_EQ(reply.json.value("status", ""), refusal) << path << " " << bodies[i];
                if (refusal == "invalid_arguments") {
                    EXPECT_EQ(reply.json.value("key", ""), key) << path << " " << bodies[i];
                }
            }
        }
    }
    EXPECT_EQ(windowCount(), 1U);
    EXPECT_EQ(stored(id), before);
    EXPECT_EQ(zarn::test::readFile(m_dir.file("database")), fileBefore);
    EXPECT_EQ(zarn::test::readFile(m_dir.file("database-wal")), walBefore);
}

TEST_F(TimerEndpointsTest, EditChangesTheWindowOfTheBodyIdAndKeepsItsStoredName)
{
    json first = window(60, 120);
    first["name"] = "Morning";
    json second = window(600, 660);
    second["name"] = "Noon";
    const uint32_t a = addWindow(first);
    const uint32_t b = addWindow(second);
    const uint64_t versionBefore = stored(b).at("sync_version").get<uint64_t>();

    // The body's id wins over the query's; a body without "name" keeps the stored one.
    json edit = window(700, 720, {6}, false);
    edit["internal_id"] = b;
    const Reply reply = post("/timer/edit?internal_id=" + std::to_string(a), edit);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "null");

    const json edited = stored(b);
    EXPECT_EQ(edited.at("name"), "Noon");
    EXPECT_EQ(edited.at("enable"), false);
    EXPECT_EQ(edited.at("start_time"), 700);
    EXPECT_EQ(edited.at("stop_time"), 720);
    EXPECT_EQ(edited.at("day_of_week"), json({6}));
    EXPECT_GT(edited.at("sync_version").get<uint64_t>(), versionBefore);
    EXPECT_EQ(stored(a).at("start_time"), 60) << "the window of the query id is untouched";
    EXPECT_EQ(stored(a).at("name"), "Morning");

    // A new name replaces the stored one.
    json renamed = window(700, 720, {6});
    renamed["name"] = "Late";
    EXPECT_EQ(post("/timer/edit?internal_id=" + std::to_string(b), renamed).status, 200);
    EXPECT_EQ(stored(b).at("name"), "Late");
}

TEST_F(TimerEndpointsTest, EditAndDeleteOfWindowsThatDoNotExistChangeNothing)
{
    const uint32_t id = addWindow(window(60, 120));
    const json before = page();
    struct Case {
        const char* why;
        const char* method;
        std::string path;
        int status;
        const char* statusText;
    };
    const Case cases[] = {
        {"edit without an id", "POST", "/timer/edit", 400, "invalid_arguments"},
        {"edit with an empty id", "POST", "/timer/edit?internal_id=", 400, "invalid_arguments"},
        {"edit of an unknown id", "POST", "/timer/edit?internal_id=99", 404, "resource_not_found"},
        {"edit with a text id (names id 0)", "POST", "/timer/edit?internal_id=abc", 404, "resource_not_found"},
        {"delete without an id", "GET", "/timer/delete", 400, "invalid_arguments"},
        {"delete of an unknown id", "GET", "/timer/delete?internal_id=99", 404, "resource_not_found"},
        {"delete with a text id", "GET", "/timer/delete?internal_id=1x", 404, "resource_not_found"},
        {"delete of id 0", "GET", "/timer/delete?internal_id=0", 404, "resource_not_found"},
    };
    for (const Case& c : cases) {
        const Reply reply = std::string(c.method) == "GET" ? get(c.path) : post(c.path, window(300, 400));
        EXPECT_EQ(reply.status, c.status) << c.why;
        EXPECT_EQ(reply.json, json({{"status", c.statusText}})) << c.why;
    }
    EXPECT_EQ(page(), before);
    EXPECT_TRUE(tombstones().empty()) << "no tombstone for a window that never existed";
    EXPECT_NE(stored(id), nullptr);
}

TEST_F(TimerEndpointsTest, DeleteRemovesTheWindowAndLeavesOneTombstone)
{
    const uint32_t kept = addWindow(window(60, 120));
    const uint32_t gone = addWindow(window(200, 300));
    const Reply reply = get("/timer/delete?internal_id=" + std::to_string(gone));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(stored(gone), nullptr);
    EXPECT_NE(stored(kept), nullptr);
    {
        stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
        ASSERT_EQ(AuthTimerManager::m_authTimerList.size(), 1U);
    }

    // A second delete finds nothing and records nothing more.
    EXPECT_EQ(get("/timer/delete?internal_id=" + std::to_string(gone)).status, 404);
    const std::vector<PersistedTombstone> rows = tombstones();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].entity_type, stl::String("timer"));
    EXPECT_EQ(rows[0].internal_id.value(), gone);
}

TEST_F(TimerEndpointsTest, PagesWalkTheWindowsInStoredOrder)
{
    std::vector<uint32_t> ids;
    for (long start : {10L, 20L, 30L}) {
        ids.push_back(addWindow(window(start, start + 5)));
    }
    struct Case {
        uint32_t offset;
        uint32_t limit;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {0, 2, {ids[0], ids[1]}}, {2, 2, {ids[2]}}, {0, 0, {}}, {3, 10, {}}, {1000, 1, {}},
    };
    for (const Case& c : cases) {
        const json reply = page(c.offset, c.limit);
        std::vector<uint32_t> got;
        for (const json& entry : reply.at("auth_timers")) {
            got.push_back(entry.at("internal_id").get<uint32_t>());
        }
        EXPECT_EQ(got, c.expected) << "offset " << c.offset << " limit " << c.limit;
        EXPECT_EQ(reply.at("total"), 3);
    }

    EXPECT_EQ(post("/timer/page", {{"offset", 0}}).json, json({{"status", "invalid_arguments"}}));
    EXPECT_EQ(post("/timer/page", {{"limit", 1}}).status, 400);
    const Reply textLimit = post("/timer/page", {{"offset", 0}, {"limit", "2"}});
    EXPECT_EQ(textLimit.status, 500);
    EXPECT_EQ(textLimit.json, json({{"status", "general_error"}}));
}

}  // namespace
}  // namespace zarn::test
