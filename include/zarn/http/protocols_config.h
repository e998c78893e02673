// The "protocols" section of the configuration as the REST API reads and writes it:
// loadProtocolsConfig fills the missing top-level entries with their defaults, and
// saveProtocolsConfig replaces the section and writes the configuration file.
//
// Lock: none of its own; every call takes the configuration manager's lock for its own access.
#pragma once

#include <nlohmann/json.hpp>

namespace zarn::http {

// The defaults of the section's members, as loadProtocolsConfig fills them.
nlohmann::json defaultProtocolsMqtt();
nlohmann::json defaultProtocolsOcpp();

// A copy of the section "protocols" (an object of another JSON kind reads as {}) with the missing
// "user_access", "modbus_tcp", "mqtt" and "ocpp" set to their defaults, "user_access"."ocpp" added
// when missing and "modbus_tcp"."port" dropped. Members that are present are returned as stored.
// Never writes to the configuration manager.
nlohmann::json loadProtocolsConfig();

// Replaces the section with `section` and writes the configuration file; false (logged) when the
// file could not be written, in which case the new section stays in memory.
bool saveProtocolsConfig(const nlohmann::json& section);

}  // namespace zarn::http
