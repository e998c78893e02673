#include "zarn/zarn_auth_timers_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "zarn/cp/internal_id.h"

namespace {

using zarn::AuthTimer;
using zarn::AuthTimerManager;
using zarn::cp::InternalId;

// The fake clock starts on Thursday 1 January 2026 at 00:00 (local = UTC).
constexpr uint32_t kThursday = 3;

AuthTimer window(long startMin, long stopMin, std::vector<uint32_t> days, bool enabled = true)
{
    AuthTimer timer;
    timer.start_time.set(stl::time::TimeValue(stl::time::Mins(startMin)));
    timer.stop_time.set(stl::time::TimeValue(stl::time::Mins(stopMin)));
    timer.day_of_week.set(std::move(days));
    timer.enable.set(enabled);
    return timer;
}

std::vector<AuthTimer> listCopy()
{
    stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
    return AuthTimerManager::m_authTimerList;
}

class AuthTimerManagerTest : public zarn::test::StationDatabaseTest {
protected:
    // The list outlives a case: each starts from its own empty database.
    void SetUp() override
    {
        openDatabase();
        ASSERT_EQ(AuthTimerManager::loadTimerList(), stl::ErrorE::Ok);
    }

    InternalId add(const AuthTimer& timer)
    {
        InternalId id;
        EXPECT_EQ(AuthTimerManager::addAuthTimer(timer, id), stl::ErrorE::Ok);
        EXPECT_TRUE(id.isSet());
        return id;
    }

    bool mayAuthorize(InternalId& id)
    {
        stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
        return AuthTimerManager::_mayAuthorize(id);
    }

    zarn::test::FakeClock clock;
};

TEST_F(AuthTimerManagerTest, ChangesGoToTheDatabaseFirstAndThenToTheList)
{
    const InternalId first = add(window(480, 1020, {0, 1, 2, 3, 4}));
    const InternalId second = add(window(1320, 360, {5}));
    ASSERT_NE(first, second);

    std::vector<AuthTimer> list = listCopy();
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].internal_id.get(), first);
    EXPECT_EQ(list[1].internal_id.get(), second);
    EXPECT_GT(list[1].sync_version.get(), list[0].sync_version.get()) << "every change draws a new sync version";
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM auth_timers;"), "2");

    AuthTimer changed = list[0];
    changed.enable.set(false);
    changed.stop_time.set(stl::time::TimeValue(stl::time::Mins(1000)));
    ASSERT_EQ(AuthTimerManager::editAuthTimer(changed), stl::ErrorE::Ok);
    list = listCopy();
    EXPECT_FALSE(list[0].enable.get());
    EXPECT_GT(list[0].sync_version.get(), list[1].sync_version.get());
    EXPECT_EQ(
        fileValue("SELECT stop_time FROM auth_timers WHERE uuid = '" + std::string(first.toString().c_str()) + "';"),
        "1000");

    ASSERT_EQ(AuthTimerManager::deleteAuthTimer(first), stl::ErrorE::Ok);
    list = listCopy();
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].internal_id.get(), second);
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM auth_timers;"), "1");
    EXPECT_EQ(fileValue("SELECT entity_type FROM tombstones WHERE internal_id = '" +
                        std::string(first.toString().c_str()) + "';"),
              "timer");
    {
        stl::LockGuard<stl::Mutex> guard(InternalId::registryMutex());
        EXPECT_EQ(InternalId::registry().count(first.value()), 0U) << "the identifier is released";
    }
}

TEST_F(AuthTimerManagerTest, LoadingReadsTheStoredWindowsInWholeMinutes)
{
    AuthTimer timer = window(480, 1020, {2});
    timer.start_time.set(stl::time::Mins(480) + stl::time::Sec(30));
    const InternalId id = add(timer);
    add(window(0, 60, {kThursday}, false));

    ASSERT_EQ(AuthTimerManager::loadTimerList(), stl::ErrorE::Ok);

    const std::vector<AuthTimer> list = listCopy();
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].internal_id.get(), id);
    EXPECT_EQ(list[0].start_time.get(), stl::time::TimeValue(stl::time::Mins(480)));
    EXPECT_EQ(list[0].day_of_week.get(), std::vector<uint32_t>{2});
    EXPECT_FALSE(list[1].enable.get());
}

TEST_F(AuthTimerManagerTest, EditOfAnUnknownWindowChangesNoEntry)
{
    add(window(480, 1020, {0}));
    AuthTimer stranger = window(0, 60, {1});
    stranger.internal_id.set(InternalId(12345));
    ASSERT_EQ(AuthTimerManager::editAuthTimer(stranger), stl::ErrorE::Ok);
    const std::vector<AuthTimer> list = listCopy();
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].day_of_week.get(), std::vector<uint32_t>{0});
}

TEST_F(AuthTimerManagerTest, DeletingAWindowTheListDoesNotHoldStillLeavesATombstone)
{
    zarn::test::LogCapture log;
    add(window(480, 1020, {0}));

    EXPECT_EQ(AuthTimerManager::deleteAuthTimer(InternalId(999)), stl::ErrorE::Ok);

    EXPECT_TRUE(log.contains("error", "Auth timer not found"));
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM tombstones WHERE internal_id = '999';"), "1");
    EXPECT_EQ(listCopy().size(), 1U);
}

TEST_F(AuthTimerManagerTest, EnabledWhileAnyWindowIsEnabledWhetherOpenOrNot)
{
    EXPECT_FALSE(AuthTimerManager::enabled());
    const InternalId a = add(window(600, 660, {0}, false));
    EXPECT_FALSE(AuthTimerManager::enabled()) << "every window disabled";
    const InternalId b = add(window(600, 660, {0}));
    EXPECT_TRUE(AuthTimerManager::enabled()) << "not open now, but enabled";

    ASSERT_EQ(AuthTimerManager::deleteAuthTimer(b), stl::ErrorE::Ok);
    EXPECT_FALSE(AuthTimerManager::enabled()) << "the last enabled window deleted";
    static_cast<void>(a);
}

TEST_F(AuthTimerManagerTest, OpenWindowQuestionNamesTheFirstOpenWindowAndLogsOnlyChanges)
{
    zarn::test::LogCapture log;
    InternalId id(7);
    EXPECT_FALSE(mayAuthorize(id));
    EXPECT_FALSE(id.isSet());
    EXPECT_FALSE(log.contains("debug", "No timers to check")) << "the answer did not change";

    add(window(600, 660, {kThursday}));  // closed at midnight
    const InternalId first = add(window(0, 120, {kThursday}));
    add(window(0, 60, {kThursday}));

    EXPECT_TRUE(mayAuthorize(id));
    EXPECT_EQ(id, first);
    EXPECT_TRUE(mayAuthorize(id));
    EXPECT_EQ(id, first);
    EXPECT_EQ(log.count("debug", "Timer " + std::to_string(first.value()) + " is active"), 1U);

    clock.advance(stl::time::Mins(120));
    EXPECT_FALSE(mayAuthorize(id));
    EXPECT_FALSE(id.isSet());
    EXPECT_FALSE(mayAuthorize(id));
    EXPECT_EQ(log.count("debug", "No active timers"), 1U);

    clock.advance(stl::time::Mins(480));  // 10:00, the first window opens
    EXPECT_TRUE(mayAuthorize(id));
    for (const AuthTimer& timer : listCopy()) {
        ASSERT_EQ(AuthTimerManager::deleteAuthTimer(timer.internal_id.get()), stl::ErrorE::Ok);
    }
    EXPECT_FALSE(mayAuthorize(id));
    EXPECT_EQ(log.count("debug", "No timers to check"), 1U);
}

TEST_F(AuthTimerManagerTest, PrintingListsEveryWindow)
{
    zarn::test::LogCapture log;
    const InternalId id = add(window(1, 2, {0, 6}));
    AuthTimerManager::printTimers();
    EXPECT_TRUE(log.contains("info", "Auth timers:"));
    EXPECT_TRUE(log.contains("debug", "  Auth timer " + std::to_string(id.value()) +
                                          " enabled: true start: 60000000000 stop: 120000000000 days of week: 0 6 "));
}

// A caller looked a window up, then a group replace removed it: an edit or delete that asks for
// NotFound gets it and writes nothing (no row, no tombstone, no sync version), while one that
// does not keeps the answer Ok.
TEST_F(AuthTimerManagerTest, EditOrDeleteOfAWindowAGroupReplaceRemovedAnswersNotFound)
{
    using AbsentE = AuthTimerManager::AbsentWindowE;
    const InternalId looked = add(window(480, 1020, {0}));
    ASSERT_EQ(AuthTimerManager::replaceAuthTimers({window(60, 120, {1})}), stl::ErrorE::Ok);
    const std::string count =
        "SELECT COUNT(*) FROM tombstones WHERE internal_id = '" + std::string(looked.toString().c_str()) + "';";
    ASSERT_EQ(fileValue(count), "1");
    const std::string version = fileValue("SELECT sync_version FROM auth_timers;");

    AuthTimer edit = window(0, 60, {2});
    edit.internal_id.set(looked);
    EXPECT_EQ(AuthTimerManager::editAuthTimer(edit, AbsentE::NotFound), stl::ErrorE::NotFound);
    EXPECT_EQ(AuthTimerManager::deleteAuthTimer(looked, AbsentE::NotFound), stl::ErrorE::NotFound);
    EXPECT_EQ(fileValue(count), "1");
    EXPECT_EQ(fileValue("SELECT COUNT(*) FROM auth_timers;"), "1");
    EXPECT_EQ(fileValue("SELECT sync_version FROM auth_timers;"), version);
    ASSERT_EQ(listCopy().size(), 1U);
    EXPECT_EQ(listCopy()[0].day_of_week.get(), std::vector<uint32_t>{1});

    EXPECT_EQ(AuthTimerManager::editAuthTimer(edit, AbsentE::Ok), stl::ErrorE::Ok);
}

// Without an open database every change fails there and the list stays as it was.
// No database is open (the cases before closed theirs): the list loads empty.
class AuthTimerManagerClosedDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(AuthTimerManager::loadTimerList(), stl::ErrorE::Ok); }
};

TEST_F(AuthTimerManagerClosedDatabaseTest, DatabaseFailuresLeaveTheListUnchanged)
{
    zarn::test::LogCapture log;
    InternalId id;
    EXPECT_NE(AuthTimerManager::addAuthTimer(window(0, 60, {0}), id), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("error", "Failed to add auth timer"));

    AuthTimer timer = window(0, 60, {0});
    timer.internal_id.set(InternalId(5));
    EXPECT_NE(AuthTimerManager::editAuthTimer(timer), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("error", "Failed to edit auth timer"));

    EXPECT_NE(AuthTimerManager::deleteAuthTimer(InternalId(5)), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("error", "Failed to delete auth timer"));

    EXPECT_TRUE(listCopy().empty());
}

}  // namespace
