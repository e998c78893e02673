#include "zarn/zarn_device_info.h"

#include <exception>
#include <iterator>
#include <string>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/config_safe_load.h"
#include "zarn/json_number.h"
#include "zarn/zarn_led_zone.h"

namespace zarn {

namespace {

using json = nlohmann::json;

constexpr const char* kVendorDefault = "ZARN tech";
constexpr float kFallbackVoltage = 230.0F;   // V, replaces a nominal voltage of 0 or less
constexpr uint32_t kFallbackPhaseCount = 1;  // replaces a phase count of 0

// The member `key` of `obj`, or null when `obj` is no object or has no such member.
const json* memberOf(const json& obj, const char* key)
{
    if (!obj.is_object()) {
        return nullptr;
    }
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// A text up to its first NUL character.
stl::String textOf(const json& value)
{
    return stl::String(value.get_ref<const std::string&>().c_str());
}

// --- Field readers: each applies the value when its kind is accepted and says whether it did.

bool readText(stl::Parameter<stl::String>& field, const json* value)
{
    if (value == nullptr || !value->is_string()) {
        return false;
    }
    field.set(textOf(*value));
    return true;
}

bool readBool(stl::Parameter<bool>& field, const json* value)
{
    if (value == nullptr || !value->is_boolean()) {
        return false;
    }
    field.set(value->get<bool>());
    return true;
}

// An unsigned number that the field holds; a larger one is not applied (the request routes refuse
// it beforehand, see keyOutOfRange).
bool readUnsigned32(stl::Parameter<uint32_t>& field, const json* value)
{
    uint32_t number = 0;
    if (value == nullptr || !value->is_number_unsigned() || !number::integerOf(*value, number)) {
        return false;
    }
    field.set(number);
    return true;
}

// An unsigned number up to the signed 64-bit maximum, or a non-negative signed integer (the kind of a number
// built in memory from a signed type, as the writer does).
bool readSeconds64(stl::Parameter<int64_t>& field, const json* value)
{
    if (value == nullptr) {
        return false;
    }
    if (value->is_number_unsigned()) {
        int64_t number = 0;
        if (!number::integerOf(*value, number)) {
            return false;
        }
        field.set(number);
        return true;
    }
    if (value->is_number_integer()) {
        const auto v = value->get_ref<const json::number_integer_t&>();
        if (v >= 0) {
            field.set(static_cast<int64_t>(v));
            return true;
        }
    }
    return false;
}

// Any integer that a signed 32-bit field holds.
bool readSigned32(stl::Parameter<int32_t>& field, const json* value)
{
    int32_t number = 0;
    if (value == nullptr || !value->is_number_integer() || !number::integerOf(*value, number)) {
        return false;
    }
    field.set(number);
    return true;
}

bool readDouble(stl::Parameter<double>& field, const json* value)
{
    double parsed = 0.0;
    if (value == nullptr || !number::doubleOf(*value, parsed)) {
        return false;
    }
    field.set(parsed);
    return true;
}

bool readStrategy(stl::Parameter<device::ChargingStrategyE>& field, const json* value)
{
    if (value == nullptr || !value->is_string()) {
        return false;
    }
    field.set(device::stringToChargingStrategy(textOf(*value)));
    return true;
}

// The nominal voltage from any number; a result of 0 V or less is replaced by 230 V.
bool readVoltage(stl::Parameter<float>& field, const json* value)
{
    float volts = 0.0F;
    if (value == nullptr || !number::floatOf(*value, volts)) {
        return false;
    }
    field.set(volts);
    if (!(field.get() > 0.0F)) {
        LOG_WARN("nominal_voltage<=0 invalid; coercing to 230 V");
        field.set(kFallbackVoltage);
    }
    return true;
}

// The phase count from an unsigned number or a phase text ("3-phase"). Whenever the key is
// present, whatever its kind, a field left at 0 is replaced by 1.
bool readPhaseCount(stl::Parameter<uint32_t>& field, const json* value)
{
    if (value == nullptr) {
        return false;
    }
    bool applied = false;
    uint32_t number = 0;
    if (value->is_number_unsigned() && number::integerOf(*value, number)) {
        field.set(number);
        applied = true;
    } else if (value->is_string()) {
        field.set(static_cast<uint32_t>(device::stringToPhaseCount(textOf(*value))));
        applied = true;
    }
    if (field.get() == 0) {
        LOG_WARN("input_phase_count=0 is invalid; coercing to 1");
        field.set(kFallbackPhaseCount);
    }
    return applied;
}

// An unsigned number is the identifier's value; a decimal text goes through the identifier's
// parser and changes nothing when it is not one.
bool readInternalId(stl::Parameter<cp::InternalId>& field, const json* value)
{
    if (value == nullptr) {
        return false;
    }
    uint32_t number = 0;
    if (value->is_number_unsigned()) {
        if (number::integerOf(*value, number)) {
            field.set(cp::InternalId(number));
        }
        return true;
    }
    if (value->is_string()) {
        const auto parsed = cp::InternalId::fromString(textOf(*value));
        if (parsed.hasValue()) {
            field.set(*parsed);
        }
        return true;
    }
    return false;
}

// Reading context: the value given, whether defaults are filled in, and the group lookups.
class Source {
public:
    Source(const json& root, bool fillDefaults) : m_root(root), m_fillDefaults(fillDefaults) {}

    const json* flat(const char* key) const { return memberOf(m_root, key); }

    // The nested key, only when the group is present with an object as its value.
    const json* nested(const char* group, const char* key) const
    {
        const json* g = memberOf(m_root, group);
        return g != nullptr && g->is_object() ? memberOf(*g, key) : nullptr;
    }

    // A field that was not found under its flat key returns to its default, unless its group
    // key is present (with any value): then the group's fields stay as they are.
    template <typename T>
    void fallback(stl::Parameter<T>& field, const stl::Parameter<T>& defaultValue, bool flatApplied,
                  const char* group = nullptr) const
    {
        if (!m_fillDefaults || flatApplied) {
            return;
        }
        if (group != nullptr && memberOf(m_root, group) != nullptr) {
            return;
        }
        field.set(defaultValue.get());
    }

private:
    const json& m_root;
    bool m_fillDefaults;
};

// The numeric keys of the device configuration in both shapes. The unsigned keys ignore a
// negative value, and so does the nominal voltage (replaced by 230 V); the zone index takes any
// value and so has no bounds here.
constexpr number::FieldRule kDeviceNumbers[] = {
    {"charging", "max_restoration_downtime_sec", number::FieldE::Signed64, true},
    {"charging", "charging_power_user_max_w", number::FieldE::Unsigned32, true},
    {"charging", "reactivate_at_utc", number::FieldE::Signed64, true},
    {nullptr, "charging_restoration_max_downtime_sec", number::FieldE::Signed64, true},
    {nullptr, "charging_power_user_max_w", number::FieldE::Unsigned32, true},
    {nullptr, "reactivation_timestamp", number::FieldE::Signed64, true},
    {"electrical_parameters", "nominal_voltage", number::FieldE::Float32, true},
    {"electrical_parameters", "main_circuit_breaker_current_max", number::FieldE::Unsigned32, true},
    {"electrical_parameters", "charger_circuit_breaker_current_max", number::FieldE::Unsigned32, true},
    {"electrical_parameters", "input_phase_count", number::FieldE::Unsigned32, true},
    {nullptr, "charger_circuit_breaker_current_max", number::FieldE::Unsigned32, true},
    {nullptr, "main_circuit_breaker_current_max", number::FieldE::Unsigned32, true},
    {nullptr, "input_phase_count", number::FieldE::Unsigned32, true},
    {"restrictions", "ocpp_connection_loss_deauth_delay_sec", number::FieldE::Unsigned32, true},
    {nullptr, "ocpp_connection_loss_deauth_delay_sec", number::FieldE::Unsigned32, true},
    {nullptr, "nominal_voltage", number::FieldE::Float32, true},
    {nullptr, "main_energymeter_internal_id", number::FieldE::Unsigned32, true},
    {"location", "timezone_gmt", number::FieldE::Signed32, false},
    {nullptr, "timezone_gmt", number::FieldE::Signed32, false},
};

// The group settings' numbers: the group ids take any number in their range (a fraction is cut),
// the 32-bit fields ignore a negative value.
constexpr number::FieldRule kGroupNumbers[] = {
    {nullptr, "topological_group_id", number::FieldE::Unsigned64, false},
    {nullptr, "energy_group_id", number::FieldE::Unsigned64, false},
    {nullptr, "station_priority", number::FieldE::Unsigned32, true},
    {nullptr, "update_interval_ms", number::FieldE::Unsigned32, true},
    {nullptr, "failover_timeout_ms", number::FieldE::Unsigned32, true},
    {nullptr, "slave_timeout_ms", number::FieldE::Unsigned32, true},
};

const DeviceConfig& defaults()
{
    static const DeviceConfig record;
    return record;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DeviceConfig

DeviceConfig::DeviceConfig()
    : custom_name("ZARN charger"),
      operator_name("ZARN tech"),
      charging_strategy(device::ChargingStrategyE::Boost),
      charging_power_user_max_w(22000U),
      main_circuit_breaker_current_max(32U),
      charger_circuit_breaker_current_max(32U),
      input_phase_count(1U),
      restrict_charging_on_energymeter_connection_loss(true),
      restrict_charging_on_electrical_network_anomaly_detection(true),
      restrict_charging_on_ocpp_connection_loss(true),
      ocpp_connection_loss_deauth_delay_sec(60U),
      restrict_charging_on_critical_temperature(true),
      nominal_voltage(230.0F),
      log_level("info"),
      sp_company_name("ZARN tech"),
      sp_website("")  // no web site of the provider until one is configured: not changed
{
    // Only the texts and the strategy start as changed; the numeric and flag defaults do not.
    charging_power_user_max_w.clearChanged();
    main_circuit_breaker_current_max.clearChanged();
    charger_circuit_breaker_current_max.clearChanged();
    input_phase_count.clearChanged();
    restrict_charging_on_energymeter_connection_loss.clearChanged();
    restrict_charging_on_electrical_network_anomaly_detection.clearChanged();
    restrict_charging_on_ocpp_connection_loss.clearChanged();
    ocpp_connection_loss_deauth_delay_sec.clearChanged();
    restrict_charging_on_critical_temperature.clearChanged();
    nominal_voltage.clearChanged();
}

stl::ErrorE DeviceConfig::deserialize(const json& json, bool fillDefaults)
{
    try {
        _read(json, fillDefaults);
    } catch (const nlohmann::json::exception& e) {
        LOG_ERROR("[DeviceConfig] Deserialize JSON error: {}", e.what());
        return stl::ErrorE::ParserError;
    } catch (const std::exception& e) {
        LOG_ERROR("[DeviceConfig] Deserialize exception: {}", e.what());
        return stl::ErrorE::UnknownError;
    } catch (...) {
        LOG_ERROR("[DeviceConfig] Deserialize unknown exception");
        return stl::ErrorE::UnknownError;
    }
    return stl::ErrorE::Ok;
}

void DeviceConfig::_read(const json& root, bool fillDefaults)
{
    const Source in(root, fillDefaults);
    const DeviceConfig& def = defaults();
    constexpr const char* kCharging = "charging";
    constexpr const char* kElectrical = "electrical_parameters";
    constexpr const char* kRestrictions = "restrictions";
    constexpr const char* kLocation = "location";
    constexpr const char* kOperator = "station_operator";
    constexpr const char* kProvider = "service_provider";

    // 1. Names. The station's name never returns to a default.
    readText(custom_name, in.flat("custom_name"));
    in.fallback(operator_name, def.operator_name, readText(operator_name, in.flat("operator_name")));

    // 2. Charging: the group first, then the flat keys, so a flat value wins.
    readStrategy(charging_strategy, in.nested(kCharging, "strategy"));
    readBool(charging_restoration, in.nested(kCharging, "restore"));
    readSeconds64(charging_restoration_max_downtime_sec, in.nested(kCharging, "max_restoration_downtime_sec"));
    readUnsigned32(charging_power_user_max_w, in.nested(kCharging, "charging_power_user_max_w"));
    readBool(auto_authorize, in.nested(kCharging, "auto_authorize"));
    readBool(deactivate, in.nested(kCharging, "deactivate"));
    if (const json* v = in.nested(kCharging, "reactivate_at_utc"); v != nullptr && v->is_null()) {
        reactivation_timestamp.set(int64_t{0});
    } else {
        readSeconds64(reactivation_timestamp, v);
    }

    in.fallback(charging_strategy, def.charging_strategy, readStrategy(charging_strategy, in.flat("charging_strategy")),
                kCharging);
    in.fallback(charging_restoration, def.charging_restoration,
                readBool(charging_restoration, in.flat("charging_restoration")), kCharging);
    in.fallback(charging_restoration_max_downtime_sec, def.charging_restoration_max_downtime_sec,
                readSeconds64(charging_restoration_max_downtime_sec, in.flat("charging_restoration_max_downtime_sec")),
                kCharging);
    in.fallback(charging_power_user_max_w, def.charging_power_user_max_w,
                readUnsigned32(charging_power_user_max_w, in.flat("charging_power_user_max_w")), kCharging);
    in.fallback(auto_authorize, def.auto_authorize, readBool(auto_authorize, in.flat("auto_authorize")), kCharging);
    in.fallback(deactivate, def.deactivate, readBool(deactivate, in.flat("deactivate")), kCharging);
    in.fallback(deactivated_temporarily, def.deactivated_temporarily,
                readBool(deactivated_temporarily, in.flat("deactivated_temporarily")));
    in.fallback(reactivation_timestamp, def.reactivation_timestamp,
                readSeconds64(reactivation_timestamp, in.flat("reactivation_timestamp")), kCharging);

    // 3. Electrical parameters (the flat nominal voltage follows in step 5).
    readVoltage(nominal_voltage, in.nested(kElectrical, "nominal_voltage"));
    readUnsigned32(main_circuit_breaker_current_max, in.nested(kElectrical, "main_circuit_breaker_current_max"));
    readUnsigned32(charger_circuit_breaker_current_max, in.nested(kElectrical, "charger_circuit_breaker_current_max"));
    readPhaseCount(input_phase_count, in.nested(kElectrical, "input_phase_count"));

    in.fallback(charger_circuit_breaker_current_max, def.charger_circuit_breaker_current_max,
                readUnsigned32(charger_circuit_breaker_current_max, in.flat("charger_circuit_breaker_current_max")),
                kElectrical);
    in.fallback(main_circuit_breaker_current_max, def.main_circuit_breaker_current_max,
                readUnsigned32(main_circuit_breaker_current_max, in.flat("main_circuit_breaker_current_max")),
                kElectrical);
    // The phase count returns to its default only when its flat key is absent altogether.
    const json* flatPhases = in.flat("input_phase_count");
    readPhaseCount(input_phase_count, flatPhases);
    in.fallback(input_phase_count, def.input_phase_count, flatPhases != nullptr, kElectrical);

    // 4. Restrictions. The group calls field 16 "restrict_charging_on_server_connection_loss" and
    // has no key for the critical temperature.
    readBool(restrict_charging_on_energymeter_connection_loss,
             in.nested(kRestrictions, "restrict_charging_on_energymeter_connection_loss"));
    readBool(restrict_charging_on_electrical_network_anomaly_detection,
             in.nested(kRestrictions, "restrict_charging_on_electrical_network_anomaly_detection"));
    readBool(restrict_charging_on_ocpp_connection_loss,
             in.nested(kRestrictions, "restrict_charging_on_server_connection_loss"));
    readUnsigned32(ocpp_connection_loss_deauth_delay_sec,
                   in.nested(kRestrictions, "ocpp_connection_loss_deauth_delay_sec"));

    in.fallback(restrict_charging_on_energymeter_connection_loss, def.restrict_charging_on_energymeter_connection_loss,
                readBool(restrict_charging_on_energymeter_connection_loss,
                         in.flat("restrict_charging_on_energymeter_connection_loss")),
                kRestrictions);
    in.fallback(restrict_charging_on_electrical_network_anomaly_detection,
                def.restrict_charging_on_electrical_network_anomaly_detection,
                readBool(restrict_charging_on_electrical_network_anomaly_detection,
                         in.flat("restrict_charging_on_electrical_network_anomaly_detection")),
                kRestrictions);
    in.fallback(
        restrict_charging_on_ocpp_connection_loss, def.restrict_charging_on_ocpp_connection_loss,
        readBool(restrict_charging_on_ocpp_connection_loss, in.flat("restrict_charging_on_ocpp_connection_loss")),
        kRestrictions);
    in.fallback(ocpp_connection_loss_deauth_delay_sec, def.ocpp_connection_loss_deauth_delay_sec,
                readUnsigned32(ocpp_connection_loss_deauth_delay_sec, in.flat("ocpp_connection_loss_deauth_delay_sec")),
                kRestrictions);
    in.fallback(
        restrict_charging_on_critical_temperature, def.restrict_charging_on_critical_temperature,
        readBool(restrict_charging_on_critical_temperature, in.flat("restrict_charging_on_critical_temperature")));

    // 5. Voltage, main energy meter, LED zone and log level. The meter and the zone never return
    // to a default; a present "led_zone_index" of any kind decides the zone.
    in.fallback(nominal_voltage, def.nominal_voltage, readVoltage(nominal_voltage, in.flat("nominal_voltage")),
                kElectrical);
    readInternalId(main_energymeter_internal_id, in.flat("main_energymeter_internal_id"));
    if (const json* zone = in.flat("led_zone_index"); zone != nullptr) {
        led_zone_index.set(parseLedZoneIndex(*zone));
    }
    in.fallback(log_level, def.log_level, readText(log_level, in.flat("log_level")));

    // 6. Location.
    readSigned32(timezone_gmt, in.nested(kLocation, "timezone_gmt"));
    readText(location_address, in.nested(kLocation, "address"));
    readText(location_city, in.nested(kLocation, "city"));
    readText(location_postal_code, in.nested(kLocation, "postal_code"));
    readText(location_country, in.nested(kLocation, "country"));
    readDouble(location_latitude, in.nested(kLocation, "latitude"));
    readDouble(location_longitude, in.nested(kLocation, "longitude"));

    in.fallback(timezone_gmt, def.timezone_gmt, readSigned32(timezone_gmt, in.flat("timezone_gmt")), kLocation);
    in.fallback(location_address, def.location_address, readText(location_address, in.flat("location_address")),
                kLocation);
    in.fallback(location_city, def.location_city, readText(location_city, in.flat("location_city")), kLocation);
    in.fallback(location_postal_code, def.location_postal_code,
                readText(location_postal_code, in.flat("location_postal_code")), kLocation);
    in.fallback(location_country, def.location_country, readText(location_country, in.flat("location_country")),
                kLocation);
    in.fallback(location_latitude, def.location_latitude, readDouble(location_latitude, in.flat("location_latitude")),
                kLocation);
    in.fallback(location_longitude, def.location_longitude,
                readDouble(location_longitude, in.flat("location_longitude")), kLocation);

    // 7. Station operator.
    struct TextField {
        stl::Parameter<stl::String> DeviceConfig::*field;
        const char* nestedKey;
        const char* flatKey;
    };
    const auto readTextGroup = [&](const char* group, const TextField* fields, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            readText(this->*fields[i].field, in.nested(group, fields[i].nestedKey));
        }
        for (size_t i = 0; i < count; ++i) {
            in.fallback(this->*fields[i].field, def.*fields[i].field,
                        readText(this->*fields[i].field, in.flat(fields[i].flatKey)), group);
        }
    };
    static const TextField kOperatorFields[] = {
        {&DeviceConfig::cso_company_name, "company_name", "cso_company_name"},
        {&DeviceConfig::cso_address, "address", "cso_address"},
        {&DeviceConfig::cso_phone, "phone", "cso_phone"},
        {&DeviceConfig::cso_email, "email", "cso_email"},
        {&DeviceConfig::cso_website, "website", "cso_website"},
        {&DeviceConfig::cso_registration_id, "registration_id", "cso_registration_id"},
        {&DeviceConfig::cso_vat_id, "vat_id", "cso_vat_id"},
    };
    readTextGroup(kOperator, kOperatorFields, std::size(kOperatorFields));

    // 8. Service provider.
    static const TextField kProviderFields[] = {
        {&DeviceConfig::sp_company_name, "company_name", "sp_company_name"},
        {&DeviceConfig::sp_address, "address", "sp_address"},
        {&DeviceConfig::sp_phone, "phone", "sp_phone"},
        {&DeviceConfig::sp_email, "email", "sp_email"},
        {&DeviceConfig::sp_website, "website", "sp_website"},
    };
    readTextGroup(kProvider, kProviderFields, std::size(kProviderFields));
}

std::string DeviceConfig::keyOutOfRange(const json& body)
{
    return number::firstOutsideField(body, kDeviceNumbers);
}

json DeviceConfig::serialize() const
{
    const auto text = [](const stl::Parameter<stl::String>& p) { return std::string(p.get().c_str()); };
    json j = json::object();
    j["custom_name"] = text(custom_name);
    j["operator_name"] = text(operator_name);
    j["deactivate"] = deactivate.get();
    j["deactivated_temporarily"] = deactivated_temporarily.get();
    j["reactivation_timestamp"] = static_cast<json::number_integer_t>(reactivation_timestamp.get());
    j["auto_authorize"] = auto_authorize.get();
    j["charging_strategy"] = std::string(device::chargingStrategyToString(charging_strategy.get()).c_str());
    j["charging_restoration"] = charging_restoration.get();
    j["charging_restoration_max_downtime_sec"] =
        static_cast<json::number_integer_t>(charging_restoration_max_downtime_sec.get());
    j["charging_power_user_max_w"] = static_cast<json::number_unsigned_t>(charging_power_user_max_w.get());
    j["main_circuit_breaker_current_max"] =
        static_cast<json::number_unsigned_t>(main_circuit_breaker_current_max.get());
    j["charger_circuit_breaker_current_max"] =
        static_cast<json::number_unsigned_t>(charger_circuit_breaker_current_max.get());
    j["input_phase_count"] = static_cast<json::number_unsigned_t>(input_phase_count.get());
    j["restrict_charging_on_energymeter_connection_loss"] = restrict_charging_on_energymeter_connection_loss.get();
    j["restrict_charging_on_electrical_network_anomaly_detection"] =
        restrict_charging_on_electrical_network_anomaly_detection.get();
    j["restrict_charging_on_ocpp_connection_loss"] = restrict_charging_on_ocpp_connection_loss.get();
    j["ocpp_connection_loss_deauth_delay_sec"] =
        static_cast<json::number_unsigned_t>(ocpp_connection_loss_deauth_delay_sec.get());
    j["restrict_charging_on_critical_temperature"] = restrict_charging_on_critical_temperature.get();
    j["nominal_voltage"] = static_cast<double>(nominal_voltage.get());
    j["main_energymeter_internal_id"] =
        static_cast<json::number_unsigned_t>(main_energymeter_internal_id.get().value());
    j["led_zone_index"] = encodeLedZoneIndex(led_zone_index.get());
    j["log_level"] = text(log_level);
    j["timezone_gmt"] = static_cast<json::number_integer_t>(timezone_gmt.get());
    j["location_address"] = text(location_address);
    j["location_city"] = text(location_city);
    j["location_postal_code"] = text(location_postal_code);
    j["location_country"] = text(location_country);
    j["location_latitude"] = location_latitude.get();
    j["location_longitude"] = location_longitude.get();
    j["cso_company_name"] = text(cso_company_name);
    j["cso_address"] = text(cso_address);
    j["cso_phone"] = text(cso_phone);
    j["cso_email"] = text(cso_email);
    j["cso_website"] = text(cso_website);
    j["cso_registration_id"] = text(cso_registration_id);
    j["cso_vat_id"] = text(cso_vat_id);
    j["sp_company_name"] = text(sp_company_name);
    j["sp_address"] = text(sp_address);
    j["sp_phone"] = text(sp_phone);
    j["sp_email"] = text(sp_email);
    j["sp_website"] = text(sp_website);
    return j;
}

// ---------------------------------------------------------------------------------------------
// DeviceGroupConfig

DeviceGroupConfig::DeviceGroupConfig()
    : discovery_enabled(true),
      station_priority(100U),
      update_interval_ms(10000U),
      failover_timeout_ms(30000U),
      slave_timeout_ms(10000U)
{
}

json DeviceGroupConfig::serialize() const
{
    json j = json::object();
    j["topological_group_id"] = static_cast<json::number_unsigned_t>(topological_group_id.get());
    j["energy_group_id"] = static_cast<json::number_unsigned_t>(energy_group_id.get());
    j["is_master"] = is_master.get();
    j["discovery_enabled"] = discovery_enabled.get();
    j["group_current_limit_enabled"] = group_current_limit_enabled.get();
    j["station_priority"] = static_cast<json::number_unsigned_t>(station_priority.get());
    j["update_interval_ms"] = static_cast<json::number_unsigned_t>(update_interval_ms.get());
    j["failover_timeout_ms"] = static_cast<json::number_unsigned_t>(failover_timeout_ms.get());
    j["slave_timeout_ms"] = static_cast<json::number_unsigned_t>(slave_timeout_ms.get());
    return j;
}

std::string DeviceGroupConfig::keyOutOfRange(const json& body)
{
    return number::firstOutsideField(body, kGroupNumbers);
}

stl::ErrorE DeviceGroupConfig::deserialize(const json& json)
{
    try {
        // Any number converts (a fraction loses its fractional part, a negative integer wraps);
        // anything else, a boolean included, is a type error, and a fractional number outside the
        // 64-bit range is an overflow rather than an undefined conversion.
        const auto groupId = [](const nlohmann::json& value) -> uint64_t {
            if (!value.is_number()) {
                throw nlohmann::json::type_error::create(
                    302, std::string("type must be number, but is ") + value.type_name(), &value);
            }
            uint64_t id = 0;
            if (number::integerOf(value, id)) {
                return id;
            }
            int64_t negative = 0;
            if (number::integerOf(value, negative)) {
                return static_cast<uint64_t>(negative);
            }
            throw nlohmann::json::out_of_range::create(406, "number overflow: " + value.dump(), &value);
        };
        if (const auto* v = memberOf(json, "topological_group_id"); v != nullptr) {
            topological_group_id.set(groupId(*v));
        }
        if (const auto* v = memberOf(json, "energy_group_id"); v != nullptr) {
            energy_group_id.set(groupId(*v));
        }
        readBool(is_master, memberOf(json, "is_master"));
        readBool(discovery_enabled, memberOf(json, "discovery_enabled"));
        readBool(group_current_limit_enabled, memberOf(json, "group_current_limit_enabled"));
        readUnsigned32(station_priority, memberOf(json, "station_priority"));
        readUnsigned32(update_interval_ms, memberOf(json, "update_interval_ms"));
        readUnsigned32(failover_timeout_ms, memberOf(json, "failover_timeout_ms"));
        readUnsigned32(slave_timeout_ms, memberOf(json, "slave_timeout_ms"));
    } catch (const nlohmann::json::exception& e) {
        LOG_ERROR("DeviceGroupConfig::deserialize: JSON error: {}", e.what());
        return stl::ErrorE::ParserError;
    } catch (const std::exception& e) {
        LOG_ERROR("DeviceGroupConfig::deserialize: Exception: {}", e.what());
        return stl::ErrorE::UnknownError;
    } catch (...) {
        LOG_ERROR("DeviceGroupConfig::deserialize: Unknown exception!");
        return stl::ErrorE::UnknownError;
    }
    return stl::ErrorE::Ok;
}

// ---------------------------------------------------------------------------------------------
// DeviceInfo

DeviceInfo::DeviceInfo()
    : fw_version(stl::Version(0, 0, 0)),
      model(device::DeviceModelE::Vireo),
      timer_max_count(32U),
      charging_strategy_support_boost(device::ChargingStrategySupportE::Supported),
      charging_strategy_support_normal(device::ChargingStrategySupportE::NotSupported),
      charging_strategy_support_eco(device::ChargingStrategySupportE::NotSupported)
{
    // 0.0.0 is the version's zero value, so it does not count as a change.
    fw_version.clearChanged();
}

json DeviceInfo::serialize() const
{
    stl::String vendor;
    {
        const auto device = ConfigManager::instance().lockSectionConst("device");
        vendor = config::safeGetString(*device, "vendor", kVendorDefault);
    }
    const auto name = [](const stl::String& s) { return std::string(s.c_str(), s.length()); };

    json support = json::object();
    support["normal"] = name(device::chargingStrategySupportToString(charging_strategy_support_normal.get()));
    support["eco"] = name(device::chargingStrategySupportToString(charging_strategy_support_eco.get()));
    support["boost"] = name(device::chargingStrategySupportToString(charging_strategy_support_boost.get()));

    json j = json::object();
    j["fw_version"] = name(fw_version.get().toString());
    j["model"] = name(device::deviceModelToString(model.get()));
    j["vendor"] = name(vendor);
    j["serial_number"] = name(serial_number.get());
    j["hw_config"] = name(hw_config.get());
    j["rpi_serial"] = name(rpi_serial.get());
    j["timer_max_count"] = static_cast<json::number_unsigned_t>(timer_max_count.get());
    j["charging_strategy_support"] = std::move(support);
    return j;
}

// ---------------------------------------------------------------------------------------------
// DeviceStatus and its event

DeviceStatus::DeviceStatus() : status(device::StateE::Init)
{
}

json DeviceStatus::serialize() const
{
    json j = json::object();
    j["status"] = std::string(device::deviceStateToString(status.get()).c_str());
    j["runtime"] = static_cast<json::number_integer_t>(runtime.get().value());
    return j;
}

DeviceStatusEvent::DeviceStatusEvent(const DeviceStatus& deviceStatus)
    : stl::event::SerializableEventBase(kEventId, stl::event::kModeReplace, stl::event::kPersistent),
      m_status(deviceStatus),
      m_madeAt(stl::time::getUpTime())
{
}

stl::UniquePtr<stl::event::EventBase> DeviceStatusEvent::clone() const
{
    return stl::makeUnique<DeviceStatusEvent>(*this);
}

json DeviceStatusEvent::serialize() const
{
    DeviceStatus status = m_status;
    status.runtime.set(stl::time::Sec(m_status.runtime.get() + stl::time::Sec(stl::time::getUpTime() - m_madeAt)));
    json payload = json::object();
    payload["status"] = status.serialize();
    json j = json::object();
    j["event"] = "device_event";
    j["payload"] = std::move(payload);
    return j;
}

}  // namespace zarn
