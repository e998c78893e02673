#include "zarn/current_limiter/current_limiter_managed.h"

#include <algorithm>
#include <cmath>

#include "log/logging.h"

namespace zarn {

namespace em = stl::driver::energymeter;

CurrentLimiterManaged::CurrentLimiterManaged(device::ChargingStrategyE strategy,
                                             const CurrentLimiterPrivateVars& privateVars,
                                             CurrentLimiterSharedVars& sharedVars)
    : CurrentLimiterCommon(strategy, privateVars, sharedVars),
      m_incrementCountdown(stl::time::Millis(kIncrementPeriodMs))
{
}

float CurrentLimiterManaged::getGridIOCurrent(const em::Measurement& measurement) const
{
    const uint64_t phases = std::min<uint64_t>(m_privateVars.get().m_phaseCount, 3);
    float result = 0.0F;
    for (uint64_t i = 0; i < phases; ++i) {
        const em::LineMeasurement& line = measurement.phases[i];
        const float sign = line.power_factor > 0.0F ? 1.0F : (line.power_factor < 0.0F ? -1.0F : 0.0F);
        const float signedCurrent = std::fabs(line.current) * sign;
        result = i == 0 ? signedCurrent : std::max(result, signedCurrent);
    }
    LOG_DEBUG("[CurrentLimiterManaged] IO current: {}", result);
    return result;
}

bool CurrentLimiterManaged::_meterOnline(const EnergymeterGet& meter)
{
    return meter.status.connectionState.get() == em::ConnectionStateE::Online;
}

bool CurrentLimiterManaged::_pauseOnMeterLoss(const EnergymeterGet& meter)
{
    if (!meter.config.pause_charging_on_connection_loss.get()) {
        return false;
    }
    m_sharedVars.get().m_availableI = 0.0F;
    m_sharedVars.get().m_mainCBIBuf = 0.0F;
    return true;
}

float CurrentLimiterManaged::_pacedIncrease(float room)
{
    if (!countdownGateOpen(m_incrementCountdown)) {
        return 0.0F;
    }
    CurrentLimiterSharedVars& shared = m_sharedVars.get();
    const float step = std::min(room, shared.m_availableI == 0.0F ? kFirstIncrementStepA : kIncrementStepA);
    float applied = 0.0F;
    if (step >= kIncrementStepA) {
        applied = step;
        shared.m_availableI = std::min(shared.m_availableI + step, getMaxAllowedCurrent());
    }
    m_incrementCountdown.reset();
    return applied;
}

void CurrentLimiterManaged::updateFromGrid(const EnergymeterGet& meter)
{
    CurrentLimiterSharedVars& shared = m_sharedVars.get();
    const float import = std::max(0.0F, getGridIOCurrent(meter.status.measurement.get()));
    const float headroom = _getMainCBIMax() - import;
    shared.m_mainCBIBuf = headroom;

    if (headroom < 0.0F) {
        // Overload: back off at once by the overload and one ampere more.
        shared.m_availableI = std::max(0.0F, shared.m_availableI - (1.0F - headroom));
    } else if (headroom > 0.0F) {
        const float step = _pacedIncrease(headroom);
        if (step > 0.0F) {
            LOG_INFO("[CurrentLimiterNormal] Incrementing available current by: {}", step);
        }
    }
}

}  // namespace zarn
