#include "zarn/protocol/ocpp_service_manager.h"

#include "zarn/protocol/ocpp_version.h"
#include "zarn/protocol/protocol_proxy_manager.h"

namespace zarn {

protocol::ProtocolConnectionStatusE OcppServiceManager::connectionStatus(const std::string& version) const
{
    using protocol::ProtocolConnectionStatusE;
    ProtocolConnectionStatusE status = ProtocolConnectionStatusE::Disconnected;
    protocol::ProtocolProxyManager::instance().withServiceConst(
        protocol::ocppTypeForVersion(version),
        [&](const protocol::IProtocolService& service) { status = service.connectionStatus(); });
    switch (status) {
    case ProtocolConnectionStatusE::Connecting:
    case ProtocolConnectionStatusE::Connected:
    case ProtocolConnectionStatusE::Rejected:
    case ProtocolConnectionStatusE::Error:
        return status;
    default:
        return ProtocolConnectionStatusE::Disconnected;
    }
}

bool OcppServiceManager::running(const std::string& version) const
{
    bool runs = false;
    protocol::ProtocolProxyManager::instance().withServiceConst(
        protocol::ocppTypeForVersion(version),
        [&](const protocol::IProtocolService& service) { runs = service.running(); });
    return runs;
}

}  // namespace zarn
