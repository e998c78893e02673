#include "zarn/current_limiter/current_limiter_boost.h"

#include <gtest/gtest.h>

#include "support/current_limiter_fixture.h"

namespace {

using zarn::CurrentLimiterBoost;
using zarn::CurrentLimiterPrivateVars;
using zarn::CurrentLimiterSharedVars;
using zarn::device::ChargingStrategyE;
using zarn::test::ConsumerSet;

TEST(BoostLimiterTest, HandsOutWhatTheLimitsAllowOnEveryRecomputation)
{
    CurrentLimiterPrivateVars limits = zarn::test::limitsAt(32.0F);
    limits.m_userILimit = 16.0F;
    CurrentLimiterSharedVars shared;
    ConsumerSet consumers(shared, {{0, 2300.0F}, {1, 2300.0F}});

    CurrentLimiterBoost boost(ChargingStrategyE::Boost, limits, shared);
    EXPECT_FLOAT_EQ(shared.m_availableI, 16.0F) << "building the limiter computes and distributes";
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 1840.0F);
    EXPECT_FLOAT_EQ(consumers[1].getAvailablePower(), 1840.0F);

    limits.m_externILimit = 10.0F;
    boost._eventUpdate();
    EXPECT_FLOAT_EQ(shared.m_availableI, 10.0F);
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 2300.0F);
    EXPECT_FLOAT_EQ(consumers[1].getAvailablePower(), 0.0F);

    shared.m_availableI = 0.0F;
    boost._reset();
    EXPECT_FLOAT_EQ(shared.m_availableI, 10.0F) << "a reset starts from the limits";
}

}  // namespace
