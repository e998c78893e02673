#include "zarn/current_limiter/current_limit_manager.h"

#include <utility>

#include "log/logging.h"
#include "zarn/current_limiter/current_consumer_base.h"
#include "zarn/current_limiter/current_limiter_boost.h"
#include "zarn/current_limiter/current_limiter_cooperation.h"
#include "zarn/current_limiter/current_limiter_eco.h"
#include "zarn/current_limiter/current_limiter_managed.h"
#include "zarn/current_limiter/current_limiter_normal.h"

namespace zarn {

namespace em = stl::driver::energymeter;
using device::ChargingStrategyE;

namespace {

// Phase voltages outside this range (V, exclusive) are no usable reading of the supply.
constexpr float kMinPlausibleVoltage = 100.0F;
constexpr float kMaxPlausibleVoltage = 400.0F;

const stl::String& strategyText(ChargingStrategyE strategy)
{
    return device::chargingStrategyToString(strategy);
}

}  // namespace

CurrentLimitManager& CurrentLimitManager::instance()
{
    static CurrentLimitManager manager;
    return manager;
}

CurrentLimitManager::CurrentLimitManager()
    : m_lock("CurrentLimitManager"),
      m_printCountdown(stl::time::Millis(kPrintPeriodMs)),
      m_threadLock("CurrentLimitThread")
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _setStrategy(m_userStrategy);
}

CurrentLimitManager::~CurrentLimitManager()
{
    m_running.store(false, std::memory_order_release);
    wakeEventThread();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CurrentLimitManager::_setStrategy(ChargingStrategyE strategy)
{
    LOG_INFO("[CurrentLimiter] Setting strategy to: {}", strategyText(strategy));
    if (m_limiter && m_limiter->getStrategy() == strategy) {
        LOG_DEBUG("[CurrentLimiter] Strategy already set to: {}", strategyText(strategy));
        return;
    }
    if (m_limiter) {
        m_limiter->_reset();
    }
    m_sharedVars.m_availableI = 0.0F;
    m_sharedVars.m_mainCBIBuf = 0.0F;

    stl::UniquePtr<CurrentLimiterCommon> limiter;
    switch (strategy) {
    case ChargingStrategyE::Normal:
        limiter = stl::makeUnique<CurrentLimiterNormal>(strategy, m_privateVars, m_sharedVars);
        break;
    case ChargingStrategyE::Eco:
        limiter = stl::makeUnique<CurrentLimiterEco>(strategy, m_privateVars, m_sharedVars);
        break;
    case ChargingStrategyE::Boost:
        limiter = stl::makeUnique<CurrentLimiterBoost>(strategy, m_privateVars, m_sharedVars);
        break;
    case ChargingStrategyE::Cooperation:
        limiter =
            stl::makeUnique<CurrentLimiterCooperation>(strategy, m_privateVars, m_sharedVars, m_cooperationILimit);
        break;
    default:
        // The old limiter stays, already reset, with the shared currents at 0.
        LOG_ERROR("[CurrentLimiter] Unknown strategy: {}", static_cast<uint32_t>(strategy));
        return;
    }
    m_limiter = std::move(limiter);
    LOG_INFO("[CurrentLimiter] Mode set to: {}", strategyText(strategy));
}

void CurrentLimitManager::_eventUpdate()
{
    if (m_limiter) {
        m_limiter->_eventUpdate();
    }
}

void CurrentLimitManager::registerConsumer(CurrentConsumerBase& consumer)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_sharedVars.m_consumers.insert(&consumer);
    _eventUpdate();
    _printInfo();
}

void CurrentLimitManager::unregisterConsumer(CurrentConsumerBase& consumer)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    // Out of the distribution: 0 W, and no grant held any more.
    consumer.withdrawGrant();
    if (m_sharedVars.m_consumers.erase(&consumer) == 0) {
        return;
    }
    _eventUpdate();
    _printInfo();
}

bool CurrentLimitManager::consumerRegistered(CurrentConsumerBase& consumer) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_sharedVars.m_consumers.count(&consumer) != 0;
}

size_t CurrentLimitManager::getConsumerCount() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_sharedVars.m_consumers.size();
}

void CurrentLimitManager::eventUpdate()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _eventUpdate();
}

void CurrentLimitManager::setStrategy(ChargingStrategyE strategy)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_cooperationActive) {
        m_savedStrategy = strategy;
        LOG_INFO("[CurrentLimiter] Strategy change to {} saved (cooperation mode active)", strategyText(strategy));
        return;
    }
    m_userStrategy = strategy;
    ChargingStrategyE effective = strategy;
    if (!m_energymeterAvailable && strategy != ChargingStrategyE::Boost) {
        LOG_WARN("[CurrentLimiter] No energy meter configured; forcing Boost strategy instead of {}",
                 strategyText(strategy));
        effective = ChargingStrategyE::Boost;
    }
    _setStrategy(effective);
    _eventUpdate();
    _printInfo();
}

void CurrentLimitManager::setPhaseCount(uint64_t phaseCount)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (phaseCount == 0) {
        LOG_WARN("[CurrentLimiter] setPhaseCount(0) refused; using 1 to avoid zero available power");
        phaseCount = 1;
    }
    m_privateVars.m_phaseCount = phaseCount;
    _eventUpdate();
    _printInfo();
}

void CurrentLimitManager::setMainCBIMax(float amperes)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_privateVars.m_mainCBIMax = amperes;
    _eventUpdate();
    _printInfo();
}

void CurrentLimitManager::setChrgCBIMax(float amperes)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_privateVars.m_chrgCBIMax = amperes;
    _eventUpdate();
    _printInfo();
}

void CurrentLimitManager::setUserILimit(float amperes)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_privateVars.m_userILimit = amperes;
    if (!m_externILimitSet) {
        // No external energy manager has spoken: its limit must not hold the station at 0 A.
        m_privateVars.m_externILimit = amperes;
    }
    _eventUpdate();
    _printInfo();
}

void CurrentLimitManager::setGroupCap(float amperes)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_sharedVars.m_groupCapSet = true;
    m_sharedVars.m_groupCapI = amperes > 0.0F ? amperes : 0.0F;
    if (m_limiter) {
        m_limiter->distributeAvailableCurrent();
    }
}

void CurrentLimitManager::clearGroupCap()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_sharedVars.m_groupCapSet = false;
    if (m_limiter) {
        m_limiter->distributeAvailableCurrent();
    }
}

void CurrentLimitManager::setExternILimit(float amperes)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_privateVars.m_externILimit = amperes;
    m_externILimitSet = true;
    _eventUpdate();
    _printInfo();
}

void CurrentLimitManager::setNominalVoltage(float volts)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_privateVars.m_nominalVoltage = volts;
    _eventUpdate();
    _printInfo();
}

void CurrentLimitManager::setGridMeterId(const cp::InternalId& id)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_gridMeterId = id;
}

uint64_t CurrentLimitManager::getPhaseCount() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_privateVars.m_phaseCount;
}

float CurrentLimitManager::getNominalVoltage() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_privateVars.m_nominalVoltage;
}

ChargingStrategyE CurrentLimitManager::getUserStrategy() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_userStrategy;
}

ChargingStrategyE CurrentLimitManager::getSavedStrategy() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_savedStrategy;
}

ChargingStrategyE CurrentLimitManager::getActiveStrategy() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_limiter ? m_limiter->getStrategy() : ChargingStrategyE::Unknown;
}

float CurrentLimitManager::getMainCBIMax() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_privateVars.m_mainCBIMax;
}

float CurrentLimitManager::getChrgCBIMax() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_privateVars.m_chrgCBIMax;
}

float CurrentLimitManager::getUserILimit() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_privateVars.m_userILimit;
}

float CurrentLimitManager::getExternILimit() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_privateVars.m_externILimit;
}

float CurrentLimitManager::getAvailableI() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_sharedVars.m_availableI;
}

float CurrentLimitManager::getMainCBIBuf() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_sharedVars.m_mainCBIBuf;
}

bool CurrentLimitManager::energymeterAvailable() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_energymeterAvailable;
}

cp::InternalId CurrentLimitManager::getGridMeterId() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_gridMeterId;
}

void CurrentLimitManager::handleEnergymeterENetMonitorEvent(bool available)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_energymeterAvailable = available;
    ChargingStrategyE strategy = m_userStrategy;
    if (!available && strategy != ChargingStrategyE::Boost) {
        LOG_WARN("[CurrentLimiter] Energy meter unavailable; running Boost strategy (saved preference: {})",
                 strategyText(strategy));
        strategy = ChargingStrategyE::Boost;
    }
    _setStrategy(strategy);
    _eventUpdate();
}

void CurrentLimitManager::handleEnergymeterStatusUpdateEvent(const EnergymeterGet& meter)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    // Only the station's grid meter measures what the limits protect; a charge point's own
    // meter sees a single consumer.
    if (!m_gridMeterId.isSet() || meter.config.internal_id.get() != m_gridMeterId) {
        return;
    }

    if (countdownGateOpen(m_printCountdown)) {
        _printInfo();
        m_printCountdown.reset();
    }

    const uint64_t phases = m_privateVars.m_phaseCount < 3 ? m_privateVars.m_phaseCount : 3;
    float voltageSum = 0.0F;
    unsigned int voltageCount = 0;
    for (uint64_t i = 0; i < phases; ++i) {
        const float voltage = meter.status.measurement->phases[i].voltage;
        if (voltage > kMinPlausibleVoltage && voltage < kMaxPlausibleVoltage) {
            voltageSum += voltage;
            ++voltageCount;
        }
    }
    if (voltageCount > 0) {
        m_privateVars.m_nominalVoltage = voltageSum / static_cast<float>(voltageCount);
    }

    if (!m_limiter) {
        return;
    }
    switch (m_limiter->getStrategy()) {
    case ChargingStrategyE::Boost:
        if (meter.status.connectionState.get() != em::ConnectionStateE::Online &&
            meter.config.pause_charging_on_connection_loss.get()) {
            m_sharedVars.m_availableI = 0.0F;
            m_limiter->distributeAvailableCurrent();
            LOG_WARN(
                "[CurrentLimiterBoost] Energy meter offline, pausing charging (pauseChargingOnConnectionLoss=true)");
        } else {
            m_limiter->_eventUpdate();
        }
        break;
    case ChargingStrategyE::Normal:
    case ChargingStrategyE::Eco:
        static_cast<CurrentLimiterManaged&>(*m_limiter).handleEnergymeterStatusUpdateEvent(meter);
        break;
    default:
        break;
    }
}

void CurrentLimitManager::printInfo() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _printInfo();
}

void CurrentLimitManager::_printInfo() const
{
    const ChargingStrategyE active = m_limiter ? m_limiter->getStrategy() : ChargingStrategyE::Unknown;
    const float availablePower =
        m_sharedVars.m_availableI * m_privateVars.m_nominalVoltage * static_cast<float>(m_privateVars.m_phaseCount);
    LOG_DEBUG(
        "[CurrentLimiter]\n    User strategy: {}\n    Current strategy: {}\n    MainCB: {}\n    ChrgCB: {}\n    "
        "PhaseCount: {}\n    NominalVoltage: {}\n    MainCBBuffer (relevant non Boost modes only): {}\n    "
        "UserLimit: {}\n    ExternLimit: {}\n    AvailableCurrent: {}\n    AvailablePower: {}\n    Consumers: {}",
        strategyText(m_userStrategy), strategyText(active), m_privateVars.m_mainCBIMax, m_privateVars.m_chrgCBIMax,
        m_privateVars.m_phaseCount, m_privateVars.m_nominalVoltage, m_sharedVars.m_mainCBIBuf,
        m_privateVars.m_userILimit, m_privateVars.m_externILimit, m_sharedVars.m_availableI, availablePower,
        m_sharedVars.m_consumers.size());
}

void CurrentLimitManager::setEventReceiver(stl::UniquePtr<stl::event::EventReceiver> receiver)
{
    if (receiver) {
        receiver->setPushNotify([this] { wakeEventThread(); });
    }
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        std::swap(m_receiver, receiver);
    }
    // Events the new receiver already holds (a source's kept events) are taken at once.
    wakeEventThread();
    // The previous receiver unlinks from its source here, outside the manager's lock.
}

void CurrentLimitManager::startEventThread()
{
    stl::LockGuard<stl::Mutex> guard(m_threadLock);
    if (m_running.load(std::memory_order_acquire)) {
        return;
    }
    if (m_thread.joinable()) {
        // A thread told to stop whose stop was not waited for: it ends at its next test.
        m_thread.join();
    }
    m_running.store(true, std::memory_order_release);
    m_thread = stl::Thread(stl::ThreadName("CurrentLimiter"), &CurrentLimitManager::eventThreadFunc, this);
    LOG_INFO("[CurrentLimiter] Event processing thread started");
}

void CurrentLimitManager::stopEventThread()
{
    stl::LockGuard<stl::Mutex> guard(m_threadLock);
    m_running.store(false, std::memory_order_release);
    wakeEventThread();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

stl::Optional<stl::UniquePtr<stl::event::EventBase>> CurrentLimitManager::_takeEvent()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!m_receiver) {
        return stl::Optional<stl::UniquePtr<stl::event::EventBase>>();
    }
    return m_receiver->receive();
}

void CurrentLimitManager::eventThreadFunc()
{
    while (m_running.load(std::memory_order_acquire)) {
        bool took = false;
        for (auto event = _takeEvent(); event.hasValue(); event = _takeEvent()) {
            took = true;
            stl::event::EventBase* base = event.value().get();
            if (base == nullptr) {
                continue;
            }
            if (base->id == EnergymeterStatusEvent::kId) {
                const auto* status = dynamic_cast<const EnergymeterStatusEvent*>(base);
                if (status != nullptr) {
                    handleEnergymeterStatusUpdateEvent(status->meter);
                }
            } else if (base->id == EnergymeterENetEvent::kId) {
                const auto* network = dynamic_cast<const EnergymeterENetEvent*>(base);
                if (network != nullptr) {
                    handleEnergymeterENetMonitorEvent(network->gridMeterPresent);
                }
            }
            if (!m_running.load(std::memory_order_acquire)) {
                return;
            }
        }
        if (!took) {
            waitForEventOrStop();
        }
    }
}

void CurrentLimitManager::wakeEventThread()
{
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
        m_wakePending = true;
    }
    m_wake.notify_all();
}

void CurrentLimitManager::waitForEventOrStop()
{
    std::unique_lock<std::mutex> lock(m_wakeLock);
    m_wake.wait_for(lock, std::chrono::milliseconds(kEventWaitMs), [this] { return m_wakePending; });
    // Taken before the queue is drained: a wake-up for an event queued meanwhile stays pending.
    m_wakePending = false;
}

}  // namespace zarn
