// Start and stop of the registered protocol services: all of them at station start and stop, one
// at a time for the HTTP API and the cloud controls.
#include <exception>
#include <string>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/config_safe_load.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/protocol/cloud_stream_protocol_adapter.h"
#include "zarn/protocol/protocol_proxy_manager.h"

namespace zarn::protocol {

namespace {

// Whether startAll starts a service of this type under the "protocols" section `protocols`; the
// cloud link starts when the "cloud_stream" section names its server and does not switch it off.
bool enabledInConfig(ProtocolTypeE type, const char* name, const nlohmann::json& protocols, bool cloudConfigured)
{
    const auto member = [&](const char* key) {
        if (!protocols.is_object()) {
            return nlohmann::json::object();
        }
        const auto it = protocols.find(key);
        return it != protocols.end() && it->is_object() ? *it : nlohmann::json::object();
    };
    switch (type) {
    case ProtocolTypeE::CloudStream:
        return cloudConfigured;
    case ProtocolTypeE::Ocpp16:
    case ProtocolTypeE::Ocpp201: {
        const nlohmann::json ocpp = member("ocpp");
        if (!config::safeGetBool(ocpp, "enabled", false)) {
            return false;
        }
        const stl::String version = config::safeGetString(ocpp, "version", "1.6");
        return type == ProtocolTypeE::Ocpp16 ? version == "1.6" : version == "2.0.1";
    }
    case ProtocolTypeE::ModbusTcp:
        return config::safeGetBool(member("modbus_tcp"), "enabled", false);
    case ProtocolTypeE::Mqtt:
        return config::safeGetBool(member("mqtt"), "enabled", false);
    }
    return config::safeGetBool(member(name), "enabled", false);
}

// Whether the stored settings let an OCPP service of this type start: OCPP enabled (a JSON true)
// and the version one that the service serves ("1.6"; "2.0.1" or "2.0"), as the services
// themselves check at their start.
bool startSelected(ProtocolTypeE type, const nlohmann::json& protocols)
{
    const auto ocpp = protocols.is_object() ? protocols.find("ocpp") : protocols.end();
    if (ocpp == protocols.end() || !ocpp->is_object() || !config::safeGetBool(*ocpp, "enabled", false)) {
        return false;
    }
    const stl::String version = config::safeGetString(*ocpp, "version", "1.6");
    return type == ProtocolTypeE::Ocpp16 ? version == "1.6" : version == "2.0.1" || version == "2.0";
}

// The authorization source whose sessions end when a service of this type is stopped.
cp::common::AuthorizedByE sessionSource(ProtocolTypeE type)
{
    switch (type) {
    case ProtocolTypeE::CloudStream:
        return cp::common::AuthorizedByE::Remote;
    case ProtocolTypeE::Ocpp16:
    case ProtocolTypeE::Ocpp201:
        return cp::common::AuthorizedByE::OCPP;
    case ProtocolTypeE::ModbusTcp:
        return cp::common::AuthorizedByE::Modbus;
    case ProtocolTypeE::Mqtt:
        return cp::common::AuthorizedByE::MQTT;
    }
    return cp::common::AuthorizedByE::Unknown;
}

}  // namespace

bool ProtocolProxyManager::startAll()
{
    const nlohmann::json protocols = ConfigManager::instance().getSection("protocols");
    // The cloud link starts when its server is named and its switch ("enabled", on when absent)
    // is not off.
    const nlohmann::json cloudStream = ConfigManager::instance().getSection("cloud_stream");
    const auto cloudSwitch = cloudStream.find("enabled");
    const bool cloudConfigured =
        !CloudStreamProtocolAdapter::serverAddress(cloudStream).empty() &&
        !(cloudSwitch != cloudStream.end() && cloudSwitch->is_boolean() && !cloudSwitch->get<bool>());
    bool allStarted = true;
    stl::LockGuard<stl::Mutex> guard(m_lock);
    for (auto& entry : m_services) {
        IProtocolService& service = *entry.second;
        if (service.running()) {
            continue;
        }
        if (!enabledInConfig(entry.first, service.name(), protocols, cloudConfigured)) {
            LOG_DEBUG("ProtocolProxyManager: '{}' not enabled, skipping", service.name());
            continue;
        }
        LOG_INFO("ProtocolProxyManager: starting '{}'", service.name());
        try {
            if (service.start()) {
                LOG_INFO("ProtocolProxyManager: '{}' started", service.name());
            } else {
                LOG_WARN("ProtocolProxyManager: '{}' failed to start", service.name());
                allStarted = false;
            }
        } catch (const std::exception& error) {
            LOG_ERROR("ProtocolProxyManager: '{}' threw exception during start: {}", service.name(), error.what());
            allStarted = false;
        } catch (...) {
            LOG_ERROR("ProtocolProxyManager: '{}' threw unknown exception during start", service.name());
            allStarted = false;
        }
    }
    return allStarted;
}

void ProtocolProxyManager::stopAll()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    for (auto& entry : m_services) {
        IProtocolService& service = *entry.second;
        if (!service.running()) {
            continue;
        }
        LOG_INFO("ProtocolProxyManager: stopping '{}'", service.name());
        try {
            service.stop();
            LOG_INFO("ProtocolProxyManager: '{}' stopped", service.name());
        } catch (const std::exception& error) {
            LOG_WARN("ProtocolProxyManager: '{}' threw exception during stop: {}", service.name(), error.what());
        } catch (...) {
            LOG_WARN("ProtocolProxyManager: '{}' threw unknown exception during stop", service.name());
        }
    }
}

bool ProtocolProxyManager::startService(ProtocolTypeE type)
{
    IProtocolService* service = getService(type);
    if (service == nullptr) {
        LOG_WARN("ProtocolProxyManager: service type {} not registered", static_cast<uint32_t>(type));
        return false;
    }
    if (service->running()) {
        return true;
    }
    if (type == ProtocolTypeE::Ocpp16 || type == ProtocolTypeE::Ocpp201) {
        // A version the stored settings do not enable and select would fail its own start; it is
        // refused here, before the running service of the other version is destroyed for it.
        if (!startSelected(type, ConfigManager::instance().getSection("protocols"))) {
            LOG_WARN("ProtocolProxyManager: '{}' is not enabled and selected in the settings, not starting",
                     service->name());
            return false;
        }
        // The two OCPP versions never run together.
        const ProtocolTypeE otherType = type == ProtocolTypeE::Ocpp16 ? ProtocolTypeE::Ocpp201 : ProtocolTypeE::Ocpp16;
        stl::LockGuard<stl::Mutex> guard(m_lock);
        const auto other = m_services.find(otherType);
        if (other != m_services.end() && other->second->running()) {
            LOG_WARN("ProtocolProxyManager: destroying {} — cannot run concurrently with {}", other->second->name(),
                     service->name());
            try {
                other->second->destroy();
            } catch (...) {
            }
        }
    }
    try {
        service->stop();
    } catch (...) {
    }
    try {
        return service->start();
    } catch (const std::exception& error) {
        LOG_ERROR("ProtocolProxyManager: '{}' start threw: {}", service->name(), error.what());
    } catch (...) {
        LOG_ERROR("ProtocolProxyManager: '{}' start threw unknown exception", service->name());
    }
    return false;
}

bool ProtocolProxyManager::stopService(ProtocolTypeE type)
{
    IProtocolService* service = getService(type);
    if (service == nullptr) {
        return false;
    }
    if (service->running()) {
        cp::GeneralCPManager::instance().deauthorizeBySource(sessionSource(type));
        service->stop();
    }
    return true;
}

}  // namespace zarn::protocol

namespace zarn::protocol {

nlohmann::json ProtocolProxyManager::getStatus() const
{
    const nlohmann::json protocols = ConfigManager::instance().getSection("protocols");
    nlohmann::json list = nlohmann::json::array();
    stl::LockGuard<stl::Mutex> guard(m_lock);
    for (const auto& entry : m_services) {
        const IProtocolService& service = *entry.second;
        // The cloud link reports its own flag of the section, though startAll brings it up
        // whenever its server is named.
        const bool enabled = entry.first == ProtocolTypeE::CloudStream
                                 ? config::safeGetBool(protocols.is_object() && protocols.contains("cloud_stream")
                                                           ? protocols["cloud_stream"]
                                                           : nlohmann::json::object(),
                                                       "enabled", false)
                                 : enabledInConfig(entry.first, service.name(), protocols, false);
        list.push_back({{"type", service.name()},
                        {"running", service.running()},
                        {"enabled", enabled},
                        {"connection_status", protocolConnectionStatusToString(service.connectionStatus())},
                        {"last_error", std::string(service.lastError().c_str())},
                        {"uptime_sec", service.uptimeSec()}});
    }
    return {{"protocols", std::move(list)}};
}

nlohmann::json ProtocolProxyManager::testConnection(ProtocolTypeE type, const stl::String& serverUrl,
                                                    const stl::String& stationId, uint32_t timeoutMs)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto it = m_services.find(type);
    if (it == m_services.end()) {
        return {{"success", false}, {"message", "Protocol service not registered"}};
    }
    return it->second->testConnection(serverUrl, stationId, timeoutMs);
}

bool ProtocolProxyManager::applyConfig(ProtocolTypeE type, const nlohmann::json& config)
{
    IProtocolService* service = getService(type);
    return service != nullptr && service->applyConfig(config);
}

}  // namespace zarn::protocol
