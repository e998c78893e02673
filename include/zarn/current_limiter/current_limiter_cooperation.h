// The Cooperation strategy: hands out a current limit set from outside the station (at most what
// the station's own limits allow); without such a limit it hands out nothing.
//
// Lock: none of its own; runs under the current limit manager's lock, which also guards the
// manager's cooperation limit that this limiter reads (see current_limiter_base.h).
#pragma once

#include <functional>

#include "stl/optional.h"
#include "zarn/current_limiter/current_limiter_base.h"

namespace zarn {

class CurrentLimiterCooperation : public CurrentLimiterCommon {
public:
    // `cooperationILimit` is the manager's optional limit (A), read on every recomputation.
    CurrentLimiterCooperation(device::ChargingStrategyE strategy, const CurrentLimiterPrivateVars& privateVars,
                              CurrentLimiterSharedVars& sharedVars, const stl::Optional<float>& cooperationILimit);

    // The available current becomes the smaller of the cooperation limit (0 when none is set)
    // and the maximum allowed; then distributes.
    void _eventUpdate() override;
    // Back to 0 A, and distributes.
    void _reset() override;

private:
    std::reference_wrapper<const stl::Optional<float>> m_cooperationILimit;
};

}  // namespace zarn
