#include "zarn/mqtt/mqtt_client_base.h"

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "log/logging.h"

#ifndef ZARN_MQTT_DEFAULT_PASSWORD
#define ZARN_MQTT_DEFAULT_PASSWORD ""
#endif

namespace zarn::mqtt {

namespace {

constexpr int kRetrySteps = 25;
constexpr auto kRetryStep = std::chrono::milliseconds(100);

// Takes a string member into `field`; false when it is missing or not a string.
bool takeText(const nlohmann::json& json, const char* key, stl::String& field)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        return false;
    }
    const std::string& text = it->get_ref<const std::string&>();
    field = stl::String(text.c_str(), text.size());
    return true;
}

template <typename T>
bool takeUnsigned(const nlohmann::json& json, const char* key, T& field)
{
    const auto it = json.find(key);
    // A whole number that is not negative; JSON texts give it unsigned, built values may be signed.
    if (it == json.end() || !it->is_number_integer() || it->get<int64_t>() < 0 ||
        it->get<uint64_t>() > std::numeric_limits<T>::max()) {
        return false;
    }
    field = static_cast<T>(it->get<uint64_t>());
    return true;
}

bool takeBool(const nlohmann::json& json, const char* key, bool& field)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_boolean()) {
        return false;
    }
    field = it->get<bool>();
    return true;
}

}  // namespace

const char* defaultBrokerPassword()
{
    return ZARN_MQTT_DEFAULT_PASSWORD;
}

stl::ErrorE MqttClientConfig::deserialize(const nlohmann::json& json)
{
    if (!json.is_object()) {
        return stl::ErrorE::ParserError;
    }
    const MqttClientConfig defaults;
    if (!takeText(json, "broker_ip", broker_ip)) {
        broker_ip = defaults.broker_ip;
        LOG_WARN("MQTT broker IP not found in config, using default {}", broker_ip.c_str());
    }
    if (!takeUnsigned(json, "broker_port", broker_port)) {
        broker_port = defaults.broker_port;
        LOG_WARN("MQTT broker port not found in config, using default {}", broker_port);
    }
    if (!takeText(json, "client_id", client_id)) {
        client_id = defaults.client_id;
        LOG_WARN("MQTT client ID not found in config, using default '{}'", client_id.c_str());
    }
    if (!takeText(json, "topic", topic)) {
        topic = defaults.topic;
        LOG_WARN("MQTT topic not found in config, using default '{}'", topic.c_str());
    }
    if (!takeUnsigned(json, "qos", qos) || qos > 2) {
        qos = defaults.qos;
        LOG_WARN("MQTT QoS not found in config, using default {}", qos);
    }
    if (!takeText(json, "username", username)) {
        username = defaults.username;
        LOG_WARN("MQTT username not found in config, using default '{}'", username.c_str());
    }
    if (!takeText(json, "password", password)) {
        password = defaults.password;
        LOG_WARN("MQTT password not found in config, using the default password");
    }
    use_tls = defaults.use_tls;
    insecure_skip_verify = defaults.insecure_skip_verify;
    takeBool(json, "use_tls", use_tls);
    takeBool(json, "insecure_skip_verify", insecure_skip_verify);
    ca_cert = defaults.ca_cert;
    client_cert = defaults.client_cert;
    client_key = defaults.client_key;
    takeText(json, "ca_cert", ca_cert);
    takeText(json, "client_cert", client_cert);
    takeText(json, "client_key", client_key);
    return stl::ErrorE::Ok;
}

std::string MqttClientConfig::serverUri() const
{
    return std::string(use_tls ? "mqtts://" : "mqtt://") + broker_ip.c_str() + ":" + std::to_string(broker_port);
}

MqttClientBase::~MqttClientBase()
{
    disband();
    joinResubscriber();
    joinReaper();
}

bool MqttClientBase::init(const nlohmann::json& config)
{
    joinReaper();
    MqttClientConfig settings = m_config;
    if (settings.deserialize(config) != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to parse MQTT client config");
        return false;
    }
    m_config = settings;
    const std::string uri = m_config.serverUri();
    LOG_INFO("Connecting to MQTT broker at {} with client ID '{}'", uri, m_config.client_id.c_str());
    std::shared_ptr<::mqtt::async_client> client;
    try {
        client = std::make_shared<::mqtt::async_client>(uri, m_config.client_id.c_str(),
                                                        ::mqtt::create_options(MQTTVERSION_5), nullptr);
    } catch (const std::exception& error) {
        LOG_ERROR("Failed to create MQTT client");
        return false;
    }
    client->set_callback(*this);
    // A DISCONNECT sent by the broker (an administrator's kick, a session taken over) ends the
    // link without connection_lost: it is retried the same way.
    client->set_disconnected_handler([this](const ::mqtt::properties& /*properties*/, ::mqtt::ReasonCode reason) {
        if (m_stop.load()) {
            return;  // our own disconnect
        }
        linkChanged(false);
        try {
            LOG_WARN("[MQTT] The broker closed the connection (reason {}), will retry", static_cast<int>(reason));
            reconnect();
        } catch (...) {
            LOG_WARN("[MQTT] Exception in the disconnect handler");
        }
    });

    ::mqtt::connect_options options;
    options.set_mqtt_version(MQTTVERSION_5);
    options.set_clean_start(false);
    options.set_keep_alive_interval(std::chrono::seconds(3));
    options.set_connect_timeout(std::chrono::seconds(30));
    options.set_max_inflight(65535);
    options.set_automatic_reconnect(false);  // reconnect() alone retries
    options.set_user_name(m_config.username.c_str());
    options.set_password(m_config.password.c_str());
    if (m_config.use_tls) {
        ::mqtt::ssl_options ssl;
        if (!m_config.ca_cert.empty()) {
            ssl.set_trust_store(m_config.ca_cert.c_str());
        }
        if (!m_config.client_cert.empty()) {
            ssl.set_key_store(m_config.client_cert.c_str());
        }
        if (!m_config.client_key.empty()) {
            ssl.set_private_key(m_config.client_key.c_str());
        }
        // No TLS error handler: the library calls it with a pointer into a copy of these options
        // that no longer lives once the connect call has returned.
        ssl.set_enable_server_cert_auth(!m_config.insecure_skip_verify);
        ssl.set_verify(!m_config.insecure_skip_verify);
        options.set_ssl(ssl);
    }

    std::shared_ptr<::mqtt::async_client> replaced;
    {
        std::lock_guard<std::mutex> guard(m_clientLock);
        replaced = std::move(m_client);
        m_client = std::move(client);
        m_connectOptions = options;
        std::lock_guard<std::mutex> stopGuard(m_stopLock);
        m_stop.store(false);
        m_initialized = true;
    }
    return true;
}

void MqttClientBase::connectAsync()
{
    std::shared_ptr<::mqtt::async_client> client;
    ::mqtt::connect_options options;
    {
        std::lock_guard<std::mutex> guard(m_clientLock);
        client = m_client;
        options = m_connectOptions;
    }
    if (client && !m_stop.load()) {
        keepToken(client->connect(options, nullptr, *this));
    }
}

void MqttClientBase::keepToken(::mqtt::token_ptr token)
{
    // The library hands this listener a reference to the token after it dropped its own hold on
    // it: the last token of each kind is kept, so that reference stays valid.
    std::lock_guard<std::mutex> guard(m_clientLock);
    if (token && token->get_type() == ::mqtt::token::Type::SUBSCRIBE) {
        m_subscribeToken = std::move(token);
    } else {
        m_connectToken = std::move(token);
    }
}

bool MqttClientBase::establish()
{
    std::shared_ptr<::mqtt::async_client> client;
    ::mqtt::connect_options options;
    {
        std::lock_guard<std::mutex> guard(m_clientLock);
        if (!m_initialized || !m_client) {
            LOG_ERROR("MQTT client not initialized");
            return false;
        }
        client = m_client;
        options = m_connectOptions;
    }
    try {
        ::mqtt::token_ptr token = client->connect(options, nullptr, *this);
        keepToken(token);
        token->wait_for(std::chrono::seconds(10));
    } catch (const ::mqtt::exception& error) {
        LOG_WARN("[MQTT] Connection failed: {} (will retry in background)", error.what());
    } catch (...) {
        LOG_WARN("[MQTT] Connection failed (will retry in background)");
    }
    return true;
}

void MqttClientBase::reconnect()
{
    // One retry waits at a time: it connects for every cause that came meanwhile. The slot is
    // given back before the connect, so that the failure of that connect starts the next retry.
    int idle = 0;
    if (!m_retries.compare_exchange_strong(idle, 1)) {
        return;
    }
    bool stopped = false;
    {
        std::unique_lock<std::mutex> guard(m_stopLock);
        stopped = m_stopChanged.wait_for(guard, kRetryStep * kRetrySteps, [this] { return m_stop.load(); });
    }
    m_retries.store(0);
    if (stopped) {
        return;
    }
    try {
        connectAsync();
    } catch (const ::mqtt::exception& error) {
        LOG_ERROR("Error: {}", error.what());
    }
}

void MqttClientBase::disband()
{
    {
        std::lock_guard<std::mutex> guard(m_stopLock);
        m_stop.store(true);
    }
    m_stopChanged.notify_all();
    std::shared_ptr<::mqtt::async_client> client;
    {
        std::lock_guard<std::mutex> guard(m_clientLock);
        if (!m_initialized || !m_client) {
            LOG_ERROR("MQTT client not initialized");
            return;
        }
        client = std::move(m_client);
    }
    try {
        if (client->is_connected()) {
            client->disconnect()->wait_for(std::chrono::seconds(5));
        }
    } catch (...) {
        LOG_WARN("[MQTT] Disconnect exception (may already be disconnected)");
    }
    // A retry waiting on a library thread wakes at once; the client goes only after it has left.
    for (int step = 0; step < 100 && m_retries.load() > 0; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    joinResubscriber();
    client->disable_callbacks();
    // The library's own threads take up to a few hundred milliseconds to wind down when a client
    // goes; that wait runs on a helper joined at the next init or at destruction, so a stop
    // returns at once.
    joinReaper();
    m_reaper = std::thread([gone = std::move(client)]() mutable { gone.reset(); });
}

void MqttClientBase::subscribe()
{
    std::shared_ptr<::mqtt::async_client> client;
    {
        std::lock_guard<std::mutex> guard(m_clientLock);
        client = m_client;
    }
    if (!client || m_stop.load()) {
        return;
    }
    try {
        keepToken(client->subscribe(m_config.topic.c_str(), m_config.qos, nullptr, *this));
    } catch (const std::exception& error) {
        LOG_WARN("[MQTT] Subscribe failed: {}", error.what());
    }
}

void MqttClientBase::resubscribeLater()
{
    std::lock_guard<std::mutex> guard(m_resubscribeLock);
    if (m_stop.load() || m_resubscribing.load()) {
        return;  // stopping, or a retry is already pending
    }
    if (m_resubscriber.joinable()) {
        m_resubscriber.join();  // the last retry has ended
    }
    m_resubscribing.store(true);
    m_resubscriber = std::thread([this] {
        bool stopped = false;
        {
            std::unique_lock<std::mutex> wait(m_stopLock);
            stopped = m_stopChanged.wait_for(wait, kRetryStep * kRetrySteps, [this] { return m_stop.load(); });
        }
        std::shared_ptr<::mqtt::async_client> client;
        {
            std::lock_guard<std::mutex> clientGuard(m_clientLock);
            client = m_client;
        }
        m_resubscribing.store(false);
        // A link that went down meanwhile subscribes again once it is back (connected()).
        if (!stopped && client && client->is_connected()) {
            LOG_INFO("Subscribing again to topic '{}'", m_config.topic.c_str());
            subscribe();
        }
    });
}

void MqttClientBase::joinResubscriber()
{
    std::thread resubscriber;
    {
        std::lock_guard<std::mutex> guard(m_resubscribeLock);
        resubscriber = std::move(m_resubscriber);
    }
    if (resubscriber.joinable()) {
        resubscriber.join();
    }
}

void MqttClientBase::joinReaper()
{
    if (m_reaper.joinable()) {
        m_reaper.join();
    }
}

void MqttClientBase::connected(const std::string& /*cause*/)
{
    LOG_INFO("Connection success");
    LOG_INFO("Subscribing to topic '{}' for client {} using QoS{}", m_config.topic.c_str(), m_config.client_id.c_str(),
             m_config.qos);
    linkChanged(true);
    subscribe();
}

void MqttClientBase::connection_lost(const std::string& cause)
{
    linkChanged(false);
    try {
        LOG_WARN("[MQTT] Connection lost{}{}", cause.empty() ? "" : ": ", cause);
        reconnect();
    } catch (...) {
        LOG_WARN("[MQTT] Exception in connection_lost handler");
    }
}

void MqttClientBase::message_arrived(::mqtt::const_message_ptr message)
{
    LOG_INFO("Message arrived");
    LOG_INFO("\ttopic: '{}'", message->get_topic());
    const std::string payload = message->to_string();
    LOG_INFO("\tpayload: '{}'", payload);
    const MQTTProperties& properties = message->get_properties().c_struct();
    if (properties.count > 0) {
        std::string ids;
        for (int i = 0; i < properties.count; ++i) {
            if (i > 0) {
                ids += ", ";
            }
            ids += std::to_string(static_cast<int>(properties.array[i].identifier));
        }
        LOG_INFO("\tproperties ({}):\n\t  [{}]", properties.count, ids);
    }
    processMessage(stl::String(message->get_topic().c_str()), stl::String(payload.c_str(), payload.size()));
}

void MqttClientBase::delivery_complete(::mqtt::delivery_token_ptr /*token*/)
{
}

namespace {

// "<library error>", with the library's message and the broker's reason when there are any.
std::string failureText(const ::mqtt::token& token)
{
    std::string text;
    try {
        // The token is complete: this only raises its failure, whose text holds the message.
        const_cast<::mqtt::token&>(token).try_wait();
    } catch (const ::mqtt::exception& error) {
        text = error.get_message();
    } catch (const std::exception& error) {
        text = error.what();
    }
    if (text.empty() && token.get_return_code() != MQTTASYNC_SUCCESS) {
        text = ::mqtt::exception::error_str(token.get_return_code());
    }
    const int reason = token.get_reason_code();
    if (reason != ::mqtt::ReasonCode::SUCCESS && reason != ::mqtt::MQTTPP_V3_CODE) {
        text += (text.empty() ? "" : "; ") + std::string("reason ") + std::to_string(reason) + " (" +
                ::mqtt::exception::reason_code_str(reason) + ")";
    }
    return text.empty() ? std::string("code ") + std::to_string(token.get_return_code()) : text;
}

}  // namespace

void MqttClientBase::on_failure(const ::mqtt::token& token)
{
    if (token.get_type() == ::mqtt::token::Type::SUBSCRIBE) {
        const std::string reason = failureText(token);
        LOG_WARN("[MQTT] The broker refused the subscription to '{}': {}; will retry", m_config.topic.c_str(), reason);
        subscriptionChanged(false, reason);
        resubscribeLater();
        return;
    }
    if (token.get_type() != ::mqtt::token::Type::CONNECT) {
        // The link stays up; a new connect attempt would only be ignored by the library.
        LOG_WARN("[MQTT] Request failed on the open link (type {}, code {})", static_cast<int>(token.get_type()),
                 token.get_return_code());
        return;
    }
    linkChanged(false);
    const std::string reason = failureText(token);
    connectFailed(reason);
    try {
        LOG_WARN("[MQTT] Connection attempt failed ({}), will retry", reason);
        reconnect();
    } catch (...) {
        LOG_WARN("[MQTT] Exception in reconnect handler");
    }
}

void MqttClientBase::on_success(const ::mqtt::token& token)
{
    if (token.get_type() != ::mqtt::token::Type::SUBSCRIBE) {
        return;
    }
    // A broker may also refuse inside a successful SUBACK (MQTT 3.1.1's return code 0x80).
    std::vector<::mqtt::ReasonCode> codes;
    try {
        codes = token.get_subscribe_response().get_reason_codes();
    } catch (const std::exception& error) {
        LOG_WARN("[MQTT] Subscription answer unreadable: {}", error.what());
    }
    for (const ::mqtt::ReasonCode code : codes) {
        if (static_cast<int>(code) >= 0x80) {
            const std::string reason = "reason " + std::to_string(static_cast<int>(code)) + " (" +
                                       ::mqtt::exception::reason_code_str(static_cast<int>(code)) + ")";
            LOG_WARN("[MQTT] The broker refused the subscription to '{}': {}; will retry", m_config.topic.c_str(),
                     reason);
            subscriptionChanged(false, reason);
            resubscribeLater();
            return;
        }
    }
    LOG_INFO("Subscribed to topic '{}'", m_config.topic.c_str());
    subscriptionChanged(true, std::string());
}

}  // namespace zarn::mqtt
