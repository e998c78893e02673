// The "protocols" section of the configuration as the REST API reads and writes it:
// loadProtocolsConfig fills the missing top-level entries with their defaults, and
// saveProtocolsConfig replaces the section and writes the configuration file. Beside them: the one
// table of the section's known keys and their JSON kinds that every writer checks a request
// against, the write-only keys that no reply shows (and no request log), and the section lock.
//
// Lock: protocolsSectionLock() (stl::Mutex, not recursive) serialises every load, change and save
// sequence of the section by the REST API (settings and certificate endpoints). It is taken
// before the configuration manager's lock and is never held while a protocol service is started,
// stopped or re-applied. The functions here take only the configuration manager's lock.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/mutex.h"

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

// The lock held across one request's load, change and save of the section.
stl::Mutex& protocolsSectionLock();

// A key of the section: member ("mqtt"), optional sub-object ("ocpp16" inside "ocpp") and key.
struct ProtocolsKeyPath {
    const char* member;
    const char* sub;  // nullptr: the key sits in the member itself
    const char* key;
};

// The kinds a known key may take in a request.
enum class ProtocolsKeyKindE : uint8_t {
    Boolean,             // a JSON boolean
    String,              // a JSON string
    Port,                // a JSON integer 1-65535
    NonNegativeInteger,  // a JSON integer from 0 to 2147483647 (a signed 32-bit count of seconds)
    SecurityProfile,     // a JSON integer from 0 to 3 (an OCPP security profile)
};

struct ProtocolsKey {
    ProtocolsKeyPath path;
    ProtocolsKeyKindE kind;
};

// Every known key of the section with its kind.
const std::vector<ProtocolsKey>& protocolsKnownKeys();

// The first place in `body` below the given members that does not have its kind, written as
// "member", "member.key" or "member.sub.key": a present member (or "ocpp"'s "ocpp16" / "ocpp20")
// that is not an object, or a known key of another kind (or a number outside its range). Empty
// when every present one has its kind; "body" when `body` is not an object. Keys the table does
// not know are not looked at.
std::string protocolsFirstBadKey(const nlohmann::json& body, std::initializer_list<const char*> members);

// The keys that are stored but never shown: GET /protocols leaves them out, a save that omits one
// keeps the stored value, and request logs mask every member of their names.
const std::vector<ProtocolsKeyPath>& protocolsWriteOnlyKeys();
// Removes every write-only key from a copy of the section.
void removeWriteOnlyKeys(nlohmann::json& section);
// True when `name` is the last part of a write-only key ("password").
bool isWriteOnlyKeyName(const std::string& name);

}  // namespace zarn::http
