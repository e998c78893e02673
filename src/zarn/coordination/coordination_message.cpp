#include "zarn/coordination/coordination_message.h"

#include <cstring>

namespace zarn::coordination {

namespace {

struct TypeName {
    MessageTypeE type;
    const char* name;
};

constexpr TypeName kTypeNames[] = {
    {MessageTypeE::AUTH_CHALLENGE, "AUTH_CHALLENGE"},
    {MessageTypeE::AUTH_RESPONSE, "AUTH_RESPONSE"},
    {MessageTypeE::STATION_ANNOUNCE, "STATION_ANNOUNCE"},
    {MessageTypeE::CURRENT_STATUS_REPORT, "CURRENT_STATUS_REPORT"},
    {MessageTypeE::CURRENT_ALLOCATION, "CURRENT_ALLOCATION"},
    {MessageTypeE::DISPLAY_STATE_UPDATE, "DISPLAY_STATE_UPDATE"},
    {MessageTypeE::HEARTBEAT, "HEARTBEAT"},
    {MessageTypeE::TOPOLOGICAL_SYNC_REQUEST, "TOPOLOGICAL_SYNC_REQUEST"},
    {MessageTypeE::TOPOLOGICAL_SYNC_DATA, "TOPOLOGICAL_SYNC_DATA"},
    {MessageTypeE::SYNC_INIT, "SYNC_INIT"},
    {MessageTypeE::SYNC_AUTH_RESPONSE, "SYNC_AUTH_RESPONSE"},
    {MessageTypeE::SYNC_DATA_HEADER, "SYNC_DATA_HEADER"},
    {MessageTypeE::SYNC_DATA_CHUNK, "SYNC_DATA_CHUNK"},
    {MessageTypeE::SYNC_DATA_ACK, "SYNC_DATA_ACK"},
    {MessageTypeE::SYNC_COMPLETE, "SYNC_COMPLETE"},
    {MessageTypeE::SYNC_RESULT, "SYNC_RESULT"},
    {MessageTypeE::ELECTION_BROADCAST, "ELECTION_BROADCAST"},
    {MessageTypeE::ELECTION_CONFLICT, "ELECTION_CONFLICT"},
    {MessageTypeE::GROUP_SLAVE_STATUS, "GROUP_SLAVE_STATUS"},
    {MessageTypeE::GROUP_POWER_ALLOCATION, "GROUP_POWER_ALLOCATION"},
    {MessageTypeE::GROUP_CONFIG_SYNC, "GROUP_CONFIG_SYNC"},
};

}  // namespace

MessageTypeE stringToMessageType(const stl::String& text)
{
    for (const TypeName& entry : kTypeNames) {
        // Length first: a text with an embedded NUL must not match the name it starts with.
        if (text.length() == std::strlen(entry.name) && std::memcmp(text.c_str(), entry.name, text.length()) == 0) {
            return entry.type;
        }
    }
    return MessageTypeE::UNKNOWN;
}

const char* messageTypeToString(MessageTypeE type)
{
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    return "UNKNOWN";
}

}  // namespace zarn::coordination
