// The MQTT client as a protocol service. The client itself is not part of this build: a start
// fails with a warning and the service reports it as not running.
//
// Lock: none; the running flag is an atomic.
#pragma once

#include <atomic>

#include "zarn/protocol/protocol_service.h"

namespace zarn::protocol {

class MqttProtocolService final : public IProtocolService {
public:
    bool start() override;
    void stop() override { m_running.store(false); }
    bool running() const override { return m_running.load(); }
    stl::ErrorE configLoad() override { return stl::ErrorE::Ok; }
    stl::ErrorE configSave() const override { return stl::ErrorE::Ok; }
    ProtocolTypeE type() const override { return ProtocolTypeE::Mqtt; }
    const char* name() const override { return "mqtt"; }
    ProtocolConnectionStatusE connectionStatus() const override { return ProtocolConnectionStatusE::Disconnected; }
    nlohmann::json statusJson() const override;
    nlohmann::json configJson() const override { return {{"type", "mqtt"}}; }
    bool applyConfig(const nlohmann::json& /*config*/) override { return false; }

private:
    std::atomic<bool> m_running{false};
};

}  // namespace zarn::protocol
