#include "zarn/coordination/topological_sync_messages.h"

#include <utility>

namespace zarn::coordination {

using namespace message_fields;

namespace {

template <typename RecordT>
nlohmann::json recordArray(const std::vector<RecordT>& records)
{
    nlohmann::json list = nlohmann::json::array();
    list.get_ref<nlohmann::json::array_t&>().reserve(records.size());
    for (const RecordT& record : records) {
        list.push_back(record.serialize());
    }
    return list;
}

// The nested object under `key` when it is present; null otherwise (every member then absent).
const nlohmann::json* nested(const nlohmann::json& json, const char* key)
{
    if (!json.is_object()) {
        return nullptr;
    }
    const auto found = json.find(key);
    return found == json.end() ? nullptr : &*found;
}

bool readKind(const nlohmann::json& json, const char* key, SyncDataTypeE& out)
{
    stl::String name;
    if (!json.is_object() || !json.contains(key)) {
        return true;
    }
    if (!readString(json, key, name)) {
        return false;
    }
    out = stringToSyncDataType(name);
    return true;
}

}  // namespace

nlohmann::json SyncRFIDCard::serialize() const
{
    // Set member by member: a card list holds up to the card limit of these, and the brace form
    // builds and copies a pair array per member.
    nlohmann::json json = nlohmann::json::object();
    json["uid"] = text(uid);
    json["name"] = text(name);
    json["added_at"] = added_at;
    json["expire_at"] = expire_at;
    json["active"] = active;
    json["expires"] = expires;
    return json;
}

bool SyncRFIDCard::deserialize(const nlohmann::json& json)
{
    return readString(json, "uid", uid) && readString(json, "name", name) && readUnsigned(json, "added_at", added_at) &&
           readUnsigned(json, "expire_at", expire_at) && readBool(json, "active", active) &&
           readBool(json, "expires", expires);
}

nlohmann::json SyncLEDColor::serialize() const
{
    return nlohmann::json{{"state", text(state)}, {"r", r}, {"g", g}, {"b", b}};
}

bool SyncLEDColor::deserialize(const nlohmann::json& json)
{
    return readString(json, "state", state) && readU8(json, "r", r) && readU8(json, "g", g) && readU8(json, "b", b);
}

nlohmann::json SyncLEDConfig::serialize() const
{
    return nlohmann::json{
        {"colors", recordArray(colors)}, {"brightness_max", brightness_max}, {"brightness_auto", brightness_auto}};
}

nlohmann::json SyncTimer::serialize() const
{
    return nlohmann::json{{"id", id},
                          {"start_hour", start_hour},
                          {"start_minute", start_minute},
                          {"stop_hour", stop_hour},
                          {"stop_minute", stop_minute},
                          {"day_of_week", day_of_week},
                          {"enable", enable}};
}

bool SyncTimer::deserialize(const nlohmann::json& json)
{
    return readUnsigned(json, "id", id) && readU32(json, "start_hour", start_hour) &&
           readU32(json, "start_minute", start_minute) && readU32(json, "stop_hour", stop_hour) &&
           readU32(json, "stop_minute", stop_minute) && readU8(json, "day_of_week", day_of_week) &&
           readBool(json, "enable", enable);
}

nlohmann::json SyncDeviceConfig::serialize() const
{
    return nlohmann::json{{"auto_authorize", auto_authorize},
                          {"charging_strategy", text(charging_strategy)},
                          {"phase_count", phase_count},
                          {"grid_frequency", grid_frequency},
                          {"grid_voltage", grid_voltage}};
}

nlohmann::json SyncDisplayContentItem::serialize() const
{
    return nlohmann::json{{"name", text(name)},
                          {"mime_type", text(mime_type)},
                          {"url", text(url)},
                          {"size", size},
                          {"checksum", text(checksum)}};
}

bool SyncDisplayContentItem::deserialize(const nlohmann::json& json)
{
    return readString(json, "name", name) && readString(json, "mime_type", mime_type) && readString(json, "url", url) &&
           readUnsigned(json, "size", size) && readString(json, "checksum", checksum);
}

nlohmann::json SyncDisplayContent::serialize() const
{
    return nlohmann::json{{"items", recordArray(items)}, {"display_time_sec", display_time_sec}};
}

nlohmann::json TopologicalSyncRequestMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    nlohmann::json kinds = nlohmann::json::array();
    for (SyncDataTypeE kind : requested_types) {
        kinds.push_back(syncDataTypeToString(kind));
    }
    json["requested_types"] = std::move(kinds);
    json["request_full_sync"] = request_full_sync;
    return json;
}

bool TopologicalSyncRequestMessage::deserialize(const nlohmann::json& json)
{
    if (!CoordinationMessageBase::deserialize(json)) {
        return false;
    }
    if (json.is_object()) {
        const auto found = json.find("requested_types");
        if (found != json.end() && found->is_array()) {
            std::vector<stl::String> names;
            if (!readStringList(json, "requested_types", names)) {
                return false;
            }
            requested_types.clear();
            for (const stl::String& name : names) {
                requested_types.push_back(stringToSyncDataType(name));
            }
        }
    }
    return readBool(json, "request_full_sync", request_full_sync);
}

nlohmann::json TopologicalSyncDataMessage::payload() const
{
    nlohmann::json json = nlohmann::json::object();
    switch (data_type) {
    case SyncDataTypeE::RFID_CARDS:
        json["rfid_cards"] = recordArray(rfid_cards);
        break;
    case SyncDataTypeE::LED_COLORS:
        json["led_config"] = led_config.serialize();
        break;
    case SyncDataTypeE::TIMERS:
        json["timers"] = recordArray(timers);
        break;
    case SyncDataTypeE::DEVICE_CONFIG:
        json["device_config"] = device_config.serialize();
        break;
    case SyncDataTypeE::DISPLAY_CONTENT:
        json["display_content"] = display_content.serialize();
        break;
    default:
        break;
    }
    return json;
}

void TopologicalSyncDataMessage::readPayload(const nlohmann::json& json)
{
    switch (data_type) {
    case SyncDataTypeE::RFID_CARDS:
        readRecordList(json, "rfid_cards", rfid_cards);
        break;
    case SyncDataTypeE::TIMERS:
        readRecordList(json, "timers", timers);
        break;
    case SyncDataTypeE::LED_COLORS:
        if (const nlohmann::json* object = nested(json, "led_config")) {
            readRecordList(*object, "colors", led_config.colors);
            (void)(readU8(*object, "brightness_max", led_config.brightness_max) &&
                   readBool(*object, "brightness_auto", led_config.brightness_auto));
        }
        break;
    case SyncDataTypeE::DEVICE_CONFIG:
        if (const nlohmann::json* object = nested(json, "device_config")) {
            SyncDeviceConfig& config = device_config;
            (void)(readBool(*object, "auto_authorize", config.auto_authorize) &&
                   readString(*object, "charging_strategy", config.charging_strategy) &&
                   readU32(*object, "phase_count", config.phase_count) &&
                   readU32(*object, "grid_frequency", config.grid_frequency) &&
                   readU32(*object, "grid_voltage", config.grid_voltage));
        }
        break;
    case SyncDataTypeE::DISPLAY_CONTENT:
        if (const nlohmann::json* object = nested(json, "display_content")) {
            readRecordList(*object, "items", display_content.items);
            (void)readU32(*object, "display_time_sec", display_content.display_time_sec);
        }
        break;
    default:
        break;
    }
}

nlohmann::json TopologicalSyncDataMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["data_type"] = syncDataTypeToString(data_type);
    json["sync_version"] = sync_version;
    json["is_full_sync"] = is_full_sync;
    json["is_last_chunk"] = is_last_chunk;
    json["chunk_index"] = chunk_index;
    json["total_chunks"] = total_chunks;
    // The payload's members are moved in: update() would copy them, and a card list is the
    // largest part of the message.
    nlohmann::json members = payload();
    for (auto& member : members.items()) {
        json[member.key()] = std::move(member.value());
    }
    return json;
}

bool TopologicalSyncDataMessage::deserialize(const nlohmann::json& json)
{
    if (!CoordinationMessageBase::deserialize(json) || !readKind(json, "data_type", data_type) ||
        !readUnsigned(json, "sync_version", sync_version) || !readBool(json, "is_full_sync", is_full_sync) ||
        !readBool(json, "is_last_chunk", is_last_chunk) || !readU32(json, "chunk_index", chunk_index) ||
        !readU32(json, "total_chunks", total_chunks)) {
        return false;
    }
    readPayload(json);
    return true;
}

}  // namespace zarn::coordination
