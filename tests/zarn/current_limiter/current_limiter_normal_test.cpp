#include "zarn/current_limiter/current_limiter_normal.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "support/current_limiter_fixture.h"
#include "support/log_capture.h"

namespace {

using zarn::CurrentLimiterNormal;
using zarn::CurrentLimiterPrivateVars;
using zarn::CurrentLimiterSharedVars;
using zarn::device::ChargingStrategyE;
using zarn::test::ConsumerSet;
using zarn::test::importing;

constexpr long kPaceMs = 30000;

class NormalLimiterTest : public ::testing::Test {
protected:
    zarn::test::FakeClock clock;
    CurrentLimiterPrivateVars limits = zarn::test::limitsAt(40.0F);
    CurrentLimiterSharedVars shared;
};

TEST_F(NormalLimiterTest, StartsAtZeroAndFirstStepComesWhenThePaceHasRunOut)
{
    ConsumerSet consumers(shared, {{0, 2300.0F}});
    shared.m_availableI = 16.0F;
    consumers[0].setAvailablePower(999.0F);

    CurrentLimiterNormal limiter(ChargingStrategyE::Normal, limits, shared);
    EXPECT_FLOAT_EQ(shared.m_availableI, 0.0F);
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 0.0F) << "building the limiter distributes";

    clock.advanceMs(kPaceMs - 1);
    limiter.handleEnergymeterStatusUpdateEvent(importing(0.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 0.0F) << "the pace has not run out";
    EXPECT_FLOAT_EQ(shared.m_mainCBIBuf, 37.0F) << "headroom is always recorded";

    clock.advanceMs(1);
    limiter.handleEnergymeterStatusUpdateEvent(importing(0.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 6.0F) << "the first step from 0 A reaches the minimum current";
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 1380.0F);
}

TEST_F(NormalLimiterTest, ClimbsOneAmpereAtATimeAtThePace)
{
    CurrentLimiterNormal limiter(ChargingStrategyE::Normal, limits, shared);
    clock.advanceMs(kPaceMs);
    limiter.handleEnergymeterStatusUpdateEvent(importing(0.0F));
    ASSERT_FLOAT_EQ(shared.m_availableI, 6.0F);

    // The restarted countdown still carries the expiry it just had, so the next report steps once.
    clock.advanceMs(1000);
    limiter.handleEnergymeterStatusUpdateEvent(importing(6.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 7.0F);

    clock.advanceMs(1000);
    limiter.handleEnergymeterStatusUpdateEvent(importing(7.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 7.0F) << "then it waits for the pace";

    clock.advanceMs(kPaceMs);
    limiter.handleEnergymeterStatusUpdateEvent(importing(7.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 8.0F);
}

TEST_F(NormalLimiterTest, OverloadBacksOffAtOnceByTheOverloadAndOneAmpere)
{
    CurrentLimiterNormal limiter(ChargingStrategyE::Normal, limits, shared);
    shared.m_availableI = 10.0F;

    // Main breaker 40 A less its 3 A reserve: importing 40 A is 3 A too much.
    limiter.handleEnergymeterStatusUpdateEvent(importing(40.0F));
    EXPECT_FLOAT_EQ(shared.m_mainCBIBuf, -3.0F);
    EXPECT_FLOAT_EQ(shared.m_availableI, 6.0F);

    limiter.handleEnergymeterStatusUpdateEvent(importing(60.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 0.0F) << "never below 0 A";
}

TEST_F(NormalLimiterTest, HeadroomExactlyZeroChangesNothing)
{
    CurrentLimiterNormal limiter(ChargingStrategyE::Normal, limits, shared);
    shared.m_availableI = 10.0F;
    clock.advanceMs(kPaceMs);
    limiter.handleEnergymeterStatusUpdateEvent(importing(37.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 10.0F);
    EXPECT_FLOAT_EQ(shared.m_mainCBIBuf, 0.0F);
}

TEST_F(NormalLimiterTest, SmallHeadroomFromZeroGivesACurrentThatServesNobody)
{
    ConsumerSet consumers(shared, {{0, 2300.0F}});
    CurrentLimiterNormal limiter(ChargingStrategyE::Normal, limits, shared);
    clock.advanceMs(kPaceMs);

    limiter.handleEnergymeterStatusUpdateEvent(importing(33.0F));  // headroom 4 A

    EXPECT_FLOAT_EQ(shared.m_availableI, 4.0F);
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 0.0F);
}

TEST_F(NormalLimiterTest, HeadroomBelowOneAmpereOnlyRestartsThePace)
{
    CurrentLimiterNormal limiter(ChargingStrategyE::Normal, limits, shared);
    shared.m_availableI = 10.0F;
    clock.advanceMs(kPaceMs);
    limiter.handleEnergymeterStatusUpdateEvent(importing(36.5F));  // headroom 0.5 A
    EXPECT_FLOAT_EQ(shared.m_availableI, 10.0F);
}

TEST_F(NormalLimiterTest, AStepNeverExceedsTheLimitsAndPullsDownToThemWhenTheyFell)
{
    CurrentLimiterNormal limiter(ChargingStrategyE::Normal, limits, shared);
    shared.m_availableI = 20.0F;
    limits.m_userILimit = 10.0F;
    clock.advanceMs(kPaceMs);

    limiter.handleEnergymeterStatusUpdateEvent(importing(0.0F));

    EXPECT_FLOAT_EQ(shared.m_availableI, 10.0F);
}

TEST_F(NormalLimiterTest, OfflineMeterPausesOrKeepsTheCurrentAsItsConfigurationAsks)
{
    zarn::test::LogCapture log;
    ConsumerSet consumers(shared, {{0, 2300.0F}});
    CurrentLimiterNormal limiter(ChargingStrategyE::Normal, limits, shared);
    shared.m_availableI = 10.0F;
    shared.m_mainCBIBuf = 5.0F;

    limiter.handleEnergymeterStatusUpdateEvent(zarn::test::gridReport({{50.0F, 1.0F}}, false, false));
    EXPECT_FLOAT_EQ(shared.m_availableI, 10.0F) << "an offline reading is not used";
    EXPECT_FLOAT_EQ(shared.m_mainCBIBuf, 5.0F);
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 2300.0F);
    EXPECT_TRUE(log.contains("warning",
                             "[CurrentLimiterNormal] Energy meter offline, maintaining last current "
                             "(pauseChargingOnConnectionLoss=false)"));

    limiter.handleEnergymeterStatusUpdateEvent(zarn::test::gridReport({{0.0F, 1.0F}}, false, true));
    EXPECT_FLOAT_EQ(shared.m_availableI, 0.0F);
    EXPECT_FLOAT_EQ(shared.m_mainCBIBuf, 0.0F);
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 0.0F);
    EXPECT_TRUE(log.contains("warning",
                             "[CurrentLimiterNormal] Energy meter offline, pausing charging "
                             "(pauseChargingOnConnectionLoss=true)"));
}

TEST_F(NormalLimiterTest, ResetReturnsToZeroAndRestartsThePace)
{
    CurrentLimiterNormal limiter(ChargingStrategyE::Normal, limits, shared);
    shared.m_availableI = 12.0F;
    clock.advanceMs(kPaceMs - 1);

    limiter._reset();
    EXPECT_FLOAT_EQ(shared.m_availableI, 0.0F);

    clock.advanceMs(1);
    limiter.handleEnergymeterStatusUpdateEvent(importing(0.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 0.0F) << "the pace started again at the reset";
}

}  // namespace
