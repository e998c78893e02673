// The connectors an OCPP service shows the central system: the charge points registered when its
// worker starts, numbered from 1 in the order given (the registry's identifier order). The map is
// fixed for the life of the worker: a charge point added later has no connector, and one removed
// later keeps its number, so an event or a request never lands on another charge point's
// connector when the registry changes.
//
// Lock: none; the map is built before the worker's threads start and only read afterwards.
#pragma once

#include <vector>

#include "stl/optional.h"
#include "zarn/cp/internal_id.h"

namespace zarn {

class OcppConnectorMap {
public:
    OcppConnectorMap() = default;
    // Connector i + 1 for the charge point at position i; an identifier given twice keeps its
    // first connector and its later place stays unused.
    explicit OcppConnectorMap(const std::vector<cp::InternalId>& chargePoints);

    // The number of connectors (at least the charge points given).
    unsigned int size() const { return static_cast<unsigned int>(m_chargePoints.size()); }
    // The connector of a charge point; empty when it had none at the start.
    stl::Optional<unsigned int> connectorOf(cp::InternalId chargePoint) const;
    // The charge point of a connector (from 1); empty for 0, a number beyond the map or an
    // unused place.
    stl::Optional<cp::InternalId> chargePointOf(unsigned int connector) const;

private:
    std::vector<cp::InternalId> m_chargePoints;  // by connector - 1; unset for an unused place
};

}  // namespace zarn
