#include "zarn/coordination/coordination_message.h"

#include <cstring>
#include <limits>

#include "zarn/json_number.h"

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

struct SyncDataName {
    SyncDataTypeE type;
    const char* name;
};

constexpr SyncDataName kSyncDataNames[] = {
    {SyncDataTypeE::RFID_CARDS, "rfid_cards"},
    {SyncDataTypeE::LED_COLORS, "led_colors"},
    {SyncDataTypeE::TIMERS, "timers"},
    {SyncDataTypeE::DEVICE_CONFIG, "device_config"},
    {SyncDataTypeE::DISPLAY_CONTENT, "display_content"},
    {SyncDataTypeE::ALL, "all"},
};

bool sameText(const stl::String& text, const char* name)
{
    // Length first: a text with an embedded NUL must not match the name it starts with.
    return text.length() == std::strlen(name) && std::memcmp(text.c_str(), name, text.length()) == 0;
}

}  // namespace

const char* syncDataTypeToString(SyncDataTypeE type)
{
    for (const SyncDataName& entry : kSyncDataNames) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    return "none";
}

SyncDataTypeE stringToSyncDataType(const stl::String& text)
{
    for (const SyncDataName& entry : kSyncDataNames) {
        if (sameText(text, entry.name)) {
            return entry.type;
        }
    }
    return SyncDataTypeE::NONE;
}

MessageTypeE stringToMessageType(const stl::String& text)
{
    for (const TypeName& entry : kTypeNames) {
        if (sameText(text, entry.name)) {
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
    // A parsed text gives non-negative integers as unsigned; a built value may hold them signed.
    if (found->is_number_unsigned()) {
        out = found->get<uint64_t>();
        return true;
    }
    if (found->is_number_integer() && found->get<int64_t>() >= 0) {
        out = static_cast<uint64_t>(found->get<int64_t>());
        return true;
    }
    return false;
}

namespace {
template <typename T>
bool readNarrow(const nlohmann::json& json, const char* key, T& out)
{
    uint64_t value = out;
    if (!readUnsigned(json, key, value)) {
        return false;
    }
    if (value > std::numeric_limits<T>::max()) {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}
}  // namespace

bool readU32(const nlohmann::json& json, const char* key, uint32_t& out)
{
    return readNarrow(json, key, out);
}
bool readU16(const nlohmann::json& json, const char* key, uint16_t& out)
{
    return readNarrow(json, key, out);
}
bool readU8(const nlohmann::json& json, const char* key, uint8_t& out)
{
    return readNarrow(json, key, out);
}

bool readFloat(const nlohmann::json& json, const char* key, float& out)
{
    if (!json.is_object()) {
        return true;
    }
    const auto found = json.find(key);
    if (found == json.end()) {
        return true;
    }
    // Amperes beyond the float range would become infinities.
    return number::floatOf(*found, out);
}

bool readBool(const nlohmann::json& json, const char* key, bool& out)
{
    if (!json.is_object()) {
        return true;
    }
    const auto found = json.find(key);
    if (found == json.end()) {
        return true;
    }
    if (!found->is_boolean()) {
        return false;
    }
    out = found->get<bool>();
    return true;
}

bool readStringList(const nlohmann::json& json, const char* key, std::vector<stl::String>& out)
{
    if (!json.is_object()) {
        return true;
    }
    const auto found = json.find(key);
    if (found == json.end() || !found->is_array()) {
        return true;
    }
    out.clear();
    for (const nlohmann::json& element : *found) {
        if (!element.is_string()) {
            return false;
        }
        const std::string& value = element.get_ref<const std::string&>();
        out.emplace_back(value.data(), value.size());
    }
    return true;
}

std::string text(const stl::String& value)
{
    return std::string(value.c_str(), value.length());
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
