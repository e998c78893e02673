#include "zarn/current_limiter/current_limiter_cooperation.h"

#include <gtest/gtest.h>

#include "support/current_limiter_fixture.h"
#include "support/log_capture.h"

namespace {

using zarn::CurrentLimiterCooperation;
using zarn::CurrentLimiterPrivateVars;
using zarn::CurrentLimiterSharedVars;
using zarn::device::ChargingStrategyE;
using zarn::test::ConsumerSet;

TEST(CooperationLimiterTest, HandsOutTheOutsideLimitCappedByTheStationLimitsAndNothingWithoutOne)
{
    zarn::test::LogCapture log;
    CurrentLimiterPrivateVars limits = zarn::test::limitsAt(20.0F);
    CurrentLimiterSharedVars shared;
    ConsumerSet consumers(shared, {{0, 9200.0F}});
    stl::Optional<float> cooperationLimit;

    CurrentLimiterCooperation cooperation(ChargingStrategyE::Cooperation, limits, shared, cooperationLimit);
    EXPECT_FLOAT_EQ(shared.m_availableI, 0.0F);

    cooperation._eventUpdate();
    EXPECT_FLOAT_EQ(shared.m_availableI, 0.0F);
    EXPECT_TRUE(log.contains("debug", "[CurrentLimiter:Cooperation] No external limit set, available=0"));

    cooperationLimit = 12.0F;
    cooperation._eventUpdate();
    EXPECT_FLOAT_EQ(shared.m_availableI, 12.0F);
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 2760.0F);

    cooperationLimit = 50.0F;
    cooperation._eventUpdate();
    EXPECT_FLOAT_EQ(shared.m_availableI, 20.0F);

    cooperation._reset();
    EXPECT_FLOAT_EQ(shared.m_availableI, 0.0F);
    EXPECT_FLOAT_EQ(consumers[0].getAvailablePower(), 0.0F);
}

}  // namespace
