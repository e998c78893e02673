// The kinds of station coordination messages, named by the "type" member of each message, and
// the envelope that every message carries (type, sender, time, group ids, nonce, signature).
// Messages are plain values: built, filled, serialised and dropped; a received one is default
// constructed and filled by `deserialize`, which reads every member leniently (a missing member
// keeps its default, a member of the wrong JSON kind fails the read) and never throws.
//
// Lock: none; plain functions over constant tables and plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/string.h"

namespace zarn::coordination {

enum class MessageTypeE : uint32_t {
    UNKNOWN = 0,
    AUTH_CHALLENGE = 1,
    AUTH_RESPONSE = 2,
    STATION_ANNOUNCE = 3,
    CURRENT_STATUS_REPORT = 4,
    CURRENT_ALLOCATION = 5,
    DISPLAY_STATE_UPDATE = 6,
    HEARTBEAT = 7,
    TOPOLOGICAL_SYNC_REQUEST = 8,
    TOPOLOGICAL_SYNC_DATA = 9,
    SYNC_INIT = 10,
    SYNC_AUTH_RESPONSE = 11,
    SYNC_DATA_HEADER = 12,
    SYNC_DATA_CHUNK = 13,
    SYNC_DATA_ACK = 14,
    SYNC_COMPLETE = 15,
    SYNC_RESULT = 16,
    ELECTION_BROADCAST = 20,
    ELECTION_CONFLICT = 21,
    GROUP_SLAVE_STATUS = 22,
    GROUP_POWER_ALLOCATION = 23,
    GROUP_CONFIG_SYNC = 24,
};

// The kind of data a sync carries; ALL stands for every kind 1 to 5 in requests only.
enum class SyncDataTypeE : uint8_t {
    NONE = 0,
    RFID_CARDS = 1,
    LED_COLORS = 2,
    TIMERS = 3,
    DEVICE_CONFIG = 4,
    DISPLAY_CONTENT = 5,
    ALL = 255,
};

// The wire name ("none" for a value outside the table) and its exact, case-sensitive reverse
// (any other text, "none" included, gives NONE).
const char* syncDataTypeToString(SyncDataTypeE type);
SyncDataTypeE stringToSyncDataType(const stl::String& text);

// Exact, case-sensitive match of a type name; any other text gives UNKNOWN.
MessageTypeE stringToMessageType(const stl::String& text);
// The type name; "UNKNOWN" for a value outside the table.
const char* messageTypeToString(MessageTypeE type);

class CoordinationMessageBase {
public:
    CoordinationMessageBase() = default;
    explicit CoordinationMessageBase(MessageTypeE messageType) : type(messageType) {}
    virtual ~CoordinationMessageBase() = default;

    // The JSON object of the message; "nonce" only when set, "signature" never (the signing
    // step adds it).
    virtual nlohmann::json serialize() const;
    // Fills the message from a JSON value; false when a member has the wrong JSON kind (the
    // members read before it keep their new values). A value that is not an object changes
    // nothing and succeeds.
    virtual bool deserialize(const nlohmann::json& json);

    MessageTypeE type = MessageTypeE::UNKNOWN;
    stl::String station_id;
    uint64_t timestamp = 0;  // UTC milliseconds
    uint64_t topological_group_id = 0;
    uint64_t energy_group_id = 0;
    stl::String nonce;
    stl::String signature;  // the envelope signature, as received
};

namespace message_fields {
// Typed reads of one optional member: absent leaves `out` unchanged and succeeds; a value of
// another JSON kind fails. Unsigned numbers must be non-negative integers.
bool readString(const nlohmann::json& json, const char* key, stl::String& out);
bool readUnsigned(const nlohmann::json& json, const char* key, uint64_t& out);
// Narrower unsigned members: a value above the member's range fails like a mistyped one.
bool readU32(const nlohmann::json& json, const char* key, uint32_t& out);
bool readU16(const nlohmann::json& json, const char* key, uint16_t& out);
bool readU8(const nlohmann::json& json, const char* key, uint8_t& out);
// Any JSON number (integer or not) as a 32-bit float.
bool readFloat(const nlohmann::json& json, const char* key, float& out);
bool readBool(const nlohmann::json& json, const char* key, bool& out);
// A list of texts: read only when the member is an array (another kind is ignored); emptied
// first; an element that is not a string fails.
bool readStringList(const nlohmann::json& json, const char* key, std::vector<stl::String>& out);
// A list of records: read only when the member is an array; emptied first; each element is read
// into a default record and kept only when its read succeeds.
template <typename RecordT>
void readRecordList(const nlohmann::json& json, const char* key, std::vector<RecordT>& out)
{
    if (!json.is_object()) {
        return;
    }
    const auto found = json.find(key);
    if (found == json.end() || !found->is_array()) {
        return;
    }
    out.clear();
    for (const nlohmann::json& element : *found) {
        RecordT record;
        if (record.deserialize(element)) {
            out.push_back(std::move(record));
        }
    }
}
// The text of a stl::String as a JSON string.
std::string text(const stl::String& value);
}  // namespace message_fields

}  // namespace zarn::coordination
