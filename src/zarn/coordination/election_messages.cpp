#include "zarn/coordination/election_messages.h"

namespace zarn::coordination {

using namespace message_fields;

nlohmann::json ElectionBroadcastMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["selection_number"] = selection_number;
    json["regeneration_index"] = regeneration_index;
    json["is_master"] = is_master;
    return json;
}

bool ElectionBroadcastMessage::deserialize(const nlohmann::json& json)
{
    return CoordinationMessageBase::deserialize(json) && readUnsigned(json, "selection_number", selection_number) &&
           readU32(json, "regeneration_index", regeneration_index) && readBool(json, "is_master", is_master);
}

nlohmann::json ElectionConflictMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["conflicting_number"] = conflicting_number;
    json["new_regeneration_index"] = new_regeneration_index;
    nlohmann::json ids = nlohmann::json::array();
    for (const stl::String& id : conflicting_station_ids) {
        ids.push_back(text(id));
    }
    json["conflicting_station_ids"] = std::move(ids);
    return json;
}

bool ElectionConflictMessage::deserialize(const nlohmann::json& json)
{
    return CoordinationMessageBase::deserialize(json) &&
           readStringList(json, "conflicting_station_ids", conflicting_station_ids) &&
           readUnsigned(json, "conflicting_number", conflicting_number) &&
           readU32(json, "new_regeneration_index", new_regeneration_index);
}

nlohmann::json GroupSlaveStatusMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["station_priority"] = station_priority;
    json["min_required_amps"] = min_required_amps;
    json["requested_amps"] = requested_amps;
    json["current_consumption_amps"] = current_consumption_amps;
    json["active_consumers"] = active_consumers;
    json["is_charging"] = is_charging;
    return json;
}

bool GroupSlaveStatusMessage::deserialize(const nlohmann::json& json)
{
    return CoordinationMessageBase::deserialize(json) && readU32(json, "station_priority", station_priority) &&
           readFloat(json, "min_required_amps", min_required_amps) &&
           readFloat(json, "requested_amps", requested_amps) &&
           readFloat(json, "current_consumption_amps", current_consumption_amps) &&
           readU32(json, "active_consumers", active_consumers) && readBool(json, "is_charging", is_charging);
}

nlohmann::json StationPowerAllocation::serialize() const
{
    return nlohmann::json{
        {"station_id", text(station_id)}, {"allocated_amps", allocated_amps}, {"pause_charging", pause_charging}};
}

bool StationPowerAllocation::deserialize(const nlohmann::json& json)
{
    return readString(json, "station_id", station_id) && readFloat(json, "allocated_amps", allocated_amps) &&
           readBool(json, "pause_charging", pause_charging);
}

nlohmann::json GroupPowerAllocationMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["total_available_amps"] = total_available_amps;
    json["allocation_sequence"] = allocation_sequence;
    nlohmann::json list = nlohmann::json::array();
    for (const StationPowerAllocation& allocation : allocations) {
        list.push_back(allocation.serialize());
    }
    json["allocations"] = std::move(list);
    return json;
}

bool GroupPowerAllocationMessage::deserialize(const nlohmann::json& json)
{
    if (!CoordinationMessageBase::deserialize(json) || !readFloat(json, "total_available_amps", total_available_amps)) {
        return false;
    }
    readRecordList(json, "allocations", allocations);
    return readUnsigned(json, "allocation_sequence", allocation_sequence);
}

nlohmann::json EnergymeterSyncConfig::serialize() const
{
    return nlohmann::json{
        {"type", text(type)}, {"address", text(address)}, {"poll_interval_ms", poll_interval_ms}, {"enabled", enabled}};
}

void EnergymeterSyncConfig::read(const nlohmann::json& json)
{
    (void)(readString(json, "type", type) && readString(json, "address", address) &&
           readU32(json, "poll_interval_ms", poll_interval_ms) && readBool(json, "enabled", enabled));
}

nlohmann::json GroupConfigSyncMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["charging_strategy"] = charging_strategy;
    json["charging_restoration"] = charging_restoration;
    json["main_cb_current_max"] = main_cb_current_max;
    json["input_phase_count"] = input_phase_count;
    json["energymeter_config"] = energymeter_config.serialize();
    return json;
}

bool GroupConfigSyncMessage::deserialize(const nlohmann::json& json)
{
    if (!CoordinationMessageBase::deserialize(json) || !readU32(json, "charging_strategy", charging_strategy) ||
        !readBool(json, "charging_restoration", charging_restoration) ||
        !readFloat(json, "main_cb_current_max", main_cb_current_max) ||
        !readU32(json, "input_phase_count", input_phase_count)) {
        return false;
    }
    if (json.is_object()) {
        const auto found = json.find("energymeter_config");
        if (found != json.end()) {
            energymeter_config.read(*found);
        }
    }
    return true;
}

}  // namespace zarn::coordination
