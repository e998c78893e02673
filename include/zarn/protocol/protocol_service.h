// The common interface of the station's protocol services (cloud link, OCPP 1.6, OCPP 2.0.1,
// Modbus TCP, MQTT), the enumerations that travel with it and the text of a connection status.
//
// Lock: none here; every service guards its own state. A service must not call back into the
// protocol services manager from start, stop, destroy or its status operations.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/string.h"

namespace zarn::protocol {

// Names a service; the manager keeps its services ordered by this value.
enum class ProtocolTypeE : uint32_t {
    CloudStream = 0,
    Ocpp16 = 1,
    Ocpp201 = 2,
    ModbusTcp = 3,
    Mqtt = 4,
};

// The connection state a service reports.
enum class ProtocolConnectionStatusE : uint32_t {
    Disconnected = 0,
    Connecting = 1,
    Connected = 2,
    Rejected = 3,
    Error = 4,
};

// "Disconnected", "Connecting", "Connected", "Rejected", "Error"; "Unknown" for any other value.
const char* protocolConnectionStatusToString(ProtocolConnectionStatusE status);

class IProtocolService {
public:
    // The kind of card behind an id token to authorize.
    enum class IdTokenTypeE : uint32_t {
        Iso14443 = 0,
        Iso15693 = 1,
    };

    // Answers of authorizeIdTag.
    static constexpr uint32_t kAuthorizeAccepted = 0;      // accepted by the central system
    static constexpr uint32_t kAuthorizeRejected = 1;      // any answer but accepted
    static constexpr uint32_t kAuthorizeNotConnected = 2;  // running, not connected
    static constexpr uint32_t kAuthorizeNotAvailable = 3;  // no authorization here, or not running

    virtual ~IProtocolService() = default;

    virtual bool start() = 0;
    virtual void stop() = 0;
    // Stops and releases everything that start built.
    virtual void destroy() { stop(); }
    virtual bool running() const = 0;
    virtual stl::ErrorE configLoad() = 0;
    virtual stl::ErrorE configSave() const = 0;
    virtual ProtocolTypeE type() const = 0;
    // A constant text naming the service ("ocpp16", "ocpp21", ...).
    virtual const char* name() const = 0;
    virtual ProtocolConnectionStatusE connectionStatus() const = 0;
    virtual nlohmann::json statusJson() const = 0;
    virtual nlohmann::json configJson() const = 0;
    virtual bool applyConfig(const nlohmann::json& config) = 0;
    virtual stl::String lastError() const { return stl::String(); }
    virtual uint64_t uptimeSec() const { return 0; }
    virtual nlohmann::json testConnection(const stl::String& serverUrl, const stl::String& stationId,
                                          uint32_t timeoutMs)
    {
        (void)serverUrl;
        (void)stationId;
        (void)timeoutMs;
        return {{"success", false}, {"message", "Test connection not supported for this protocol"}};
    }
    // Asks the central system whether the token may charge; waits for the answer on the calling
    // thread. One of the kAuthorize* answers.
    virtual uint32_t authorizeIdTag(const stl::String& idToken, IdTokenTypeE type)
    {
        (void)idToken;
        (void)type;
        return kAuthorizeNotAvailable;
    }
};

}  // namespace zarn::protocol
