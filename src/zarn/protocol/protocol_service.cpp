#include "zarn/protocol/protocol_service.h"

namespace zarn::protocol {

const char* protocolConnectionStatusToString(ProtocolConnectionStatusE status)
{
    switch (status) {
    case ProtocolConnectionStatusE::Disconnected:
        return "Disconnected";
    case ProtocolConnectionStatusE::Connecting:
        return "Connecting";
    case ProtocolConnectionStatusE::Connected:
        return "Connected";
    case ProtocolConnectionStatusE::Rejected:
        return "Rejected";
    case ProtocolConnectionStatusE::Error:
        return "Error";
    }
    return "Unknown";
}

}  // namespace zarn::protocol
