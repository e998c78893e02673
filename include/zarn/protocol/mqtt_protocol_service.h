// The MQTT client as the station's protocol service "mqtt": connects with the "mqtt" member of
// the "protocols" section and turns JSON commands on the subscribed topic into authorizations of
// the charge-point registry with the source "mqtt":
//   {"cmd":"authorize","token":"...","internal_id":N (optional)}  and  {"cmd":"deauthorize"}.
// Its connection state follows the broker link: Connected while the link is up and the broker
// has granted the subscription, Error (with "last_error") while the broker refuses it, Connecting
// while the service runs without either. A failed connect attempt leaves its reason as the last
// error until a subscription is granted.
//
// Lock: m_lock (stl::Mutex) serializes start, stop and applyConfig; m_errorLock (leaf) guards
// the last error; the running and connected flags are atomics. Messages arrive on the library's
// threads and take neither lock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "stl/mutex.h"
#include "zarn/mqtt/mqtt_client_base.h"
#include "zarn/protocol/protocol_service.h"

namespace zarn::protocol {

class MqttProtocolService final : public IProtocolService, private mqtt::MqttClientBase {
public:
    MqttProtocolService() = default;
    ~MqttProtocolService() override;

    bool start() override;
    void stop() override;
    bool running() const override { return m_running.load(); }
    stl::ErrorE configLoad() override { return stl::ErrorE::Ok; }
    stl::ErrorE configSave() const override { return stl::ErrorE::Ok; }
    ProtocolTypeE type() const override { return ProtocolTypeE::Mqtt; }
    const char* name() const override { return "mqtt"; }
    ProtocolConnectionStatusE connectionStatus() const override;
    // "running", "connection_status", "connected", and "last_error" when there is one.
    nlohmann::json statusJson() const override;
    nlohmann::json configJson() const override { return {{"type", "mqtt"}}; }
    // Restarts a running client with the stored section (its result); a stopped one stays
    // stopped and answers true.
    bool applyConfig(const nlohmann::json& config) override;
    stl::String lastError() const override;

    // The client settings built from a "mqtt" member (only the keys present, under the client's
    // names).
    static nlohmann::json clientSettings(const nlohmann::json& mqtt);

    // Handles one message as it came from the broker (public for the message tests).
    void handleMessage(const stl::String& topic, const stl::String& payload) { processMessage(topic, payload); }

private:
    void processMessage(stl::String topic, stl::String payload) override;
    void linkChanged(bool up) override;
    void connectFailed(const std::string& reason) override;
    void subscriptionChanged(bool granted, const std::string& reason) override;
    bool _start();
    void _stop();
    void setLastError(const char* text);

    stl::Mutex m_lock{stl::String("mqtt_service")};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_connected{false};  // the link is up and the subscription granted
    std::atomic<bool> m_refused{false};    // the broker refused the subscription on this link
    mutable std::mutex m_errorLock;
    stl::String m_lastError;
};

}  // namespace zarn::protocol
