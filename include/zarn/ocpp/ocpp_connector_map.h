// The connectors an OCPP service shows the central system: the charge points of the registry,
// each under the number it was given (OcppConnectorNumbers keeps them across starts), and then
// following the registry while it runs. A charge point keeps its number: one added later takes
// the lowest free number (the next after the last when none is free), and one removed later
// leaves its number vacant (taking it back if it returns), so that an event or a request never
// lands on another charge point's connector when the registry changes.
//
// Lock: none; the owning service guards its map with its own lock.
#pragma once

#include <utility>
#include <vector>

#include "stl/optional.h"
#include "zarn/cp/internal_id.h"

namespace zarn {

class OcppConnectorMap {
public:
    // What following the registry changed: the connectors that got their charge point (a new
    // one, or one back) and those whose charge point left the registry, in ascending order.
    struct Change {
        std::vector<unsigned int> added;
        std::vector<unsigned int> removed;
        bool empty() const { return added.empty() && removed.empty(); }
    };

    OcppConnectorMap() = default;
    // Connector i + 1 for the charge point at position i; an identifier given twice keeps its
    // first connector and its later place stays unused.
    explicit OcppConnectorMap(const std::vector<cp::InternalId>& chargePoints);

    // A numbering kept from before: each (connector, charge point) pair; a number not given is
    // free. A charge point of `numbers` among `registered` is present under its number, the
    // others leave theirs vacant; registered ones without a number take the lowest free numbers,
    // in the order given. A number or charge point given twice keeps its first pair.
    static OcppConnectorMap restore(const std::vector<std::pair<unsigned int, cp::InternalId>>& numbers,
                                    const std::vector<cp::InternalId>& registered);

    // Follows the registry's identifiers: a charge point no longer among them leaves its
    // connector vacant, one that is not mapped takes its former connector or the lowest free
    // number.
    Change follow(const std::vector<cp::InternalId>& registered);

    // The connectors that belong to a charge point (present or vacant), ascending.
    std::vector<std::pair<unsigned int, cp::InternalId>> numbers() const;

    // The number of connectors, vacant ones included (at least the charge points given).
    unsigned int size() const { return static_cast<unsigned int>(m_places.size()); }
    // The connector of a charge point; empty when it has none.
    stl::Optional<unsigned int> connectorOf(cp::InternalId chargePoint) const;
    // The charge point of a connector (from 1); empty for 0, a number beyond the map or a
    // vacant place.
    stl::Optional<cp::InternalId> chargePointOf(unsigned int connector) const;
    // A connector within the map without a charge point.
    bool vacant(unsigned int connector) const;
    // Whether any connector is vacant: the numbers no longer follow the registry's order.
    bool hasVacancies() const;

private:
    // Gives a charge point without a place the lowest free one (or a new one after the last);
    // its connector.
    unsigned int place(cp::InternalId id);
    // The connector a charge point holds, present or vacant; 0 for none.
    unsigned int connectorOfAny(cp::InternalId id) const;

    struct Place {
        cp::InternalId id;     // unset for an unused place
        bool present = false;  // the charge point is registered
    };
    std::vector<Place> m_places;  // by connector - 1
};

}  // namespace zarn
