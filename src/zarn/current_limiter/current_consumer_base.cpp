#include "zarn/current_limiter/current_consumer_base.h"

#include "zarn/current_limiter/current_limit_manager.h"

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

void CurrentConsumerBase::setPriority(uint32_t priority)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_priority = priority;
    }
    CurrentLimitManager::instance().eventUpdate();
}

void CurrentConsumerBase::setRequestedPower(float watts)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_requestedPower = watts;
    }
    CurrentLimitManager::instance().eventUpdate();
}

void CurrentConsumerBase::setAvailablePower(float watts)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_availablePower = watts;
    m_granted = true;
}

void CurrentConsumerBase::withdrawGrant()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_availablePower = 0.0F;
    m_granted = false;
}

bool CurrentConsumerBase::grantedPower(float& watts) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    watts = m_availablePower;
    return m_granted;
}

}  // namespace zarn
