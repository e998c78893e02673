#include "zarn/coordination/sync_session_messages.h"

namespace zarn::coordination {

using namespace message_fields;

namespace {

bool readDataType(const nlohmann::json& json, const char* key, SyncDataTypeE& out)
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

bool readDataTypes(const nlohmann::json& json, const char* key, std::vector<SyncDataTypeE>& out)
{
    if (!json.is_object()) {
        return true;
    }
    const auto found = json.find(key);
    if (found == json.end() || !found->is_array()) {
        return true;
    }
    std::vector<stl::String> names;
    if (!readStringList(json, key, names)) {
        return false;
    }
    out.clear();
    for (const stl::String& name : names) {
        out.push_back(stringToSyncDataType(name));
    }
    return true;
}

nlohmann::json textList(const std::vector<stl::String>& values)
{
    nlohmann::json list = nlohmann::json::array();
    for (const stl::String& value : values) {
        list.push_back(text(value));
    }
    return list;
}

const char* kindName(uint8_t kind)
{
    switch (kind) {
    case SyncDataHeaderMessage::kKindConfig:
        return "config";
    case SyncDataHeaderMessage::kKindFile:
        return "file";
    default:
        return "unknown";
    }
}

}  // namespace

nlohmann::json SyncInitMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["auth_challenge"] = text(auth_challenge);
    json["includes_files"] = includes_files;
    json["estimated_items"] = estimated_items;
    json["estimated_files"] = estimated_files;
    json["estimated_total_bytes"] = estimated_total_bytes;
    nlohmann::json kinds = nlohmann::json::array();
    for (SyncDataTypeE kind : data_types) {
        kinds.push_back(syncDataTypeToString(kind));
    }
    json["data_types"] = std::move(kinds);
    json["target_station_id"] = text(target_station_id);
    json["session_id"] = text(session_id);
    return json;
}

bool SyncInitMessage::deserialize(const nlohmann::json& json)
{
    return CoordinationMessageBase::deserialize(json) && readString(json, "auth_challenge", auth_challenge) &&
           readBool(json, "includes_files", includes_files) && readU32(json, "estimated_items", estimated_items) &&
           readU32(json, "estimated_files", estimated_files) &&
           readUnsigned(json, "estimated_total_bytes", estimated_total_bytes) &&
           readDataTypes(json, "data_types", data_types) && readString(json, "target_station_id", target_station_id) &&
           readString(json, "session_id", session_id);
}

nlohmann::json SyncSessionMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["session_id"] = text(session_id);
    json["seq"] = seq;
    return json;
}

bool SyncSessionMessage::deserialize(const nlohmann::json& json)
{
    return CoordinationMessageBase::deserialize(json) && readString(json, "session_id", session_id) &&
           readUnsigned(json, "seq", seq) && readString(json, "mac", mac);
}

nlohmann::json SyncAuthResponseMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["signed_challenge"] = text(signed_challenge);
    json["ready"] = ready;
    json["error"] = text(error);
    return json;
}

bool SyncAuthResponseMessage::deserialize(const nlohmann::json& json)
{
    return CoordinationMessageBase::deserialize(json) && readString(json, "signed_challenge", signed_challenge) &&
           readBool(json, "ready", ready) && readString(json, "error", error);
}

nlohmann::json SyncDataHeaderMessage::serialize() const
{
    nlohmann::json json = SyncSessionMessage::serialize();
    json["kind"] = kindName(kind);
    json["data_type"] = syncDataTypeToString(data_type);
    json["filename"] = text(filename);
    json["mime_type"] = text(mime_type);
    json["total_size"] = total_size;
    json["checksum"] = text(checksum);
    json["total_chunks"] = total_chunks;
    json["sync_version"] = sync_version;
    return json;
}

bool SyncDataHeaderMessage::deserialize(const nlohmann::json& json)
{
    if (!SyncSessionMessage::deserialize(json)) {
        return false;
    }
    if (json.is_object() && json.contains("kind")) {
        stl::String name;
        if (!readString(json, "kind", name)) {
            return false;
        }
        kind = name == stl::String("file") ? kKindFile : kKindConfig;
    }
    return readDataType(json, "data_type", data_type) && readString(json, "filename", filename) &&
           readString(json, "mime_type", mime_type) && readUnsigned(json, "total_size", total_size) &&
           readString(json, "checksum", checksum) && readU32(json, "total_chunks", total_chunks) &&
           readUnsigned(json, "sync_version", sync_version);
}

nlohmann::json SyncDataChunkMessage::serialize() const
{
    nlohmann::json json = SyncSessionMessage::serialize();
    json["chunk_index"] = chunk_index;
    json["data"] = text(data);
    json["is_last_chunk"] = is_last_chunk;
    return json;
}

bool SyncDataChunkMessage::deserialize(const nlohmann::json& json)
{
    return SyncSessionMessage::deserialize(json) && readU32(json, "chunk_index", chunk_index) &&
           readString(json, "data", data) && readBool(json, "is_last_chunk", is_last_chunk);
}

nlohmann::json SyncDataAckMessage::serialize() const
{
    nlohmann::json json = SyncSessionMessage::serialize();
    json["chunk_index"] = chunk_index;
    json["success"] = success;
    json["error"] = text(error);
    return json;
}

bool SyncDataAckMessage::deserialize(const nlohmann::json& json)
{
    return SyncSessionMessage::deserialize(json) && readU32(json, "chunk_index", chunk_index) &&
           readBool(json, "success", success) && readString(json, "error", error);
}

nlohmann::json SyncCompleteMessage::serialize() const
{
    nlohmann::json json = SyncSessionMessage::serialize();
    json["success"] = success;
    json["items_synced"] = items_synced;
    json["files_synced"] = files_synced;
    json["total_bytes_sent"] = total_bytes_sent;
    return json;
}

bool SyncCompleteMessage::deserialize(const nlohmann::json& json)
{
    return SyncSessionMessage::deserialize(json) && readBool(json, "success", success) &&
           readU32(json, "items_synced", items_synced) && readU32(json, "files_synced", files_synced) &&
           readUnsigned(json, "total_bytes_sent", total_bytes_sent);
}

nlohmann::json SyncDataTypeResult::serialize() const
{
    return {{"data_type", syncDataTypeToString(data_type)}, {"success", success}, {"error", text(error)}};
}

bool SyncDataTypeResult::deserialize(const nlohmann::json& json)
{
    return readDataType(json, "data_type", data_type) && readBool(json, "success", success) &&
           readString(json, "error", error);
}

nlohmann::json SyncResultMessage::serialize() const
{
    nlohmann::json json = SyncSessionMessage::serialize();
    json["success"] = success;
    json["error"] = text(error);
    json["items_applied"] = items_applied;
    json["files_applied"] = files_applied;
    json["total_bytes_received"] = total_bytes_received;
    nlohmann::json results = nlohmann::json::array();
    for (const SyncDataTypeResult& result : data_type_results) {
        results.push_back(result.serialize());
    }
    json["data_type_results"] = std::move(results);
    json["failed_files"] = textList(failed_files);
    return json;
}

bool SyncResultMessage::deserialize(const nlohmann::json& json)
{
    if (!(SyncSessionMessage::deserialize(json) && readBool(json, "success", success) &&
          readString(json, "error", error) && readU32(json, "items_applied", items_applied) &&
          readU32(json, "files_applied", files_applied) &&
          readUnsigned(json, "total_bytes_received", total_bytes_received))) {
        return false;
    }
    readRecordList(json, "data_type_results", data_type_results);
    return readStringList(json, "failed_files", failed_files);
}

}  // namespace zarn::coordination
