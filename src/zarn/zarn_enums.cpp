#include "zarn/zarn_enums.h"

#include <cstddef>

namespace {

// Entry `value` of the table, or entry 0 ("unknown") for a value outside it. Values that are
// negative as signed numbers wrap to large unsigned ones and land on entry 0 as well.
template <size_t N>
const stl::String& entryOf(const stl::String (&table)[N], uint64_t value)
{
    return value < N ? table[value] : table[0];
}

// Index of the first entry equal to the text ignoring letter case; 0 when none matches.
template <size_t N>
uint32_t indexOf(const stl::String (&table)[N], const stl::String& text)
{
    for (size_t i = 0; i < N; ++i) {
        if (table[i].ciCompare(text) == 0) {
            return static_cast<uint32_t>(i);
        }
    }
    return 0;
}

}  // namespace

// The tables are defined in this order in this one unit, so static initialisation builds them in
// this order and destroys them in the reverse one.

namespace zarn::cp::common {

const stl::String currentFlowLUT[3] = {"unknown", "ac", "dc"};
const stl::String acConnectorTypeLUT[7] = {"unknown",          "type1_or_j1772", "type2_or_mennekes", "gbt", "socket",
                                           "socket_with_lock", "chademo"};
const stl::String dcConnectorTypeLUT[5] = {"unknown", "chademo", "ccs1", "ccs2", "gbt"};
const stl::String authorizedByLUT[9] = {"unknown", "not_charging", "rfid", "timer", "remote",
                                        "auto",    "modbus",       "mqtt", "ocpp"};
const stl::String stopReasonLUT[12] = {"unknown",    "deauthorized", "emergency_stop", "ev_disconnected",
                                       "hard_reset", "local",        "other",          "power_loss",
                                       "reboot",     "remote",       "soft_reset",     "unlock_command"};
const stl::String gridTypeLUT[4] = {"unknown", "grid_tns", "grid_it", "grid_usa_it"};
const stl::String evCommunicationLUT[3] = {"unknown", "pwm_analog", "pwm_5perc_digital"};
const stl::String vehicleStateLUT[6] = {"unknown",         "not_connected",      "connected",
                                        "wants_to_charge", "needs_to_ventilate", "error"};
const stl::String connectionStateLUT[3] = {"unknown", "offline", "online"};
const stl::String featureLUT[7] = {
    "unknown",      "current_measurement",     "voltage_measurement",       "energy_measurement",
    "socket_state", "temperature_measurement", "line_frequency_measurement"};

}  // namespace zarn::cp::common

namespace zarn::cp::dc {

const stl::String chargingModeLUT[3] = {"unknown", "off", "dc"};
const stl::String chargingStateLUT[4] = {"unknown", "not_charging", "charging_dc", "charging_done"};
const stl::String outletTypeLUT[2] = {"unknown", "ccs2"};

}  // namespace zarn::cp::dc

namespace zarn::cp::ac {

const stl::String chargingStateLUT[5] = {"unknown", "not_charging", "charging_1f", "charging_3f", "charging_done"};
const stl::String warningLUT[13] = {"unknown",
                                    "none",
                                    "voltage_low_or_missing_phase",
                                    "charging_paused_by_dlm",
                                    "temperature_high_charging_slowed_down",
                                    "external_current_measurement_comm_error",
                                    "socket_lock_error",
                                    "relay_b_could_not_close",
                                    "initialization_underway",
                                    "receiving_data_from_another_channel",
                                    "other_problem_with_grid",
                                    "incomming_packet_error",
                                    "charging_current_below_minimum"};
const stl::String errorLUT[10] = {"unknown",
                                  "ok",
                                  "overvoltage",
                                  "overcurrent",
                                  "temperature_too_high",
                                  "unsupported_charging_mode",
                                  "relay_stuck_closed",
                                  "relay_could_not_close",
                                  "error_on_rcd",
                                  "error_on_pen_wires"};
const stl::String socketStateLUT[6] = {"unknown", "trying_to_lock", "trying_to_unlock", "locked", "unlocked", "error"};
const stl::String chargingModeLUT[4] = {"unknown", "off", "1-phase", "3-phase"};
const stl::String currentMeasurementTypeLUT[3] = {"unknown", "none", "basic"};
const stl::String outletTypeLUT[5] = {"unknown", "socket", "cable", "socket_with_lock", "cable_t2"};

}  // namespace zarn::cp::ac

namespace zarn::device {

const stl::String hwTypeLUT[11] = {"unknown",  "Vireo",  "Wren",   "Heron",  "Finch", "Linnet",
                                   "VireoMax", "VireoS", "VireoQ", "VireoR", "Petrel"};
const stl::String pairingStatusLUT[3] = {"unknown", "not_in_progress", "in_progress"};
const stl::String pairingResponseLUT[8] = {
    "unknown",      "not_in_progress", "none",   "success", "invalid_serial_number",
    "invalid_code", "invalid_request", "timeout"};
const stl::String deviceStateLUT[7] = {"unknown",           "init",       "operational", "out_of_order", "maintenance",
                                       "auth_not_possible", "deactivated"};
const stl::String chargingStrategyLUT[4] = {"unknown", "normal", "eco", "boost"};
const stl::String chargingStrategySupportLUT[4] = {"unknown", "no_energy_meter", "not_supported", "supported"};
const stl::String phaseCountLUT[4] = {"unknown", "1-phase", "2-phase", "3-phase"};

}  // namespace zarn::device

namespace zarn::rfid {

const stl::String rfidAddStatusLUT[5] = {"unknown", "not_in_progress", "in_progress", "successful", "unsuccessful"};

}  // namespace zarn::rfid

namespace zarn::cp::common {

const stl::String& currentFlowToString(CurrentFlowE value)
{
    return entryOf(currentFlowLUT, static_cast<uint32_t>(value));
}

const stl::String& authorizedByToString(AuthorizedByE value)
{
    return entryOf(authorizedByLUT, static_cast<uint32_t>(value));
}

AuthorizedByE stringToAuthorizedBy(const stl::String& text)
{
    return static_cast<AuthorizedByE>(indexOf(authorizedByLUT, text));
}

const stl::String& stopReasonToString(StopReasonE value)
{
    return entryOf(stopReasonLUT, static_cast<uint8_t>(value));
}

StopReasonE stringToStopReason(const stl::String& text)
{
    return static_cast<StopReasonE>(static_cast<uint8_t>(indexOf(stopReasonLUT, text)));
}

const stl::String& vehicleStateToString(VehicleStateE value)
{
    return entryOf(vehicleStateLUT, static_cast<uint32_t>(value));
}

const stl::String& connectionStateToString(ConnectionStateE value)
{
    return entryOf(connectionStateLUT, static_cast<uint32_t>(value));
}

}  // namespace zarn::cp::common

namespace zarn::cp::ac {

const stl::String& warningToString(WarningE value)
{
    return entryOf(warningLUT, static_cast<uint32_t>(value));
}
const stl::String& errorToString(ErrorE value)
{
    return entryOf(errorLUT, static_cast<uint32_t>(value));
}

}  // namespace zarn::cp::ac

namespace zarn::device {

const stl::String& deviceModelToString(DeviceModelE value)
{
    return entryOf(hwTypeLUT, static_cast<uint32_t>(value));
}

DeviceModelE stringToDeviceModel(const stl::String& text)
{
    return static_cast<DeviceModelE>(indexOf(hwTypeLUT, text));
}

const stl::String& pairingStatusToString(PairingStatusE value)
{
    return entryOf(pairingStatusLUT, static_cast<uint32_t>(value));
}

const stl::String& pairingResponseToString(PairingResponseE value)
{
    return entryOf(pairingResponseLUT, static_cast<uint32_t>(value));
}

const stl::String& deviceStateToString(StateE value)
{
    return entryOf(deviceStateLUT, static_cast<uint32_t>(value));
}

const stl::String& chargingStrategyToString(ChargingStrategyE value)
{
    return entryOf(chargingStrategyLUT, static_cast<uint32_t>(value));
}

ChargingStrategyE stringToChargingStrategy(const stl::String& text)
{
    return static_cast<ChargingStrategyE>(indexOf(chargingStrategyLUT, text));
}

const stl::String& chargingStrategySupportToString(ChargingStrategySupportE value)
{
    return entryOf(chargingStrategySupportLUT, static_cast<uint32_t>(value));
}

const stl::String& phaseCountToString(unsigned int phaseCount)
{
    return entryOf(phaseCountLUT, phaseCount);
}

unsigned int stringToPhaseCount(const stl::String& text)
{
    // Fixed order of comparison: one, three, then two phases.
    if (text.ciCompare("1-phase") == 0) {
        return 1;
    }
    if (text.ciCompare("3-phase") == 0) {
        return 3;
    }
    if (text.ciCompare("2-phase") == 0) {
        return 2;
    }
    return 0;
}

}  // namespace zarn::device

namespace stl::string {

template <>
stl::String toString<zarn::device::DeviceModelE>(const zarn::device::DeviceModelE& value)
{
    return zarn::device::deviceModelToString(value);
}

template <>
stl::String toString<zarn::device::StateE>(const zarn::device::StateE& value)
{
    return zarn::device::deviceStateToString(value);
}

}  // namespace stl::string
