// The common part of every charging strategy's limiter: the station limits it reads, the shared
// values it writes (available current, main-breaker headroom, the consumer set), the maximum
// current the limits allow and the distribution of the available current over the consumers.
//
// Lock: none of its own. A limiter runs only inside the current limit manager's operations, with
// the manager's lock held; it reads and writes consumers through their own locked accessors
// (lock order: manager lock, then a consumer's lock).
#pragma once

#include <cstdint>
#include <functional>
#include <set>

#include "stl/timer.h"
#include "zarn/zarn_enums.h"

namespace zarn {

class CurrentConsumerBase;

// The station's electrical limits, owned by the manager and only read by the limiter.
struct CurrentLimiterPrivateVars {
    float m_mainCBIMax = 0.0F;        // A, main circuit breaker
    float m_chrgCBIMax = 0.0F;        // A, charger circuit breaker
    float m_userILimit = 0.0F;        // A, the user's limit
    float m_externILimit = 0.0F;      // A, the external (energy manager) limit
    uint64_t m_phaseCount = 1;        // phases of every current-to-power conversion; never 0
    float m_nominalVoltage = 230.0F;  // V
};

// The values the limiter writes, owned by the manager. The consumers are not owned; the set is
// ordered by object address, which is also the order of equal priorities in a distribution.
struct CurrentLimiterSharedVars {
    float m_availableI = 0.0F;  // A handed out to the consumers
    float m_mainCBIBuf = 0.0F;  // A, last measured main-breaker headroom (meter-driven strategies)
    // The share of an energy group's budget this station may draw; the charge points divide the
    // lower of it and m_availableI. Unset outside a group current limit.
    bool m_groupCapSet = false;
    float m_groupCapI = 0.0F;  // A
    std::set<CurrentConsumerBase*> m_consumers;
};

// The countdown gate that paces the limiters' decisions. Open when the countdown is not running;
// while it runs, open only once it has run out (its expiry is then read and cleared). A reset()
// keeps a pending expiry, so the first test after restarting an expired countdown opens as well.
bool countdownGateOpen(stl::timer::Countdown& countdown);

class CurrentLimiterCommon {
public:
    // Smallest current a consumer is served with, A.
    static constexpr float kMinConsumerCurrentA = 6.0F;
    // Reserve kept below the main circuit breaker by the meter-driven strategies, A.
    static constexpr float kMainCBIMinBufA = 3.0F;

    CurrentLimiterCommon(device::ChargingStrategyE strategy, const CurrentLimiterPrivateVars& privateVars,
                         CurrentLimiterSharedVars& sharedVars);
    virtual ~CurrentLimiterCommon() = default;

    CurrentLimiterCommon(const CurrentLimiterCommon&) = delete;
    CurrentLimiterCommon& operator=(const CurrentLimiterCommon&) = delete;

    // Recomputes the available current (where the strategy does) and distributes it.
    virtual void _eventUpdate() = 0;
    // Restarts the strategy from zero or from the limits, and distributes.
    virtual void _reset() = 0;

    device::ChargingStrategyE getStrategy() const { return m_strategy; }

    // The smallest of the two breakers, the user limit and the external limit, A.
    float getMaxAllowedCurrent() const;
    // The main breaker less its reserve, A; 0 when the breaker is below the reserve.
    float _getMainCBIMax() const;
    static constexpr float _getMainCBIMinBuf() { return kMainCBIMinBufA; }

    // Sets every registered consumer's available power from the available current: consumers in
    // priority order (ties by address), as many as can get 6 A each are served, each with the
    // smaller of its request and a fair share of what is left; the others get 0 W. What is left
    // after the last served consumer is not handed out.
    void distributeAvailableCurrent();

protected:
    device::ChargingStrategyE m_strategy;
    std::reference_wrapper<const CurrentLimiterPrivateVars> m_privateVars;
    std::reference_wrapper<CurrentLimiterSharedVars> m_sharedVars;
};

}  // namespace zarn
