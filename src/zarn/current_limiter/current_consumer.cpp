#include "zarn/current_limiter/current_consumer.h"

namespace zarn {

uint32_t CurrentConsumerBase::getPriority() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_priority;
}

float CurrentConsumerBase::getRequestedPower() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_requestedPower;
}

float CurrentConsumerBase::getAvailablePower() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_availablePower;
}

// The current limit manager recomputes its distribution from these values once it holds its
// consumer set; until then a change is only stored.
void CurrentConsumerBase::setPriority(uint32_t priority)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_priority = priority;
}

void CurrentConsumerBase::setRequestedPower(float watts)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_requestedPower = watts;
}

void CurrentConsumerBase::setAvailablePower(float watts)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_availablePower = watts;
}

}  // namespace zarn
