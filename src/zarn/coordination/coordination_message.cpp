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

namespace message_fields {

bool readString(const nlohmann::json& json, const char* key, stl::String& out)
{
    if (!json.is_object()) {
        return true;
    }
    const auto found = json.find(key);
    if (found == json.end()) {
        return true;
    }
    if (!found->is_string()) {
        return false;
    }
    const std::string& text = found->get_ref<const std::string&>();
    out = stl::String(text.data(), text.size());
    return true;
}

bool readUnsigned(const nlohmann::json& json, const char* key, uint64_t& out)
{
    if (!json.is_object()) {
        return true;
    }
    const auto found = json.find(key);
    if (found == json.end()) {
        return true;
    }
    if (!found->is_number_unsigned()) {
        return false;
    }
    out = found->get<uint64_t>();
    return true;
}

}  // namespace message_fields

nlohmann::json CoordinationMessageBase::serialize() const
{
    nlohmann::json json = nlohmann::json::object();
    json["type"] = messageTypeToString(type);
    json["station_id"] = std::string(station_id.c_str(), station_id.length());
    json["timestamp"] = timestamp;
    json["topological_group_id"] = topological_group_id;
    json["energy_group_id"] = energy_group_id;
    if (!nonce.empty()) {
        json["nonce"] = std::string(nonce.c_str(), nonce.length());
    }
    return json;
}

bool CoordinationMessageBase::deserialize(const nlohmann::json& json)
{
    using namespace message_fields;
    stl::String typeName;
    if (json.is_object() && json.contains("type")) {
        if (!readString(json, "type", typeName)) {
            return false;
        }
        type = stringToMessageType(typeName);
    }
    return readString(json, "station_id", station_id) && readUnsigned(json, "timestamp", timestamp) &&
           readUnsigned(json, "topological_group_id", topological_group_id) &&
           readUnsigned(json, "energy_group_id", energy_group_id) && readString(json, "nonce", nonce) &&
           readString(json, "signature", signature);
}

}  // namespace zarn::coordination
