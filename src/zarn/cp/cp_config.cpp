#include "zarn/cp/cp_config.h"

#include <iterator>

#include "zarn/json_number.h"
#include "zarn/zarn_led_zone.h"

namespace zarn::cp::general {

namespace {

constexpr float kNominalPhaseVoltageV = 230.0F;  // fixed conversion voltage of the current keys
constexpr uint32_t kDefaultPhaseCount = 3;

const nlohmann::json* member(const nlohmann::json& json, const char* key)
{
    const auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

// A key is read only with the JSON type its field takes; anything else leaves the field alone.
void readString(const nlohmann::json& json, const char* key, stl::Parameter<stl::String>& field)
{
    const nlohmann::json* value = member(json, key);
    if (value != nullptr && value->is_string()) {
        field.set(stl::String(value->get_ref<const std::string&>().c_str()));
    }
}

void readBool(const nlohmann::json& json, const char* key, stl::Parameter<bool>& field)
{
    const nlohmann::json* value = member(json, key);
    if (value != nullptr && value->is_boolean()) {
        field.set(value->get<bool>());
    }
}

// "unsigned" is an integer held as unsigned: what parsing a non-negative integer literal yields.
const nlohmann::json* unsignedMember(const nlohmann::json& json, const char* key)
{
    const nlohmann::json* value = member(json, key);
    return value != nullptr && value->is_number_unsigned() ? value : nullptr;
}

// An unsigned number that the field holds; a larger one is not applied (the request routes refuse
// it beforehand, see keyOutOfRange).
void readU32(const nlohmann::json& json, const char* key, stl::Parameter<uint32_t>& field)
{
    uint32_t number = 0;
    if (const nlohmann::json* value = unsignedMember(json, key);
        value != nullptr && number::integerOf(*value, number)) {
        field.set(number);
    }
}

// An unsigned number as a 32-bit value, or empty when it is absent, of another kind or larger.
const nlohmann::json* unsigned32Member(const nlohmann::json& json, const char* key)
{
    const nlohmann::json* value = unsignedMember(json, key);
    uint32_t number = 0;
    return value != nullptr && number::integerOf(*value, number) ? value : nullptr;
}

// The numeric keys of the three layers; the unsigned keys ignore a negative value, the prices
// and fees hold none. The LED zone is a number or null (no zone).
using number::FieldE;
constexpr number::FieldRule kUserNumbers[] = {
    {nullptr, "charging_power_limit", FieldE::Unsigned32, true},
    {nullptr, "charging_current_limit", FieldE::Unsigned32, true},
    {nullptr, "phase_count", FieldE::Unsigned32, true},
    {nullptr, "priority", FieldE::Unsigned32, true},
    {nullptr, "price_per_kwh", FieldE::UnsignedFloat32, false},
    {nullptr, "fee", FieldE::UnsignedFloat32, false},
    {nullptr, "fee_per_kwh", FieldE::UnsignedFloat32, false},
    {nullptr, "occupancy_fee", FieldE::UnsignedFloat32, false},
    {nullptr, "occupancy_fee_threshold", FieldE::Unsigned32, true},
    {nullptr, "occupancy_fee_session_start", FieldE::UnsignedFloat32, false},
    {nullptr, "occupancy_fee_session_start_sec", FieldE::Unsigned32, true},
    {nullptr, "connector_id", FieldE::Unsigned32, true},
    {nullptr, "sync_version", FieldE::Unsigned32, true},
};
// The numbers a user write stores (the others have no effect there, and the general user read
// gives "connector_id" in the maker's own form).
constexpr number::FieldRule kUserWriteNumbers[] = {
    {nullptr, "charging_power_limit", FieldE::Unsigned32, true},
    {nullptr, "charging_current_limit", FieldE::Unsigned32, true},
    {nullptr, "phase_count", FieldE::Unsigned32, true},
    {nullptr, "priority", FieldE::Unsigned32, true},
    {nullptr, "price_per_kwh", FieldE::UnsignedFloat32, false},
    {nullptr, "fee", FieldE::UnsignedFloat32, false},
};
constexpr number::FieldRule kServiceNumbers[] = {
    {nullptr, "charging_power_max", FieldE::Unsigned32, true},
    {nullptr, "charging_current_max", FieldE::Unsigned32, true},
    {nullptr, "charging_power_default", FieldE::Unsigned32, true},
    {nullptr, "charging_current_default", FieldE::Unsigned32, true},
    {nullptr, "paired_energymeter_internal_id", FieldE::Unsigned32, true},
};
// The LED zone: a number, or null for none (as the reads give it).
constexpr number::FieldRule kLedZoneNumber[] = {
    {nullptr, "led_zone_index", FieldE::Unsigned32, false},
};
constexpr number::FieldRule kDeveloperNumbers[] = {
    {nullptr, "bus_address", FieldE::Unsigned32, true},
    {nullptr, "port", FieldE::Unsigned32, true},
};

void readFloat(const nlohmann::json& json, const char* key, stl::Parameter<float>& field)
{
    const nlohmann::json* value = member(json, key);
    float parsed = 0.0F;
    if (value != nullptr && number::floatOf(*value, parsed)) {
        field.set(parsed);
    }
}

nlohmann::json text(const stl::Parameter<stl::String>& field)
{
    return nlohmann::json(field.get().c_str());
}

}  // namespace

uint32_t currentToPowerW(uint64_t currentA, uint64_t phases)
{
    if (phases == 0) {
        phases = 1;
    }
    const float power = (static_cast<float>(currentA) * kNominalPhaseVoltageV) * static_cast<float>(phases);
    // A current or phase count from outside can make the product exceed the 32-bit range.
    return number::saturate<uint32_t>(static_cast<double>(power));
}

// ----- user layer ---------------------------------------------------------------------------

UserConfig::UserConfig() : enable(true), charging_power_limit(22000U)
{
}

void UserConfig::serializeInto(nlohmann::json& json) const
{
    json["name"] = text(name);
    json["enable"] = enable.get();
    json["charging_power_limit"] = charging_power_limit.get();
    json["priority"] = priority.get();
    json["price_per_kwh"] = price_per_kwh.get();
    json["fee"] = fee.get();
    json["fee_currency"] = text(fee_currency);
    json["fee_per_kwh"] = fee_per_kwh.get();
    json["occupancy_fee"] = occupancy_fee.get();
    json["occupancy_fee_threshold"] = occupancy_fee_threshold.get();
    json["occupancy_fee_session_start"] = occupancy_fee_session_start.get();
    json["occupancy_fee_session_start_sec"] = occupancy_fee_session_start_sec.get();
    json["link"] = text(link);
    json["connector_id"] = connector_id.get();
    json["manufacturer"] = text(manufacturer);
    json["model"] = text(model);
    json["current_flow"] = text(current_flow);
    json["outlet_type"] = text(outlet_type);
    json["outlet_standard"] = text(outlet_standard);
    json["charging_mode"] = text(charging_mode);
    json["indicator_badge"] = text(indicator_badge);
    json["sync_version"] = sync_version.get();
}

nlohmann::json UserConfig::serialize() const
{
    nlohmann::json json = nlohmann::json::object();
    serializeInto(json);
    return json;
}

stl::ErrorE UserConfig::deserialize(const nlohmann::json& json)
{
    if (!json.is_object()) {
        return stl::ErrorE::ParserError;
    }
    readString(json, "name", name);
    readBool(json, "enable", enable);

    if (const nlohmann::json* power = unsigned32Member(json, "charging_power_limit")) {
        charging_power_limit.set(power->get<uint32_t>());
    } else if (const nlohmann::json* current = unsigned32Member(json, "charging_current_limit")) {
        const nlohmann::json* phases = unsigned32Member(json, "phase_count");
        const uint64_t phaseCount = phases != nullptr ? phases->get<uint64_t>() : kDefaultPhaseCount;
        charging_power_limit.set(currentToPowerW(current->get<uint64_t>(), phaseCount));
    }

    readU32(json, "priority", priority);
    readFloat(json, "price_per_kwh", price_per_kwh);
    readFloat(json, "fee", fee);
    readString(json, "fee_currency", fee_currency);
    readFloat(json, "fee_per_kwh", fee_per_kwh);
    readFloat(json, "occupancy_fee", occupancy_fee);
    readU32(json, "occupancy_fee_threshold", occupancy_fee_threshold);
    readFloat(json, "occupancy_fee_session_start", occupancy_fee_session_start);
    readU32(json, "occupancy_fee_session_start_sec", occupancy_fee_session_start_sec);

    readString(json, "link", link);
    readU32(json, "connector_id", connector_id);
    readString(json, "manufacturer", manufacturer);
    readString(json, "model", model);
    readString(json, "outlet_type", outlet_type);
    readString(json, "outlet_standard", outlet_standard);
    readString(json, "indicator_badge", indicator_badge);
    readString(json, "current_flow", current_flow);
    readString(json, "charging_mode", charging_mode);

    // Sync versions are drawn from a 32-bit counter; the stored form is read as such.
    if (const nlohmann::json* version = unsigned32Member(json, "sync_version")) {
        sync_version.set(static_cast<uint64_t>(version->get<uint32_t>()));
    }
    return stl::ErrorE::Ok;
}

std::string UserConfig::keyOutOfRange(const nlohmann::json& body)
{
    return number::firstOutsideField(body, kUserNumbers);
}

std::string UserConfig::keyMistyped(const nlohmann::json& body)
{
    return number::firstMistypedField(body, kUserWriteNumbers);
}

// ----- service layer ------------------------------------------------------------------------

ServiceConfig::ServiceConfig()
    : charging_power_max(22000U),
      charging_power_default(11000U),
      phase_count(3U),
      led_zone_index(stl::Optional<unsigned int>(0U))
{
}

void ServiceConfig::serializeInto(nlohmann::json& json) const
{
    UserConfig::serializeInto(json);
    json["charging_power_max"] = charging_power_max.get();
    json["charging_power_default"] = charging_power_default.get();
    json["phase_count"] = phase_count.get();
    json["led_zone_index"] = encodeLedZoneIndex(led_zone_index.get());
    json["paired_energymeter_internal_id"] = paired_energymeter_internal_id.get();
}

nlohmann::json ServiceConfig::serialize() const
{
    nlohmann::json json = nlohmann::json::object();
    serializeInto(json);
    return json;
}

stl::ErrorE ServiceConfig::deserialize(const nlohmann::json& json)
{
    const stl::ErrorE result = UserConfig::deserialize(json);
    if (result != stl::ErrorE::Ok) {
        return result;
    }

    // The current forms convert with the phase count held before this call.
    const uint64_t storedPhases = phase_count.get();
    if (const nlohmann::json* power = unsigned32Member(json, "charging_power_max")) {
        charging_power_max.set(power->get<uint32_t>());
    } else if (const nlohmann::json* current = unsigned32Member(json, "charging_current_max")) {
        charging_power_max.set(currentToPowerW(current->get<uint64_t>(), storedPhases));
    }
    if (const nlohmann::json* power = unsigned32Member(json, "charging_power_default")) {
        charging_power_default.set(power->get<uint32_t>());
    } else if (const nlohmann::json* current = unsigned32Member(json, "charging_current_default")) {
        charging_power_default.set(currentToPowerW(current->get<uint64_t>(), storedPhases));
    }

    readU32(json, "phase_count", phase_count);

    // The mode text (already stored by the user layer) also selects the phase count; exact match.
    const nlohmann::json* mode = member(json, "charging_mode");
    if (mode != nullptr && mode->is_string()) {
        const std::string& modeText = mode->get_ref<const std::string&>();
        if (modeText == "1phase" || modeText == "1f") {
            phase_count.set(1U);
        } else if (modeText == "3phase" || modeText == "3f") {
            phase_count.set(3U);
        }
    }

    if (charging_mode.get().empty()) {
        if (current_flow.get() == "dc") {
            charging_mode.set(stl::String("dc"));
        } else if (phase_count.get() == 1) {
            charging_mode.set(stl::String("1-phase"));
        } else if (phase_count.get() == 3) {
            charging_mode.set(stl::String("3-phase"));
        } else {
            charging_mode.set(stl::String("none"));
        }
    }

    if (const nlohmann::json* zone = member(json, "led_zone_index")) {
        led_zone_index.set(parseLedZoneIndex(*zone));
    }
    readU32(json, "paired_energymeter_internal_id", paired_energymeter_internal_id);
    return result;
}

std::string ServiceConfig::keyOutOfRange(const nlohmann::json& body)
{
    std::string key = UserConfig::keyOutOfRange(body);
    if (key.empty()) {
        key = number::firstOutsideField(body, kServiceNumbers);
    }
    return key.empty() ? number::firstOutsideField(body, kLedZoneNumber) : key;
}

std::string ServiceConfig::keyMistyped(const nlohmann::json& body)
{
    std::string key = number::firstMistypedField(body, kUserNumbers);
    if (key.empty()) {
        key = number::firstMistypedField(body, kServiceNumbers);
    }
    const auto zone = body.is_object() ? body.find("led_zone_index") : body.end();
    if (key.empty() && zone != body.end() && !zone->is_null()) {
        key = number::firstMistypedField(body, kLedZoneNumber);
    }
    return key;
}

// ----- developer layer ----------------------------------------------------------------------

DeveloperConfig::DeveloperConfig() = default;

void DeveloperConfig::serializeInto(nlohmann::json& json) const
{
    ServiceConfig::serializeInto(json);
    json["serial_number"] = text(serial_number);
    json["firmware_version"] = text(firmware_version);
    json["communication_type"] = text(communication_type);
    json["bus_address"] = bus_address.get();
    json["ip_address"] = text(ip_address);
    json["port"] = port.get();
    json["test_mode"] = test_mode.get();
}

nlohmann::json DeveloperConfig::serialize() const
{
    nlohmann::json json = nlohmann::json::object();
    serializeInto(json);
    return json;
}

std::string DeveloperConfig::keyOutOfRange(const nlohmann::json& body)
{
    const std::string key = ServiceConfig::keyOutOfRange(body);
    return key.empty() ? number::firstOutsideField(body, kDeveloperNumbers) : key;
}

void DeveloperConfig::deserialize(const nlohmann::json& json)
{
    if (ServiceConfig::deserialize(json) != stl::ErrorE::Ok) {
        return;
    }
    readString(json, "serial_number", serial_number);
    readString(json, "firmware_version", firmware_version);
    readString(json, "communication_type", communication_type);
    readU32(json, "bus_address", bus_address);
    readString(json, "ip_address", ip_address);
    readU32(json, "port", port);
    readBool(json, "test_mode", test_mode);
}

}  // namespace zarn::cp::general
