// The base of everything that draws charging current (a charge point's EVSE device, a simulated
// charge point): its priority, the power it requests and the power the current limiter grants.
// Consumers register with the current limit manager, which does not own them.
//
// A grant is either absent (the consumer was never given one, or it was withdrawn when the
// consumer left the distribution) or a power in W; a grant of 0 W means "draw nothing" (a paused
// group, a share too small for this consumer), never "no limit".
//
// Lock: m_lock (stl::Mutex, not recursive) guards the three values and is held only while one is
// read or stored. It comes after the current limit manager's lock (the limiter reads and writes
// consumers under the manager's lock); a change of priority or requested power is passed on to
// the manager only after m_lock is released, so the two are never taken the other way round.
#pragma once

#include <cstdint>

#include "stl/mutex.h"

namespace zarn {

class CurrentConsumerBase {
public:
    CurrentConsumerBase() = default;
    virtual ~CurrentConsumerBase() = default;

    CurrentConsumerBase(const CurrentConsumerBase&) = delete;
    CurrentConsumerBase& operator=(const CurrentConsumerBase&) = delete;

    uint32_t getPriority() const;
    float getRequestedPower() const;  // W
    float getAvailablePower() const;  // W

    // Store the value, then have the manager recompute its distribution (also when the value did
    // not change).
    void setPriority(uint32_t priority);
    void setRequestedPower(float watts);
    // Stores the power the limiter grants (0 W: draw nothing); nothing else.
    void setAvailablePower(float watts);
    // Withdraws the grant: 0 W and no grant held.
    void withdrawGrant();
    // True when a grant is held, with its power in `watts` (0 W when none is held).
    bool grantedPower(float& watts) const;

private:
    mutable stl::Mutex m_lock;
    uint32_t m_priority = 0;        // lower is served first
    float m_requestedPower = 0.0F;  // W
    float m_availablePower = 0.0F;  // W
    bool m_granted = false;         // m_availablePower is a grant of the limiter
};

}  // namespace zarn
