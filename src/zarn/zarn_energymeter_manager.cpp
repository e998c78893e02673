#include "zarn/zarn_energymeter_manager.h"

#include <set>

#include "drivers/board/rs485_manager.h"
#include "drivers/energymeter/energymeter_network.h"
#include "drivers/energymeter/energymeter_rs485.h"
#include "drivers/energymeter/energymeter_simulator.h"
#include "log/logging.h"
#include "stl/assert.h"
#include "stl/time.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_led_strip_manager.h"
#include "zarn/zarn_led_zone.h"
#include "zarn/zarn_rs485_service.h"

namespace zarn {

namespace em = stl::driver::energymeter;

namespace {

constexpr long kRS485PeriodMs = 1000;
constexpr long kNetworkPeriodMs = 1500;
constexpr unsigned short kNetworkPort = 80;

const std::vector<device::ChargingStrategyE> kAllStrategies{
    device::ChargingStrategyE::Boost, device::ChargingStrategyE::Eco, device::ChargingStrategyE::Normal};
const std::vector<device::ChargingStrategyE> kBoostOnly{device::ChargingStrategyE::Boost};

bool pairedWith(const EnergymeterGet& meter, const cp::InternalId& id)
{
    return meter.config.enable.get() && meter.config.usage.get() == em::UsageE::EVSEMonitor &&
           meter.config.evse_id.get() == id;
}

// Copies every value with its changed flag.
template <typename T>
void copyParam(stl::Parameter<T>& to, const stl::Parameter<T>& from)
{
    to = from;
}

// ----- the section's JSON form -----------------------------------------------------------------

nlohmann::json toJson(const EnergymeterConfig& c)
{
    nlohmann::json o = nlohmann::json::object();
    o["manufacturer"] = em::emManufacturerToString(c.manufacturer.get()).c_str();
    o["model"] = em::emModelToString(c.model.get()).c_str();
    o["communication"] = em::emConnectionTypeToString(c.communication.get()).c_str();
    o["usage"] = em::emUsageToString(c.usage.get()).c_str();
    o["enable"] = c.enable.get();
    o["user_added"] = c.user_added.get();
    o["pause_charging_on_connection_loss"] = c.pause_charging_on_connection_loss.get();
    o["evse_id"] = c.evse_id->toString().c_str();
    o["ip"] = c.ip->c_str();
    o["pulses_per_kwh"] = c.pulses_per_kwh.get();
    o["rs485_id"] = c.rs485_id.get();
    o["rs485_channel_id"] = c.rs485_channel_id.get();
    o["led_zone_index"] = encodeLedZoneIndex(c.led_zone_index.get());
    o["internal_id"] = c.internal_id->value();
    o["name"] = c.name->c_str();
    o["sync_version"] = c.sync_version.get();
    // Kept beside the sixteen, so that what the API accepted survives a restart.
    o["ip_port"] = c.ip_port.get();
    o["serial_port"] = c.serial_port->c_str();
    o["gpio_pin_for_pulses"] = c.gpio_pin_for_pulses.get();
    o["pulse_mode"] = em::emPulseModeToString(c.pulse_mode.get()).c_str();
    return o;
}

template <typename Fn>
void readKey(const nlohmann::json& o, const char* key, bool (nlohmann::json::*kind)() const noexcept, Fn&& store)
{
    if (!o.is_object() || !o.contains(key) || !(o.at(key).*kind)()) {
        return;
    }
    try {
        store(o.at(key));
    } catch (const std::exception&) {
        LOG_WARN("Energymeter config: ignoring malformed '{}' field", key);
    }
}

EnergymeterConfig fromJson(const nlohmann::json& o)
{
    using J = nlohmann::json;
    EnergymeterConfig c;
    readKey(o, "manufacturer", &J::is_string,
            [&](const J& v) { c.manufacturer.set(em::stringToEmManufacturer(v.get<std::string>().c_str())); });
    readKey(o, "model", &J::is_string,
            [&](const J& v) { c.model.set(em::stringToEmModel(v.get<std::string>().c_str())); });
    readKey(o, "communication", &J::is_string,
            [&](const J& v) { c.communication.set(em::stringToEmConnectionType(v.get<std::string>().c_str())); });
    readKey(o, "usage", &J::is_string,
            [&](const J& v) { c.usage.set(em::stringToEmUsage(v.get<std::string>().c_str())); });
    readKey(o, "enable", &J::is_boolean, [&](const J& v) { c.enable.set(v.get<bool>()); });
    readKey(o, "user_added", &J::is_boolean, [&](const J& v) { c.user_added.set(v.get<bool>()); });
    readKey(o, "pause_charging_on_connection_loss", &J::is_boolean,
            [&](const J& v) { c.pause_charging_on_connection_loss.set(v.get<bool>()); });
    readKey(o, "evse_id", &J::is_string, [&](const J& v) {
        const stl::Optional<cp::InternalId> id = cp::InternalId::fromString(v.get<std::string>().c_str());
        if (id) {
            c.evse_id.set(id.value());
            cp::InternalId::reserve(id.value());
        }
    });
    readKey(o, "ip", &J::is_string, [&](const J& v) { c.ip.set(stl::String(v.get<std::string>().c_str())); });
    readKey(o, "pulses_per_kwh", &J::is_number_unsigned,
            [&](const J& v) { c.pulses_per_kwh.set(static_cast<uint32_t>(v.get<uint64_t>())); });
    readKey(o, "rs485_id", &J::is_number_unsigned,
            [&](const J& v) { c.rs485_id.set(static_cast<uint32_t>(v.get<uint64_t>())); });
    readKey(o, "rs485_channel_id", &J::is_number_unsigned,
            [&](const J& v) { c.rs485_channel_id.set(static_cast<uint32_t>(v.get<uint64_t>())); });
    if (o.is_object() && o.contains("led_zone_index")) {
        c.led_zone_index.set(parseLedZoneIndex(o.at("led_zone_index")));
    }
    readKey(o, "internal_id", &J::is_number_unsigned, [&](const J& v) {
        const cp::InternalId id(static_cast<uint32_t>(v.get<uint64_t>()));
        c.internal_id.set(id);
        cp::InternalId::reserve(id);
    });
    readKey(o, "name", &J::is_string, [&](const J& v) { c.name.set(stl::String(v.get<std::string>().c_str())); });
    readKey(o, "sync_version", &J::is_number_unsigned, [&](const J& v) { c.sync_version.set(v.get<uint64_t>()); });
    readKey(o, "ip_port", &J::is_number_unsigned,
            [&](const J& v) { c.ip_port.set(static_cast<uint32_t>(v.get<uint64_t>())); });
    readKey(o, "serial_port", &J::is_string,
            [&](const J& v) { c.serial_port.set(stl::String(v.get<std::string>().c_str())); });
    readKey(o, "gpio_pin_for_pulses", &J::is_number_unsigned,
            [&](const J& v) { c.gpio_pin_for_pulses.set(static_cast<uint32_t>(v.get<uint64_t>())); });
    readKey(o, "pulse_mode", &J::is_string,
            [&](const J& v) { c.pulse_mode.set(em::stringToEmPulseMode(v.get<std::string>().c_str())); });
    return c;
}

// ----- driver selection ------------------------------------------------------------------------

using DevicePtr = stl::UniquePtr<em::EnergymeterDeviceBase>;

DevicePtr unsupportedModel(const EnergymeterConfig& c)
{
    LOG_ERROR("Unsupported energymeter model {}", em::emModelToString(c.model.get()));
    return DevicePtr();
}

DevicePtr unsupportedConnection(const EnergymeterConfig& c)
{
    LOG_ERROR("Unsupported energymeter connection type {}", em::emConnectionTypeToString(c.communication.get()));
    return DevicePtr();
}

// The bus of the meter's channel, or of channel 1 when that one is missing; null without either.
stl::driver::board::RS485* resolveRS485Bus(const EnergymeterConfig& c, const char* label)
{
    auto& channels = stl::driver::board::RS485Manager::instance();
    const uint32_t channel = c.rs485_channel_id.get();
    stl::driver::board::RS485* bus = channels.getChannel(channel);
    if (bus != nullptr && channels.isChannelAvailable(channel)) {
        return bus;
    }
    LOG_WARN("RS485 channel {} not available for {}, falling back to default", channel, label);
    if (RS485Service::instance().available()) {
        return channels.getChannel(1);
    }
    return nullptr;
}

template <typename Driver>
DevicePtr makeRS485(const EnergymeterConfig& c, const char* label)
{
    stl::driver::board::RS485* bus = resolveRS485Bus(c, label);
    if (bus == nullptr) {
        LOG_ERROR("RS485 service not available for {}", label);
        return DevicePtr();
    }
    auto* driver = new Driver(*bus, static_cast<unsigned char>(c.rs485_id.get() & 0xFFU),
                              stl::time::Millis(kRS485PeriodMs), c.usage.get());
    return DevicePtr(driver);  // attached to its bus once its callback is installed
}

template <typename Driver>
DevicePtr makeNetwork(const EnergymeterConfig& c)
{
    return DevicePtr(new Driver(c.usage.get(), network::NetworkAddress(c.ip.get(), kNetworkPort),
                                stl::time::Millis(kNetworkPeriodMs)));
}

DevicePtr createEastronDevice(const EnergymeterConfig& c)
{
    const em::ConnectionTypeE type = c.communication.get();
    switch (c.model.get()) {
    case em::ModelE::SDM320C:
        if (type == em::ConnectionTypeE::RS485) {
            return makeRS485<em::EastronSDM320C_RS485>(c, "Eastron SDM320C");
        }
        if (type == em::ConnectionTypeE::PulseEvse) {
            return DevicePtr(new em::EastronSDM320C_PulseEVSE(c.usage.get()));
        }
        return unsupportedConnection(c);
    case em::ModelE::SDM630:
        if (type == em::ConnectionTypeE::RS485) {
            return makeRS485<em::EastronSDM630_RS485>(c, "Eastron SDM630");
        }
        if (type == em::ConnectionTypeE::PulseEvse) {
            return DevicePtr(new em::EastronSDM630_PulseEVSE(c.usage.get()));
        }
        return unsupportedConnection(c);
    default:
        return unsupportedModel(c);
    }
}

DevicePtr createCarloGavazziDevice(const EnergymeterConfig& c)
{
    if (c.model.get() != em::ModelE::EM340) {
        return unsupportedModel(c);
    }
    if (c.communication.get() == em::ConnectionTypeE::RS485) {
        return makeRS485<em::CarloGavazziEM340_RS485>(c, "Carlo Gavazzi EM340");
    }
    if (c.communication.get() == em::ConnectionTypeE::PulseEvse) {
        return DevicePtr(new em::CarloGavazziEM340_PulseEVSE(c.usage.get()));
    }
    return unsupportedConnection(c);
}

DevicePtr createNoarkDevice(const EnergymeterConfig& c)
{
    if (c.model.get() != em::ModelE::EX9EMS) {
        return unsupportedModel(c);
    }
    if (c.communication.get() == em::ConnectionTypeE::RS485) {
        return makeRS485<em::NoarkEX9EMS_RS485>(c, "Noark Ex9EMS");
    }
    if (c.communication.get() == em::ConnectionTypeE::Pulse ||
        c.communication.get() == em::ConnectionTypeE::PulseEvse) {
        return DevicePtr(new em::NoarkEX9EMS_PulseEVSE(c.usage.get()));
    }
    return unsupportedConnection(c);
}

DevicePtr createShellyDevice(const EnergymeterConfig& c)
{
    const bool ip = c.communication.get() == em::ConnectionTypeE::Ip;
    switch (c.model.get()) {
    case em::ModelE::Shelly3EM:
        return ip ? makeNetwork<em::Shelly3EM_Network>(c) : unsupportedConnection(c);
    case em::ModelE::Shelly3EM63G3:
        return ip ? makeNetwork<em::Shelly3EM633G_Network>(c) : unsupportedConnection(c);
    default:
        return unsupportedModel(c);
    }
}

DevicePtr createZARNTechDevice(const EnergymeterConfig& c)
{
    const bool ip = c.communication.get() == em::ConnectionTypeE::Ip;
    switch (c.model.get()) {
    case em::ModelE::ZarnMeter:
        return ip ? makeNetwork<em::Shelly3EM_Network>(c) : unsupportedConnection(c);
    case em::ModelE::ZarnMeter2:
        return ip ? makeNetwork<em::Shelly3EM633G_Network>(c) : unsupportedConnection(c);
    case em::ModelE::Simulator:
        return DevicePtr(new em::EnergymeterSimulator(c.usage.get()));
    default:
        return unsupportedModel(c);
    }
}

}  // namespace

// ----- records ---------------------------------------------------------------------------------

EnergymeterConfig::EnergymeterConfig()
    : usage(em::UsageE::ENetMonitor),
      communication(em::ConnectionTypeE::Ip),
      ip(stl::String("192.168.1.113")),
      ip_port(502U),
      rs485_channel_id(1U),
      pulses_per_kwh(1000U),
      pulse_mode(em::PulseModeE::Evse),
      enable(true)
{
}

bool EnergymeterConfig::sameSettings(const EnergymeterConfig& o) const
{
    return manufacturer.get() == o.manufacturer.get() && model.get() == o.model.get() && usage.get() == o.usage.get() &&
           communication.get() == o.communication.get() && ip.get() == o.ip.get() && ip_port.get() == o.ip_port.get() &&
           serial_port.get() == o.serial_port.get() && rs485_id.get() == o.rs485_id.get() &&
           rs485_channel_id.get() == o.rs485_channel_id.get() && evse_id.get() == o.evse_id.get() &&
           pulses_per_kwh.get() == o.pulses_per_kwh.get() && gpio_pin_for_pulses.get() == o.gpio_pin_for_pulses.get() &&
           name.get() == o.name.get() && enable.get() == o.enable.get() && user_added.get() == o.user_added.get() &&
           pause_charging_on_connection_loss.get() == o.pause_charging_on_connection_loss.get() &&
           modbus_id.get() == o.modbus_id.get() && led_zone_index.get() == o.led_zone_index.get();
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

// ----- one meter -------------------------------------------------------------------------------

Energymeter::~Energymeter()
{
    dropDriver();
}

void Energymeter::setArg(void* arg)
{
    stl::_Assert(arg != nullptr, "zarn_energymeter_manager", __LINE__);
    m_arg = arg;
}

void Energymeter::setStatusUpdateCb(StatusCb cb)
{
    stl::_Assert(cb != nullptr, "zarn_energymeter_manager", __LINE__);
    m_statusCb = cb;
}

void Energymeter::dropDriver()
{
    if (m_driver) {
        m_driver->deinitHardwareCustom();
        m_driver.reset();
    }
}

stl::UniquePtr<em::EnergymeterDeviceBase> Energymeter::createDevice(const EnergymeterConfig& c)
{
    const em::ConnectionTypeE type = c.communication.get();
    if ((type == em::ConnectionTypeE::Pulse || type == em::ConnectionTypeE::PulseEvse) &&
        c.pulse_mode.get() == em::PulseModeE::Gpio) {
        LOG_ERROR("GPIO pulse mode not implemented yet — meter will be unavailable. Configured GPIO pin: {}",
                  c.gpio_pin_for_pulses.get());
        return DevicePtr();
    }
    switch (c.manufacturer.get()) {
    case em::ManufacturerE::Eastron:
        return createEastronDevice(c);
    case em::ManufacturerE::CarloGavazzi:
        return createCarloGavazziDevice(c);
    case em::ManufacturerE::Shelly:
        return createShellyDevice(c);
    case em::ManufacturerE::ZarnTech:
    case em::ManufacturerE::Simulator:
        return createZARNTechDevice(c);
    case em::ManufacturerE::Noark:
        return createNoarkDevice(c);
    default:
        return DevicePtr();
    }
}

stl::ErrorE Energymeter::set(const EnergymeterSet& config, stl::Mutex& recordsLock)
{
    LOG_DEBUG("Creating energymeter device .. communication type: {} Usage: {}",
              static_cast<uint32_t>(config.communication.get()), static_cast<uint32_t>(config.usage.get()));
    dropDriver();
    m_recordsLock = &recordsLock;
    {
        stl::LockGuard<stl::Mutex> guard(recordsLock);
        m_record.config = config;
    }
    DevicePtr driver = createDevice(config);
    {
        stl::LockGuard<stl::Mutex> guard(recordsLock);
        if (!driver) {
            LOG_WARN(
                "Could not create energymeter device — manufacturer={} model={} communication={} (keeping "
                "config; device marked unavailable)",
                static_cast<uint32_t>(config.manufacturer.get()), static_cast<uint32_t>(config.model.get()),
                static_cast<uint32_t>(config.communication.get()));
            m_record.status.connectionState.set(em::ConnectionStateE::Offline);
            return stl::ErrorE::UnsupportedDevice;
        }
        m_record.info.manufacturer.set(driver->getManufacturer());
        m_record.info.model.set(driver->getModel());
        if (driver->getConnectionType() == em::ConnectionTypeE::PulseEvse) {
            // Pulse-counted meters have no link of their own to lose.
            m_record.status.connectionState.set(em::ConnectionStateE::Online);
        }
    }
    driver->setArg(this);
    driver->setStatusUpdateCb(&Energymeter::statusUpdateCb);
    m_driver = std::move(driver);
    // Reports may come from here on; no lock is held, since a report takes the records lock.
    const stl::ErrorE result = m_driver->configureHardwareCustom();
    if (auto* slave = dynamic_cast<em::EnergymeterRS485Base*>(m_driver.get())) {
        slave->bus().attachSlave(slave);
    }
    return result;
}

EnergymeterGet Energymeter::getUpdate()
{
    EnergymeterGet copy = m_record;
    EnergymeterConfig& c = m_record.config;
    c.manufacturer.clearChanged();
    c.model.clearChanged();
    c.usage.clearChanged();
    c.communication.clearChanged();
    c.led_zone_index.clearChanged();
    c.ip.clearChanged();
    c.rs485_id.clearChanged();
    c.evse_id.clearChanged();
    c.pulses_per_kwh.clearChanged();
    c.pulse_mode.clearChanged();
    c.internal_id.clearChanged();
    c.name.clearChanged();
    c.enable.clearChanged();
    c.user_added.clearChanged();
    m_record.info.manufacturer.clearChanged();
    m_record.info.model.clearChanged();
    m_record.status.connectionState.clearChanged();
    m_record.status.measurement.clearChanged();
    return copy;
}

void Energymeter::statusUpdateCb(em::Measurement m, em::ConnectionStateE state, void* arg)
{
    stl::_Assert(arg != nullptr, "zarn_energymeter_manager", __LINE__);
    auto* self = static_cast<Energymeter*>(arg);
    EnergymeterGet copy;
    {
        stl::LockGuard<stl::Mutex> guard(*self->m_recordsLock);
        self->m_record.status.measurement.set(m);
        self->m_record.status.connectionState.set(state);
        copy = self->m_record;
    }
    const bool enabled = copy.config.enable.get();
    if (state == em::ConnectionStateE::Online || !enabled) {
        LEDStripManager::instance().setPersistentEffectIfZoned(copy.config.led_zone_index.get(),
                                                               PersistentEffectE::None);
    } else if (state == em::ConnectionStateE::Offline) {
        LEDStripManager::instance().setPersistentEffectIfZoned(copy.config.led_zone_index.get(),
                                                               PersistentEffectE::EnergymeterOffline);
    }
    if (self->m_statusCb != nullptr) {
        self->m_statusCb(copy, self->m_arg);
    }
}

// ----- the manager -----------------------------------------------------------------------------

EnergymeterManager& EnergymeterManager::instance()
{
    static EnergymeterManager s_instance;
    return s_instance;
}

EnergymeterManager::~EnergymeterManager() = default;

stl::Optional<EnergymeterGet> EnergymeterManager::getForEvse(const cp::InternalId& id) const
{
    stl::LockGuard<stl::Mutex> guard(m_recordsLock);
    for (const Energymeter& meter : m_meters) {
        const EnergymeterGet& record = meter.get();
        if (pairedWith(record, id)) {
            return stl::Optional<EnergymeterGet>(record);
        }
    }
    return stl::Optional<EnergymeterGet>();
}

bool EnergymeterManager::getMeterReadingForCP(const cp::InternalId& id, em::Measurement& out) const
{
    const stl::Optional<EnergymeterGet> meter = getForEvse(id);
    if (!meter || !meter.value().online()) {
        return false;
    }
    out = meter.value().status.measurement.get();
    return true;
}

uint32_t EnergymeterManager::getPulsesPerKwh(const cp::InternalId& id) const
{
    stl::LockGuard<stl::Mutex> guard(m_recordsLock);
    for (const Energymeter& meter : m_meters) {
        const EnergymeterGet record = meter.get();
        if (record.config.enable.get() && record.config.evse_id.get() == id) {
            return record.config.pulse_mode.get() == em::PulseModeE::Gpio ? 0U : record.config.pulses_per_kwh.get();
        }
    }
    return 0;
}

stl::ErrorE EnergymeterManager::configLoad()
{
    stl::ErrorE result = stl::ErrorE::Ok;
    std::vector<EnergymeterGet> after;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        result = _configLoad();
        after = get();
    }
    resumeOrphanedPauses(after);
    return result;
}

stl::ErrorE EnergymeterManager::configSave() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _configSave();
}

stl::ErrorE EnergymeterManager::_configLoad()
{
    std::vector<EnergymeterSet> list;
    try {
        const nlohmann::json section = ConfigManager::instance().getSection("energymeters");
        if (!section.is_array() || section.empty()) {
            LOG_INFO("Energymeters config section empty, generating defaults");
            return _configGen();
        }
        for (const nlohmann::json& element : section) {
            list.push_back(fromJson(element));
        }
    } catch (const std::exception& error) {
        LOG_CRITICAL("Energymeter config is not valid. Exception occured: {}", error.what());
        return stl::ErrorE::InvalidConfig;
    } catch (...) {
        LOG_CRITICAL("Energymeter config is not valid.");
        return stl::ErrorE::InvalidConfig;
    }
    return _set(list);
}

stl::ErrorE EnergymeterManager::_configGen()
{
    const stl::ErrorE result = _set({});
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Could not set generated EM config {}", static_cast<uint32_t>(result));
        return _configSave();
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE EnergymeterManager::_configSave() const
{
    nlohmann::json array = nlohmann::json::array();
    {
        stl::LockGuard<stl::Mutex> guard(m_recordsLock);
        for (const Energymeter& meter : m_meters) {
            array.push_back(toJson(meter.get().config));
        }
    }
    ConfigManager& config = ConfigManager::instance();
    config.setSection("energymeters", array);
    config.markDirty();
    return config.saveIfDirty();
}

stl::ErrorE EnergymeterManager::set(const std::vector<EnergymeterSet>& list)
{
    stl::ErrorE result = stl::ErrorE::Ok;
    std::vector<EnergymeterGet> after;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        std::vector<EnergymeterConfig> current;
        {
            stl::LockGuard<stl::Mutex> records(m_recordsLock);
            for (const Energymeter& meter : m_meters) {
                current.push_back(meter.get().config);
            }
        }
        std::vector<EnergymeterSet> next = list;
        bool grid = false;
        for (EnergymeterSet& record : next) {
            const EnergymeterConfig* twin = nullptr;
            if (record.internal_id->value() != 0) {
                for (const EnergymeterConfig& old : current) {
                    if (old.internal_id.get() == record.internal_id.get()) {
                        twin = &old;
                        break;
                    }
                }
            }
            if (twin != nullptr && twin->sameSettings(record)) {
                record.sync_version.set(twin->sync_version.get());
            } else {
                record.sync_version.set(nextSyncVersion());
            }
            grid = grid || record.usage.get() == em::UsageE::ENetMonitor;
        }
        for (const EnergymeterConfig& old : current) {
            if (old.internal_id->value() == 0) {
                continue;
            }
            bool kept = false;
            for (const EnergymeterSet& record : next) {
                kept = kept || record.internal_id.get() == old.internal_id.get();
            }
            if (!kept) {
                addEnergymeterTombstone(old.internal_id.get());
            }
        }
        setStrategies(grid);
        result = _set(next);
        after = get();
    }
    resumeOrphanedPauses(after);
    return result;
}

stl::ErrorE EnergymeterManager::restore(const std::vector<EnergymeterSet>& previous)
{
    stl::ErrorE result = stl::ErrorE::Ok;
    std::vector<EnergymeterGet> after;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        bool grid = false;
        for (const EnergymeterSet& record : previous) {
            grid = grid || record.usage.get() == em::UsageE::ENetMonitor;
        }
        setStrategies(grid);
        result = _set(previous);
        after = get();
    }
    resumeOrphanedPauses(after);
    return result;
}

stl::ErrorE EnergymeterManager::_set(const std::vector<EnergymeterSet>& list)
{
    LOG_DEBUG("Clearing energymeters..");
    // The current meters stop reporting first (outside the records lock: an RTU meter's stop
    // waits for its bus worker); readers go on seeing their records until the swap below.
    for (Energymeter& meter : m_meters) {
        meter.dropDriver();
    }
    LOG_DEBUG("Clearing energymeters done.");

    const cp::InternalId mainId = DeviceManager::instance().deviceGet().config.main_energymeter_internal_id.get();
    bool grid = false;
    std::set<cp::InternalId> seen;
    // The new meters are built apart and take the place of the old ones in one step, so that a
    // reader sees either the whole old list or the whole new one, never a half-built entry.
    std::deque<Energymeter> fresh;
    for (const EnergymeterSet& entry : list) {
        fresh.emplace_back();
        Energymeter& meter = fresh.back();
        meter.setArg(this);
        meter.setStatusUpdateCb(&EnergymeterManager::energymeterStatusUpdateCb);
        EnergymeterSet record = entry;
        if (record.internal_id->value() == 0) {
            record.internal_id.set(cp::InternalId::generate());
        } else if (seen.count(record.internal_id.get()) != 0) {
            const cp::InternalId newId = cp::InternalId::generate();
            LOG_WARN("Energymeter internal_id {} appears twice, the later entry gets {}", record.internal_id->value(),
                     newId.value());
            record.internal_id.set(newId);
        }
        seen.insert(record.internal_id.get());
        const bool isMain = mainId.value() != 0 && record.internal_id.get() == mainId;
        record.usage.set(isMain ? em::UsageE::ENetMonitor : em::UsageE::EVSEMonitor);
        const stl::ErrorE result = meter.set(record, m_recordsLock);
        if (record.usage.get() == em::UsageE::ENetMonitor && record.enable.get()) {
            grid = true;
        }
        LOG_TRACE("Energymeter set. {}", static_cast<uint32_t>(result));
    }
    {
        stl::LockGuard<stl::Mutex> guard(m_recordsLock);
        m_meters.swap(fresh);
    }
    // `fresh` holds the old meters now, without drivers; they go here, outside the records lock.
    fresh.clear();
    m_eventSource.emit(stl::makeUnique<EnergymeterENetEvent>(grid));
    setStrategies(grid);
    return _configSave();
}

void EnergymeterManager::setStrategies(bool gridMeter)
{
    stl::LockGuard<stl::Mutex> guard(m_recordsLock);
    m_strategies.set(gridMeter ? kAllStrategies : kBoostOnly);
}

std::vector<device::ChargingStrategyE> EnergymeterManager::supportedStrategies() const
{
    stl::LockGuard<stl::Mutex> guard(m_recordsLock);
    return m_strategies.get();
}

bool EnergymeterManager::strategiesChanged() const
{
    stl::LockGuard<stl::Mutex> guard(m_recordsLock);
    return m_strategies.isChanged();
}

void EnergymeterManager::clearStrategiesChanged()
{
    stl::LockGuard<stl::Mutex> guard(m_recordsLock);
    m_strategies.clearChanged();
}

bool EnergymeterManager::takeStrategiesChanged()
{
    stl::LockGuard<stl::Mutex> guard(m_recordsLock);
    const bool changed = m_strategies.isChanged();
    m_strategies.clearChanged();
    return changed;
}

void EnergymeterManager::stop()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    for (Energymeter& meter : m_meters) {
        meter.dropDriver();
    }
}

std::vector<EnergymeterGet> EnergymeterManager::get() const
{
    stl::LockGuard<stl::Mutex> guard(m_recordsLock);
    std::vector<EnergymeterGet> out;
    out.reserve(m_meters.size());
    for (const Energymeter& meter : m_meters) {
        out.push_back(meter.get());
    }
    return out;
}

std::vector<EnergymeterGet> EnergymeterManager::getUpdate()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    stl::LockGuard<stl::Mutex> records(m_recordsLock);
    std::vector<EnergymeterGet> out;
    for (Energymeter& meter : m_meters) {
        out.push_back(meter.getUpdate());
    }
    return out;
}

nlohmann::json EnergymeterManager::getSimulatorList() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    nlohmann::json list = nlohmann::json::array();
    for (const Energymeter& meter : m_meters) {
        EnergymeterGet record;
        {
            stl::LockGuard<stl::Mutex> records(m_recordsLock);
            record = meter.get();
        }
        if (record.config.model.get() != em::ModelE::Simulator) {
            continue;
        }
        const em::Measurement& m = record.status.measurement.get();
        nlohmann::json phases = nlohmann::json::array();
        for (const em::LineMeasurement& line : m.phases) {
            phases.push_back({{"current", line.current},
                              {"voltage", line.voltage},
                              {"power_factor", line.power_factor},
                              {"frequency", line.frequency}});
        }
        list.push_back({{"internal_id", record.config.internal_id->value()},
                        {"name", record.config.name->c_str()},
                        {"enable", record.config.enable.get()},
                        {"connection_state", record.online() ? "online" : "offline"},
                        {"total_power", m.total_power},
                        {"total_energy", m.total_energy},
                        {"phases", phases},
                        {"scenario", meter.driver() != nullptr ? meter.driver()->getScenario().c_str() : "none"}});
    }
    return list;
}

bool EnergymeterManager::setSimulatorScenario(const stl::String& internalId, const stl::String& scenario)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    for (Energymeter& meter : m_meters) {
        EnergymeterGet record;
        {
            stl::LockGuard<stl::Mutex> records(m_recordsLock);
            record = meter.get();
        }
        if (record.config.internal_id->toString() != internalId) {
            continue;
        }
        if (record.config.model.get() != em::ModelE::Simulator) {
            return false;
        }
        if (meter.driver() != nullptr) {
            meter.driver()->setScenario(scenario);
        }
        return true;
    }
    return false;
}

std::vector<stl::Optional<unsigned int>> EnergymeterManager::migrateCollisions(
    std::vector<stl::Optional<unsigned int>> meterZones, const std::vector<stl::Optional<unsigned int>>& cpZones)
{
    std::set<unsigned int> taken;
    for (const stl::Optional<unsigned int>& zone : cpZones) {
        if (zone.hasValue()) {
            taken.insert(*zone);
        }
    }
    for (stl::Optional<unsigned int>& zone : meterZones) {
        if (zone.hasValue() && taken.count(*zone) != 0) {
            zone = stl::Optional<unsigned int>();
        }
    }
    return meterZones;
}

void EnergymeterManager::migrateCollisionsAtBoot()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    std::vector<EnergymeterConfig> configs;
    std::vector<stl::Optional<unsigned int>> meterZones;
    {
        stl::LockGuard<stl::Mutex> records(m_recordsLock);
        for (const Energymeter& meter : m_meters) {
            configs.push_back(meter.get().config);
            meterZones.push_back(meter.get().config.led_zone_index.get());
        }
    }
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    const std::vector<cp::InternalId> ids = registry.getIds();
    std::vector<stl::Optional<unsigned int>> cpZones;
    for (const cp::InternalId& id : ids) {
        stl::LockGuard<stl::Mutex> cpGuard(registry.cpMutex);
        if (const cp::RegisteredCP* record = registry.findCPNoLock(id)) {
            cpZones.push_back(record->config.led_zone_index.get());
        }
    }
    const std::vector<stl::Optional<unsigned int>> migrated = migrateCollisions(meterZones, cpZones);
    bool changed = false;
    for (size_t i = 0; i < configs.size(); ++i) {
        if (migrated[i].hasValue() != meterZones[i].hasValue()) {
            LOG_WARN("[EnergymeterManager] Migrated EM {}: led_zone_index {} -> None (was shared with CP)",
                     configs[i].internal_id->value(), *meterZones[i]);
            configs[i].led_zone_index.set(stl::Optional<unsigned int>());
            changed = true;
        }
    }
    if (changed) {
        (void)_set(configs);
    }
}

void EnergymeterManager::energymeterStatusUpdateCb(EnergymeterGet meter, void* arg)
{
    stl::_Assert(arg != nullptr, "zarn_energymeter_manager", __LINE__);
    auto* self = static_cast<EnergymeterManager*>(arg);
    self->handlePairedMeterUpdate(meter);
    self->m_eventSource.emit(stl::makeUnique<EnergymeterStatusEvent>(meter));
}

// ----- paired pause ----------------------------------------------------------------------------

void EnergymeterManager::handlePairedMeterUpdate(const EnergymeterGet& meter)
{
    const EnergymeterConfig& c = meter.config;
    if (c.usage.get() != em::UsageE::EVSEMonitor || c.evse_id->value() == 0 || !c.enable.get()) {
        return;
    }
    const cp::InternalId cpId = c.evse_id.get();
    if (meter.online()) {
        cp::GeneralCPManager::instance().applyPairedMeterReading(cpId, c.internal_id->value(),
                                                                 meter.status.measurement.get());
    }
    if (c.pause_charging_on_connection_loss.get()) {
        bool pause = false;
        {
            stl::LockGuard<stl::Mutex> guard(m_pauseLock);
            PairedPauseState& state = m_pauses[cpId];
            // The debounce runs on the monotonic clock: a wall-clock step cannot cut it short.
            const long now = stl::time::getUpTime().value();
            if (!meter.online()) {
                state.resumeAtMs = 0;
                if (!state.paused) {
                    state.paused = true;
                    pause = true;
                    LOG_WARN("[EnergymeterManager] Paired meter {} offline, pausing CP {}", c.internal_id->value(),
                             cpId.value());
                }
            } else if (state.paused && state.resumeAtMs == 0) {
                state.resumeAtMs = now + kResumeDebounceMs;
                LOG_WARN("[EnergymeterManager] Meter {} back online, scheduling CP {} resume in {}ms",
                         c.internal_id->value(), cpId.value(), kResumeDebounceMs);
            }
        }
        if (pause) {
            cp::GeneralCPManager::instance().setEmergencyPause(cpId, true, "paired energymeter offline");
        }
        return;
    }
    bool resume = false;
    {
        stl::LockGuard<stl::Mutex> guard(m_pauseLock);
        const auto it = m_pauses.find(cpId);
        if (it != m_pauses.end() && it->second.paused) {
            it->second = PairedPauseState{};
            resume = true;
        }
    }
    if (resume) {
        cp::GeneralCPManager::instance().setEmergencyPause(cpId, false, "energymeter pause-on-loss disabled");
    }
}

void EnergymeterManager::checkPendingResumes()
{
    const long now = stl::time::getUpTime().value();
    std::vector<cp::InternalId> due;
    {
        stl::LockGuard<stl::Mutex> guard(m_pauseLock);
        for (auto& [cpId, state] : m_pauses) {
            if (!state.paused || state.resumeAtMs < 1 || state.resumeAtMs > now) {
                continue;
            }
            const stl::Optional<EnergymeterGet> meter = getForEvse(cpId);
            if (meter && meter.value().online()) {
                state = PairedPauseState{};
                due.push_back(cpId);
            }
        }
    }
    for (const cp::InternalId& cpId : due) {
        LOG_INFO("[EnergymeterManager] Resuming CP {} after debounce window", cpId.value());
        cp::GeneralCPManager::instance().setEmergencyPause(cpId, false, "paired energymeter online (debounced)");
    }
}

void EnergymeterManager::resumeOrphanedPauses(const std::vector<EnergymeterGet>& meters)
{
    struct Resume {
        cp::InternalId id;
        const char* reason;
    };
    std::vector<Resume> resumes;
    {
        stl::LockGuard<stl::Mutex> guard(m_pauseLock);
        for (auto& [cpId, state] : m_pauses) {
            if (!state.paused) {
                continue;
            }
            bool paired = false;
            bool flagged = false;
            for (const EnergymeterGet& meter : meters) {
                if (pairedWith(meter, cpId)) {
                    paired = true;
                    flagged = flagged || meter.config.pause_charging_on_connection_loss.get();
                }
            }
            if (flagged) {
                continue;
            }
            state = PairedPauseState{};
            resumes.push_back({cpId, paired ? "energymeter pause-on-loss disabled" : "paired energymeter removed"});
        }
    }
    for (const Resume& r : resumes) {
        cp::GeneralCPManager::instance().setEmergencyPause(r.id, false, r.reason);
    }
}

}  // namespace zarn
