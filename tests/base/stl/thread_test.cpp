#include "stl/thread.h"

#include "fakes/fake_clock.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

long usSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

struct SleepRow {
    const char* what;
    std::function<void()> sleep;
    long atLeastUs;
};

}  // namespace

TEST(Sleep, ZeroOrNegativeReturnsAtOnce)
{
    const SleepRow rows[] = {
        {"sleepFor(0)", [] { stl::thread::sleepFor(0); }, 0},
        {"sleepFor(-5)", [] { stl::thread::sleepFor(-5); }, 0},
        {"sleepForUs(0)", [] { stl::thread::sleepForUs(0); }, 0},
        {"sleepForUs(-1)", [] { stl::thread::sleepForUs(-1); }, 0},
        {"sleepForNs(0)", [] { stl::thread::sleepForNs(0); }, 0},
        {"sleepForNs(-1000000000)", [] { stl::thread::sleepForNs(-1000000000L); }, 0},
    };
    for (const SleepRow& row : rows) {
        const auto start = Clock::now();
        row.sleep();
        EXPECT_LT(usSince(start), 5000) << row.what;
    }
}

TEST(Sleep, LastsAtLeastTheRequestedTime)
{
    // The spans over one second need the split into seconds and nanoseconds: a nanosecond part
    // of a second or more is refused by the system and would end the sleep at once.
    const SleepRow rows[] = {
        {"sleepFor(20)", [] { stl::thread::sleepFor(20); }, 20000},
        {"sleepForUs(1500)", [] { stl::thread::sleepForUs(1500); }, 1500},
        {"sleepForNs(200000)", [] { stl::thread::sleepForNs(200000); }, 200},
        {"sleepFor(1001)", [] { stl::thread::sleepFor(1001); }, 1001000},
        {"sleepForUs(1000100)", [] { stl::thread::sleepForUs(1000100); }, 1000100},
        {"sleepForNs(1000010000)", [] { stl::thread::sleepForNs(1000010000L); }, 1000010},
    };
    for (const SleepRow& row : rows) {
        const auto start = Clock::now();
        row.sleep();
        EXPECT_GE(usSince(start), row.atLeastUs) << row.what;
    }
}

TEST(DelayForNs, BusyWaitsAtLeastTheRequestedTime)
{
    const auto start = Clock::now();
    stl::thread::delayForNs(2000000);
    EXPECT_GE(usSince(start), 2000);

    const auto zero = Clock::now();
    stl::thread::delayForNs(0);
    stl::thread::delayForNs(-10);
    EXPECT_LT(usSince(zero), 5000);
}

TEST(DelayForNs, RunsOnTheRealClockEvenWhenATestClockIsInstalled)
{
    // A clock that never moves would make a delay on it spin for ever.
    zarn::test::FakeClock frozen;
    const auto start = Clock::now();
    stl::thread::delayForNs(1000000);
    EXPECT_GE(usSince(start), 1000);
}

TEST(Yield, ReturnsToTheCaller)
{
    stl::thread::yield();
    SUCCEED();
}

TEST(Thread, PlainThreadTakesItsNameBeforeItsFunctionRuns)
{
    const std::string creator = zarn::test::systemThreadName(zarn::test::currentThreadId());
    std::string named;
    std::string unnamed;
    stl::Thread(stl::ThreadName("Status-Ticker"), [&named] {
        named = zarn::test::systemThreadName(zarn::test::currentThreadId());
    }).join();
    stl::Thread([&unnamed] { unnamed = zarn::test::systemThreadName(zarn::test::currentThreadId()); }).join();
    EXPECT_EQ(named, "Status-Ticker");
    EXPECT_EQ(unnamed, creator);
}
