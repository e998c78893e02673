#include "zarn/current_limiter/current_limiter_eco.h"

#include <algorithm>

#include "log/logging.h"

namespace zarn {

CurrentLimiterEco::CurrentLimiterEco(device::ChargingStrategyE strategy, const CurrentLimiterPrivateVars& privateVars,
                                     CurrentLimiterSharedVars& sharedVars)
    : CurrentLimiterManaged(strategy, privateVars, sharedVars),
      m_shortfallCountdown(stl::time::Millis(kShortfallPeriodMs))
{
    CurrentLimiterEco::_reset();
}

void CurrentLimiterEco::_eventUpdate()
{
    distributeAvailableCurrent();
}

void CurrentLimiterEco::_reset()
{
    m_incrementCountdown.stop();
    _stopShortfall();
    m_ecoActive = false;
    m_sharedVars.get().m_availableI = 0.0F;
    m_sharedVars.get().m_mainCBIBuf = 0.0F;
    distributeAvailableCurrent();
}

void CurrentLimiterEco::_stopShortfall()
{
    m_shortfallCountdown.stop();
    static_cast<void>(m_shortfallCountdown.expired());
}

bool CurrentLimiterEco::_shortfall()
{
    m_shortfallCountdown.check();
    if (m_shortfallCountdown.expired()) {
        return true;
    }
    if (!m_shortfallCountdown.active()) {
        m_shortfallCountdown.reset();
    }
    return false;
}

void CurrentLimiterEco::handleEnergymeterStatusUpdateEvent(const EnergymeterGet& meter)
{
    CurrentLimiterSharedVars& shared = m_sharedVars.get();
    if (!_meterOnline(meter)) {
        if (_pauseOnMeterLoss(meter)) {
            LOG_WARN("[CurrentLimiterEco] Energy meter offline, pausing charging (pauseChargingOnConnectionLoss=true)");
        } else {
            LOG_WARN(
                "[CurrentLimiterEco] Energy meter offline, maintaining last current "
                "(pauseChargingOnConnectionLoss=false)");
        }
    } else {
        const float surplus = -getGridIOCurrent(meter.status.measurement.get());
        if (!m_ecoActive) {
            if (surplus >= kActivationSurplusA) {
                m_ecoActive = true;
                shared.m_availableI = 0.0F;
                distributeAvailableCurrent();
                return;
            }
        } else if (surplus >= 0.0F) {
            _stopShortfall();
            const float step = _pacedIncrease(surplus);
            if (step > 0.0F) {
                LOG_DEBUG("[CurrentLimiterEco] Incrementing available current by: {}", step);
            }
        } else if (shared.m_availableI > kMinConsumerCurrentA) {
            // Importing above the minimum: back off by the import at once, not below the minimum.
            shared.m_availableI = std::max(kMinConsumerCurrentA, shared.m_availableI + surplus);
        } else if (_shortfall()) {
            m_ecoActive = false;
            shared.m_availableI = 0.0F;
            distributeAvailableCurrent();
            return;
        }
    }
    if (shared.m_availableI < 0.0F) {
        LOG_WARN("[CurrentLimiterEco] Available current is negative: {}", shared.m_availableI);
        shared.m_availableI = 0.0F;
    }
    distributeAvailableCurrent();
}

}  // namespace zarn
