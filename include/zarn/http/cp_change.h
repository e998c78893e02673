// What the charge-point endpoints (add, update, remove, configuration writes, simulator) share
// to keep the station's set of charge points consistent: one lock that orders every change of
// that set and of its connector numbers, the connector clash check, and the writes of a charge
// point's saved "charging_points" entry.
//
// Connector numbers are unique: an add or a change that names a connector another charge point
// holds is refused. The check and the change that takes the connector run under cpChangeMutex,
// so two requests for one connector cannot both pass.
//
// Lock: cpChangeMutex (stl::Mutex "cpChange", not recursive) orders every read-edit-write of a
// charge point's record, from the REST API and from the cloud link's configuration and price
// commands. Only ledChangeMutex (zarn/http/led_change.h) comes before it, for an LED zone's
// assignment; it is taken before the factories', the simulator's and the registry's locks
// (cpMutex) and before the configuration manager's lock, and nothing that those call takes it.
// The functions below take the registry's or the configuration manager's lock themselves; call
// them without cpMutex and without a locked configuration section.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/mutex.h"
#include "stl/optional.h"
#include "zarn/cp/internal_id.h"

namespace zarn::http {

stl::Mutex& cpChangeMutex();

// The connector a body asks for: "connector_id" as a non-negative JSON integer, its low 32 bits.
// 0 (no connector asked for) otherwise: no key, text, fraction, negative number.
uint32_t requestedConnector(const nlohmann::json& body);

// The refusal of a change that gives connector `connector` to `self` (none: a charge point not
// yet registered) while another charge point holds it (the first in ascending id order):
// "connector_id <n> is already used by CP <id>". Empty when the connector is free for `self`;
// connector 0 names no connector and is always free. Every writer of a connector number (the
// REST routes, the cloud link's configuration edit) asks this under cpChangeMutex, so that the
// answer still holds when its change lands.
std::string connectorClash(uint32_t connector, stl::Optional<cp::InternalId> self = stl::Optional<cp::InternalId>());

// Makes `entry` the registry's saved entry of a registered charge point (merged over the entry
// it keeps already, if any) and saves the configuration. The result of the save; a charge point
// that is not registered is passed over.
stl::ErrorE adoptEntry(cp::InternalId id, const nlohmann::json& entry);

// Writes `keys` into the saved entry of a registered charge point, so that a change survives a
// restart, and saves. When the registry keeps no entry of its own for the charge point it saves
// the serialised configuration, which holds the change already: then only a save that is still
// pending is written. The result of the save.
stl::ErrorE persistEntryKeys(cp::InternalId id, const nlohmann::json& keys);

// Erases, under the configuration manager's lock, the first "charging_points" entry whose
// "internal_id" names the charge point; false when there is none.
bool eraseConfigEntry(cp::InternalId id);

}  // namespace zarn::http
