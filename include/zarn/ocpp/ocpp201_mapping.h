// How the station's own values read in OCPP 2.0.1: a charge point's live status and its events
// as connector statuses, and the kind of a card as the type of its id token.
//
// Lock: none; pure functions.
#pragma once

#include "ocpp/types/ocpp20_enums.h"
#include "stl/optional.h"
#include "zarn/cp/cp_event.h"
#include "zarn/cp/cp_status.h"
#include "zarn/protocol/protocol_service.h"

namespace zarn {

// The connector status of a charge point from its live status; Available when the status could
// not be read (null). Offline: Unavailable; a vehicle error: Faulted; no vehicle: Available;
// any other vehicle state: Occupied.
ocpp::types::ocpp20::ConnectorStatusEnumType connectorStatusOf(const cp::general::GeneralStatus* status);

// The connector status an event reports; empty for the events that report none (updates,
// deauthorizations, communication changes, warnings, power reports).
stl::Optional<ocpp::types::ocpp20::ConnectorStatusEnumType> connectorStatusOfEvent(cp::CPEventE event);

// ISO15693 for the card kind 1, ISO14443 for every other.
ocpp::types::ocpp20::IdTokenEnumType idTokenTypeOf(protocol::IProtocolService::IdTokenTypeE type);

}  // namespace zarn
