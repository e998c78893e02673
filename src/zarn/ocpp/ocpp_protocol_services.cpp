#include "zarn/ocpp/ocpp_protocol_services.h"

#include <string>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/protocol/cloud_stream_protocol_adapter.h"

namespace zarn::protocol {

namespace {

bool startsWith(const char* text, const char* prefix)
{
    return std::string(text).rfind(prefix, 0) == 0;
}

}  // namespace

Ocpp16ProtocolService::Ocpp16ProtocolService()
    : OcppProtocolServiceBase({"OCPP 1.6: ", "OCPP version is not 1.6", "OCPP 1.6 service failed to start"})
{
}

Ocpp201ProtocolService::Ocpp201ProtocolService()
    : OcppProtocolServiceBase({"OCPP 2.0.1: ", "OCPP version is not 2.0.1", "OCPP 2.0.1 service failed to start"})
{
}

void OcppProtocolServiceBase::setLastError(const char* text)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_lastError = stl::String(text);
}

stl::String OcppProtocolServiceBase::lastError() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_lastError;
}

bool OcppProtocolServiceBase::start()
{
    const nlohmann::json protocols = ConfigManager::instance().getSection("protocols");
    const nlohmann::json ocpp =
        protocols.is_object() ? protocols.value("ocpp", nlohmann::json::object()) : nlohmann::json::object();
    if (!ocpp.is_object() || ocpp.empty()) {
        setLastError("OCPP not configured");
        LOG_INFO("{}no ocpp section in config, not starting", m_variant.prefix);
        return false;
    }
    if (!ocpp.value("enabled", false)) {
        setLastError("OCPP disabled in config");
        LOG_INFO("{}disabled in config, not starting", m_variant.prefix);
        return false;
    }
    const std::string version = ocpp.value("version", std::string("1.6"));
    if (!acceptsVersion(version)) {
        setLastError(m_variant.versionMismatch);
        LOG_INFO("{}version mismatch ({}), not starting", m_variant.prefix, version);
        return false;
    }
    // The OCPP stack is not part of this build.
    setLastError(m_variant.startFailed);
    LOG_WARN("{}the OCPP stack is not available in this build", m_variant.prefix);
    return false;
}

void OcppProtocolServiceBase::stop()
{
    m_running.store(false);
}

nlohmann::json OcppProtocolServiceBase::statusJson() const
{
    return protocolStatusJson(*this);
}

nlohmann::json OcppProtocolServiceBase::configJson() const
{
    const nlohmann::json protocols = ConfigManager::instance().getSection("protocols");
    if (protocols.is_object()) {
        const auto ocpp = protocols.find("ocpp");
        if (ocpp != protocols.end()) {
            return *ocpp;
        }
    }
    return nlohmann::json::object();
}

bool OcppProtocolServiceBase::applyConfig(const nlohmann::json& /*config*/)
{
    if (!running()) {
        return true;
    }
    LOG_INFO("{}Restarting to apply new config", m_variant.prefix);
    stop();
    return start();
}

nlohmann::json OcppProtocolServiceBase::testConnection(const stl::String& serverUrl, const stl::String& stationId,
                                                       uint32_t /*timeoutMs*/)
{
    if (serverUrl.length() == 0) {
        return {{"success", false}, {"message", "Server URL is empty"}};
    }
    if (stationId.length() == 0) {
        return {{"success", false}, {"message", "Station ID is empty"}};
    }
    if (startsWith(serverUrl.c_str(), "ws://") || startsWith(serverUrl.c_str(), "wss://")) {
        return {{"success", true},
                {"message", "Configuration validated. Server URL and Station ID format are correct."},
                {"server_url", serverUrl.c_str()},
                {"station_id", stationId.c_str()}};
    }
    return {{"success", false}, {"message", "Invalid server URL. Must start with ws:// or wss://"}};
}

}  // namespace zarn::protocol
