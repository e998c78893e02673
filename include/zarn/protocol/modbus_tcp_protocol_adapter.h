// The Modbus TCP server behind the protocol-service interface. The server itself is not part of
// this build: a start fails with a warning and the adapter reports it as not running.
//
// Lock: none; the running flag is an atomic.
#pragma once

#include <atomic>

#include "zarn/protocol/protocol_service.h"

namespace zarn::protocol {

class ModbusTcpProtocolAdapter final : public IProtocolService {
public:
    bool start() override;
    void stop() override { m_running.store(false); }
    bool running() const override { return m_running.load(); }
    stl::ErrorE configLoad() override { return stl::ErrorE::Ok; }
    stl::ErrorE configSave() const override { return stl::ErrorE::Ok; }
    ProtocolTypeE type() const override { return ProtocolTypeE::ModbusTcp; }
    const char* name() const override { return "modbus_tcp"; }
    // Connected while running, else Disconnected.
    ProtocolConnectionStatusE connectionStatus() const override;
    nlohmann::json statusJson() const override;
    nlohmann::json configJson() const override { return {{"type", "modbus_tcp"}}; }
    bool applyConfig(const nlohmann::json& /*config*/) override { return false; }

private:
    std::atomic<bool> m_running{false};
};

}  // namespace zarn::protocol
