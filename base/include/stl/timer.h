// Countdown timer on the monotonic up-time clock.
//
// Locking: none. A Countdown is a plain value that belongs to one owner, used from one thread or
// under the owner's lock.
#pragma once

#include "stl/time.h"

namespace stl::timer {

// Usual use: construct with the period, reset() to start, then on every pass check() followed by
// expired(); on expiry act and reset() again. Readings are whole milliseconds of
// stl::time::getUpTime(), so wall-clock changes do not affect a countdown.
class Countdown {
public:
    // Idle and not expired.
    explicit Countdown(time::TimeValue period) : m_period(period) {}

    // Starts counting from now. A pending expiry stays pending.
    void reset();
    // While active: updates the elapsed time and, once it reaches the period, turns inactive and
    // raises the expiry. Does nothing when inactive.
    void check() const;
    // Time left while active and not run out; zero otherwise. Changes nothing (an expiry is only
    // detected by check()).
    time::TimeValue remaining() const;
    // Stops counting and records the elapsed time. A pending expiry stays pending.
    void stop();

    bool active() const { return m_active; }
    // Reports a pending expiry once: returns the flag and clears it.
    bool expired()
    {
        const bool wasExpired = m_expired;
        m_expired = false;
        return wasExpired;
    }

    time::TimeValue period() const { return m_period; }
    // Time from the last reset to the last check or stop.
    time::TimeValue elapsed() const { return m_elapsed; }

private:
    mutable time::TimeValue m_elapsed;
    time::TimeValue m_startTime;
    time::TimeValue m_stopTime;
    time::TimeValue m_period;
    mutable bool m_active = false;
    mutable bool m_expired = false;
};

}  // namespace stl::timer
