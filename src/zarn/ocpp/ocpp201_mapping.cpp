#include "zarn/ocpp/ocpp201_mapping.h"

namespace zarn {

using ocpp::types::ocpp20::ConnectorStatusEnumType;

ConnectorStatusEnumType connectorStatusOf(const cp::general::GeneralStatus* status)
{
    if (status == nullptr) {
        return ConnectorStatusEnumType::Available;
    }
    if (status->connection_state.get() == cp::common::ConnectionStateE::Offline) {
        return ConnectorStatusEnumType::Unavailable;
    }
    switch (status->vehicle_state.get()) {
    case cp::common::VehicleStateE::Error:
        return ConnectorStatusEnumType::Faulted;
    case cp::common::VehicleStateE::NotConnected:
        return ConnectorStatusEnumType::Available;
    default:
        return ConnectorStatusEnumType::Occupied;
    }
}

stl::Optional<ConnectorStatusEnumType> connectorStatusOfEvent(cp::CPEventE event)
{
    switch (event) {
    case cp::CPEventE::VehicleDisconnected:
    case cp::CPEventE::ErrorsCleared:
        return ConnectorStatusEnumType::Available;
    case cp::CPEventE::VehicleConnected:
    case cp::CPEventE::ChargingStarted:
    case cp::CPEventE::ChargingPaused:
    case cp::CPEventE::ChargingResumed:
    case cp::CPEventE::ChargingStopped:
    case cp::CPEventE::ChargingEnded:
    case cp::CPEventE::Authorized:
        return ConnectorStatusEnumType::Occupied;
    case cp::CPEventE::Error:
        return ConnectorStatusEnumType::Faulted;
    default:
        return stl::Optional<ConnectorStatusEnumType>();
    }
}

ocpp::types::ocpp20::IdTokenEnumType idTokenTypeOf(protocol::IProtocolService::IdTokenTypeE type)
{
    return type == protocol::IProtocolService::IdTokenTypeE::Iso15693 ? ocpp::types::ocpp20::IdTokenEnumType::ISO15693
                                                                      : ocpp::types::ocpp20::IdTokenEnumType::ISO14443;
}

}  // namespace zarn
