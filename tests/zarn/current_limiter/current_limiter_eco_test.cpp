#include "zarn/current_limiter/current_limiter_eco.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "support/current_limiter_fixture.h"
#include "support/log_capture.h"

namespace {

using zarn::CurrentLimiterEco;
using zarn::CurrentLimiterPrivateVars;
using zarn::CurrentLimiterSharedVars;
using zarn::device::ChargingStrategyE;
using zarn::test::ConsumerSet;
using zarn::test::exporting;
using zarn::test::importing;

constexpr long kPaceMs = 30000;
constexpr long kMinuteMs = 60000;

class EcoLimiterTest : public ::testing::Test {
protected:
    // Active and charging at `amperes` (reached through the limiter's own steps).
    void activateAt(float amperes)
    {
        eco.handleEnergymeterStatusUpdateEvent(exporting(6.0F));
        ASSERT_TRUE(eco.ecoActive());
        eco.handleEnergymeterStatusUpdateEvent(exporting(6.0F));
        ASSERT_FLOAT_EQ(shared.m_availableI, 6.0F);
        shared.m_availableI = amperes;
    }

    zarn::test::FakeClock clock;
    CurrentLimiterPrivateVars limits = zarn::test::limitsAt(32.0F);
    CurrentLimiterSharedVars shared;
    ConsumerSet consumers{shared, {{0, 7360.0F}}};  // asks for 32 A
    CurrentLimiterEco eco{ChargingStrategyE::Eco, limits, shared};
};

TEST_F(EcoLimiterTest, BecomesActiveAtSixAmpereSurplusAndNotBelow)
{
    EXPECT_FALSE(eco.ecoActive());

    eco.handleEnergymeterStatusUpdateEvent(exporting(5.9F));
    EXPECT_FALSE(eco.ecoActive());
    EXPECT_FLOAT_EQ(shared.m_availableI, 0.0F);

    eco.handleEnergymeterStatusUpdateEvent(exporting(6.0F));
    EXPECT_TRUE(eco.ecoActive());
    EXPECT_FLOAT_EQ(shared.m_availableI, 0.0F) << "activation itself hands out nothing yet";
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 0.0F);

    eco.handleEnergymeterStatusUpdateEvent(exporting(6.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 6.0F) << "the next open gate reaches the minimum current";
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 1380.0F);
}

TEST_F(EcoLimiterTest, ClimbsWithTheSurplusAtThePaceAndNotBeyondTheLimits)
{
    activateAt(6.0F);
    clock.advanceMs(1000);
    eco.handleEnergymeterStatusUpdateEvent(exporting(4.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 6.0F) << "closed gate";

    clock.advanceMs(kPaceMs);
    eco.handleEnergymeterStatusUpdateEvent(exporting(0.5F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 6.0F) << "a surplus below 1 A only restarts the pace";

    // The restarted pace still carries the expiry it just had, so the next report steps once.
    clock.advanceMs(1000);
    eco.handleEnergymeterStatusUpdateEvent(exporting(4.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 7.0F);
    clock.advanceMs(1000);
    eco.handleEnergymeterStatusUpdateEvent(exporting(4.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 7.0F);

    limits.m_userILimit = 7.5F;
    clock.advanceMs(kPaceMs);
    eco.handleEnergymeterStatusUpdateEvent(exporting(4.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 7.5F);
    EXPECT_FLOAT_EQ(shared.m_mainCBIBuf, 0.0F) << "Eco does not measure the main breaker";
}

TEST_F(EcoLimiterTest, ImportBacksOffAtOnceButNotBelowTheMinimum)
{
    activateAt(10.0F);

    eco.handleEnergymeterStatusUpdateEvent(importing(3.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 7.0F);

    eco.handleEnergymeterStatusUpdateEvent(importing(5.0F));
    EXPECT_FLOAT_EQ(shared.m_availableI, 6.0F);
    EXPECT_TRUE(eco.ecoActive());
}

TEST_F(EcoLimiterTest, ShortfallLastingFiveMinutesStopsEco)
{
    activateAt(6.0F);

    eco.handleEnergymeterStatusUpdateEvent(importing(2.0F));
    clock.advanceMs(5 * kMinuteMs - 1);
    eco.handleEnergymeterStatusUpdateEvent(importing(2.0F));
    EXPECT_TRUE(eco.ecoActive());
    EXPECT_FLOAT_EQ(shared.m_availableI, 6.0F);

    clock.advanceMs(1);
    eco.handleEnergymeterStatusUpdateEvent(importing(2.0F));
    EXPECT_FALSE(eco.ecoActive());
    EXPECT_FLOAT_EQ(shared.m_availableI, 0.0F);
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 0.0F);

    eco.handleEnergymeterStatusUpdateEvent(exporting(5.0F));
    EXPECT_FALSE(eco.ecoActive()) << "a stopped Eco waits for 6 A of surplus again";
}

TEST_F(EcoLimiterTest, BriefDipAfterALongSurplusDoesNotStopEco)
{
    activateAt(6.0F);
    eco.handleEnergymeterStatusUpdateEvent(importing(1.0F));  // an earlier dip starts a shortfall
    clock.advanceMs(kMinuteMs);

    // The surplus returns for much longer than the shortfall period.
    for (int minute = 0; minute < 10; ++minute) {
        eco.handleEnergymeterStatusUpdateEvent(exporting(0.2F));
        clock.advanceMs(kMinuteMs);
    }

    // A new dip, reported twice in quick succession: a new shortfall, not the end of the old one.
    eco.handleEnergymeterStatusUpdateEvent(importing(1.0F));
    clock.advanceMs(1000);
    eco.handleEnergymeterStatusUpdateEvent(importing(1.0F));
    EXPECT_TRUE(eco.ecoActive());
    EXPECT_FLOAT_EQ(shared.m_availableI, 6.0F);

    clock.advanceMs(5 * kMinuteMs);
    eco.handleEnergymeterStatusUpdateEvent(importing(1.0F));
    EXPECT_FALSE(eco.ecoActive()) << "a dip that lasts its full period still ends Eco";
}

TEST_F(EcoLimiterTest, SurplusWithinTheShortfallStartsThePeriodAfresh)
{
    activateAt(6.0F);
    eco.handleEnergymeterStatusUpdateEvent(importing(1.0F));
    clock.advanceMs(4 * kMinuteMs);
    eco.handleEnergymeterStatusUpdateEvent(exporting(0.0F));  // no import: surplus 0 A
    clock.advanceMs(kMinuteMs / 2);
    eco.handleEnergymeterStatusUpdateEvent(importing(1.0F));  // 4.5 min after the first dip

    // Past five minutes since the first dip, one minute into the second.
    clock.advanceMs(kMinuteMs);
    eco.handleEnergymeterStatusUpdateEvent(importing(1.0F));
    clock.advanceMs(1000);
    eco.handleEnergymeterStatusUpdateEvent(importing(1.0F));
    EXPECT_TRUE(eco.ecoActive());

    clock.advanceMs(4 * kMinuteMs - 1000);
    eco.handleEnergymeterStatusUpdateEvent(importing(1.0F));
    EXPECT_FALSE(eco.ecoActive()) << "five minutes into the second dip";
}

TEST_F(EcoLimiterTest, ShortfallDetectedOnlyAtTheNextReportAfterThePeriodStillStops)
{
    activateAt(6.0F);
    eco.handleEnergymeterStatusUpdateEvent(importing(1.0F));
    clock.advanceMs(20 * kMinuteMs);  // the meter was silent for a long time
    eco.handleEnergymeterStatusUpdateEvent(importing(1.0F));
    EXPECT_FALSE(eco.ecoActive());
}

TEST_F(EcoLimiterTest, OfflineMeterPausesOrKeepsTheCurrent)
{
    zarn::test::LogCapture log;
    activateAt(8.0F);

    eco.handleEnergymeterStatusUpdateEvent(zarn::test::gridReport({{20.0F, 1.0F}}, false, false));
    EXPECT_FLOAT_EQ(shared.m_availableI, 8.0F);
    EXPECT_TRUE(log.contains("warning",
                             "[CurrentLimiterEco] Energy meter offline, maintaining last current "
                             "(pauseChargingOnConnectionLoss=false)"));

    eco.handleEnergymeterStatusUpdateEvent(zarn::test::gridReport({{20.0F, 1.0F}}, false, true));
    EXPECT_FLOAT_EQ(shared.m_availableI, 0.0F);
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 0.0F);
    EXPECT_TRUE(log.contains("warning",
                             "[CurrentLimiterEco] Energy meter offline, pausing charging "
                             "(pauseChargingOnConnectionLoss=true)"));
}

TEST_F(EcoLimiterTest, ResetMakesEcoInactiveAtZero)
{
    activateAt(12.0F);
    eco._reset();
    EXPECT_FALSE(eco.ecoActive());
    EXPECT_FLOAT_EQ(shared.m_availableI, 0.0F);
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 0.0F);
}

}  // namespace
