#include "zarn/current_limiter/current_limiter_normal.h"

#include "log/logging.h"

namespace zarn {

CurrentLimiterNormal::CurrentLimiterNormal(device::ChargingStrategyE strategy,
                                           const CurrentLimiterPrivateVars& privateVars,
                                           CurrentLimiterSharedVars& sharedVars)
    : CurrentLimiterManaged(strategy, privateVars, sharedVars)
{
    CurrentLimiterNormal::_reset();
}

void CurrentLimiterNormal::_eventUpdate()
{
    distributeAvailableCurrent();
}

void CurrentLimiterNormal::_reset()
{
    m_incrementCountdown.reset();
    m_sharedVars.get().m_availableI = 0.0F;
    m_sharedVars.get().m_mainCBIBuf = 0.0F;
    distributeAvailableCurrent();
}

void CurrentLimiterNormal::handleEnergymeterStatusUpdateEvent(const EnergymeterGet& meter)
{
    CurrentLimiterSharedVars& shared = m_sharedVars.get();
    if (_meterOnline(meter)) {
        updateFromGrid(meter);
    } else if (_pauseOnMeterLoss(meter)) {
        LOG_WARN("[CurrentLimiterNormal] Energy meter offline, pausing charging (pauseChargingOnConnectionLoss=true)");
    } else {
        LOG_WARN(
            "[CurrentLimiterNormal] Energy meter offline, maintaining last current "
            "(pauseChargingOnConnectionLoss=false)");
    }
    if (shared.m_availableI < 0.0F) {
        LOG_WARN("[CurrentLimiterNormal] Available current is negative: {}", shared.m_availableI);
        shared.m_availableI = 0.0F;
    }
    distributeAvailableCurrent();
}

}  // namespace zarn
