#include "zarn/current_limiter/current_limit_manager.h"

#include "log/logging.h"

namespace zarn {

CurrentLimitManager& CurrentLimitManager::instance()
{
    static CurrentLimitManager manager;
    return manager;
}

CurrentLimitManager::CurrentLimitManager() : m_lock("CurrentLimitManager")
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _setStrategy(m_userStrategy);
}

void CurrentLimitManager::_setStrategy(device::ChargingStrategyE strategy)
{
    LOG_INFO("[CurrentLimiter] Setting strategy to: {}", device::chargingStrategyToString(strategy));
    if (m_activeStrategy == strategy) {
        LOG_DEBUG("[CurrentLimiter] Strategy already set to: {}", device::chargingStrategyToString(strategy));
        return;
    }
    m_activeStrategy = strategy;
    LOG_INFO("[CurrentLimiter] Mode set to: {}", device::chargingStrategyToString(strategy));
}

device::ChargingStrategyE CurrentLimitManager::getActiveStrategy() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_activeStrategy;
}

device::ChargingStrategyE CurrentLimitManager::getUserStrategy() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_userStrategy;
}

float CurrentLimitManager::getNominalVoltage() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_nominalVoltage;
}

}  // namespace zarn
