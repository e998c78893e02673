// The three configuration layers of a charge point: the user layer (what a station user may
// change), the service layer (installer settings on top of it) and the developer layer (device
// addressing on top of both). Every field is an stl::Parameter, whose changed flag rises only
// when a set really changes the value. The JSON keys are the field names.
//
// Readers take a key only when it is present with the expected JSON type; a missing or wrongly
// typed key leaves its field as it was. No reader clamps a value: the registry applies its limits.
//
// Lock: none of their own. The records are plain values guarded by their holder (the registry's
// cpMutex for the records of registered charge points).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/optional.h"
#include "stl/parameter.h"
#include "stl/string.h"

namespace zarn::cp::general {

class UserConfig {
public:
    UserConfig();

    // All user keys. Prices and fees as floating-point numbers, the unsigned fields as unsigned
    // numbers, texts and flags as such.
    nlohmann::json serialize() const;
    // ParserError when `json` is not an object (nothing changes), else Ok. A missing
    // "charging_power_limit" may be given as "charging_current_limit" in A (at 230 V per phase).
    stl::ErrorE deserialize(const nlohmann::json& json);
    // The first numeric key of `body` with a number its field cannot hold; empty when none.
    static std::string keyOutOfRange(const nlohmann::json& body);
    // The first number a user write stores that `body` gives in a form the reader would skip
    // (and so reset to its default): a text, a fraction, a negative number, null.
    static std::string keyMistyped(const nlohmann::json& body);

    stl::Parameter<stl::String> name;
    stl::Parameter<bool> enable;
    stl::Parameter<uint32_t> charging_power_limit;  // W
    stl::Parameter<uint32_t> priority;              // lower is served first
    stl::Parameter<float> price_per_kwh;
    stl::Parameter<float> fee;  // per session
    stl::Parameter<stl::String> fee_currency;
    stl::Parameter<float> fee_per_kwh;
    stl::Parameter<float> occupancy_fee;                       // after charging is done
    stl::Parameter<uint32_t> occupancy_fee_threshold;          // s after charging is done
    stl::Parameter<float> occupancy_fee_session_start;         // counted from the session start
    stl::Parameter<uint32_t> occupancy_fee_session_start_sec;  // s after the session start
    stl::Parameter<stl::String> link;
    stl::Parameter<uint32_t> connector_id;
    stl::Parameter<stl::String> manufacturer;
    stl::Parameter<stl::String> model;
    stl::Parameter<stl::String> current_flow;  // "ac" or "dc"
    stl::Parameter<stl::String> outlet_type;
    stl::Parameter<stl::String> outlet_standard;
    stl::Parameter<stl::String> charging_mode;  // "1-phase", "3-phase", "dc" or "none"
    stl::Parameter<stl::String> indicator_badge;
    stl::Parameter<uint64_t> sync_version;

protected:
    void serializeInto(nlohmann::json& json) const;
};

class ServiceConfig : public UserConfig {
public:
    ServiceConfig();

    nlohmann::json serialize() const;
    // The user layer first; then the power values (or their "charging_current_*" forms, converted
    // at 230 V with the phase count held before this call), the phase count, the phase count
    // chosen by "charging_mode", the derived charging mode, the LED zone and the paired meter.
    stl::ErrorE deserialize(const nlohmann::json& json);
    // The first numeric key of `body` with a number its field cannot hold; empty when none.
    static std::string keyOutOfRange(const nlohmann::json& body);
    // The same for every number of the user and service layers, for the service write, which
    // fills the whole layer from its defaults; the LED zone may be null (none).
    static std::string keyMistyped(const nlohmann::json& body);

    stl::Parameter<uint32_t> charging_power_max;      // W
    stl::Parameter<uint32_t> charging_power_default;  // W
    stl::Parameter<uint32_t> phase_count;
    stl::Parameter<stl::Optional<unsigned int>> led_zone_index;  // empty: no LED zone
    stl::Parameter<uint32_t> paired_energymeter_internal_id;     // 0: none

protected:
    void serializeInto(nlohmann::json& json) const;
};

class DeveloperConfig : public ServiceConfig {
public:
    DeveloperConfig();

    nlohmann::json serialize() const;
    // The service layer first; the developer keys are read only when that succeeded.
    void deserialize(const nlohmann::json& json);
    // The first numeric key of `body` with a number its field cannot hold; empty when none.
    static std::string keyOutOfRange(const nlohmann::json& body);

    stl::Parameter<stl::String> serial_number;
    stl::Parameter<stl::String> firmware_version;
    stl::Parameter<stl::String> communication_type;
    stl::Parameter<uint32_t> bus_address;
    stl::Parameter<stl::String> ip_address;
    stl::Parameter<uint32_t> port;
    stl::Parameter<bool> test_mode;

protected:
    void serializeInto(nlohmann::json& json) const;
};

// Power in W of a current in A on `phases` phases at the fixed 230 V per phase, computed in single
// precision and truncated toward zero; 0 phases count as 1.
uint32_t currentToPowerW(uint64_t currentA, uint64_t phases);

}  // namespace zarn::cp::general
