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
    const bool started = startService();
    setLastError(started ? "" : m_variant.startFailed);
    return started;
}

bool OcppProtocolServiceBase::startService()
{
    LOG_WARN("{}the OCPP stack is not available in this build", m_variant.prefix);
    return false;
}

nlohmann::json ocppServiceSettings(const char* versionSection)
{
    ConfigManager& config = ConfigManager::instance();
    const nlohmann::json protocols = config.getSection("protocols");
    if (!protocols.is_object() || !protocols.contains("ocpp")) {
        return nlohmann::json::object();
    }
    nlohmann::json settings = protocols.at("ocpp");
    if (!settings.is_object()) {
        return nlohmann::json::object();
    }
    const auto subsection = settings.find(versionSection);
    if (subsection != settings.end() && subsection->is_object()) {
        const nlohmann::json members = *subsection;
        for (auto it = members.begin(); it != members.end(); ++it) {
            settings[it.key()] = it.value();
        }
    }
    const nlohmann::json device = config.getSection("device");
    const nlohmann::json noDevice = nlohmann::json::object();
    const nlohmann::json& identity = device.is_object() ? device : noDevice;
    settings["vendor"] = identity.value("vendor", std::string("ZARN tech"));
    settings["model"] = identity.value("model", std::string("Vireo"));
    return settings;
}

bool Ocpp16ProtocolService::startService()
{
    m_service.init(ocppServiceSettings("ocpp16"));
    return m_service.start();
}

uint32_t Ocpp16ProtocolService::authorizeIdTag(const stl::String& idToken, IdTokenTypeE /*type*/)
{
    if (!m_service.running()) {
        return kAuthorizeNotAvailable;
    }
    const uint32_t answer = m_service.authorizeIdTag(idToken);
    return answer > kAuthorizeNotAvailable ? kAuthorizeNotAvailable : answer;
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

stl::String Ocpp16ProtocolService::lastError() const
{
    const std::string notice = m_service.notice();
    return notice.empty() ? OcppProtocolServiceBase::lastError() : stl::String(notice.c_str());
}

// ----- OCPP 2.0.1 ---------------------------------------------------------------------------

bool Ocpp201ProtocolService::startService()
{
    m_service.init(ocppServiceSettings("ocpp20"));
    return m_service.start();
}

stl::String Ocpp201ProtocolService::lastError() const
{
    const std::string notice = m_service.notice();
    return notice.empty() ? OcppProtocolServiceBase::lastError() : stl::String(notice.c_str());
}

uint32_t Ocpp201ProtocolService::authorizeIdTag(const stl::String& idToken, IdTokenTypeE type)
{
    if (!m_service.running()) {
        return kAuthorizeNotAvailable;
    }
    const uint32_t answer = m_service.authorizeIdTag(idToken, type);
    return answer > kAuthorizeNotAvailable ? kAuthorizeNotAvailable : answer;
}

}  // namespace zarn::protocol
