#include "zarn/protocol/modbus_tcp_protocol_adapter.h"

#include "log/logging.h"
#include "zarn/protocol/cloud_stream_protocol_adapter.h"

namespace zarn::protocol {

bool ModbusTcpProtocolAdapter::start()
{
    LOG_WARN("[Modbus] The Modbus TCP server is not available in this build");
    return false;
}

ProtocolConnectionStatusE ModbusTcpProtocolAdapter::connectionStatus() const
{
    return running() ? ProtocolConnectionStatusE::Connected : ProtocolConnectionStatusE::Disconnected;
}

nlohmann::json ModbusTcpProtocolAdapter::statusJson() const { return protocolStatusJson(*this); }

}  // namespace zarn::protocol
