// The objects and records of the station's data as the operator's server sees them, written once
// for both documents that carry them: the full snapshot and the delta. Identifiers are unsigned
// numbers, every "_utc" key whole seconds, enumerations their wire texts and three-element arrays
// the phases L1, L2 and L3.
//
// Lock: none. The builders work on copies their caller took under the owners' locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zarn/cp/cp_config.h"
#include "zarn/cp/cp_status.h"
#include "zarn/rfid/rfid_card_data.h"
#include "zarn/rfid/rfid_manager_config.h"
#include "zarn/zarn_auth_timer.h"
#include "zarn/zarn_device_info.h"
#include "zarn/zarn_energymeter_manager.h"

namespace zarn::data {

// Time windows a station holds at most, and cards.
constexpr uint32_t kTimerMaxCount = 32;
constexpr uint32_t kRfidCardMaxCount = 65535;
// The age limit of charging history the server keeps: 730 days.
constexpr uint64_t kHistoryAgeMaxSec = 63072000;

// Milliseconds as whole seconds (the fraction dropped).
inline int64_t secondsOf(int64_t ms)
{
    return ms / 1000;
}
// Milliseconds as whole seconds, or null when not after the epoch.
nlohmann::json positiveSecondsOrNull(int64_t ms);
// An identifier, or null for 0.
nlohmann::json idOrNull(const cp::InternalId& id);

// The device information object (10 keys).
nlohmann::json deviceInfoJSON(const DeviceGet& device, uint32_t chargingPowerMaxW);
// The device configuration object of the snapshot.
nlohmann::json deviceConfigJSON(const DeviceConfig& config);
// "electrical_parameters": the breaker ratings and the phase count; the snapshot adds the
// nominal voltage.
nlohmann::json electricalParametersJSON(const DeviceConfig& config, bool withNominalVoltage);
// "charging": strategy, user power maximum, automatic authorization, deactivation and reactivation
// time; the snapshot adds the restoration keys.
nlohmann::json chargingJSON(const DeviceConfig& config, bool withRestoration);
// The device status object (4 keys).
nlohmann::json deviceStatusJSON(const DeviceStatus& status);

// True when the charge point's current_flow text is exactly "dc".
bool isDc(const cp::general::DeveloperConfig& config);
// The "status" object of a charge point, with its AC or DC measurement keys.
nlohmann::json cpStatusJSON(const cp::general::DeveloperConfig& config, const cp::general::GeneralStatus& status);
// The charge point record of the snapshot.
nlohmann::json cpRecordJSON(const cp::InternalId& id, const cp::general::DeveloperConfig& config,
                            const cp::general::GeneralStatus& status, const cp::general::GeneralInfo& info);

// The time window record of the snapshot.
nlohmann::json timerRecordJSON(const AuthTimer& timer);
// Whether a window carries a raised mark of the delta (id, schedule, enable).
bool timerChanged(const AuthTimer& timer);
// The delta's time window record: the schedule under its marks, enable under its mark.
nlohmann::json timerDeltaJSON(const AuthTimer& timer);
// Lowers the marks the delta reads.
void lowerTimerMarks(AuthTimer& timer);

// The card record of the snapshot ("total_energy_wh" as a float).
nlohmann::json cardRecordJSON(const rfid::RFIDCardData& card);
// The delta's card record: each key under its field's mark ("total_energy_wh" as an integer).
nlohmann::json cardDeltaJSON(const rfid::RFIDCardData& card);

// The six keys of a meter's latest measurement.
nlohmann::json lastMeasurementJSON(const stl::driver::energymeter::Measurement& m);
// The energy meter record of the snapshot.
nlohmann::json meterRecordJSON(const EnergymeterGet& meter);
// Whether a meter carries a raised mark of the delta, and its delta record.
bool meterChanged(const EnergymeterGet& meter);
nlohmann::json meterDeltaJSON(const EnergymeterGet& meter);

// The card reader record; `status` is the status entry at the reader's position, or null.
nlohmann::json readerRecordJSON(const rfid::RFIDConfig& reader, const rfid::RFIDStatus* status);

// The colour as six lower-case hexadecimal digits: red, green, blue.
std::string colorText(uint8_t red, uint8_t green, uint8_t blue);
// The LED object: the device's sync-version counter and the LED settings of the "led" section.
nlohmann::json ledObjectJSON(uint64_t counter, const nlohmann::json& ledSection);

}  // namespace zarn::data
