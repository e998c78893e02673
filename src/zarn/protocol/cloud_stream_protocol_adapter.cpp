#include "zarn/protocol/cloud_stream_protocol_adapter.h"

namespace zarn::protocol {

nlohmann::json protocolStatusJson(const IProtocolService& service)
{
    const ProtocolConnectionStatusE status = service.connectionStatus();
    return {{"running", service.running()},
            {"connection_status", protocolConnectionStatusToString(status)},
            {"connected", status == ProtocolConnectionStatusE::Connected}};
}

bool CloudStreamProtocolAdapter::start()
{
    if (configLoad() != stl::ErrorE::Ok) {
        return false;
    }
    return m_client->start();
}

void CloudStreamProtocolAdapter::stop() { m_client->stop(); }

bool CloudStreamProtocolAdapter::running() const { return m_client->running(); }

stl::ErrorE CloudStreamProtocolAdapter::configLoad() { return stl::ErrorE::Ok; }

ProtocolConnectionStatusE CloudStreamProtocolAdapter::connectionStatus() const
{
    using ClientStatus = CloudStreamClient::ConnectionStatusE;
    switch (static_cast<ClientStatus>(m_client->connectionStatus())) {
    case ClientStatus::Disconnected:
        return ProtocolConnectionStatusE::Disconnected;
    case ClientStatus::CertificateNotFound:
    case ClientStatus::UnknownError:
        return ProtocolConnectionStatusE::Error;
    default:
        return ProtocolConnectionStatusE::Connected;
    }
}

nlohmann::json CloudStreamProtocolAdapter::statusJson() const { return protocolStatusJson(*this); }

}  // namespace zarn::protocol
