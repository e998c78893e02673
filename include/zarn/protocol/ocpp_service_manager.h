// The OCPP facade of the REST API: finds the OCPP service that an OCPP version text of the
// configuration names ("2.0.1" or "2.1" the OCPP 2.0.1 service, any other text the OCPP 1.6 one)
// among the protocol services and reports whether it runs and how it is connected. It keeps no
// state; an OCPP service joins it by implementing the protocol-service interface and being
// registered with the protocol services manager under its type.
//
// Lock: none of its own; each question is answered under the protocol services manager's lock.
#pragma once

#include <string>

#include "zarn/protocol/protocol_service.h"

namespace zarn {

class OcppServiceManager {
public:
    // The service's connection status; Disconnected when it is not registered or reports a value
    // outside Connecting..Error.
    protocol::ProtocolConnectionStatusE connectionStatus(const std::string& version) const;
    // Whether the service runs; false when it is not registered.
    bool running(const std::string& version) const;
};

}  // namespace zarn
