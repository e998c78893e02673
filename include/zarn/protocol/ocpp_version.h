// Which OCPP service a version text of the "protocols" settings names, and the stored OCPP link
// settings read leniently. Every reader of "ocpp"."version" goes through one of the two rules here:
//
// - the status rule (ocppTypeForVersion): "2.0.1" or "2.1" name OCPP 2.0.1, any other text OCPP 1.6;
//   the device manager's connection watch, the services status and the OCPP facade use it;
// - the start rule (ocppTypeForStartVersion): "2.0.1" or "2.0" name OCPP 2.0.1, the versions the
//   OCPP 2.0.1 service starts with; the protocol settings reply and the settings apply use it.
//
// Lock: none; pure functions of their arguments.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "zarn/protocol/protocol_service.h"

namespace zarn::protocol {

// The version text of an unset "ocpp"."version".
inline constexpr const char* kDefaultOcppVersion = "1.6";

// The status rule: Ocpp201 for "2.0.1" and "2.1", Ocpp16 for any other text.
ProtocolTypeE ocppTypeForVersion(const std::string& version);
// The start rule: Ocpp201 for "2.0.1" and "2.0", Ocpp16 for any other text.
ProtocolTypeE ocppTypeForStartVersion(const std::string& version);

// The OCPP link as a "protocols" section selects it.
struct OcppSelection {
    bool enabled = false;                        // "ocpp"."enabled"; false unless a JSON true
    std::string version = kDefaultOcppVersion;   // "ocpp"."version"; "1.6" unless a JSON string
    ProtocolTypeE type = ProtocolTypeE::Ocpp16;  // the service the status rule gives for it
};

// Reads "ocpp"."enabled" and "ocpp"."version" of a "protocols" section. A section, "ocpp" member or
// value of the wrong JSON kind reads as its default; nothing throws.
OcppSelection readOcppSelection(const nlohmann::json& protocols);

}  // namespace zarn::protocol
