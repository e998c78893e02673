#include "zarn/modbus/modbus_register_map.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "zarn/zarn_enums.h"

namespace zarn::modbus {

namespace {
constexpr uint8_t I = 0, H = 1;
constexpr EnumTextE None = EnumTextE::None;
}  // namespace

const RegisterDescriptor kDeviceRegisters[kDeviceRegisterCount] = {
    {0, 0x1000, 1, I, 0, DataType::U16, "main_cb_current_max", "A",
     "Main circuit breaker current limit configured on the device", None, nullptr},
    {1, 0x1001, 1, I, 0, DataType::U16, "charger_cb_current_max", "A", "Charger-side circuit breaker current limit",
     None, nullptr},
    {2, 0x1002, 1, I, 0, DataType::U16, "input_phase_count", "",
     "Number of grid-input phases the charger is wired for (1 or 3)", None, nullptr},
    {3, 0x1003, 1, I, 0, DataType::BoolU16, "auto_authorize", "",
     "Free-charging mode: when true, no authorization is required", None, nullptr},
    {4, 0x1004, 1, I, 0, DataType::U16, "charging_power_max_user", "W", "User-configured charging power ceiling", None,
     nullptr},
    {5, 0x1005, 1, I, 0, DataType::U16, "available_power", "W",
     "Current available charging power after limiter (extern + DLM + tariff)", None, nullptr},
    {6, 0x1006, 1, I, 0, DataType::EnumU16, "charging_strategy", "", "Power distribution strategy across connectors",
     EnumTextE::ChargingStrategy, nullptr},
    {7, 0x1007, 1, I, 0, DataType::EnumU16, "device_status", "",
     "Overall device status (booting / ready / faulted / ...)", None, nullptr},
    {8, 0x1008, 2, I, 0, DataType::I32, "runtime_seconds", "s", "Seconds since the firmware started", None, nullptr},
    {9, 0x100A, 2, I, 0, DataType::I32, "connector_count", "", "Number of registered charging connectors", None,
     nullptr},
    {10, 0x1100, 2, I, 0, DataType::I32, "last_apply_result", "",
     "Result code (stl::ErrorE) of the most recent holding-register write side-effect; 1 = Ok", None, nullptr},
    {11, 0x1002, 1, H, 1, DataType::U16, "extern_power_limit_holding", "W",
     "Write to set the external power limit (W); read returns the currently effective limit (re-converted amps -> W "
     "each sync)",
     None, nullptr},
};

const RegisterDescriptor kEvseRegisters[kEvseRegisterCount] = {
    {12, 0x00, 2, I, 0, DataType::I32, "internal_id", "",
     "32-bit internal CP identifier (random; stable for the lifetime of the CP record)", None, nullptr},
    {13, 0x02, 1, I, 0, DataType::U16, "connector_id", "", "OCPP 1-based connector id (0 if unset)", None, nullptr},
    {14, 0x03, 1, I, 0, DataType::EnumU16, "current_flow", "", "AC or DC charging", EnumTextE::Fixed,
     "0=unknown,1=ac,2=dc"},
    {15, 0x04, 1, I, 0, DataType::EnumU16, "connection_state", "",
     "Communication state between firmware and EVSE controller", None, nullptr},
    {16, 0x05, 1, I, 0, DataType::EnumU16, "vehicle_state", "", "Physical EV/cable state", EnumTextE::VehicleState,
     nullptr},
    {17, 0x06, 1, I, 0, DataType::ChargingStateWire, "charging_state", "", "Charging state wire enum", EnumTextE::Fixed,
     "0=unknown,1=not_charging,2=charging_1f,3=charging_3f,4=charging_dc,5=paused,6=charging_done"},
    {18, 0x07, 1, I, 0, DataType::BoolU16, "charging", "", "True while energy is actively flowing", None, nullptr},
    {19, 0x08, 1, I, 0, DataType::BoolU16, "authorized", "", "True if the connector currently holds an authorization",
     None, nullptr},
    {20, 0x09, 1, I, 0, DataType::EnumU16, "authorized_by", "", "Source of the current authorization",
     EnumTextE::AuthorizedBy, nullptr},
    {21, 0x0A, 2, I, 0, DataType::I32, "charging_current", "mA",
     "Maximum charging current allowed for this connector (x 1000 to fit milliamp precision)", None, nullptr},
    {22, 0x0C, 2, I, 0, DataType::I32, "active_power", "W", "Instantaneous active power (sum of phases)", None,
     nullptr},
    {23, 0x0E, 2, I, 0, DataType::F32, "voltage_phase_1", "V", "Voltage on phase 1 (line-neutral)", None, nullptr},
    {24, 0x10, 2, I, 0, DataType::F32, "voltage_phase_2", "V", "Voltage on phase 2 (line-neutral)", None, nullptr},
    {25, 0x12, 2, I, 0, DataType::F32, "voltage_phase_3", "V", "Voltage on phase 3 (line-neutral)", None, nullptr},
    {26, 0x14, 2, I, 0, DataType::F32, "current_phase_1", "A", "Current on phase 1", None, nullptr},
    {27, 0x16, 2, I, 0, DataType::F32, "current_phase_2", "A", "Current on phase 2", None, nullptr},
    {28, 0x18, 2, I, 0, DataType::F32, "current_phase_3", "A", "Current on phase 3", None, nullptr},
    {29, 0x1A, 2, I, 0, DataType::F32, "input_frequency_phase_1", "Hz", "Mains frequency on phase 1", None, nullptr},
    {30, 0x1C, 2, I, 0, DataType::F32, "input_frequency_phase_2", "Hz", "Mains frequency on phase 2", None, nullptr},
    {31, 0x1E, 2, I, 0, DataType::F32, "input_frequency_phase_3", "Hz", "Mains frequency on phase 3", None, nullptr},
    {32, 0x20, 2, I, 0, DataType::F32, "session_energy", "Wh", "Energy delivered in the current session", None,
     nullptr},
    {33, 0x22, 2, I, 0, DataType::F32, "last_session_energy", "Wh",
     "Energy delivered in the most recent finalized session", None, nullptr},
    {34, 0x24, 2, I, 0, DataType::F32, "overall_energy", "Wh", "Lifetime EVSE-meter reading", None, nullptr},
    {35, 0x26, 1, I, 0, DataType::U16, "battery_soc_x10", "% x 10",
     "DC EVs only: vehicle battery state-of-charge x 10 (so 245 = 24.5 %). AC connectors always report 0.", None,
     nullptr},
    {36, 0x01, 1, H, 1, DataType::U16, "authorize_flag", "",
     "Write any non-zero value to authorize the connector (uses AuthorizedByE::Modbus). The server resets this "
     "register to 0 after handling and writes the result code into last_apply_result.",
     None, nullptr},
    {37, 0x02, 1, H, 1, DataType::U16, "deauthorize_flag", "",
     "Write any non-zero value to deauthorize the connector. Server resets to 0 after handling.", None, nullptr},
};

const char* dataTypeToString(DataType type)
{
    switch (type) {
    case DataType::U16:
        return "u16";
    case DataType::I32:
        return "i32";
    case DataType::F32:
        return "f32";
    case DataType::EnumU16:
        return "enum_u16";
    case DataType::ChargingStateWire:
        return "charging_state_wire";
    case DataType::BoolU16:
        return "bool_u16";
    }
    return "unknown";
}

namespace {

std::string listText(const stl::String* names, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += std::to_string(i) + '=' + names[i].c_str();
    }
    return text;
}

}  // namespace

std::string registerEnumText(const RegisterDescriptor& row)
{
    switch (row.enumKind) {
    case EnumTextE::None:
        return std::string();
    case EnumTextE::Fixed:
        return row.enumText != nullptr ? row.enumText : "";
    case EnumTextE::AuthorizedBy:
        return listText(cp::common::authorizedByLUT, std::size(cp::common::authorizedByLUT));
    case EnumTextE::VehicleState:
        return listText(cp::common::vehicleStateLUT, std::size(cp::common::vehicleStateLUT));
    case EnumTextE::ChargingStrategy:
        return listText(device::chargingStrategyLUT, std::size(device::chargingStrategyLUT));
    }
    return std::string();
}

uint16_t toU16(double value)
{
    if (!(value > 0.0)) {
        return 0;  // negative or NaN
    }
    if (value >= 65535.0) {
        return 65535;
    }
    return static_cast<uint16_t>(value);
}

int32_t toI32(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

void writeI32(uint16_t* regs, size_t index, int32_t value)
{
    const uint32_t bits = static_cast<uint32_t>(value);
    regs[index] = static_cast<uint16_t>(bits >> 16);
    regs[index + 1] = static_cast<uint16_t>(bits & 0xFFFFU);
}

void floatToUInt16Reg(uint16_t* regs, size_t index, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    regs[index] = static_cast<uint16_t>(bits >> 16);
    regs[index + 1] = static_cast<uint16_t>(bits & 0xFFFFU);
}

uint16_t chargingStateStringToWire(const std::string& state)
{
    static const char* const kStates[] = {"not_charging", "charging_1f", "charging_3f",
                                          "charging_dc",  "paused",      "charging_done"};
    for (size_t i = 0; i < std::size(kStates); ++i) {
        if (state == kStates[i]) {
            return static_cast<uint16_t>(i + 1);
        }
    }
    return 0;
}

}  // namespace zarn::modbus
