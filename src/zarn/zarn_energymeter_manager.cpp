#include "zarn/zarn_energymeter_manager.h"

#include "log/logging.h"
#include "zarn/config_manager.h"

namespace zarn {

namespace em = stl::driver::energymeter;

EnergymeterConfig::EnergymeterConfig()
    : usage(em::UsageE::ENetMonitor), pulses_per_kwh(1000U), pulse_mode(em::PulseModeE::Evse), enable(true)
{
}

EnergymeterStatusEvent::EnergymeterStatusEvent(const EnergymeterGet& value)
    : SerializableEventBase(kId, stl::event::kModeReplace, stl::event::kNotPersistent), meter(value)
{
}

stl::UniquePtr<stl::event::EventBase> EnergymeterStatusEvent::clone() const
{
    return stl::UniquePtr<stl::event::EventBase>(new EnergymeterStatusEvent(meter));
}

nlohmann::json EnergymeterStatusEvent::serialize() const
{
    return nullptr;
}

EnergymeterENetEvent::EnergymeterENetEvent(bool present)
    : EventBase(kId, stl::event::kModeReplace, stl::event::kNotPersistent), gridMeterPresent(present)
{
}

stl::UniquePtr<stl::event::EventBase> EnergymeterENetEvent::clone() const
{
    return stl::UniquePtr<stl::event::EventBase>(new EnergymeterENetEvent(gridMeterPresent));
}

EnergymeterManager& EnergymeterManager::instance()
{
    static EnergymeterManager s_instance;
    return s_instance;
}

namespace {

bool pairedWith(const EnergymeterGet& meter, const cp::InternalId& id)
{
    return meter.config.enable.get() && meter.config.usage.get() == em::UsageE::EVSEMonitor &&
           meter.config.evse_id.get() == id;
}

}  // namespace

stl::Optional<EnergymeterGet> EnergymeterManager::getForEvse(const cp::InternalId& id) const
{
    stl::LockGuard<stl::Mutex> guard(m_lookupLock);
    for (const EnergymeterGet& meter : m_meters) {
        if (pairedWith(meter, id)) {
            return stl::Optional<EnergymeterGet>(meter);
        }
    }
    return stl::Optional<EnergymeterGet>();
}

uint32_t EnergymeterManager::getPulsesPerKwh(const cp::InternalId& id) const
{
    stl::LockGuard<stl::Mutex> guard(m_lookupLock);
    for (const EnergymeterGet& meter : m_meters) {
        if (meter.config.enable.get() && meter.config.evse_id.get() == id) {
            return meter.config.pulse_mode.get() == em::PulseModeE::Gpio ? 0U : meter.config.pulses_per_kwh.get();
        }
    }
    return 0;
}

stl::ErrorE EnergymeterManager::configLoad()
{
    const nlohmann::json section = ConfigManager::instance().getSection("energymeters");
    const size_t listed = section.is_array() ? section.size() : 0;
    if (listed > 0) {
        LOG_WARN("[EnergymeterManager] {} energy meters configured; meter drivers are not available in this build",
                 listed);
    }
    // No meter runs, so no grid meter is present: the limiter runs Boost.
    m_eventSource.emit(stl::makeUnique<EnergymeterENetEvent>(false));
    return stl::ErrorE::Ok;
}

void EnergymeterManager::stop() {}

std::vector<EnergymeterGet> EnergymeterManager::get() const
{
    stl::LockGuard<stl::Mutex> guard(m_lookupLock);
    return m_meters;
}

std::vector<device::ChargingStrategyE> EnergymeterManager::supportedStrategies() const
{
    stl::LockGuard<stl::Mutex> guard(m_lookupLock);
    for (const EnergymeterGet& meter : m_meters) {
        if (meter.config.enable.get() && meter.config.usage.get() == em::UsageE::ENetMonitor) {
            return {device::ChargingStrategyE::Boost, device::ChargingStrategyE::Eco, device::ChargingStrategyE::Normal};
        }
    }
    return {device::ChargingStrategyE::Boost};
}

void EnergymeterManager::migrateCollisionsAtBoot() {}

void EnergymeterManager::checkPendingResumes() {}

}  // namespace zarn
