#include "stl/timer.h"

namespace stl::timer {

void Countdown::reset()
{
    m_startTime = time::getUpTime();
    m_stopTime = m_startTime;
    m_active = true;
}

void Countdown::check() const
{
    if (!m_active) {
        return;
    }
    m_elapsed = time::getUpTime() - m_startTime;
    if (m_elapsed >= m_period) {
        m_active = false;
        m_expired = true;
    }
}

time::TimeValue Countdown::remaining() const
{
    if (!m_active) {
        return time::TimeValue();
    }
    const time::TimeValue sinceStart = time::getUpTime() - m_startTime;
    return sinceStart < m_period ? m_period - sinceStart : time::TimeValue();
}

void Countdown::stop()
{
    m_stopTime = time::getUpTime();
    m_elapsed = m_stopTime - m_startTime;
    m_active = false;
}

}  // namespace stl::timer
