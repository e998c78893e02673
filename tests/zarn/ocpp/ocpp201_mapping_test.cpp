// How the station's values read in OCPP 2.0.1: connector statuses from a charge point's live
// status and from its events, and id token types from the card kind.
#include "zarn/ocpp/ocpp201_mapping.h"

#include <gtest/gtest.h>

namespace zarn::test {
namespace {

using ocpp::types::ocpp20::ConnectorStatusEnumType;
using State = cp::common::ConnectionStateE;
using Vehicle = cp::common::VehicleStateE;

TEST(Ocpp201Mapping, LiveStatusGivesTheConnectorStatus)
{
    struct Row {
        State connection;
        Vehicle vehicle;
        ConnectorStatusEnumType status;
    };
    const Row rows[] = {
        {State::Offline, Vehicle::Error, ConnectorStatusEnumType::Unavailable},  // offline wins over all
        {State::Offline, Vehicle::NotConnected, ConnectorStatusEnumType::Unavailable},
        {State::Online, Vehicle::Error, ConnectorStatusEnumType::Faulted},
        {State::Online, Vehicle::NotConnected, ConnectorStatusEnumType::Available},
        {State::Online, Vehicle::Connected, ConnectorStatusEnumType::Occupied},
        {State::Online, Vehicle::WantsToCharge, ConnectorStatusEnumType::Occupied},
        {State::Online, Vehicle::NeedsToVentilate, ConnectorStatusEnumType::Occupied},
        {State::Online, Vehicle::Unknown, ConnectorStatusEnumType::Occupied},
        {State::Unknown, Vehicle::NotConnected, ConnectorStatusEnumType::Available},
    };
    for (const Row& row : rows) {
        cp::general::GeneralStatus status;
        status.connection_state = row.connection;
        status.vehicle_state = row.vehicle;
        EXPECT_EQ(connectorStatusOf(&status), row.status)
            << static_cast<int>(row.connection) << "/" << static_cast<int>(row.vehicle);
    }
    EXPECT_EQ(connectorStatusOf(nullptr), ConnectorStatusEnumType::Available) << "a status that cannot be read";
}

TEST(Ocpp201Mapping, EventsGiveTheirConnectorStatusOrNone)
{
    using E = cp::CPEventE;
    const ConnectorStatusEnumType available = ConnectorStatusEnumType::Available;
    const ConnectorStatusEnumType occupied = ConnectorStatusEnumType::Occupied;
    const ConnectorStatusEnumType faulted = ConnectorStatusEnumType::Faulted;
    const std::pair<E, stl::Optional<ConnectorStatusEnumType>> rows[] = {
        {E::VehicleConnected, occupied},
        {E::VehicleDisconnected, available},
        {E::ChargingStarted, occupied},
        {E::ChargingUpdate, {}},
        {E::ChargingPaused, occupied},
        {E::ChargingResumed, occupied},
        {E::ChargingStopped, occupied},
        {E::ChargingEnded, occupied},
        {E::Authorized, occupied},
        {E::Deauthorized, {}},
        {E::DeauthorizedOther, {}},
        {E::ConnectionStateChanged, {}},
        {E::Error, faulted},
        {E::Warning, {}},
        {E::ErrorsCleared, available},
        {E::PowerUpdate, {}},
        {E::InsufficientCurrent, {}},
        {E::None, {}},
        {static_cast<E>(99), {}},
    };
    for (const auto& [event, expected] : rows) {
        const auto status = connectorStatusOfEvent(event);
        ASSERT_EQ(status.hasValue(), expected.hasValue()) << static_cast<int>(event);
        if (expected.hasValue()) {
            EXPECT_EQ(status.value(), expected.value()) << static_cast<int>(event);
        }
    }
}

TEST(Ocpp201Mapping, CardKindGivesTheIdTokenType)
{
    using Kind = protocol::IProtocolService::IdTokenTypeE;
    using ocpp::types::ocpp20::IdTokenEnumType;
    EXPECT_EQ(idTokenTypeOf(Kind::Iso15693), IdTokenEnumType::ISO15693);
    EXPECT_EQ(idTokenTypeOf(Kind::Iso14443), IdTokenEnumType::ISO14443);
    EXPECT_EQ(idTokenTypeOf(static_cast<Kind>(2)), IdTokenEnumType::ISO14443) << "any other kind";
}

}  // namespace
}  // namespace zarn::test
