// The Normal strategy: follows the station's grid energy meter and keeps the import under the main
// circuit breaker less its reserve, raising the available current in paced steps.
//
// Lock: none of its own; runs under the current limit manager's lock (see current_limiter_base.h).
#pragma once

#include "zarn/current_limiter/current_limiter_managed.h"

namespace zarn {

class CurrentLimiterNormal : public CurrentLimiterManaged {
public:
    // Starts at 0 A with the increase pace running, and distributes.
    CurrentLimiterNormal(device::ChargingStrategyE strategy, const CurrentLimiterPrivateVars& privateVars,
                         CurrentLimiterSharedVars& sharedVars);

    // Distributes the current available now.
    void _eventUpdate() override;
    // Back to 0 A with the increase pace restarted, and distributes.
    void _reset() override;

    // One grid meter report: the control step while the meter is online; while it is offline
    // either a pause (0 A) or the last current, as the meter's configuration asks.
    void handleEnergymeterStatusUpdateEvent(const EnergymeterGet& meter) override;
};

}  // namespace zarn
