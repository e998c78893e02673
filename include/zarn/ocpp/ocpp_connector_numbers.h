// The connector numbers the OCPP services give the charge points (connector ids in OCPP 1.6,
// EVSE ids in OCPP 2.0.1), kept in a file of their own so that a charge point keeps its number
// across restarts, and in both versions: adding a charge point (whose internal id is drawn at
// random) never moves another one. The first start without the file numbers the registered
// charge points 1, 2, ... by ascending internal id, as earlier versions numbered them at every
// start. Later a charge point without a number takes the lowest free one; a charge point that is
// neither registered nor still in the configuration's "charging_points" section frees its number;
// one still configured but not registered now (its driver could not create it) keeps its number
// vacant.
//
// File form: {"connectors": [{"connector": 1, "internal_id": 4105636987}, ...]}, saved
// crash-safely (stl::parser::JSON_save).
//
// Lock: none; each service uses it from its worker only, and the two versions never run at once.
#pragma once

#include <string>
#include <vector>

#include "zarn/cp/internal_id.h"
#include "zarn/ocpp/ocpp_connector_map.h"

namespace zarn {

class OcppConnectorNumbers {
public:
    static constexpr const char* kDefaultPath = "./ocpp/connector-numbers.json";

    explicit OcppConnectorNumbers(std::string path = kDefaultPath) : m_path(std::move(path)) {}

    // The connectors of the registered charge points (ascending ids), numbered as above; the
    // numbering is saved.
    OcppConnectorMap load(const std::vector<cp::InternalId>& registered,
                          const std::vector<cp::InternalId>& configured) const;
    // Saves the numbers of the map; false (logged) when the file cannot be written.
    bool save(const OcppConnectorMap& map) const;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The internal ids of the configuration's "charging_points" entries.
std::vector<cp::InternalId> configuredChargePoints();

}  // namespace zarn
