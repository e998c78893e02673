#include "stl/timer.h"

#include "fakes/fake_clock.h"
#include "stl/thread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using stl::time::Millis;
using stl::timer::Countdown;

namespace {

// One step of a countdown's life and what it must look like afterwards.
enum class Op { Reset, Check, Stop, Advance, Expired };

struct Step {
    Op op;
    long ms;           // Advance: how far the clock moves
    bool active;       // active() after the step
    long remainingMs;  // remaining() after the step
    int expired;       // Expired: what expired() must return (-1: not asked)
};

struct Scenario {
    const char* what;
    long periodMs;
    std::vector<Step> steps;
};

Step reset(bool active, long remaining)
{
    return {Op::Reset, 0, active, remaining, -1};
}
Step check(bool active, long remaining)
{
    return {Op::Check, 0, active, remaining, -1};
}
Step stop(long remaining)
{
    return {Op::Stop, 0, false, remaining, -1};
}
Step advance(long ms, bool active, long remaining)
{
    return {Op::Advance, ms, active, remaining, -1};
}
Step expired(bool value, bool active, long remaining)
{
    return {Op::Expired, 0, active, remaining, value ? 1 : 0};
}

}  // namespace

TEST(Countdown, StatesFollowResetCheckStopAndExpired)
{
    const Scenario scenarios[] = {
        {"never reset: check does nothing, nothing expires",
         1000,
         {check(false, 0), advance(5000, false, 0), check(false, 0), expired(false, false, 0)}},
        {"zero period expires at the first check after reset",
         0,
         {reset(true, 0), check(false, 0), expired(true, false, 0), expired(false, false, 0)}},
        {"expiry is reported once",
         1000,
         {reset(true, 1000), advance(400, true, 600), check(true, 600), expired(false, true, 600),
          advance(600, true, 0), check(false, 0), expired(true, false, 0), expired(false, false, 0)}},
        {"remaining reaches zero before any check, without expiring",
         1000,
         {reset(true, 1000), advance(1500, true, 0), expired(false, true, 0), check(false, 0),
          expired(true, false, 0)}},
        {"stop after the expiry keeps it pending",
         100,
         {reset(true, 100), advance(100, true, 0), check(false, 0), stop(0), expired(true, false, 0)}},
        {"reset keeps a pending expiry and restarts counting",
         100,
         {reset(true, 100), advance(150, true, 0), check(false, 0), reset(true, 100), expired(true, true, 100),
          advance(99, true, 1), check(true, 1), expired(false, true, 1)}},
        {"stop before the period leaves it idle and unexpired",
         1000,
         {reset(true, 1000), advance(300, true, 700), stop(0), advance(2000, false, 0), check(false, 0),
          expired(false, false, 0)}},
        {"one millisecond before the period is not yet expired",
         250,
         {reset(true, 250), advance(249, true, 1), check(true, 1), advance(1, true, 0), check(false, 0),
          expired(true, false, 0)}},
    };

    for (const Scenario& scenario : scenarios) {
        zarn::test::FakeClock clock;
        Countdown countdown{Millis(scenario.periodMs)};
        EXPECT_FALSE(countdown.active()) << scenario.what;
        int index = 0;
        for (const Step& step : scenario.steps) {
            const std::string where = std::string(scenario.what) + ", step " + std::to_string(index++);
            switch (step.op) {
            case Op::Reset:
                countdown.reset();
                break;
            case Op::Check:
                countdown.check();
                break;
            case Op::Stop:
                countdown.stop();
                break;
            case Op::Advance:
                clock.advanceMs(step.ms);
                break;
            case Op::Expired:
                EXPECT_EQ(countdown.expired(), step.expired == 1) << where;
                break;
            }
            EXPECT_EQ(countdown.active(), step.active) << where;
            EXPECT_EQ(Millis(countdown.remaining()).value(), step.remainingMs) << where;
        }
    }
}

TEST(Countdown, ElapsedIsMeasuredAtCheckAndStop)
{
    zarn::test::FakeClock clock;
    Countdown countdown{Millis(1000)};
    countdown.reset();
    clock.advanceMs(300);
    EXPECT_EQ(Millis(countdown.elapsed()).value(), 0);  // only check() and stop() measure
    countdown.check();
    EXPECT_EQ(Millis(countdown.elapsed()).value(), 300);
    clock.advanceMs(200);
    countdown.stop();
    EXPECT_EQ(Millis(countdown.elapsed()).value(), 500);
    EXPECT_EQ(Millis(countdown.period()).value(), 1000);
}

TEST(Countdown, WallClockStepsDoNotMoveIt)
{
    zarn::test::FakeClock clock;
    Countdown countdown{Millis(1000)};
    countdown.reset();
    clock.stepUtc(stl::time::Hours(5));
    countdown.check();
    EXPECT_TRUE(countdown.active());
    EXPECT_EQ(Millis(countdown.remaining()).value(), 1000);
    clock.stepUtc(stl::time::Hours(-10));
    countdown.check();
    EXPECT_FALSE(countdown.expired());
}

TEST(Countdown, CopiesCarryTheirState)
{
    zarn::test::FakeClock clock;
    Countdown original{Millis(100)};
    original.reset();
    clock.advanceMs(100);
    original.check();
    Countdown copy = original;
    EXPECT_TRUE(copy.expired());
    EXPECT_TRUE(original.expired());  // each copy reports its own expiry
}

TEST(Countdown, RunsOnTheRealClockByDefault)
{
    Countdown countdown{Millis(30)};
    countdown.reset();
    EXPECT_TRUE(countdown.active());
    const long start = stl::time::getUpTime().value();
    while (countdown.active()) {
        countdown.check();
        ASSERT_LT(stl::time::getUpTime().value() - start, 5000) << "countdown never expired";
        stl::thread::sleepFor(1);
    }
    EXPECT_GE(stl::time::getUpTime().value() - start, 30);
    EXPECT_TRUE(countdown.expired());
}
