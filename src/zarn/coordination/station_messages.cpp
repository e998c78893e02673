#include "zarn/coordination/station_messages.h"

namespace zarn::coordination {

using namespace message_fields;

nlohmann::json StationAnnounceMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["role"] = role;
    json["serial_number"] = text(serial_number);
    json["ip_address"] = text(ip_address);
    json["port"] = port;
    json["firmware_version"] = text(firmware_version);
    json["device_model"] = text(device_model);
    return json;
}

bool StationAnnounceMessage::deserialize(const nlohmann::json& json)
{
    return CoordinationMessageBase::deserialize(json) && readU8(json, "role", role) &&
           readString(json, "serial_number", serial_number) && readString(json, "ip_address", ip_address) &&
           readU16(json, "port", port) && readString(json, "firmware_version", firmware_version) &&
           readString(json, "device_model", device_model);
}

nlohmann::json HeartbeatMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["role"] = role;
    json["authenticated"] = authenticated;
    json["uptime_seconds"] = uptime_seconds;
    json["active_connectors"] = active_connectors;
    return json;
}

bool HeartbeatMessage::deserialize(const nlohmann::json& json)
{
    return CoordinationMessageBase::deserialize(json) && readU8(json, "role", role) &&
           readBool(json, "authenticated", authenticated) && readU32(json, "uptime_seconds", uptime_seconds) &&
           readU32(json, "active_connectors", active_connectors);
}

nlohmann::json ConnectorCurrentStatus::serialize() const
{
    return nlohmann::json{{"connector_id", connector_id},
                          {"current_consumption_amps", current_consumption_amps},
                          {"requested_current_amps", requested_current_amps},
                          {"allocated_current_amps", allocated_current_amps},
                          {"max_current_amps", max_current_amps},
                          {"is_charging", is_charging}};
}

bool ConnectorCurrentStatus::deserialize(const nlohmann::json& json)
{
    return readU32(json, "connector_id", connector_id) &&
           readFloat(json, "current_consumption_amps", current_consumption_amps) &&
           readFloat(json, "requested_current_amps", requested_current_amps) &&
           readFloat(json, "allocated_current_amps", allocated_current_amps) &&
           readFloat(json, "max_current_amps", max_current_amps) && readBool(json, "is_charging", is_charging);
}

nlohmann::json CurrentStatusReportMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["total_current_consumption_amps"] = total_current_consumption_amps;
    json["total_requested_current_amps"] = total_requested_current_amps;
    nlohmann::json list = nlohmann::json::array();
    for (const ConnectorCurrentStatus& connector : connectors) {
        list.push_back(connector.serialize());
    }
    json["connectors"] = std::move(list);
    return json;
}

bool CurrentStatusReportMessage::deserialize(const nlohmann::json& json)
{
    if (!CoordinationMessageBase::deserialize(json)) {
        return false;
    }
    readRecordList(json, "connectors", connectors);
    return readFloat(json, "total_current_consumption_amps", total_current_consumption_amps) &&
           readFloat(json, "total_requested_current_amps", total_requested_current_amps);
}

nlohmann::json ConnectorCurrentAllocation::serialize() const
{
    return nlohmann::json{{"connector_id", connector_id}, {"allocated_current_amps", allocated_current_amps}};
}

bool ConnectorCurrentAllocation::deserialize(const nlohmann::json& json)
{
    return readU32(json, "connector_id", connector_id) &&
           readFloat(json, "allocated_current_amps", allocated_current_amps);
}

nlohmann::json CurrentAllocationMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["target_station_id"] = text(target_station_id);
    json["group_max_current_amps"] = group_max_current_amps;
    nlohmann::json list = nlohmann::json::array();
    for (const ConnectorCurrentAllocation& allocation : allocations) {
        list.push_back(allocation.serialize());
    }
    json["allocations"] = std::move(list);
    return json;
}

bool CurrentAllocationMessage::deserialize(const nlohmann::json& json)
{
    if (!CoordinationMessageBase::deserialize(json) || !readString(json, "target_station_id", target_station_id)) {
        return false;
    }
    readRecordList(json, "allocations", allocations);
    return readFloat(json, "group_max_current_amps", group_max_current_amps);
}

nlohmann::json DisplayState::serialize() const
{
    return nlohmann::json{{"screen_id", text(screen_id)},
                          {"content_type", text(content_type)},
                          {"content_data", text(content_data)},
                          {"duration_ms", duration_ms},
                          {"metadata", metadata}};
}

bool DisplayState::deserialize(const nlohmann::json& json)
{
    if (!readString(json, "screen_id", screen_id) || !readString(json, "content_type", content_type) ||
        !readString(json, "content_data", content_data) || !readU32(json, "duration_ms", duration_ms)) {
        return false;
    }
    if (json.is_object()) {
        const auto found = json.find("metadata");
        if (found != json.end()) {
            metadata = *found;
        }
    }
    return true;
}

nlohmann::json DisplayStateUpdateMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["display_state"] = display_state.serialize();
    return json;
}

bool DisplayStateUpdateMessage::deserialize(const nlohmann::json& json)
{
    if (!CoordinationMessageBase::deserialize(json)) {
        return false;
    }
    if (json.is_object()) {
        const auto found = json.find("display_state");
        if (found != json.end()) {
            return display_state.deserialize(*found);
        }
    }
    return true;
}

}  // namespace zarn::coordination
