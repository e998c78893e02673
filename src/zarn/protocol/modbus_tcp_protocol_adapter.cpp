#include "zarn/protocol/modbus_tcp_protocol_adapter.h"

#include <string>

#include "zarn/protocol/cloud_stream_protocol_adapter.h"

namespace zarn::protocol {

ProtocolConnectionStatusE ModbusTcpProtocolAdapter::connectionStatus() const
{
    return running() ? ProtocolConnectionStatusE::Connected : ProtocolConnectionStatusE::Disconnected;
}

nlohmann::json ModbusTcpProtocolAdapter::statusJson() const
{
    nlohmann::json status = protocolStatusJson(*this);
    const stl::String error = m_server.lastError();
    if (!error.empty()) {
        status["last_error"] = std::string(error.c_str());
    }
    return status;
}

}  // namespace zarn::protocol
