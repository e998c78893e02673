#include "zarn/protocol/cloud_stream_protocol_adapter.h"

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_device.h"

namespace zarn::protocol {

nlohmann::json protocolStatusJson(const IProtocolService& service)
{
    const ProtocolConnectionStatusE status = service.connectionStatus();
    return {{"running", service.running()},
            {"connection_status", protocolConnectionStatusToString(status)},
            {"connected", status == ProtocolConnectionStatusE::Connected}};
}

std::string CloudStreamProtocolAdapter::serverAddress(const nlohmann::json& cloudStream)
{
    if (!cloudStream.is_object()) {
        return std::string();
    }
    for (const char* key : {"address", "ip"}) {
        const auto it = cloudStream.find(key);
        if (it != cloudStream.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return std::string();
}

bool CloudStreamProtocolAdapter::start()
{
    // Only settings that cannot work keep the link off; a server name that does not resolve yet
    // (a name server not answering at boot) is retried by the link itself.
    if (configLoad() == stl::ErrorE::InvalidConfig) {
        return false;
    }
    return m_client->start(DeviceManager::instance());
}

stl::String CloudStreamProtocolAdapter::lastError() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_lastError;
}

void CloudStreamProtocolAdapter::stop()
{
    m_client->stop();
}

bool CloudStreamProtocolAdapter::running() const
{
    return m_client->running();
}

stl::ErrorE CloudStreamProtocolAdapter::configLoad()
{
    if (serverAddress(ConfigManager::instance().getSection("cloud_stream")).empty()) {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_lastError = stl::String("Cloud server address not configured");
        LOG_INFO("[CLOUD] Cloud server address not configured, the cloud link stays off");
        return stl::ErrorE::InvalidConfig;
    }
    const stl::ErrorE loaded = m_client->configLoad();
    stl::LockGuard<stl::Mutex> guard(m_lock);
    switch (loaded) {
    case stl::ErrorE::Ok:
        m_lastError = stl::String();
        break;
    case stl::ErrorE::HostNotFound:
        m_lastError = stl::String("Cloud server address does not resolve");
        break;
    default:
        m_lastError = stl::String("Cloud stream config is not valid.");
        break;
    }
    return loaded;
}

ProtocolConnectionStatusE CloudStreamProtocolAdapter::connectionStatus() const
{
    using ClientStatus = CloudStreamClient::ConnectionStatusE;
    switch (static_cast<ClientStatus>(m_client->connectionStatus())) {
    case ClientStatus::Disconnected:
        return ProtocolConnectionStatusE::Disconnected;
    case ClientStatus::CertificateNotFound:
    case ClientStatus::UnknownError:
        return ProtocolConnectionStatusE::Error;
    default:
        return ProtocolConnectionStatusE::Connected;
    }
}

nlohmann::json CloudStreamProtocolAdapter::statusJson() const
{
    return protocolStatusJson(*this);
}

}  // namespace zarn::protocol
