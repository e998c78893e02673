// The station's MQTT client over the asynchronous Paho client: connects to one broker with MQTT 5,
// subscribes to one topic filter and hands every message to processMessage. It only subscribes.
// A lost link or a failed attempt is retried by reconnect() 2.5 s later (the library's own
// automatic reconnect stays off, so that only one retry runs); a subscription the broker refuses
// is asked for again 2.5 s later on the same link, by a helper thread so that the library's
// threads never wait; disband wakes a pending retry at once.
//
// Lock: m_clientLock (std::mutex) guards the Paho client pointer between init/establish/disband
// (the owner's threads) and the callbacks' reconnect (the library's threads); it is never held
// while waiting. m_resubscribeLock (leaf) guards the subscription retry's thread object. The stop
// request and the count of running retries are atomics. The helper thread that releases a
// disbanded client is started and joined by the owner's threads only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <mqtt/async_client.h>
#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/string.h"

namespace zarn::mqtt {

// The build's default broker password (empty unless a build supplies one).
const char* defaultBrokerPassword();

struct MqttClientConfig {
    stl::String broker_ip = stl::String("127.0.0.1");
    uint16_t broker_port = 1883;
    stl::String client_id = stl::String("ZARNMqttClient");
    stl::String topic = stl::String("#");
    uint8_t qos = 2;
    stl::String username = stl::String("admin");
    stl::String password = stl::String(defaultBrokerPassword());
    // TLS: "mqtts://" with these files when use_tls is set.
    bool use_tls = false;
    bool insecure_skip_verify = false;
    stl::String ca_cert;
    stl::String client_cert;
    stl::String client_key;

    // ParserError for a value that is not an object (nothing changes); otherwise Ok, each field
    // taken when present with its type, else its default with a warning (never the password).
    stl::ErrorE deserialize(const nlohmann::json& json);
    // "mqtt://host:port", or "mqtts://host:port" with TLS.
    std::string serverUri() const;
};

class MqttClientBase : private ::mqtt::callback, protected virtual ::mqtt::iaction_listener {
public:
    MqttClientBase() = default;
    ~MqttClientBase() override;
    MqttClientBase(const MqttClientBase&) = delete;
    MqttClientBase& operator=(const MqttClientBase&) = delete;

    // Reads the settings and builds the client and its connect options; sends nothing.
    bool init(const nlohmann::json& config);
    // Starts connecting and waits at most 10 s for the first attempt; true unless not initialized
    // (an unreachable broker is retried in the background).
    bool establish();
    // Waits 2.5 s (cut by a stop request within 100 ms), then connects again without waiting.
    void reconnect();
    // Disconnects (waiting at most 5 s) and drops the client; a pending retry gives up.
    void disband();

    const MqttClientConfig& settings() const { return m_config; }

protected:
    virtual void processMessage(stl::String topic, stl::String payload) = 0;
    // The link to the broker came up (true) or went down or failed (false).
    virtual void linkChanged(bool up) { (void)up; }
    // A connect attempt failed, with the library's reason.
    virtual void connectFailed(const std::string& reason) { (void)reason; }
    // The broker granted the subscription (true) or refused it (false, with its reason).
    virtual void subscriptionChanged(bool granted, const std::string& reason)
    {
        (void)granted;
        (void)reason;
    }

private:
    void connected(const std::string& cause) override;
    void connection_lost(const std::string& cause) override;
    void message_arrived(::mqtt::const_message_ptr message) override;
    void delivery_complete(::mqtt::delivery_token_ptr token) override;
    void on_failure(const ::mqtt::token& token) override;
    void on_success(const ::mqtt::token& token) override;
    void connectAsync();
    // Keeps a token the library reports on to this listener (takes m_clientLock).
    void keepToken(::mqtt::token_ptr token);
    void subscribe();
    // Asks for the refused subscription again after the retry pause, on a helper thread.
    void resubscribeLater();
    void joinResubscriber();
    void joinReaper();

    MqttClientConfig m_config;
    std::mutex m_clientLock;
    std::shared_ptr<::mqtt::async_client> m_client;
    ::mqtt::connect_options m_connectOptions;
    bool m_initialized = false;
    std::mutex m_stopLock;  // leaf; with m_stopChanged wakes a waiting retry at a stop
    std::condition_variable m_stopChanged;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_retries{0};  // reconnect() calls in progress
    std::thread m_reaper;           // releases a disbanded client (owner's threads only)
    std::mutex m_resubscribeLock;
    std::thread m_resubscriber;                // the pending subscription retry
    std::atomic<bool> m_resubscribing{false};  // m_resubscriber waits or subscribes
    ::mqtt::token_ptr m_connectToken;          // the last connect and subscribe tokens (m_clientLock),
    ::mqtt::token_ptr m_subscribeToken;        // alive while the library reports on them
};

}  // namespace zarn::mqtt
