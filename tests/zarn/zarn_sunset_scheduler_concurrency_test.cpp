// ctest-labels: concurrency
#include "zarn/zarn_sunset_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/log_capture_mt.h"
#include "support/sunset_scheduler_fixture.h"
#include "support/thread_wakeups.h"

namespace {

using zarn::SunsetScheduler;
using zarn::test::eventually;
using zarn::test::scheduler;
using zarn::test::SunsetSchedulerTest;

constexpr const char* kReply = zarn::test::kSunsetReply;

TEST_F(SunsetSchedulerTest, WorkerFetchesAfterItsStartDelayAndThenWeekly)
{
    server->reply(200, kReply);
    ASSERT_TRUE(scheduler().start());
    EXPECT_TRUE(scheduler().start()) << "a second start leaves the running worker alone";
    EXPECT_TRUE(scheduler().getStatus()["running"].get<bool>());

    clock.advanceMs(SunsetScheduler::kStartDelayMs - 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * SunsetScheduler::kWaitStepMs));
    EXPECT_EQ(scheduler().getStatus()["fetch_count"], 0) << "still in the start delay";

    clock.advanceMs(1000);
    ASSERT_TRUE(eventually([] { return scheduler().getStatus()["success_count"] == 1; }));
    EXPECT_FALSE(scheduler().getStatus()["next_retry_scheduled"].get<bool>());

    clock.advanceMs(SunsetScheduler::kRetryPeriodMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * SunsetScheduler::kWaitStepMs));
    EXPECT_EQ(scheduler().getStatus()["fetch_count"], 1) << "after a success the next fetch is a week away";

    clock.advanceMs(SunsetScheduler::kRegularPeriodMs);
    ASSERT_TRUE(eventually([] { return scheduler().getStatus()["success_count"] == 2; }));

    scheduler().stop();
    EXPECT_FALSE(scheduler().getStatus()["running"].get<bool>());
}

TEST_F(SunsetSchedulerTest, WorkerLoadsTheCacheAtItsStartAndRetriesHourlyAfterAFailure)
{
    zarn::test::ThreadSafeLogCapture log;
    cacheRow(1700000000);
    clock.setLocalOffsetSeconds(3600);
    server->reply(503, "busy");
    ASSERT_TRUE(scheduler().start());

    clock.advanceMs(SunsetScheduler::kStartDelayMs);
    ASSERT_TRUE(eventually([] { return scheduler().getStatus()["next_retry_scheduled"].get<bool>(); }));
    nlohmann::json status = scheduler().getStatus();
    EXPECT_EQ(status["fetch_count"], 1);
    EXPECT_EQ(status["last_success_time"], 1700000000) << "restored from the cached row";
    EXPECT_EQ(nightWindow(), "21:0 6:0");

    clock.advanceMs(SunsetScheduler::kRetryPeriodMs);
    ASSERT_TRUE(
        eventually([&] { return log.count("info", "Sunset scheduler: Fetch failed, will retry in 1 hour") == 2; }));
    EXPECT_EQ(scheduler().getStatus()["fetch_count"], 2);

    scheduler().stop();
    status = scheduler().getStatus();
    EXPECT_FALSE(status["running"].get<bool>());
    EXPECT_FALSE(status["next_retry_scheduled"].get<bool>()) << "cleared when the worker ends";
    EXPECT_TRUE(log.contains("info",
                             "Sunset scheduler: Loading cached sunset times from database (sunrise 5:00, "
                             "sunset 20:00)"));
    EXPECT_TRUE(log.contains("info", "Sunset scheduler stopped"));
}

TEST_F(SunsetSchedulerTest, StopDuringTheStartDelayEndsTheWorkerWithoutAFetch)
{
    ASSERT_TRUE(scheduler().start());
    const auto before = std::chrono::steady_clock::now();
    scheduler().stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(scheduler().getStatus()["fetch_count"], 0);
    EXPECT_FALSE(scheduler().getStatus()["running"].get<bool>());
}

TEST_F(SunsetSchedulerTest, StatusAnswersWhileFetchesRunOnSeveralThreads)
{
    server->reply(200, kReply);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            const nlohmann::json status = scheduler().getStatus();
            EXPECT_LE(status["success_count"].get<unsigned int>(), status["fetch_count"].get<unsigned int>());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread first([] {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(scheduler().fetchNow(), stl::ErrorE::Ok);
        }
    });
    std::thread second([] {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(scheduler().fetchNow(), stl::ErrorE::Ok);
        }
    });
    first.join();
    second.join();
    done.store(true);
    reader.join();

    EXPECT_EQ(scheduler().getStatus()["success_count"], 10);
    EXPECT_EQ(server->targets().size(), 10U);
}

TEST_F(SunsetSchedulerTest, WaitingWorkerWakesOnceASecondAtMostAndStopsAtOnce)
{
    const auto before = zarn::test::threadWakeups();
    ASSERT_TRUE(scheduler().start());
    // In its start delay; steps of 250 ms would wake it eight times in these two seconds.
    EXPECT_LE(zarn::test::wakeupsOfNewThreads(before, std::chrono::milliseconds(2000)), 4);

    const auto stopping = std::chrono::steady_clock::now();
    scheduler().stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(500))
        << "the stop wakes the wait instead of waiting for its step to end";
    EXPECT_EQ(scheduler().getStatus()["fetch_count"], 0);
}

}  // namespace
