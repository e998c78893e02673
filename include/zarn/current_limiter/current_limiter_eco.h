// The Eco strategy: charges only from current the site exports to the grid. It becomes active at
// a surplus of at least 6 A, climbs with the surplus in paced steps, backs off at once towards
// 6 A while importing, and stops at 0 A when a shortfall at 6 A or less lasts 5 minutes.
//
// Lock: none of its own; runs under the current limit manager's lock (see current_limiter_base.h).
#pragma once

#include "stl/timer.h"
#include "zarn/current_limiter/current_limiter_managed.h"

namespace zarn {

class CurrentLimiterEco : public CurrentLimiterManaged {
public:
    // How long a shortfall at the minimum current may last before Eco stops, ms.
    static constexpr long kShortfallPeriodMs = 5L * 60L * 1000L;
    // Surplus at which Eco starts, A.
    static constexpr float kActivationSurplusA = 6.0F;

    // Starts inactive at 0 A, and distributes.
    CurrentLimiterEco(device::ChargingStrategyE strategy, const CurrentLimiterPrivateVars& privateVars,
                      CurrentLimiterSharedVars& sharedVars);

    void _eventUpdate() override;
    // Inactive at 0 A with both countdowns stopped, and distributes.
    void _reset() override;

    void handleEnergymeterStatusUpdateEvent(const EnergymeterGet& meter) override;

    bool ecoActive() const { return m_ecoActive; }

private:
    // Surplus back (or Eco reset): a shortfall that follows starts a full period of its own.
    void _stopShortfall();
    // A shortfall at the minimum current: starts the period, or ends Eco once it has run out.
    // True when Eco stopped.
    bool _shortfall();

    stl::timer::Countdown m_shortfallCountdown;
    bool m_ecoActive = false;
};

}  // namespace zarn
