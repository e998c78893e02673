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
// cloud link starts whenever the "cloud_stream" section names its server.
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
    const bool cloudConfigured =
        !CloudStreamProtocolAdapter::serverAddress(ConfigManager::instance().getSection("cloud_stream")).empty();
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
