// The objects and records of the server data documents.
#include "data_records.h"

#include <cstdio>
#include <string>

#include "zarn/zarn_device.h"
#include "zarn/zarn_enums.h"

namespace zarn::data {

namespace {

using json = nlohmann::json;
namespace em = stl::driver::energymeter;

// The manufacturer named in every report.
constexpr const char* kManufacturer = "ZARN tech";

std::string text(const stl::String& value)
{
    return std::string(value.c_str());
}

json phases(float l1, float l2, float l3)
{
    return json::array({l1, l2, l3});
}

json emptyArray()
{
    return json::array();
}

json textList(const std::vector<stl::String>& list)
{
    json out = json::array();
    for (const stl::String& item : list) {
        out.push_back(text(item));
    }
    return out;
}

}  // namespace

json positiveSecondsOrNull(int64_t ms)
{
    return ms > 0 ? json(secondsOf(ms)) : json(nullptr);
}

json idOrNull(const cp::InternalId& id)
{
    return id.value() == 0 ? json(nullptr) : json(id.value());
}

json deviceInfoJSON(const DeviceGet& device, uint32_t chargingPowerMaxW)
{
    const DeviceInfo& info = device.info;
    return {
        {"serial_number", text(info.serial_number.get())},
        {"firmware_version", text(info.fw_version.get().toString())},
        {"hardware_configuration", text(info.hw_config.get())},
        {"rpi_serial", text(info.rpi_serial.get())},
        {"model", text(device::deviceModelToString(info.model.get()))},
        {"manufacturer", kManufacturer},
        {"charging_strategy_support", chargingStrategySupportJSON(device.config, info)},
        {"charging_power_max_w", chargingPowerMaxW},
        {"timer_max_count", kTimerMaxCount},
        {"rfid_card_max_count", kRfidCardMaxCount},
    };
}

json electricalParametersJSON(const DeviceConfig& config, bool withNominalVoltage)
{
    json out = {
        {"main_circuit_breaker_current_max_a", config.main_circuit_breaker_current_max.get()},
        {"charger_circuit_breaker_current_max_a", config.charger_circuit_breaker_current_max.get()},
        {"input_phase_count", text(device::phaseCountToString(config.input_phase_count.get()))},
    };
    if (withNominalVoltage) {
        out["nominal_voltage"] = config.nominal_voltage.get();
    }
    return out;
}

json chargingJSON(const DeviceConfig& config, bool withRestoration)
{
    json out = {
        {"strategy", text(device::chargingStrategyToString(config.charging_strategy.get()))},
        {"charging_power_user_max_w", config.charging_power_user_max_w.get()},
        {"auto_authorize", config.auto_authorize.get()},
        {"deactivate", config.deactivate.get()},
        // A reactivation time exists only for a temporary deactivation; one for good has none.
        {"reactivate_at_utc", reactivateAtUtcJSON(config.deactivate.get() && config.deactivated_temporarily.get(),
                                                  config.reactivation_timestamp.get())},
    };
    if (withRestoration) {
        out["restore"] = config.charging_restoration.get();
        out["max_restoration_downtime_sec"] = config.charging_restoration_max_downtime_sec.get();
    }
    return out;
}

json deviceConfigJSON(const DeviceConfig& c)
{
    return {
        {"custom_name", text(c.custom_name.get())},
        {"charging", chargingJSON(c, true)},
        {"electrical_parameters", electricalParametersJSON(c, true)},
        {"restrictions",
         {
             {"restrict_charging_on_energymeter_connection_loss",
              c.restrict_charging_on_energymeter_connection_loss.get()},
             {"restrict_charging_on_electrical_network_anomaly_detection",
              c.restrict_charging_on_electrical_network_anomaly_detection.get()},
             {"restrict_charging_on_server_connection_loss", c.restrict_charging_on_ocpp_connection_loss.get()},
             {"ocpp_connection_loss_deauth_delay_sec", c.ocpp_connection_loss_deauth_delay_sec.get()},
         }},
        {"log_level", text(c.log_level.get())},
        {"location",
         {
             {"timezone_gmt", c.timezone_gmt.get()},
             {"address", text(c.location_address.get())},
             {"city", text(c.location_city.get())},
             {"postal_code", text(c.location_postal_code.get())},
             {"country", text(c.location_country.get())},
             {"latitude", c.location_latitude.get()},
             {"longitude", c.location_longitude.get()},
         }},
        {"station_operator",
         {
             {"company_name", text(c.cso_company_name.get())},
             {"address", text(c.cso_address.get())},
             {"phone", text(c.cso_phone.get())},
             {"email", text(c.cso_email.get())},
             {"website", text(c.cso_website.get())},
             {"registration_id", text(c.cso_registration_id.get())},
             {"vat_id", text(c.cso_vat_id.get())},
         }},
        {"service_provider",
         {
             {"company_name", text(c.sp_company_name.get())},
             {"address", text(c.sp_address.get())},
             {"phone", text(c.sp_phone.get())},
             {"email", text(c.sp_email.get())},
             {"website", text(c.sp_website.get())},
         }},
    };
}

json deviceStatusJSON(const DeviceStatus& status)
{
    return {
        {"runtime_s", status.runtime.get().value()},
        {"status", text(device::deviceStateToString(status.status.get()))},
        {"last_warnings", emptyArray()},
        {"last_errors", emptyArray()},
    };
}

bool isDc(const cp::general::DeveloperConfig& config)
{
    return config.current_flow.get() == "dc";
}

json cpStatusJSON(const cp::general::DeveloperConfig& config, const cp::general::GeneralStatus& s)
{
    json out = {
        {"current_flow", text(config.current_flow.get())},
        {"charging_state", text(s.charging_state.get())},
        {"connection_state", text(cp::common::connectionStateToString(s.connection_state.get()))},
        {"vehicle_state", text(cp::common::vehicleStateToString(s.vehicle_state.get()))},
        {"authorized_by", text(cp::common::authorizedByToString(s.authorized_by.get()))},
        {"current_history_record_internal_id", idOrNull(s.current_history_record_internal_id.get())},
        {"previous_history_record_internal_id", idOrNull(s.previous_history_record_internal_id.get())},
        {"input_voltage_v", phases(s.voltage_l1.get(), s.voltage_l2.get(), s.voltage_l3.get())},
        {"input_current_a", phases(s.current_l1.get(), s.current_l2.get(), s.current_l3.get())},
        {"input_frequency_hz",
         phases(s.input_frequency_l1.get(), s.input_frequency_l2.get(), s.input_frequency_l3.get())},
        {"charged_energy_total_wh", s.overall_energy.get()},
        {"warning_list", textList(s.warnings)},
        {"error_list", textList(s.errors)},
    };
    if (isDc(config)) {
        out["charging_current_a"] = s.charging_current.get();
        out["charging_voltage_v"] = s.charging_voltage.get();
        out["battery_soc"] = s.battery_soc.get();
    } else {
        out["charging_current_a"] = out["input_current_a"];
        out["charging_voltage_v"] = out["input_voltage_v"];
        out["charging_frequency_hz"] =
            phases(s.charging_frequency_l1.get(), s.charging_frequency_l2.get(), s.charging_frequency_l3.get());
    }
    return out;
}

json cpRecordJSON(const cp::InternalId& id, const cp::general::DeveloperConfig& c,
                  const cp::general::GeneralStatus& status, const cp::general::GeneralInfo& info)
{
    const std::string flow = text(c.current_flow.get());
    const json link = c.link.get().length() == 0 ? json(nullptr) : json(text(c.link.get()));
    return {
        {"internal_id", id.value()},
        {"current_flow", flow},
        {"config",
         {
             {"current_flow", flow},
             {"custom_name", text(c.name.get())},
             {"charging_power_limit_w", c.charging_power_limit.get()},
             {"charging_mode", text(c.charging_mode.get())},
             {"priority", c.priority.get()},
             {"enable", c.enable.get()},
             {"fee",
              {
                  {"price_per_kwh", c.price_per_kwh.get()},
                  {"per_session", c.fee.get()},
                  {"currency", text(c.fee_currency.get())},
                  {"per_kwh", c.fee_per_kwh.get()},
                  {"occupancy_after_charging_done", c.occupancy_fee.get()},
                  {"occupancy_after_charging_done_sec", c.occupancy_fee_threshold.get()},
                  {"occupancy_after_session_start", c.occupancy_fee_session_start.get()},
                  {"occupancy_after_session_start_sec", c.occupancy_fee_session_start_sec.get()},
              }},
             {"link", link},
             {"connector_id", status.connector_id.get()},
         }},
        {"info",
         {
             {"current_flow", flow},
             {"charging_power_max", info.charging_power_max.get()},
             {"charging_power_min", info.charging_power_min.get()},
             {"input_phase_count", text(device::phaseCountToString(info.phase_count.get()))},
         }},
        {"status", cpStatusJSON(c, status)},
    };
}

namespace {

long minutesOf(const stl::time::TimeValue& t)
{
    return stl::time::Mins(t).value();
}

bool scheduleChanged(const AuthTimer& t)
{
    return t.start_time.isChanged() || t.stop_time.isChanged() || t.day_of_week.isChanged();
}

}  // namespace

json timerRecordJSON(const AuthTimer& t)
{
    return {
        {"internal_id", t.internal_id.get().value()},
        {"config",
         {
             {"name", text(t.name.get())},
             {"start_time_min", minutesOf(t.start_time.get())},
             {"stop_time_min", minutesOf(t.stop_time.get())},
             {"day_of_week", t.day_of_week.get()},
             {"enable", t.enable.get()},
         }},
    };
}

bool timerChanged(const AuthTimer& t)
{
    return t.internal_id.isChanged() || scheduleChanged(t) || t.enable.isChanged();
}

json timerDeltaJSON(const AuthTimer& t)
{
    json config = json::object();
    if (scheduleChanged(t)) {
        config["start_time_min"] = minutesOf(t.start_time.get());
        config["stop_time_min"] = minutesOf(t.stop_time.get());
        config["day_of_week"] = t.day_of_week.get();
    }
    if (t.enable.isChanged()) {
        config["enable"] = t.enable.get();
    }
    return {{"internal_id", t.internal_id.get().value()}, {"config", std::move(config)}};
}

void lowerTimerMarks(AuthTimer& t)
{
    t.internal_id.clearChanged();
    t.start_time.clearChanged();
    t.stop_time.clearChanged();
    t.day_of_week.clearChanged();
    t.enable.clearChanged();
}

json cardRecordJSON(const rfid::RFIDCardData& c)
{
    // Filled in place: a snapshot writes one record per card, and the nested initialiser form
    // builds every member as a two-element array first.
    json out = json::object();
    out["internal_id"] = c.internal_id.get().value();
    out["card_technology"] = text(c.card_technology.get());
    out["desfire_version"] = text(c.desfire_version.get());

    json& info = out["info"];
    info["uid"] = text(c.uid.get());
    info["added_at_utc"] = secondsOf(c.added_at.get());
    info["revoked_at_utc"] = positiveSecondsOrNull(c.revoked_at_utc.get());
    info["revoke_reason"] = c.revoke_reason.get().length() == 0 ? json(nullptr) : json(text(c.revoke_reason.get()));
    info["last_use_at_utc"] = secondsOf(c.last_use_at.get());

    json& status = out["status"];
    // The counter as a single-precision value, written as a floating-point number.
    status["total_energy_wh"] = static_cast<float>(c.overall_energy.get());
    // The card record holds no charging-history ids.
    status["history_record_internal_id_current"] = nullptr;
    status["history_record_internal_id_previous"] = nullptr;

    json& config = out["config"];
    config["custom_name"] = text(c.name.get());
    config["expires"] = c.expires.get();
    config["expire_at_utc"] = positiveSecondsOrNull(c.expire_at.get());
    config["revokes"] = c.revokes.get();
    config["revoke_at_utc"] = positiveSecondsOrNull(c.revoke_at_utc.get());
    config["credit"] = c.credit_enabled.get() ? json(c.credit.get()) : json(nullptr);
    return out;
}

json cardDeltaJSON(const rfid::RFIDCardData& c)
{
    json out = json::object();
    if (c.internal_id.isChanged()) {
        out["internal_id"] = c.internal_id.get().value();
    }
    if (c.uid.isChanged()) {
        out["info"]["uid"] = text(c.uid.get());
    }
    if (c.added_at.isChanged()) {
        out["info"]["added_at_utc"] = secondsOf(c.added_at.get());
    }
    if (c.last_use_at.isChanged()) {
        out["info"]["last_use_at_utc"] = secondsOf(c.last_use_at.get());
    }
    if (c.overall_energy.isChanged()) {
        out["status"]["total_energy_wh"] = static_cast<uint64_t>(c.overall_energy.get());
    }
    if (c.name.isChanged()) {
        out["config"]["custom_name"] = text(c.name.get());
    }
    if (c.expire_at.isChanged()) {
        // Computed from the time, not from the stored flag.
        out["config"]["expires"] = c.expire_at.get() > 0;
        out["config"]["expire_at_utc"] = c.expire_at.get() < 1 ? json(nullptr) : json(secondsOf(c.expire_at.get()));
    }
    return out;
}

json lastMeasurementJSON(const em::Measurement& m)
{
    return {
        {"total_energy_wh", m.total_energy},
        {"voltage_v", phases(m.phases[0].voltage, m.phases[1].voltage, m.phases[2].voltage)},
        {"current_a", phases(m.phases[0].current, m.phases[1].current, m.phases[2].current)},
        {"line_frequency_hz", phases(m.phases[0].frequency, m.phases[1].frequency, m.phases[2].frequency)},
        {"power_factor", phases(m.phases[0].power_factor, m.phases[1].power_factor, m.phases[2].power_factor)},
        {"active_power_w", m.total_power},
    };
}

namespace {

const char* onlineText(bool online)
{
    return online ? "online" : "offline";
}

}  // namespace

json meterRecordJSON(const EnergymeterGet& meter)
{
    const EnergymeterConfig& c = meter.config;
    return {
        {"internal_id", c.internal_id.get().value()},
        {"info", {{"input_phase_count", text(device::phaseCountToString(meter.info.input_phase_count.get()))}}},
        {"config",
         {
             {"pulses_per_kwh", c.pulses_per_kwh.get()},
             {"pulse_mode", text(em::emPulseModeToString(c.pulse_mode.get()))},
             {"enable", c.enable.get()},
             {"communication", text(em::emConnectionTypeToString(c.communication.get()))},
             {"modbus_id", text(c.modbus_id.get())},
         }},
        {"status",
         {
             {"last_measurement", lastMeasurementJSON(meter.status.measurement.get())},
             {"connection_status", onlineText(meter.online())},
             {"warning_list", emptyArray()},
             {"error_list", emptyArray()},
         }},
    };
}

bool meterChanged(const EnergymeterGet& meter)
{
    const EnergymeterConfig& c = meter.config;
    return c.internal_id.isChanged() || c.pulses_per_kwh.isChanged() || c.pulse_mode.isChanged() ||
           c.enable.isChanged() || c.communication.isChanged() || meter.status.measurement.isChanged() ||
           meter.status.connectionState.isChanged();
}

json meterDeltaJSON(const EnergymeterGet& meter)
{
    const EnergymeterConfig& c = meter.config;
    // The id always travels: a record without it names no meter the server could apply it to.
    json out = {{"internal_id", c.internal_id.get().value()}};
    if (c.pulses_per_kwh.isChanged()) {
        out["config"]["pulses_per_kwh"] = c.pulses_per_kwh.get();
    }
    if (c.pulse_mode.isChanged()) {
        out["config"]["pulse_mode"] = text(em::emPulseModeToString(c.pulse_mode.get()));
    }
    if (c.enable.isChanged()) {
        out["config"]["enable"] = c.enable.get();
    }
    if (c.communication.isChanged()) {
        out["config"]["communication"] = text(em::emConnectionTypeToString(c.communication.get()));
    }
    if (meter.status.measurement.isChanged()) {
        out["status"]["last_measurement"] = lastMeasurementJSON(meter.status.measurement.get());
    }
    if (meter.status.connectionState.isChanged()) {
        out["status"]["connection_status"] = onlineText(meter.online());
    }
    return out;
}

json readerRecordJSON(const rfid::RFIDConfig& reader, const rfid::RFIDStatus* status)
{
    const bool online =
        status != nullptr && status->connection_state == stl::driver::rfid::RFIDConnectionStateE::Online;
    return {
        {"internal_id", reader.internal_id.get().value()},
        {"config", {{"enable", reader.enable.get()}}},
        {"status",
         {{"connection_status", onlineText(online)}, {"warning_list", emptyArray()}, {"error_list", emptyArray()}}},
    };
}

}  // namespace zarn::data

namespace zarn::data {

std::string colorText(const stl::color::RGB& color)
{
    char buffer[8];
    std::snprintf(buffer, sizeof(buffer), "%02x%02x%02x", color.r, color.g, color.b);
    return std::string(buffer);
}

json ledObjectJSON(uint64_t counter, const LEDStripCommonConfig& common, const LedNightMode& night)
{
    // The report's names of the state colours, in the configuration's colour order: the section's
    // key without "led_" ("color_insufficient_power" for "led_color_insufficient_current").
    static const char* const kColourKeys[LEDZone::kEffectCount] = {
        "color_auth_required", "color_auth_not_required",   "color_charging",
        "color_charging_done", "color_ev_connected",        "color_cannot_authorize_error",
        "color_init",          "color_rfid_rejected",       "color_rfid_accepted",
        "color_general_error", "color_energymeter_offline", "color_rfid_reader_offline",
        "color_timer_idle",    "color_insufficient_power",
    };
    json config = {
        {"brightness_max", common.brightness_max.get()},
        {"night_mode_enabled", night.enabled},
        // The night brightness the strips use (never negative).
        {"night_mode_brightness", static_cast<uint32_t>(night.brightness)},
        {"night_mode_start_min", static_cast<uint32_t>(night.startMinuteOfDay())},
        {"night_mode_end_min", static_cast<uint32_t>(night.endMinuteOfDay())},
        {"night_mode_auto_sunset", night.autoSunset},
    };
    for (size_t i = 0; i < LEDZone::kEffectCount; ++i) {
        config[kColourKeys[i]] = colorText(common.colors[i].color.get());
    }
    return {{"sync_version", counter}, {"config", std::move(config)}};
}

}  // namespace zarn::data
