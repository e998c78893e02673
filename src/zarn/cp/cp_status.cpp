#include "zarn/cp/cp_status.h"

#include "stl/time.h"

namespace zarn::cp::general {

namespace {

nlohmann::json text(const stl::String& value)
{
    return nlohmann::json(value.c_str());
}

nlohmann::json textList(const std::vector<stl::String>& values)
{
    nlohmann::json list = nlohmann::json::array();
    for (const stl::String& value : values) {
        list.push_back(text(value));
    }
    return list;
}

const char* measurementSourceText(uint8_t source)
{
    switch (static_cast<MeasurementSourceE>(source)) {
    case MeasurementSourceE::EvseInternal:
        return "evse_internal";
    case MeasurementSourceE::Energymeter:
        return "energymeter";
    }
    return "unknown";
}

}  // namespace

GeneralStatus::GeneralStatus()
    : current_flow(common::CurrentFlowE::AC),
      charging_state(stl::String(kChargingStateUnknown)),
      connection_state(common::ConnectionStateE::Offline),
      vehicle_state(common::VehicleStateE::NotConnected),
      authorized_by(common::AuthorizedByE::NotCharging)
{
}

void GeneralStatus::addPowerSample(uint64_t timeMs, float powerW)
{
    // Fraction dropped; negative (and not-a-number) power counts as 0 W.
    uint32_t watts = 0;
    if (powerW > 0.0F) {
        watts = powerW >= 4294967295.0F ? 4294967295U : static_cast<uint32_t>(powerW);
    }
    power_history.push_back(PowerSeriesPoint{timeMs, watts});
    while (power_history.size() > kPowerHistoryMax) {
        power_history.pop_front();
    }
}

nlohmann::json GeneralStatus::serialize() const
{
    nlohmann::json json = nlohmann::json::object();
    json["current_flow"] = text(common::currentFlowToString(current_flow.get()));
    json["charging_state"] = text(charging_state.get());
    json["connection_state"] = text(common::connectionStateToString(connection_state.get()));
    json["vehicle_state"] = text(common::vehicleStateToString(vehicle_state.get()));
    json["charging"] = charging.get();
    json["authorized"] = authorized.get();
    json["auth_pending"] = auth_pending.get();
    json["authorized_by"] = text(common::authorizedByToString(authorized_by.get()));
    json["token"] = text(token.get());
    json["session_start"] = session_start.get();
    json["session_duration"] = session_duration.get();
    json["session_energy"] = session_energy.get();
    json["last_session_start"] = last_session_start.get();
    json["last_session_end"] = last_session_end.get();
    json["last_session_duration"] = last_session_duration.get();

    // Charging time: the last session's, or the running one's while no last session is known.
    uint32_t chargingTime = 0;
    if (last_session_duration.get() != 0) {
        chargingTime = static_cast<uint32_t>(last_session_duration.get());
    } else if (charging.get() && session_duration.get() > 0) {
        chargingTime = static_cast<uint32_t>(session_duration.get());
    }
    json["last_session_charging_time"] = chargingTime;

    // Connected time: from the last session's start (or the running one's) to its end, or to now
    // while the vehicle is still connected. Without a known start the time is 0, never the age of
    // the epoch.
    uint32_t connectedTime = 0;
    const int64_t start = last_session_start.get() != 0 ? last_session_start.get() : session_start.get();
    if (start > 0) {
        const int64_t now = stl::time::getUTCTimestamp().value();
        if (start < last_session_end.get()) {
            connectedTime = static_cast<uint32_t>((last_session_end.get() - start) / 1000);
        } else if (vehicle_state.get() == common::VehicleStateE::Connected && start < now) {
            connectedTime = static_cast<uint32_t>((now - start) / 1000);
        }
    }
    json["last_session_connected_time"] = connectedTime;

    json["last_session_energy"] = last_session_energy.get();
    json["active_power"] = active_power.get();
    json["voltage_l1"] = voltage_l1.get();
    json["voltage_l2"] = voltage_l2.get();
    json["voltage_l3"] = voltage_l3.get();
    json["current_l1"] = current_l1.get();
    json["current_l2"] = current_l2.get();
    json["current_l3"] = current_l3.get();
    json["measurement_source"] = measurementSourceText(measurement_source.get());
    if (measurement_source.get() == static_cast<uint8_t>(MeasurementSourceE::Energymeter)) {
        json["measurement_source_energymeter_id"] = measurement_source_energymeter_id.get();
    }
    const bool isCharging = charging.get();
    json["charging_current"] = isCharging ? charging_current.get() : 0.0F;
    json["charging_voltage"] = isCharging ? charging_voltage.get() : 0.0F;
    json["charging_power"] = isCharging ? charging_power.get() : 0.0F;
    json["battery_soc"] = battery_soc.get();
    json["overall_energy"] = overall_energy.get();
    json["requested_power"] = requested_power.get();
    json["available_power"] = available_power.get();
    json["warnings"] = textList(warnings);
    json["errors"] = textList(errors);
    json["price_per_kwh"] = price_per_kwh.get();
    json["fee"] = fee.get();
    json["occupancy_fee"] = occupancy_fee.get();
    json["occupancy_fee_threshold"] = occupancy_fee_threshold.get();
    json["internal_id"] = internal_id.get().value();
    json["connector_id"] = connector_id.get();
    return json;
}

GeneralInfo::GeneralInfo()
    : current_flow(common::CurrentFlowE::AC), charging_power_min(1380U), charging_power_max(22000U), phase_count(3U)
{
}

nlohmann::json GeneralInfo::serialize() const
{
    return nlohmann::json{{"current_flow", text(common::currentFlowToString(current_flow.get()))},
                          {"charging_power_min", charging_power_min.get()},
                          {"charging_power_max", charging_power_max.get()},
                          {"phase_count", phase_count.get()}};
}

}  // namespace zarn::cp::general

namespace zarn::cp {

nlohmann::json CPList::serialize() const
{
    nlohmann::json list = nlohmann::json::array();
    for (const CPListItem& item : items) {
        list.push_back(nlohmann::json{{"internal_id", item.internal_id.value()},
                                      {"current_flow", common::currentFlowToString(item.current_flow).c_str()},
                                      {"manufacturer", item.manufacturer.c_str()}});
    }
    return list;
}

}  // namespace zarn::cp
