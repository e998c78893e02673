// The time window store: name and 64-bit sync version across a restart, the stored day list,
// minutes of the times, pages and identifiers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "zarn/zarn_auth_timer.h"
#include "zarn/zarn_database.h"

namespace {

using stl::ErrorE;
using stl::time::Mins;
using stl::time::TimeValue;
using zarn::AuthTimer;

AuthTimer makeTimer(long startMinutes, long stopMinutes, std::vector<uint32_t> days, const char* name = "",
                    unsigned long syncVersion = 0)
{
    AuthTimer timer;
    timer.start_time.set(TimeValue(Mins(startMinutes)));
    timer.stop_time.set(TimeValue(Mins(stopMinutes)));
    timer.day_of_week.set(std::move(days));
    timer.name.set(stl::String(name));
    timer.sync_version.set(syncVersion);
    return timer;
}

using TimeWindowRestart = zarn::test::StationDatabaseTest;

TEST_F(TimeWindowRestart, NameAndLargeSyncVersionSurviveARestart)
{
    const auto firstLife = zarn::test::runInChild([] {
        auto& database = zarn::ZARNDatabase::instance();
        zarn::cp::InternalId id;
        // Across midnight: the store keeps the times as given.
        if (database.open() != ErrorE::Ok ||
            database.addAuthTimer(makeTimer(22 * 60, 6 * 60, {0, 1, 2, 3, 4}, "Weeknights", 5000000000UL), id) !=
                ErrorE::Ok) {
            std::exit(1);
        }
    });
    ASSERT_TRUE(firstLife.exited);
    ASSERT_EQ(firstLife.exitCode, 0);

    openDatabase();
    std::vector<AuthTimer> timers;
    ASSERT_EQ(db().getAuthTimerList(timers), ErrorE::Ok);
    ASSERT_EQ(timers.size(), 1U);
    EXPECT_STREQ(timers[0].name.get().c_str(), "Weeknights");
    EXPECT_EQ(timers[0].sync_version.get(), 5000000000UL);
    EXPECT_EQ(Mins(timers[0].start_time.get()).value(), 22 * 60);
    EXPECT_EQ(Mins(timers[0].stop_time.get()).value(), 6 * 60);
    EXPECT_EQ(timers[0].day_of_week.get(), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(timers[0].internal_id.get().isSet());
    EXPECT_TRUE(timers[0].enable.get());
}

class TimeWindows : public zarn::test::StationDatabaseTest {
protected:
    void SetUp() override { openDatabase(); }
};

TEST_F(TimeWindows, DayListIsStoredAsCompactJsonAndReadBackLeniently)
{
    zarn::cp::InternalId id;
    ASSERT_EQ(db().addAuthTimer(makeTimer(0, 60, {}), id), ErrorE::Ok);
    EXPECT_EQ(
        fileValue("SELECT day_of_week FROM auth_timers WHERE uuid = '" + std::string(id.toString().c_str()) + "';"),
        "null");
    ASSERT_EQ(db().addAuthTimer(makeTimer(0, 60, {1, 3, 5}), id), ErrorE::Ok);
    EXPECT_EQ(
        fileValue("SELECT day_of_week FROM auth_timers WHERE uuid = '" + std::string(id.toString().c_str()) + "';"),
        "[1,3,5]");

    struct Case {
        const char* stored;
        std::vector<uint32_t> days;
    };
    // A list nested far deeper than a text from outside may nest reads as no day, without a crash.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const Case cases[] = {{"null", {}},      {"[1,2,3,4,5]", {1, 2, 3, 4, 5}},
                          {"7", {7}},        {"abc", {}},
                          {"[1,\"x\"]", {}}, {"[-1]", {}},
                          {"[]", {}},        {deep.c_str(), {}}};
    fileExecute("DELETE FROM auth_timers;");
    unsigned n = 1;
    for (const Case& c : cases) {
        SQLITE3 file(dir().file("database"));
        SQLITE3_QUERY insert(
            "INSERT INTO auth_timers (start_time, stop_time, day_of_week, enable, uuid) VALUES (?, ?, ?, 1, ?);");
        insert.add_binding("480", "600", c.stored, std::to_string(n++));
        ASSERT_EQ(file.execute(insert), 0);
        ASSERT_EQ(file.commit(), 0);
    }
    std::vector<AuthTimer> timers;
    ASSERT_EQ(db().getAuthTimerList(timers), ErrorE::Ok);
    ASSERT_EQ(timers.size(), std::size(cases));
    for (size_t i = 0; i < timers.size(); ++i) {
        EXPECT_EQ(timers[i].day_of_week.get(), cases[i].days) << cases[i].stored;
        EXPECT_EQ(Mins(timers[i].start_time.get()).value(), 480) << cases[i].stored;
        EXPECT_TRUE(timers[i].enable.get());
    }
}

TEST_F(TimeWindows, SecondsOfTheTimesAreNotStored)
{
    AuthTimer timer = makeTimer(0, 0, {2});
    timer.start_time.set(TimeValue(stl::time::Sec(8 * 3600 + 30 * 60 + 45)));
    zarn::cp::InternalId id;
    ASSERT_EQ(db().addAuthTimer(timer, id), ErrorE::Ok);
    std::vector<AuthTimer> timers;
    ASSERT_EQ(db().getAuthTimerList(timers), ErrorE::Ok);
    ASSERT_EQ(timers.size(), 1U);
    EXPECT_EQ(Mins(timers[0].start_time.get()).value(), 510);
    EXPECT_EQ(timers[0].start_time.get(), TimeValue(stl::time::Sec(8 * 3600 + 30 * 60)));
}

TEST_F(TimeWindows, PagesAppendAndCarryTheSyncVersionListsReplace)
{
    for (unsigned long i = 1; i <= 5; ++i) {
        zarn::cp::InternalId id;
        ASSERT_EQ(db().addAuthTimer(makeTimer(static_cast<long>(i), 100, {0}, "w", i * 1000000000000UL), id),
                  ErrorE::Ok);
    }
    std::vector<AuthTimer> timers;
    ASSERT_EQ(db().getAuthTimerPage(0, 2, timers), ErrorE::Ok);
    ASSERT_EQ(db().getAuthTimerPage(2, 2, timers), ErrorE::Ok);
    ASSERT_EQ(timers.size(), 4U);
    for (size_t i = 0; i < timers.size(); ++i) {
        EXPECT_EQ(Mins(timers[i].start_time.get()).value(), static_cast<long>(i + 1));
        EXPECT_EQ(timers[i].sync_version.get(), (i + 1) * 1000000000000UL);
        EXPECT_STREQ(timers[i].name.get().c_str(), "w");
    }
    zarn::test::LogCapture log;
    ASSERT_EQ(db().getAuthTimerPage(10, 2, timers), ErrorE::Ok);
    EXPECT_EQ(timers.size(), 4U);
    EXPECT_TRUE(log.contains("debug", "[Database] No auth timers found"));

    ASSERT_EQ(db().getAuthTimerList(timers), ErrorE::Ok);
    EXPECT_EQ(timers.size(), 5U);
    unsigned long count = 0;
    ASSERT_EQ(db().getAuthTimerCount(count), ErrorE::Ok);
    EXPECT_EQ(count, 5UL);
}

TEST_F(TimeWindows, EditAndDeleteGoByIdentifier)
{
    zarn::cp::InternalId keep;
    zarn::cp::InternalId change;
    ASSERT_EQ(db().addAuthTimer(makeTimer(60, 120, {0}, "keep"), keep), ErrorE::Ok);
    ASSERT_EQ(db().addAuthTimer(makeTimer(60, 120, {0}, "change"), change), ErrorE::Ok);
    EXPECT_NE(keep, change);

    AuthTimer edited = makeTimer(300, 360, {5, 6}, "weekend", 77);
    edited.internal_id.set(change);
    edited.enable.set(false);
    ASSERT_EQ(db().editAuthTimer(edited), ErrorE::Ok);

    std::vector<AuthTimer> timers;
    ASSERT_EQ(db().getAuthTimerList(timers), ErrorE::Ok);
    ASSERT_EQ(timers.size(), 2U);
    EXPECT_STREQ(timers[0].name.get().c_str(), "keep");
    EXPECT_STREQ(timers[1].name.get().c_str(), "weekend");
    EXPECT_FALSE(timers[1].enable.get());
    EXPECT_EQ(timers[1].day_of_week.get(), (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(timers[1].sync_version.get(), 77UL);

    zarn::test::LogCapture log;
    ASSERT_EQ(db().deleteAuthTimer(zarn::cp::InternalId(12345)), ErrorE::Ok);
    EXPECT_TRUE(log.contains("info", "[Database] Deleted auth timer [12345]"));
    ASSERT_EQ(db().deleteAuthTimer(keep), ErrorE::Ok);
    ASSERT_EQ(db().getAuthTimerList(timers), ErrorE::Ok);
    ASSERT_EQ(timers.size(), 1U);
    EXPECT_EQ(timers[0].internal_id.get(), change);
}

}  // namespace
