// The Modbus TCP server behind the protocol-service interface: starts, stops and reports the
// station's server (zarn::modbus::ModbusTCPService::instance()), or the server it was given.
//
// Lock: none of its own; the server guards its last error and settings.
#pragma once

#include "zarn/modbus/modbus_tcp_service.h"
#include "zarn/protocol/protocol_service.h"

namespace zarn::protocol {

class ModbusTcpProtocolAdapter final : public IProtocolService {
public:
    ModbusTcpProtocolAdapter() : m_server(modbus::ModbusTCPService::instance()) {}
    explicit ModbusTcpProtocolAdapter(modbus::ModbusTCPService& server) : m_server(server) {}

    bool start() override { return m_server.start(); }
    void stop() override { m_server.stop(); }
    bool running() const override { return m_server.running(); }
    stl::ErrorE configLoad() override { return m_server.configLoad(); }
    stl::ErrorE configSave() const override { return m_server.configSave(); }
    ProtocolTypeE type() const override { return ProtocolTypeE::ModbusTcp; }
    const char* name() const override { return "modbus_tcp"; }
    // Connected while running, else Disconnected.
    ProtocolConnectionStatusE connectionStatus() const override;
    // "running", "connection_status", "connected", and "last_error" when there is one.
    nlohmann::json statusJson() const override;
    nlohmann::json configJson() const override { return {{"type", "modbus_tcp"}}; }
    // Its only setting is "enabled", which the protocol services manager reads itself.
    bool applyConfig(const nlohmann::json& /*config*/) override { return false; }
    stl::String lastError() const override { return m_server.lastError(); }

private:
    modbus::ModbusTCPService& m_server;
};

}  // namespace zarn::protocol
