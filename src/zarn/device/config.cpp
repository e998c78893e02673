// The device manager's read and write path for the station's configuration and status, and the
// periodic checks that the publish worker of the local WebSocket server drives.
#include <cstdint>
#include <string>
#include <utility>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/shared_data_versions.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/protocol/ocpp_version.h"
#include "zarn/protocol/protocol_proxy_manager.h"
#include "zarn_websocket_service.h"

namespace zarn {

DeviceGet DeviceManager::deviceGet() const
{
    DeviceGet snapshot;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        snapshot.config = m_config;
        snapshot.status = m_status;
        snapshot.info = m_info;
    }
    // The runtime is read now; its mark rises in the copy when it moved on.
    snapshot.status.runtime.set(uptime());
    return snapshot;
}

void DeviceManager::_pushCurrentLimits(const DeviceConfig& config)
{
    CurrentLimitManager& limiter = CurrentLimitManager::instance();
    limiter.setChrgCBIMax(static_cast<float>(config.charger_circuit_breaker_current_max.get()));
    limiter.setMainCBIMax(static_cast<float>(config.main_circuit_breaker_current_max.get()));
    limiter.setPhaseCount(config.input_phase_count.get());
    limiter.setNominalVoltage(config.nominal_voltage.get());
    // Only the grid meter's readings reach the limiters; the meter list is (re)applied after this.
    limiter.setGridMeterId(config.main_energymeter_internal_id.get());
    limiter.setStrategy(config.charging_strategy.get());
    // The user's power maximum as a current at 230 V per phase, truncated to whole amperes. The
    // external limit follows it until an external energy manager sets one of its own.
    const uint32_t phases = config.input_phase_count.get() == 0 ? 1U : config.input_phase_count.get();
    const double amperes = static_cast<double>(config.charging_power_user_max_w.get()) / (phases * kUserLimitVolts);
    limiter.setUserILimit(static_cast<float>(static_cast<int64_t>(amperes)));
}

void DeviceManager::_emitStatus()
{
    DeviceStatus status;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        status = m_status;
    }
    // The held runtime stays 0; the clients get the seconds run so far.
    status.runtime.set(uptime());
    ws::ZARNWebsocketService::instance().emit(stl::makeUnique<DeviceStatusEvent>(status));
}

bool DeviceManager::_applyMaintenance(bool deactivate)
{
    const device::StateE wanted = deactivate ? device::StateE::Maintenance : device::StateE::Operational;
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const bool changed = m_status.status.get() != wanted;
    m_status.status.set(wanted);
    return changed;
}

stl::ErrorE DeviceManager::deviceSet(const DeviceSet& request, bool newSyncVersion)
{
    return deviceUpdate(
        [&request](DeviceConfig& config) {
            config = request.config;
            return stl::ErrorE::Ok;
        },
        newSyncVersion);
}

stl::ErrorE DeviceManager::deviceUpdate(const stl::Function<stl::ErrorE(DeviceConfig&)>& merge, bool newSyncVersion)
{
    return _store(merge, newSyncVersion, false);
}

stl::ErrorE DeviceManager::_store(const stl::Function<stl::ErrorE(DeviceConfig&)>& merge, bool newSyncVersion,
                                  bool levelApplied)
{
    stl::LockGuard<stl::Mutex> store(m_storeLock);
    // A store made for a group apply gives way to a local store of the shared settings that came
    // in after the apply was decided: every such store and its version change hold m_storeLock.
    if (!SharedDataVersions::applyStillCurrent(SharedDataVersions::kDeviceSettings)) {
        return stl::ErrorE::Busy;
    }
    bool wasDeactivated = false;
    cp::InternalId previousMainMeter;
    DeviceConfig stored;
    bool sharedSettingsChanged = false;
    bool levelChanged = false;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        DeviceConfig merged = m_config;
        const stl::ErrorE result = merge(merged);
        if (result != stl::ErrorE::Ok) {
            return result;
        }
        // A name of no level (a hand-edited file, a peer's form) changes no level: the record
        // keeps the name of the one in force, so that what it reports is what is so.
        // (A start has tried the name already and said so.)
        logging::LvlE named = logging::LvlE::Info;
        if (!logging::levelByName(merged.log_level.get().c_str(), named)) {
            if (!levelApplied) {
                LOG_WARN("[DeviceManager] log_level \"{}\" names no log level; the level stays as it was",
                         merged.log_level.get().c_str());
            }
            const char* inForce = logging::levelName(static_cast<logging::LvlE>(logging::log));
            merged.log_level.set(stl::String(inForce != nullptr ? inForce : "info"));
        }
        levelChanged = merged.log_level.get() != m_config.log_level.get();
        // The settings the stations of a topological group share carry a version of their own.
        sharedSettingsChanged = merged.auto_authorize.get() != m_config.auto_authorize.get() ||
                                merged.charging_strategy.get() != m_config.charging_strategy.get();
        wasDeactivated = m_config.deactivate.get();
        previousMainMeter = m_config.main_energymeter_internal_id.get();
        m_config = merged;
        stored = merged;
        if (newSyncVersion) {
            // The counter itself versions the device configuration.
            _nextSyncVersionLocked();
        }
    }

    if (newSyncVersion && sharedSettingsChanged) {
        SharedDataVersions::touch(SharedDataVersions::kDeviceSettings);
    }
    // Before the save, which writes the level in force as "log_level_max".
    if (levelChanged && !levelApplied) {
        _applyLogLevel(stored.log_level.get());
    }
    _pushCurrentLimits(stored);

    const bool deactivate = stored.deactivate.get();
    const bool maintenanceChanged = deactivate != wasDeactivated;
    if (maintenanceChanged) {
        _applyMaintenance(deactivate);
        if (deactivate) {
            LOG_WARN("[DeviceManager] Device entering maintenance mode");
        } else {
            LOG_INFO("[DeviceManager] Device exiting maintenance mode");
        }
    }

    const stl::ErrorE saved = configSave();
    // Every change of the configuration (a new station name as much as maintenance) is told.
    _emitStatus();
    if (maintenanceChanged) {
        ws::ZARNWebsocketService::instance().requestCPStatusPush();
    }

    if (stored.main_energymeter_internal_id.get() != previousMainMeter) {
        LOG_INFO("[DeviceManager] Main energymeter changed, reloading energymeter config");
        EnergymeterManager::instance().configLoad();
    }
    return saved;
}

bool DeviceManager::_applyLogLevel(const stl::String& name)
{
    logging::LvlE level = logging::LvlE::Info;
    if (!logging::levelByName(name.c_str(), level)) {
        LOG_WARN("[DeviceManager] log_level \"{}\" names no log level; the level stays as it was", name.c_str());
        return false;
    }
    if (logging::log == static_cast<int>(level)) {
        return true;
    }
    LOG_INFO("[DeviceManager] Log level set to {}", logging::levelName(level));
    logging::log = static_cast<int>(level);
    logging::setLevel(level);
    return true;
}

void DeviceManager::checkTemporaryDeactivation()
{
    if (stopping()) {
        return;
    }
    // A store of the configuration like any other: it follows or precedes the others whole.
    stl::LockGuard<stl::Mutex> store(m_storeLock);
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (!m_config.deactivate.get() || !m_config.deactivated_temporarily.get() ||
            m_config.reactivation_timestamp.get() == 0) {
            return;
        }
        const int64_t nowMs = stl::time::getUTCTimestamp().value();
        if (nowMs < m_config.reactivation_timestamp.get() * 1000) {
            return;
        }
        LOG_INFO("[DeviceManager] Temporary maintenance expired — reactivating device");
        m_config.deactivate.set(false);
        m_config.deactivated_temporarily.set(false);
        m_config.reactivation_timestamp.set(static_cast<int64_t>(0));
        m_status.status.set(device::StateE::Operational);
    }
    configSave();
    _emitStatus();
    ws::ZARNWebsocketService::instance().requestCPStatusPush();
}

void DeviceManager::checkOcppConnectionLossDeauth()
{
    if (stopping()) {
        return;
    }
    const protocol::OcppSelection ocpp = protocol::readOcppSelection(ConfigManager::instance().getSection("protocols"));
    if (!ocpp.enabled) {
        m_ocppDisconnectedSinceMs = 0;
        m_ocppDeauthLatched = false;
        return;
    }

    // A missing service counts as disconnected.
    protocol::IProtocolService* service = protocol::ProtocolProxyManager::instance().getService(ocpp.type);
    const bool connected =
        service != nullptr && service->connectionStatus() == protocol::ProtocolConnectionStatusE::Connected;
    const uint64_t nowMs = static_cast<uint64_t>(stl::time::getUTCTimestamp().value());

    if (connected) {
        if (m_ocppDisconnectedSinceMs != 0) {
            LOG_INFO("[DeviceManager] OCPP reconnected after {} ms — clearing auto-deauth latch",
                     nowMs - m_ocppDisconnectedSinceMs);
        }
        m_ocppDisconnectedSinceMs = 0;
        m_ocppDeauthLatched = false;
        return;
    }

    if (m_ocppDisconnectedSinceMs == 0) {
        m_ocppDisconnectedSinceMs = nowMs;
    }
    uint32_t delaySec = 0;
    bool restrict = true;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        delaySec = m_config.ocpp_connection_loss_deauth_delay_sec.get();
        restrict = m_config.restrict_charging_on_ocpp_connection_loss.get();
    }
    // The loss is timed either way, so that turning the restriction on during a loss acts on
    // the time already lost.
    const uint64_t lostMs = nowMs - m_ocppDisconnectedSinceMs;
    if (!restrict || delaySec == 0 || m_ocppDeauthLatched || lostMs < static_cast<uint64_t>(delaySec) * 1000U) {
        return;
    }
    LOG_WARN(
        "[DeviceManager] OCPP disconnected for {} s (>= {} s threshold) — deauthorizing all CPs with auth/active "
        "session",
        lostMs / 1000U, delaySec);
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    for (const cp::InternalId& id : registry.getIds()) {
        cp::general::GeneralStatus status;
        if (registry.userGetStatus(id, status) != stl::ErrorE::Ok) {
            continue;
        }
        const bool holdsAuthorization = status.authorized.get() || status.auth_pending.get();
        if (!holdsAuthorization || status.authorized_by.get() != cp::common::AuthorizedByE::OCPP) {
            continue;
        }
        // The station ends it for the loss of its CSMS, a cause no OCPP stop reason names: Other.
        const stl::ErrorE result =
            registry.deauthorize(id, cp::common::AuthorizedByE::Remote, cp::common::StopReasonE::Other);
        if (result != stl::ErrorE::Ok) {
            LOG_WARN("[DeviceManager] Auto-deauth on CP {} failed: {}", id.toString(), stlErrorToString(result));
        }
    }
    // Once per loss: a failed deauthorization is not retried during the same loss.
    m_ocppDeauthLatched = true;
}

bool DeviceManager::autoAuthorize() const
{
    // Nothing is authorized automatically while the station shuts down.
    if (stopping()) {
        return false;
    }
    bool wanted = false;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        wanted = m_config.auto_authorize.get();
    }
    // An enabled time window, open or not, turns automatic authorization off. The windows' lock
    // is taken on its own, never inside ours.
    return wanted && !AuthTimerManager::enabled();
}

bool DeviceManager::inMaintenance() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_status.status.get() == device::StateE::Maintenance;
}

void appendChargingStrategySupport(nlohmann::json& array, const char* strategy,
                                   device::ChargingStrategySupportE support)
{
    const bool lacking = support == device::ChargingStrategySupportE::NoEnergyMeter ||
                         support == device::ChargingStrategySupportE::NotSupported;
    nlohmann::json entry = {
        {"strategy", strategy},
        {"support", device::chargingStrategySupportToString(support).c_str()},
        {"reason", nullptr},
    };
    if (lacking) {
        entry["reason"] = "main_energymeter_not_available";
    }
    array.push_back(std::move(entry));
}

nlohmann::json chargingStrategySupportJSON(const DeviceConfig& config, const DeviceInfo& info)
{
    const device::ChargingStrategySupportE metered = config.main_energymeter_internal_id.get() != cp::InternalId()
                                                         ? device::ChargingStrategySupportE::Supported
                                                         : device::ChargingStrategySupportE::NoEnergyMeter;
    nlohmann::json array = nlohmann::json::array();
    appendChargingStrategySupport(array, "normal", metered);
    appendChargingStrategySupport(array, "eco", metered);
    appendChargingStrategySupport(array, "boost", info.charging_strategy_support_boost.get());
    return array;
}

nlohmann::json reactivateAtUtcJSON(bool deactivatedTemporarily, int64_t reactivationTimestamp)
{
    if (deactivatedTemporarily && reactivationTimestamp > 0) {
        return reactivationTimestamp;
    }
    return nullptr;
}

}  // namespace zarn
