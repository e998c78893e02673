#include "zarn/current_limiter/current_limiter_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "support/current_limiter_fixture.h"

namespace {

using zarn::CurrentLimiterCommon;
using zarn::CurrentLimiterPrivateVars;
using zarn::CurrentLimiterSharedVars;
using zarn::device::ChargingStrategyE;
using zarn::test::ConsumerSet;

// A limiter that only distributes what the test puts into the shared vars.
class DistributingLimiter : public CurrentLimiterCommon {
public:
    using CurrentLimiterCommon::CurrentLimiterCommon;
    void _eventUpdate() override { distributeAvailableCurrent(); }
    void _reset() override {}
};

struct DistributionCase {
    const char* sentence;
    float availableI;
    uint64_t phases;
    std::vector<ConsumerSet::Request> consumers;  // priority, requested W
    std::vector<float> expectedW;                 // in the order of `consumers`
};

TEST(CurrentLimiterDistributionTest, SharesFollowPriorityMinimumCurrentAndRequests)
{
    const DistributionCase cases[] = {
        {"30 A over four: fair shares of what is left, a later consumer may get more",
         30.0F,
         1,
         {{0, 2300.0F}, {1, 6900.0F}, {2, 690.0F}, {3, 4600.0F}},
         {1725.0F, 1725.0F, 690.0F, 2760.0F}},
        {"10 A over three serves only the first, which asks for less",
         10.0F,
         1,
         {{0, 1150.0F}, {1, 4600.0F}, {2, 4600.0F}},
         {1150.0F, 0.0F, 0.0F}},
        {"10 A over three gives the first all of it when it asks for more",
         10.0F,
         1,
         {{0, 6900.0F}, {1, 4600.0F}, {2, 4600.0F}},
         {2300.0F, 0.0F, 0.0F}},
        {"priority decides, not the order of registration",
         10.0F,
         1,
         {{5, 2300.0F}, {1, 2300.0F}, {0, 690.0F}},
         {0.0F, 0.0F, 690.0F}},
        {"nothing available gives everyone 0 W", 0.0F, 1, {{0, 2300.0F}, {1, 2300.0F}}, {0.0F, 0.0F}},
        {"below the minimum current nobody is served", 5.9F, 1, {{0, 2300.0F}}, {0.0F}},
        {"exactly the minimum serves one", 6.0F, 1, {{0, 2300.0F}, {1, 2300.0F}}, {1380.0F, 0.0F}},
        {"three phases multiply the power", 16.0F, 3, {{0, 11040.0F}, {1, 11040.0F}}, {5520.0F, 5520.0F}},
        {"a consumer asking for nothing gets nothing and leaves its share to the next",
         12.0F,
         1,
         {{0, 0.0F}, {1, 4600.0F}},
         {0.0F, 2760.0F}},
    };
    for (const DistributionCase& c : cases) {
        SCOPED_TRACE(c.sentence);
        CurrentLimiterPrivateVars limits = zarn::test::limitsAt(100.0F, c.phases);
        CurrentLimiterSharedVars shared;
        ConsumerSet consumers(shared, {});
        for (const ConsumerSet::Request& request : c.consumers) {
            consumers.add(request.priority, request.requestedW);
        }
        DistributingLimiter limiter(ChargingStrategyE::Boost, limits, shared);
        shared.m_availableI = c.availableI;

        limiter.distributeAvailableCurrent();

        const std::vector<float> powers = consumers.availablePowers();
        ASSERT_EQ(powers.size(), c.expectedW.size());
        for (size_t i = 0; i < powers.size(); ++i) {
            EXPECT_NEAR(powers[i], c.expectedW[i], 0.01F) << "consumer " << i;
        }
        EXPECT_FLOAT_EQ(shared.m_availableI, c.availableI) << "distribution must not change the available current";
    }
}

TEST(CurrentLimiterDistributionTest, EqualPrioritiesAreServedInAddressOrder)
{
    CurrentLimiterPrivateVars limits = zarn::test::limitsAt(100.0F);
    CurrentLimiterSharedVars shared;
    ConsumerSet consumers(shared, {{7, 2300.0F}, {7, 2300.0F}});
    DistributingLimiter limiter(ChargingStrategyE::Boost, limits, shared);
    shared.m_availableI = 10.0F;  // enough for one

    limiter.distributeAvailableCurrent();

    const bool firstIsLower = &consumers[0] < &consumers[1];
    EXPECT_FLOAT_EQ(consumers[firstIsLower ? 0 : 1].getAvailablePower(), 2300.0F);
    EXPECT_FLOAT_EQ(consumers[firstIsLower ? 1 : 0].getAvailablePower(), 0.0F);
}

TEST(CurrentLimiterDistributionTest, AGroupCapLimitsTheSharesAndZeroPausesAll)
{
    CurrentLimiterPrivateVars limits = zarn::test::limitsAt(100.0F);
    CurrentLimiterSharedVars shared;
    ConsumerSet consumers(shared, {{1, 23000.0F}, {2, 23000.0F}});
    DistributingLimiter limiter(ChargingStrategyE::Boost, limits, shared);
    shared.m_availableI = 32.0F;
    shared.m_groupCapSet = true;
    shared.m_groupCapI = 12.0F;  // the station's share of its energy group
    limiter.distributeAvailableCurrent();
    const float sum = consumers[0].getAvailablePower() + consumers[1].getAvailablePower();
    EXPECT_LE(sum, 12.0F * 230.0F * 1.001F);
    EXPECT_GT(sum, 0.0F);
    EXPECT_FLOAT_EQ(shared.m_availableI, 32.0F) << "the budget before the cap stays";

    shared.m_groupCapI = 0.0F;
    limiter.distributeAvailableCurrent();
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 0.0F);
    EXPECT_FLOAT_EQ(consumers[1].getAvailablePower(), 0.0F);

    shared.m_groupCapSet = false;
    limiter.distributeAvailableCurrent();
    EXPECT_GT(consumers[0].getAvailablePower() + consumers[1].getAvailablePower(), 12.0F * 230.0F * 1.01F);
}

TEST(CurrentLimiterDistributionTest, NoConsumersIsHarmless)
{
    CurrentLimiterPrivateVars limits = zarn::test::limitsAt(32.0F);
    CurrentLimiterSharedVars shared;
    DistributingLimiter limiter(ChargingStrategyE::Boost, limits, shared);
    shared.m_availableI = 32.0F;
    limiter.distributeAvailableCurrent();
    EXPECT_FLOAT_EQ(shared.m_availableI, 32.0F);
}

TEST(CurrentLimiterLimitsTest, MaximumIsTheSmallestLimitAndTheMainBreakerKeepsItsReserve)
{
    CurrentLimiterPrivateVars limits;
    limits.m_mainCBIMax = 32.0F;
    limits.m_chrgCBIMax = 25.0F;
    limits.m_userILimit = 16.0F;
    limits.m_externILimit = 20.0F;
    CurrentLimiterSharedVars shared;
    DistributingLimiter limiter(ChargingStrategyE::Boost, limits, shared);

    EXPECT_FLOAT_EQ(limiter.getMaxAllowedCurrent(), 16.0F);
    EXPECT_FLOAT_EQ(limiter._getMainCBIMax(), 29.0F);

    limits.m_externILimit = 10.0F;
    EXPECT_FLOAT_EQ(limiter.getMaxAllowedCurrent(), 10.0F) << "the limiter reads the manager's limits live";

    const float mainBreakers[][2] = {{2.0F, 0.0F}, {3.0F, 0.0F}, {3.5F, 0.5F}, {40.0F, 37.0F}};
    for (const auto& row : mainBreakers) {
        limits.m_mainCBIMax = row[0];
        EXPECT_FLOAT_EQ(limiter._getMainCBIMax(), row[1]) << "main breaker " << row[0] << " A";
    }
}

TEST(CountdownGateTest, OpenWhenIdleClosedWhileRunningOpenOnceRunOut)
{
    zarn::test::FakeClock clock;
    stl::timer::Countdown countdown(stl::time::Millis(30000));

    EXPECT_TRUE(zarn::countdownGateOpen(countdown)) << "never started";

    countdown.reset();
    clock.advanceMs(29999);
    EXPECT_FALSE(zarn::countdownGateOpen(countdown));

    clock.advanceMs(1);
    EXPECT_TRUE(zarn::countdownGateOpen(countdown)) << "run out";

    // A restart keeps the pending expiry, so the first test after it opens once more.
    countdown.reset();
    EXPECT_TRUE(zarn::countdownGateOpen(countdown));
    countdown.reset();
    EXPECT_FALSE(zarn::countdownGateOpen(countdown));
}

}  // namespace
