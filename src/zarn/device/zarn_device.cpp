// The device manager's life cycle: the start and stop order of the device services and the load
// and save of the "device" and "group" sections.
#include "zarn/zarn_device.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/cp/cp_factory_registry.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_factory.h"
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_vendor_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"
#include "zarn/cp/manufacturer/vector/vsecc/vector_vsecc_factory.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device_evse_state.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_led_strip_manager.h"
#include "zarn/zarn_rs485_service.h"
#include "zarn_websocket_service.h"

namespace zarn {

DeviceManager& DeviceManager::instance()
{
    static DeviceManager s_instance;
    return s_instance;
}

DeviceManager::DeviceManager() : m_startTime(stl::time::getUpTime())
{
    // A fresh station counts as operational until start() decides from its configuration.
    m_status.status.set(device::StateE::Operational);
    m_status.status.markChanged();
}

DeviceManager::~DeviceManager() = default;

stl::time::Sec DeviceManager::uptime() const
{
    return stl::time::Sec(stl::time::getUpTime() - m_startTime);
}

DeviceGroupConfig DeviceManager::groupConfig() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_group;
}

DeviceGroupConfig DeviceManager::updateGroupConfig(const stl::Function<void(DeviceGroupConfig&)>& change)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    change(m_group);
    return m_group;
}

bool DeviceManager::start()
{
    m_stopping.store(false);
    // The boards ask the device manager about maintenance and automatic authorization; installed
    // before the charge points (and with them any board) are created.
    setEVSEStationState(&deviceEVSEStationState());
    // Clients see the status at once.
    _emitStatus();

    // The current limiter hears the energy meters through its own receiver.
    CurrentLimitManager& limiter = CurrentLimitManager::instance();
    limiter.setEventReceiver(EnergymeterManager::instance().eventSource().createReceiver());
    limiter.startEventThread();

    LOG_INFO("[DeviceManager] Opening database .. ");
    if (ZARNDatabase::instance().open() != stl::ErrorE::Ok) {
        LOG_CRITICAL("[DeviceManager] Failed to open database");
        return false;
    }
    LOG_INFO("[DeviceManager] Database opened");

    if (AuthTimerManager::loadTimerList() != stl::ErrorE::Ok) {
        LOG_ERROR("[DeviceManager] Failed to load auth timers");
        return false;
    }
    AuthTimerManager::printTimers();

    loadTombstonesFromDB();

    LOG_DEBUG("[DeviceManager] Loading LED config .. ");
    LEDStripManager& leds = LEDStripManager::instance();
    if (leds.configLoad() != stl::ErrorE::Ok) {
        LOG_ERROR("[DeviceManager] Failed to load LED config");
        return false;
    }
    LOG_DEBUG("[DeviceManager] Starting LED service .. ");
    if (!leds.start()) {
        LOG_ERROR("[DeviceManager] Failed to start LED service");
        return false;
    }

    LOG_DEBUG("[DeviceManager] Loading device info .. ");
    infoLoad();

    LOG_DEBUG("[DeviceManager] Loading device config .. ");
    if (configLoad() != stl::ErrorE::Ok) {
        LOG_ERROR("[DeviceManager] Failed to load device config");
        return false;
    }

    bool deactivate = false;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        deactivate = m_config.deactivate.get();
    }
    _applyMaintenance(deactivate);
    if (deactivate) {
        LOG_WARN("[DeviceManager] Device starting in maintenance mode (deactivate config is set)");
    }
    _emitStatus();

    return _startServices();
}

bool DeviceManager::_startServices()
{
    LOG_DEBUG("[DeviceManager] Starting RS485 service .. ");
    if (!RS485Service::instance().start()) {
        LOG_WARN("[DeviceManager] RS485 service failed to start - continuing with limited functionality");
    }

    LOG_DEBUG("[DeviceManager] Starting RFID manager .. ");
    rfid::RFIDManager& cards = rfid::RFIDManager::instance();
    if (!cards.start()) {
        LOG_ERROR("[DeviceManager] Failed to start RFID manager");
        return false;
    }
    // The registry hears the card events through its own receiver (subscribe takes the RFID
    // manager's lock).
    cards.subscribe(cp::GeneralCPManager::instance().rfidEventReceiver(), &cp::GeneralCPManager::rfidEventFilter);

    LOG_DEBUG("[DeviceManager] Loading energymeter config .. ");
    if (EnergymeterManager::instance().configLoad() != stl::ErrorE::Ok) {
        LOG_ERROR("[DeviceManager] Failed to load energymeter config");
        return false;
    }

    _checkChargingStrategy();

    if (!_startChargePoints()) {
        return false;
    }

    LOG_DEBUG("[DeviceManager] Starting button manager .. ");
    if (m_buttonManager.init() != stl::ErrorE::Ok) {
        LOG_WARN("[DeviceManager] Button manager init failed (GPIO unavailable?) - continuing without buttons");
    }

    LOG_INFO("[DeviceManager] All services started");
    return true;
}

void DeviceManager::_checkChargingStrategy()
{
    const std::vector<device::ChargingStrategyE> supported = EnergymeterManager::instance().supportedStrategies();
    CurrentLimitManager& limiter = CurrentLimitManager::instance();
    const device::ChargingStrategyE current = limiter.getUserStrategy();
    if (supported.empty() || std::find(supported.begin(), supported.end(), current) != supported.end()) {
        return;
    }
    LOG_WARN("[DeviceManager] Charging strategy {} not found in list, using default: {}",
             static_cast<uint32_t>(current), static_cast<uint32_t>(supported.front()));
    limiter.setStrategy(supported.front());
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_config.charging_strategy.set(supported.front());
}

bool DeviceManager::_startChargePoints()
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    registry.addFactoryRegistrar([](cp::CPFactoryRegistry& factories) {
        factories.registerFactory(&cp::DorvaneEVSEFactory::instance());
        factories.registerFactory(&cp::VectorVSECCFactory::instance());
        factories.registerFactory(&cp::simulator::SimulatorFactory::instance());
    });
    registry.init();

    EnergymeterManager::instance().migrateCollisionsAtBoot();
    recomputeHwConfig();

    registry.registerVendorManager(&cp::DorvaneVendorManager::instance());
    registry.registerVendorManager(&cp::simulator::SimulatorVendorManager::instance());
    registry.registerVendorManager(&cp::vector::vsecc::VectorVendorManager::instance());

    // Any charge-point event forces the publish worker's next cycle, which pushes the status.
    registry.setCPEventCallback(
        [](const cp::CPEventData& /*event*/) { ws::ZARNWebsocketService::instance().requestCPStatusPush(); });

    const DeviceConfig config = deviceGet().config;
    registry.restoreInterruptedSessions(config.charging_restoration.get(),
                                        static_cast<long>(config.charging_restoration_max_downtime_sec.get()));
    return true;
}

void DeviceManager::stop()
{
    // From here on the publish worker's duties no longer authorize anything.
    m_stopping.store(true);
    LOG_INFO("[DeviceManager] Stopping device manager .. ");

    cp::GeneralCPManager::instance().finalizeAllActiveSessions();

    LOG_DEBUG("[DeviceManager] Stopping current limit manager event thread .. ");
    CurrentLimitManager::instance().stopEventThread();
    LOG_DEBUG("[DeviceManager] Current limit manager event thread stopped");

    LOG_DEBUG("[DeviceManager] Stopping energymeter manager .. ");
    EnergymeterManager::instance().stop();
    LOG_DEBUG("[DeviceManager] Energymeter manager stopped");

    LOG_DEBUG("[DeviceManager] Stopping simulator manager .. ");
    cp::simulator::SimulatorManager::instance().stop();
    LOG_DEBUG("[DeviceManager] Simulator manager stopped");

    LOG_DEBUG("[DeviceManager] Stopping button manager .. ");
    m_buttonManager.deinit();
    LOG_DEBUG("[DeviceManager] Button manager stopped");

    LOG_DEBUG("[DeviceManager] Stopping RS485 service .. ");
    RS485Service::instance().stop();
    LOG_DEBUG("[DeviceManager] RS485 service stopped");

    LOG_DEBUG("[DeviceManager] Stopping RFID manager .. ");
    rfid::RFIDManager& cards = rfid::RFIDManager::instance();
    if (cards.running()) {
        cards.stop();
        LOG_DEBUG("[DeviceManager] RFID manager stopped");
    } else {
        LOG_DEBUG("[DeviceManager] RFID manager was not running, skip stop");
    }

    LEDStripManager& leds = LEDStripManager::instance();
    if (leds.running()) {
        LOG_DEBUG("[DeviceManager] Stopping LED service .. ");
        leds.stop();
        LOG_DEBUG("[DeviceManager] LED service stopped");
    } else {
        LOG_DEBUG("[DeviceManager] LED service was not running, skip stop");
    }

    LOG_INFO("[DeviceManager] Device manager stopped");
}

stl::ErrorE DeviceManager::configLoad()
{
    return _loadFromConfigManager();
}

stl::ErrorE DeviceManager::configSave()
{
    return _saveToConfigManager();
}

stl::ErrorE DeviceManager::_loadFromConfigManager()
{
    ConfigManager& configManager = ConfigManager::instance();
    try {
        // Copies: the configuration manager's lock is never held while ours is taken.
        // The group is read first: the defaults saved for an empty device section would
        // otherwise write the default group over the installer's.
        const nlohmann::json group = configManager.getSection("group");
        if (group.is_object() && !group.empty()) {
            DeviceGroupConfig settings = groupConfig();
            try {
                settings.deserialize(group);
            } catch (const nlohmann::json::exception& error) {
                LOG_ERROR("DeviceGroupConfig::deserialize: JSON error: {}", error.what());
            } catch (const std::exception& error) {
                LOG_ERROR("DeviceGroupConfig::deserialize: Exception: {}", error.what());
            } catch (...) {
                LOG_ERROR("DeviceGroupConfig::deserialize: Unknown exception!");
            }
            stl::LockGuard<stl::Mutex> guard(m_lock);
            m_group = settings;
        }

        const nlohmann::json section = configManager.getSection("device");
        if (!section.is_object() || section.empty()) {
            LOG_WARN("[DeviceManager] Device config section empty, saving defaults");
            const stl::ErrorE saved = configSave();
            // The defaults also reach the current limit manager.
            DeviceSet defaults;
            {
                stl::LockGuard<stl::Mutex> guard(m_lock);
                defaults.config = m_config;
            }
            const stl::ErrorE applied = deviceSet(defaults, false);
            return saved != stl::ErrorE::Ok ? saved : applied;
        }

        DeviceConfig config;
        const auto model = section.find("device_model");
        if (model != section.end() && model->is_string()) {
            const device::DeviceModelE value =
                device::stringToDeviceModel(stl::String(model->get<std::string>().c_str()));
            {
                stl::LockGuard<stl::Mutex> guard(m_lock);
                m_info.model.set(value);
            }
            LOG_DEBUG("[DeviceManager] Setting device model: {}", device::deviceModelToString(value));
        }

        if (config.deserialize(section, true) != stl::ErrorE::Ok) {
            LOG_ERROR("[DeviceManager] Failed to parse device config from ConfigManager");
            return stl::ErrorE::ParserError;
        }

        // "log_level" is the level the installer set and wins over the number beside it (which the
        // firmware writes from the level in force); the number serves files without a name of a
        // level (older ones, or a name of none). The named level is in force from here on, so the
        // store below saves it as "log_level_max" and applies it no second time.
        const auto name = section.find("log_level");
        const bool nameGiven = name != section.end() && name->is_string();
        const bool levelNamed = nameGiven && _applyLogLevel(config.log_level.get());
        const auto level = section.find("log_level_max");
        const bool levelNumber = level != section.end() && level->is_number_integer() && level->get<int64_t>() >= 0 &&
                                 level->get<int64_t>() <= 0xFFFFFFFFLL;
        if (!levelNamed && (levelNumber || (level != section.end() && level->is_string()))) {
            const int value = level->is_string() ? static_cast<int>(logging::strToLvl(level->get<std::string>()))
                                                 : static_cast<int>(level->get<int64_t>());
            LOG_DEBUG("[DeviceManager] Setting log level max: {}", value);
            logging::log = value;
            logging::setLevel(static_cast<logging::LvlE>(value));
        }

        const auto version = section.find("sync_version");
        if (version != section.end() && version->is_number_unsigned()) {
            const uint64_t restored = version->get<uint64_t>();
            {
                stl::LockGuard<stl::Mutex> guard(m_lock);
                m_syncVersion = restored;
            }
            LOG_DEBUG("[DeviceManager] Restored sync_version: {}", restored);
        }

        return _store(
            [&config](DeviceConfig& held) {
                held = config;
                return stl::ErrorE::Ok;
            },
            false, nameGiven);
    } catch (const std::exception& error) {
        LOG_ERROR("[DeviceManager] Device config is not valid, exception: {}", error.what());
    } catch (...) {
        LOG_ERROR("[DeviceManager] Device config is not valid");
    }
    return stl::ErrorE::InvalidConfig;
}

stl::ErrorE DeviceManager::_saveToConfigManager()
{
    const DeviceGet snapshot = deviceGet();
    nlohmann::json device = snapshot.config.serialize();
    device["log_level_max"] = logging::log;
    device["rpi_serial"] = std::string(snapshot.info.rpi_serial.get().c_str());
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        device["sync_version"] = m_syncVersion;
    }
    const nlohmann::json group = groupConfig().serialize();

    ConfigManager& configManager = ConfigManager::instance();
    {
        // The configuration's keys are rewritten; keys it does not carry ("device_model", the
        // vendor, ...) stay, so that a save never drops what the installer put there.
        auto section = configManager.lockSection("device");
        if (!section->is_object()) {
            *section = nlohmann::json::object();
        }
        section->update(device);
    }
    configManager.setSection("group", group);
    return configManager.saveIfDirty();
}

}  // namespace zarn
