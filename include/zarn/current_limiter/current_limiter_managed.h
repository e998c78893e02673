// The base of the limiters driven by the station's grid energy meter (Normal and Eco): the grid
// current read from a measurement, the paced increase of the available current, Normal's
// main-breaker control step and the handling of a meter that went offline.
//
// Lock: none of its own; runs under the current limit manager's lock (see current_limiter_base.h).
#pragma once

#include "stl/timer.h"
#include "zarn/current_limiter/current_limiter_base.h"
#include "zarn/zarn_energymeter_manager.h"

namespace zarn {

class CurrentLimiterManaged : public CurrentLimiterCommon {
public:
    // Pace of the increases of the available current, ms.
    static constexpr long kIncrementPeriodMs = 30000;
    // Step of an increase, A: the first one (from 0 A) may reach the minimum consumer current.
    static constexpr float kIncrementStepA = 1.0F;
    static constexpr float kFirstIncrementStepA = 6.0F;

    CurrentLimiterManaged(device::ChargingStrategyE strategy, const CurrentLimiterPrivateVars& privateVars,
                          CurrentLimiterSharedVars& sharedVars);

    // One status report of the grid meter.
    virtual void handleEnergymeterStatusUpdateEvent(const EnergymeterGet& meter) = 0;

    // The largest signed phase current over the phases in use (at most three): positive while the
    // site imports from the grid on that phase, negative while it exports; the sign is the sign
    // of the phase's power factor (a power factor of 0 counts as 0 A). 0 with no phase.
    float getGridIOCurrent(const stl::driver::energymeter::Measurement& measurement) const;

    // Normal's control step: keeps the import under the main breaker less its reserve. An overload
    // lowers the available current at once by the overload plus 1 A; headroom raises it by a
    // paced step, never above the maximum the limits allow.
    void updateFromGrid(const EnergymeterGet& meter);

protected:
    // When the increment gate is open: raises the available current by a step bounded by `room`
    // (A) and the maximum allowed, and restarts the pace. Returns the step applied (0 when the
    // gate was closed or the step was below 1 A).
    float _pacedIncrease(float room);

    // For a meter that is not online: with pause-on-connection-loss the available current and
    // the headroom drop to 0 (returns true); otherwise nothing changes (false).
    bool _pauseOnMeterLoss(const EnergymeterGet& meter);

    static bool _meterOnline(const EnergymeterGet& meter);

    stl::timer::Countdown m_incrementCountdown;
};

}  // namespace zarn
