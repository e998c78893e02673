// Process-wide owner of the station's current sharing. This is the manager's core: its strategy
// state and nominal voltage behind its own lock. The limiters, the consumer set and the
// energy-meter event thread are added behind the same interface.
//
// Lock: m_lock (stl::Mutex), held for the whole of every operation. Lock order: the database lock,
// then this lock; a consumer's own lock comes after it.
#pragma once

#include "stl/mutex.h"
#include "zarn/zarn_enums.h"

namespace zarn {

class CurrentLimitManager {
public:
    // Built on the first call (thread-safe) with the user strategy and the saved strategy both
    // boost and a nominal voltage of 230 V; the first call installs the boost strategy.
    static CurrentLimitManager& instance();

    CurrentLimitManager(const CurrentLimitManager&) = delete;
    CurrentLimitManager& operator=(const CurrentLimitManager&) = delete;

    // Strategy of the installed limiter (1 normal, 2 eco, 3 boost, 100 cooperation).
    device::ChargingStrategyE getActiveStrategy() const;
    // Strategy the user configured.
    device::ChargingStrategyE getUserStrategy() const;
    // Nominal supply voltage, in volts.
    float getNominalVoltage() const;

private:
    CurrentLimitManager();

    // Installs the limiter of `strategy`; m_lock is held by the caller.
    void _setStrategy(device::ChargingStrategyE strategy);

    mutable stl::Mutex m_lock;
    device::ChargingStrategyE m_userStrategy = device::ChargingStrategyE::Boost;
    device::ChargingStrategyE m_savedStrategy = device::ChargingStrategyE::Boost;
    device::ChargingStrategyE m_activeStrategy = device::ChargingStrategyE::Unknown;
    float m_nominalVoltage = 230.0F;  // V
};

}  // namespace zarn
