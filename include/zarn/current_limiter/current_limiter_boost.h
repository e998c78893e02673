// The Boost strategy: hands out everything the breakers and the limits allow; needs no energy
// meter. The manager pauses it (0 A) when the grid meter is lost and asks for a pause.
//
// Lock: none of its own; runs under the current limit manager's lock (see current_limiter_base.h).
#pragma once

#include "zarn/current_limiter/current_limiter_base.h"

namespace zarn {

class CurrentLimiterBoost : public CurrentLimiterCommon {
public:
    // Starts at the maximum allowed current, and distributes.
    CurrentLimiterBoost(device::ChargingStrategyE strategy, const CurrentLimiterPrivateVars& privateVars,
                        CurrentLimiterSharedVars& sharedVars);

    // The available current becomes the maximum the limits allow; then distributes.
    void _eventUpdate() override;
    void _reset() override;
};

}  // namespace zarn
