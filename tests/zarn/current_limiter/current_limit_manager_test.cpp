#include "zarn/current_limiter/current_limit_manager.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

using zarn::CurrentLimitManager;
using zarn::device::ChargingStrategyE;

TEST(CurrentLimitManagerTest, FirstUseInstallsBoostAt230Volts)
{
    zarn::test::LogCapture log;

    auto& manager = CurrentLimitManager::instance();

    EXPECT_EQ(&manager, &CurrentLimitManager::instance());
    EXPECT_EQ(manager.getActiveStrategy(), ChargingStrategyE::Boost);
    EXPECT_EQ(manager.getUserStrategy(), ChargingStrategyE::Boost);
    EXPECT_FLOAT_EQ(manager.getNominalVoltage(), 230.0F);
    EXPECT_EQ(log.count("info", "[CurrentLimiter] Setting strategy to: boost"), 1U);
}

}  // namespace
