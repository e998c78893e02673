// The cloud link client behind the protocol-service interface, so that the protocol services
// manager starts, stops and reports it like the other protocols. The adapter does not own the
// client: the service root does, and it outlives the adapter.
//
// Lock: m_lock guards the last error only (a leaf lock); the client guards its own state.
#pragma once

#include <string>

#include "stl/mutex.h"
#include "zarn/protocol/protocol_service.h"
#include "zarn/zarn_cloud_stream_client.h"

namespace zarn::protocol {

class CloudStreamProtocolAdapter final : public IProtocolService {
public:
    explicit CloudStreamProtocolAdapter(CloudStreamClient& client) : m_client(&client) {}

    // Refused (last error "Cloud server address not configured") while the "cloud_stream"
    // section names no server, and ("Cloud stream config is not valid.") while its settings
    // cannot work: the link then contacts nothing. A server name that does not resolve yet
    // starts the link all the same (last error "Cloud server address does not resolve").
    bool start() override;
    void stop() override;
    bool running() const override;
    stl::ErrorE configLoad() override;
    stl::ErrorE configSave() const override { return stl::ErrorE::Ok; }
    ProtocolTypeE type() const override { return ProtocolTypeE::CloudStream; }
    const char* name() const override { return "cloud_stream"; }
    // Disconnected as the client says; a missing certificate or an unknown error is Error.
    ProtocolConnectionStatusE connectionStatus() const override;
    nlohmann::json statusJson() const override;
    nlohmann::json configJson() const override { return {{"type", "cloud_stream"}}; }
    bool applyConfig(const nlohmann::json& /*config*/) override { return false; }
    stl::String lastError() const override;

    // The server the "cloud_stream" section names: "address" when it is a text, else "ip" when
    // that is one; empty when it names none.
    static std::string serverAddress(const nlohmann::json& cloudStream);

private:
    CloudStreamClient* m_client;
    mutable stl::Mutex m_lock{stl::String("CloudStreamAdapter")};  // guards m_lastError; a leaf lock
    stl::String m_lastError;
};

// Builds the common status object of a protocol service: "running", "connection_status" and
// "connected".
nlohmann::json protocolStatusJson(const IProtocolService& service);

}  // namespace zarn::protocol
