// The kinds of station coordination messages, named by the "type" member of each message.
//
// Lock: none; plain functions over constant tables.
#pragma once

#include <cstdint>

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

// Exact, case-sensitive match of a type name; any other text gives UNKNOWN.
MessageTypeE stringToMessageType(const stl::String& text);
// The type name; "UNKNOWN" for a value outside the table.
const char* messageTypeToString(MessageTypeE type);

}  // namespace zarn::coordination
