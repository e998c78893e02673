#include "zarn/current_limiter/current_limiter_boost.h"

namespace zarn {

CurrentLimiterBoost::CurrentLimiterBoost(device::ChargingStrategyE strategy,
                                         const CurrentLimiterPrivateVars& privateVars,
                                         CurrentLimiterSharedVars& sharedVars)
    : CurrentLimiterCommon(strategy, privateVars, sharedVars)
{
    CurrentLimiterBoost::_reset();
}

void CurrentLimiterBoost::_eventUpdate()
{
    m_sharedVars.get().m_availableI = getMaxAllowedCurrent();
    distributeAvailableCurrent();
}

void CurrentLimiterBoost::_reset()
{
    _eventUpdate();
}

}  // namespace zarn
