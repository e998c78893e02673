#include "zarn/current_limiter/current_limiter_cooperation.h"

#include <algorithm>

#include "log/logging.h"

namespace zarn {

CurrentLimiterCooperation::CurrentLimiterCooperation(device::ChargingStrategyE strategy,
                                                     const CurrentLimiterPrivateVars& privateVars,
                                                     CurrentLimiterSharedVars& sharedVars,
                                                     const stl::Optional<float>& cooperationILimit)
    : CurrentLimiterCommon(strategy, privateVars, sharedVars), m_cooperationILimit(cooperationILimit)
{
    CurrentLimiterCooperation::_reset();
}

void CurrentLimiterCooperation::_eventUpdate()
{
    const stl::Optional<float>& limit = m_cooperationILimit.get();
    if (!limit.hasValue()) {
        LOG_DEBUG("[CurrentLimiter:Cooperation] No external limit set, available=0");
    }
    m_sharedVars.get().m_availableI = std::min(limit.valueOr(0.0F), getMaxAllowedCurrent());
    distributeAvailableCurrent();
}

void CurrentLimiterCooperation::_reset()
{
    m_sharedVars.get().m_availableI = 0.0F;
    distributeAvailableCurrent();
}

}  // namespace zarn
