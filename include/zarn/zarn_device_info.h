// The station's own records: its configuration (the "device" section), its group membership
// (the "group" section), its identity, its status, a snapshot of the three, and the event that
// carries the status to the local WebSocket clients. Every field is an stl::Parameter, whose
// changed flag rises only when a set really changes the value.
//
// Lock: none of their own. The records are plain values; their holder guards shared copies.
// DeviceInfo::serialize takes the configuration manager's lock while it reads the "vendor"
// member, so never call it while holding a locked section of the configuration manager.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/memory.h"
#include "stl/optional.h"
#include "stl/parameter.h"
#include "stl/string.h"
#include "stl/time.h"
#include "stl/version.h"
#include "zarn/cp/internal_id.h"
#include "zarn/event/event_queue.h"
#include "zarn/zarn_enums.h"

namespace zarn {

// The station's configuration. The reader takes the flat shape stored in the file and the nested
// shape of the cloud data sync ("charging", "electrical_parameters", "restrictions", "location",
// "station_operator", "service_provider"); the writer always produces the flat shape.
class DeviceConfig {
public:
    DeviceConfig();
    DeviceConfig(const DeviceConfig&) = default;
    DeviceConfig(DeviceConfig&&) = default;
    DeviceConfig& operator=(const DeviceConfig&) = default;
    DeviceConfig& operator=(DeviceConfig&&) = default;
    ~DeviceConfig() = default;

    // Updates the record from `json` in either shape. With fillDefaults false only the fields the
    // value carries change; with fillDefaults true the fields it does not carry return to their
    // defaults. Values of a kind a field does not accept are skipped without a message. Ok when
    // the reading ran to its end; ParserError or UnknownError when an exception stopped it (the
    // fields read before it keep their new values).
    stl::ErrorE deserialize(const nlohmann::json& json, bool fillDefaults);
    // The first numeric key of `body` (either shape) with a number its field cannot hold, as
    // "key" or "group.key"; empty when there is none.
    static std::string keyOutOfRange(const nlohmann::json& body);
    // The 41 flat keys; changes nothing.
    nlohmann::json serialize() const;

    stl::Parameter<stl::String> custom_name;
    stl::Parameter<stl::String> operator_name;
    stl::Parameter<bool> deactivate;
    stl::Parameter<bool> deactivated_temporarily;
    stl::Parameter<int64_t> reactivation_timestamp;  // UTC s; 0 for none
    stl::Parameter<bool> auto_authorize;
    stl::Parameter<device::ChargingStrategyE> charging_strategy;
    stl::Parameter<bool> charging_restoration;
    stl::Parameter<int64_t> charging_restoration_max_downtime_sec;  // s
    stl::Parameter<uint32_t> charging_power_user_max_w;             // W
    stl::Parameter<uint32_t> main_circuit_breaker_current_max;      // A
    stl::Parameter<uint32_t> charger_circuit_breaker_current_max;   // A
    stl::Parameter<uint32_t> input_phase_count;
    stl::Parameter<bool> restrict_charging_on_energymeter_connection_loss;
    stl::Parameter<bool> restrict_charging_on_electrical_network_anomaly_detection;
    stl::Parameter<bool> restrict_charging_on_ocpp_connection_loss;
    stl::Parameter<uint32_t> ocpp_connection_loss_deauth_delay_sec;  // s; 0 turns the deauthorization off
    stl::Parameter<bool> restrict_charging_on_critical_temperature;
    stl::Parameter<float> nominal_voltage;  // V
    stl::Parameter<cp::InternalId> main_energymeter_internal_id;
    stl::Parameter<stl::Optional<unsigned int>> led_zone_index;
    stl::Parameter<stl::String> log_level;
    stl::Parameter<int32_t> timezone_gmt;
    stl::Parameter<stl::String> location_address;
    stl::Parameter<stl::String> location_city;
    stl::Parameter<stl::String> location_postal_code;
    stl::Parameter<stl::String> location_country;
    stl::Parameter<double> location_latitude;   // degrees
    stl::Parameter<double> location_longitude;  // degrees
    stl::Parameter<stl::String> cso_company_name;
    stl::Parameter<stl::String> cso_address;
    stl::Parameter<stl::String> cso_phone;
    stl::Parameter<stl::String> cso_email;
    stl::Parameter<stl::String> cso_website;
    stl::Parameter<stl::String> cso_registration_id;
    stl::Parameter<stl::String> cso_vat_id;
    stl::Parameter<stl::String> sp_company_name;
    stl::Parameter<stl::String> sp_address;
    stl::Parameter<stl::String> sp_phone;
    stl::Parameter<stl::String> sp_email;
    stl::Parameter<stl::String> sp_website;

private:
    void _read(const nlohmann::json& json, bool fillDefaults);
};

// The station's membership in a group of stations.
class DeviceGroupConfig {
public:
    DeviceGroupConfig();

    // The nine keys: the group ids and the 32-bit fields as unsigned numbers, the flags as booleans.
    nlohmann::json serialize() const;
    // Applies the members present in `json`; a missing member leaves its field. ParserError when a
    // group id is not a number (the members read before it stay applied).
    stl::ErrorE deserialize(const nlohmann::json& json);
    // The first numeric key of `body` with a number its field cannot hold; empty when none.
    static std::string keyOutOfRange(const nlohmann::json& body);

    stl::Parameter<uint64_t> topological_group_id;
    stl::Parameter<uint64_t> energy_group_id;
    stl::Parameter<bool> is_master;
    stl::Parameter<bool> discovery_enabled;
    stl::Parameter<bool> group_current_limit_enabled;
    stl::Parameter<uint32_t> station_priority;
    stl::Parameter<uint32_t> update_interval_ms;   // ms
    stl::Parameter<uint32_t> failover_timeout_ms;  // ms
    stl::Parameter<uint32_t> slave_timeout_ms;     // ms
};

// The station's identity.
class DeviceInfo {
public:
    DeviceInfo();

    // "vendor" is read from the "device" section of the configuration ("ZARN tech" when missing).
    nlohmann::json serialize() const;

    stl::Parameter<stl::Version> fw_version;
    stl::Parameter<device::DeviceModelE> model;
    stl::Parameter<stl::String> serial_number;
    stl::Parameter<stl::String> hw_config;
    stl::Parameter<stl::String> rpi_serial;
    stl::Parameter<uint32_t> timer_max_count;
    stl::Parameter<device::ChargingStrategySupportE> charging_strategy_support_boost;
    stl::Parameter<device::ChargingStrategySupportE> charging_strategy_support_normal;
    stl::Parameter<device::ChargingStrategySupportE> charging_strategy_support_eco;
};

// The station's operating state and run time.
class DeviceStatus {
public:
    DeviceStatus();

    // {"status": the state's name, "runtime": whole seconds}
    nlohmann::json serialize() const;

    stl::Parameter<device::StateE> status;
    stl::Parameter<stl::time::Sec> runtime;
};

// Configuration, status and identity together, as handed out by the device manager.
struct DeviceGet {
    DeviceConfig config;
    DeviceStatus status;
    DeviceInfo info;
};

// Carries a DeviceStatus to the local WebSocket clients. A newer one replaces one still queued,
// and the source keeps the newest for receivers created later; its runtime goes on counting from
// when it was made, so that a client that connects later gets the seconds run by then.
class DeviceStatusEvent : public stl::event::SerializableEventBase {
public:
    static constexpr uint32_t kEventId = 40;

    explicit DeviceStatusEvent(const DeviceStatus& deviceStatus);

    stl::UniquePtr<stl::event::EventBase> clone() const override;
    // {"event": "device_event", "payload": {"status": <the status's JSON>}}
    nlohmann::json serialize() const override;

    const DeviceStatus& status() const { return m_status; }

private:
    DeviceStatus m_status;
    stl::time::Millis m_madeAt;  // monotonic time at which the status's runtime was read
};

}  // namespace zarn
