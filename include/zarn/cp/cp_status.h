// The live status of a charge point, its fixed information and the registry's list of charge
// points, with their JSON forms. Scalar and text fields are stl::Parameter values (the changed
// flag rises only when a set really changes the value). Units: power W, current A, voltage V,
// energy Wh, points in time UTC milliseconds, durations seconds.
//
// Lock: none of their own. The records are plain values guarded by their holder (the registry's
// cpMutex for the records of registered charge points).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/parameter.h"
#include "stl/string.h"
#include "zarn/cp/internal_id.h"
#include "zarn/zarn_enums.h"

namespace zarn::cp::general {

// Where the measurements of a status come from.
enum class MeasurementSourceE : uint8_t { EvseInternal = 0, Energymeter = 1 };

// Texts of charging_state.
inline constexpr const char* kChargingStateUnknown = "unknown";
inline constexpr const char* kChargingStateNotCharging = "not_charging";
inline constexpr const char* kChargingState1f = "charging_1f";
inline constexpr const char* kChargingState3f = "charging_3f";
inline constexpr const char* kChargingStateDc = "charging_dc";
inline constexpr const char* kChargingStatePaused = "paused";
inline constexpr const char* kChargingStateDone = "charging_done";

class GeneralStatus {
public:
    // One power sample of the running session.
    struct PowerSeriesPoint {
        uint64_t time = 0;   // UTC ms
        uint32_t power = 0;  // W
    };

    // Samples kept per session: about one hour at one update a second.
    static constexpr size_t kPowerHistoryMax = 3600;

    GeneralStatus();
    GeneralStatus(const GeneralStatus&) = default;
    GeneralStatus(GeneralStatus&&) = default;
    GeneralStatus& operator=(const GeneralStatus&) = default;
    GeneralStatus& operator=(GeneralStatus&&) = default;

    // The status as shown to clients. Writes neither the frequencies, nor the history record ids,
    // nor the power history; "measurement_source_energymeter_id" only for a paired meter; the
    // charging values as 0 while not charging.
    nlohmann::json serialize() const;

    // Appends a sample and drops the oldest beyond kPowerHistoryMax.
    void addPowerSample(uint64_t timeMs, float powerW);

    stl::Parameter<common::CurrentFlowE> current_flow;
    stl::Parameter<stl::String> charging_state;
    stl::Parameter<common::ConnectionStateE> connection_state;
    stl::Parameter<common::VehicleStateE> vehicle_state;
    stl::Parameter<bool> charging;
    stl::Parameter<bool> authorized;
    stl::Parameter<bool> auth_pending;
    stl::Parameter<common::AuthorizedByE> authorized_by;
    stl::Parameter<stl::String> token;
    stl::Parameter<int64_t> session_start;          // UTC ms
    stl::Parameter<int64_t> session_duration;       // s
    stl::Parameter<float> session_energy;           // Wh
    stl::Parameter<int64_t> last_session_start;     // UTC ms
    stl::Parameter<int64_t> last_session_end;       // UTC ms
    stl::Parameter<int64_t> last_session_duration;  // s
    stl::Parameter<float> last_session_energy;      // Wh
    stl::Parameter<float> active_power;
    stl::Parameter<float> voltage_l1;
    stl::Parameter<float> voltage_l2;
    stl::Parameter<float> voltage_l3;
    stl::Parameter<float> current_l1;
    stl::Parameter<float> current_l2;
    stl::Parameter<float> current_l3;
    stl::Parameter<uint8_t> measurement_source;  // MeasurementSourceE
    stl::Parameter<uint32_t> measurement_source_energymeter_id;
    stl::Parameter<float> charging_current;
    stl::Parameter<float> charging_voltage;
    stl::Parameter<float> charging_power;
    stl::Parameter<float> battery_soc;
    stl::Parameter<float> input_frequency_l1;
    stl::Parameter<float> input_frequency_l2;
    stl::Parameter<float> input_frequency_l3;
    stl::Parameter<float> charging_frequency_l1;
    stl::Parameter<float> charging_frequency_l2;
    stl::Parameter<float> charging_frequency_l3;
    stl::Parameter<float> overall_energy;                            // Wh delivered over the charge point's life
    stl::Parameter<InternalId> current_history_record_internal_id;   // 0: none
    stl::Parameter<InternalId> previous_history_record_internal_id;  // 0: none
    stl::Parameter<float> requested_power;
    stl::Parameter<float> available_power;
    std::vector<stl::String> warnings;
    std::vector<stl::String> errors;
    stl::Parameter<float> price_per_kwh;
    stl::Parameter<float> fee;
    stl::Parameter<float> occupancy_fee;
    stl::Parameter<uint32_t> occupancy_fee_threshold;
    stl::Parameter<InternalId> internal_id;
    stl::Parameter<uint32_t> connector_id;
    std::deque<PowerSeriesPoint> power_history;  // oldest first
};

// Fixed information of a charge point.
class GeneralInfo {
public:
    GeneralInfo();

    // {"current_flow": text, "charging_power_min", "charging_power_max", "phase_count"}
    nlohmann::json serialize() const;

    stl::Parameter<common::CurrentFlowE> current_flow;
    stl::Parameter<uint32_t> charging_power_min;  // W
    stl::Parameter<uint32_t> charging_power_max;  // W
    stl::Parameter<uint32_t> phase_count;
};

}  // namespace zarn::cp::general

namespace zarn::cp {

struct CPListItem {
    InternalId internal_id;
    common::CurrentFlowE current_flow = common::CurrentFlowE::AC;
    stl::String manufacturer;
};

// The registry's charge points in its order.
class CPList {
public:
    virtual ~CPList() = default;

    // [{"internal_id": number, "current_flow": text, "manufacturer": text}, ...]
    nlohmann::json serialize() const;

    std::vector<CPListItem> items;
};

}  // namespace zarn::cp
