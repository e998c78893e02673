#include "zarn/protocol/mqtt_protocol_service.h"

#include <exception>
#include <string>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/protocol/cloud_stream_protocol_adapter.h"

namespace zarn::protocol {

MqttProtocolService::~MqttProtocolService()
{
    stop();
}

ProtocolConnectionStatusE MqttProtocolService::connectionStatus() const
{
    if (!m_running.load()) {
        return ProtocolConnectionStatusE::Disconnected;
    }
    if (m_refused.load()) {
        return ProtocolConnectionStatusE::Error;
    }
    return m_connected.load() ? ProtocolConnectionStatusE::Connected : ProtocolConnectionStatusE::Connecting;
}

nlohmann::json MqttProtocolService::statusJson() const
{
    nlohmann::json status = protocolStatusJson(*this);
    const stl::String error = lastError();
    if (!error.empty()) {
        status["last_error"] = std::string(error.c_str());
    }
    return status;
}

stl::String MqttProtocolService::lastError() const
{
    std::lock_guard<std::mutex> guard(m_errorLock);
    return m_lastError;
}

void MqttProtocolService::setLastError(const char* text)
{
    std::lock_guard<std::mutex> guard(m_errorLock);
    m_lastError = stl::String(text);
}

nlohmann::json MqttProtocolService::clientSettings(const nlohmann::json& mqtt)
{
    static const std::pair<const char*, const char*> kKeys[] = {
        {"broker_address", "broker_ip"}, {"port", "broker_port"},
        {"client_id", "client_id"},      {"topic", "topic"},
        {"username", "username"},        {"password", "password"},
        {"use_tls", "use_tls"},          {"insecure_skip_verify", "insecure_skip_verify"},
        {"ca_cert", "ca_cert"},          {"client_cert", "client_cert"},
        {"client_key", "client_key"},
    };
    nlohmann::json settings = nlohmann::json::object();
    for (const auto& [from, to] : kKeys) {
        const auto it = mqtt.find(from);
        if (it != mqtt.end()) {
            settings[to] = *it;
        }
    }
    return settings;
}

bool MqttProtocolService::start()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _start();
}

bool MqttProtocolService::_start()
{
    if (m_running.load()) {
        return true;
    }
    const nlohmann::json protocols = ConfigManager::instance().getSection("protocols");
    const nlohmann::json mqtt =
        protocols.is_object() ? protocols.value("mqtt", nlohmann::json::object()) : nlohmann::json::object();
    if (!mqtt.is_object() || mqtt.empty()) {
        setLastError("No MQTT config found in protocols section");
        LOG_WARN("MQTT: no config found in protocols section");
        return false;
    }
    if (mqtt.contains("enabled") && !mqtt.at("enabled").get<bool>()) {
        setLastError("MQTT disabled in config");
        LOG_INFO("MQTT: disabled in config");
        return false;
    }
    const nlohmann::json settings = clientSettings(mqtt);
    if (!settings.contains("broker_ip") || settings.at("broker_ip").get<std::string>().empty()) {
        setLastError("MQTT broker address not configured");
        LOG_WARN("MQTT: broker address is empty — cannot start");
        return false;
    }
    if (!init(settings)) {
        setLastError("Failed to initialize MQTT client");
        LOG_ERROR("MQTT: failed to initialize client");
        return false;
    }
    // Cleared before the link comes up, so that a refusal during the first attempt stays shown.
    setLastError("");
    m_refused.store(false);
    m_running.store(true);  // before the link comes up, so that the state reads Connecting
    if (!establish()) {
        m_running.store(false);
        setLastError("Failed to establish MQTT connection");
        LOG_ERROR("MQTT: failed to establish connection");
        return false;
    }
    LOG_INFO("MQTT protocol service started");
    return true;
}

void MqttProtocolService::stop()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _stop();
}

void MqttProtocolService::_stop()
{
    if (!m_running.load()) {
        return;
    }
    try {
        disband();
    } catch (const std::exception& error) {
        LOG_WARN("[MQTT] Exception during stop: {}", error.what());
    } catch (...) {
        LOG_WARN("[MQTT] Unknown exception during stop");
    }
    m_running.store(false);
    m_connected.store(false);
    m_refused.store(false);
    LOG_INFO("MQTT protocol service stopped");
}

void MqttProtocolService::linkChanged(bool up)
{
    // A new link has no subscription yet: Connecting until the broker answers it.
    (void)up;
    m_connected.store(false);
    m_refused.store(false);
}

void MqttProtocolService::connectFailed(const std::string& reason)
{
    const std::string text = "MQTT connection to " + settings().serverUri() + " failed: " + reason;
    setLastError(text.c_str());
}

void MqttProtocolService::subscriptionChanged(bool granted, const std::string& reason)
{
    if (granted) {
        setLastError("");
        m_refused.store(false);
        m_connected.store(true);
        return;
    }
    const std::string text =
        "MQTT broker refused the subscription to '" + std::string(settings().topic.c_str()) + "': " + reason;
    setLastError(text.c_str());
    m_connected.store(false);
    m_refused.store(true);
}

bool MqttProtocolService::applyConfig(const nlohmann::json& /*config*/)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!m_running.load()) {
        return true;  // the stored section applies at the next start
    }
    _stop();
    return _start();
}

void MqttProtocolService::processMessage(stl::String topic, stl::String payload)
{
    LOG_DEBUG("MQTT message received on '{}': {}", topic.c_str(), payload.c_str());
    try {
        const nlohmann::json message = nlohmann::json::parse(payload.c_str(), payload.c_str() + payload.length());
        const std::string cmd = message.is_object() ? message.value("cmd", std::string()) : std::string();
        cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
        if (cmd == "authorize") {
            const std::string token = message.value("token", std::string());
            if (token.empty()) {
                LOG_WARN("MQTT authorize: missing token");
                return;
            }
            stl::Optional<cp::InternalId> target;
            const auto id = message.find("internal_id");
            if (id != message.end() && id->is_number_unsigned() &&
                id->get<uint64_t>() <= std::numeric_limits<cp::InternalId::ValueT>::max()) {
                target = cp::InternalId(static_cast<cp::InternalId::ValueT>(id->get<uint64_t>()));
            }
            (void)registry.authorizeSession(stl::String(token.c_str(), token.size()), cp::common::AuthorizedByE::MQTT,
                                            target);
            LOG_INFO("MQTT: authorize session with token {}", token);
        } else if (cmd == "deauthorize") {
            for (const cp::InternalId& cpId : registry.getIds()) {
                (void)registry.deauthorize(cpId, cp::common::AuthorizedByE::MQTT);
            }
            LOG_INFO("MQTT: deauthorize all");
        } else if (!cmd.empty()) {
            LOG_DEBUG("MQTT: unknown command '{}'", cmd);
        }
    } catch (const std::exception& error) {
        LOG_WARN("MQTT: failed to parse message: {}", error.what());
    }
}

}  // namespace zarn::protocol
