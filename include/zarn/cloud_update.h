// The "update" request of the cloud link (the station's data for the operator's server, built by
// the device manager) and the form in which a full update appears in the debug log: between its
// markers, indented, with every secret masked (the members the HTTP logs mask, and every member
// whose name ends in "_key").
//
// Lock: none; plain functions on their arguments.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zarn::cloud {

// {"args": args, "cmd": "update", "serial_number": serial}.
nlohmann::json updateRequest(nlohmann::json args, const std::string& serial);

// "[FULL-UPDATE-DUMP-BEGIN]\n<args indented by 2, secrets as ***>\n[FULL-UPDATE-DUMP-END]".
std::string fullUpdateDump(const nlohmann::json& args);

// Replaces, at any depth, the value of every secret member by "***".
void maskUpdateSecrets(nlohmann::json& value);

}  // namespace zarn::cloud
