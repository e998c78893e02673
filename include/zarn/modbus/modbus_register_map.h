// The Modbus TCP register map: the device block at 0x1000 and one block of 0x80 registers per
// charge point from 0x2000, as one constant table that both the server (which fills and reads its
// registers by it) and the register-map endpoint (which publishes it) read; and the encodings of
// values into 16-bit registers.
//
// Lock: none; constant data and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::modbus {

enum class DataType : uint8_t {
    U16 = 0,
    I32 = 1,
    F32 = 2,
    EnumU16 = 3,
    ChargingStateWire = 4,
    BoolU16 = 5,
};

// "u16", "i32", "f32", "enum_u16", "charging_state_wire", "bool_u16"; "unknown" otherwise.
const char* dataTypeToString(DataType type);

// Where a row's published enumeration text comes from.
enum class EnumTextE : uint8_t {
    None = 0,
    Fixed = 1,             // the row's enumText
    AuthorizedBy = 2,      // generated from the authorization sources
    VehicleState = 3,      // generated from the vehicle states
    ChargingStrategy = 4,  // generated from the charging strategies
};

struct RegisterDescriptor {
    uint16_t id;       // unique over both tables; the server dispatches on it
    uint16_t address;  // device block: absolute; charge-point block: offset from the block's base
    uint8_t words;     // 1 or 2
    uint8_t holding;   // 1 holding register, 0 input register
    uint8_t writable;  // 1 when a client's write has an effect
    DataType type;
    const char* name;
    const char* unit;
    const char* description;
    EnumTextE enumKind;
    const char* enumText;  // for EnumTextE::Fixed, else null
};

constexpr uint16_t kDeviceBaseAddr = 0x1000;
constexpr uint16_t kEvseBaseAddr = 0x2000;
constexpr uint16_t kEvseSegmentSz = 0x80;
constexpr size_t kMaxEvseBlocks = 160;     // block 159 ends at 0x6FFF
constexpr size_t kRegisterSpace = 0x7000;  // registers of each table, 0x0000-0x6FFF
constexpr size_t kDeviceRegisterCount = 12;
constexpr size_t kEvseRegisterCount = 26;

extern const RegisterDescriptor kDeviceRegisters[kDeviceRegisterCount];
extern const RegisterDescriptor kEvseRegisters[kEvseRegisterCount];

// Ids the server dispatches on.
namespace reg {
constexpr uint16_t MainCbCurrentMax = 0, ChargerCbCurrentMax = 1, InputPhaseCount = 2, AutoAuthorize = 3,
                   ChargingPowerMaxUser = 4, AvailablePower = 5, ChargingStrategy = 6, DeviceStatus = 7,
                   RuntimeSeconds = 8, ConnectorCount = 9, LastApplyResult = 10, ExternPowerLimit = 11;
constexpr uint16_t InternalId = 12, ConnectorId = 13, CurrentFlow = 14, ConnectionState = 15, VehicleState = 16,
                   ChargingState = 17, Charging = 18, Authorized = 19, AuthorizedBy = 20, ChargingCurrent = 21,
                   ActivePower = 22, VoltageL1 = 23, VoltageL2 = 24, VoltageL3 = 25, CurrentL1 = 26, CurrentL2 = 27,
                   CurrentL3 = 28, FrequencyL1 = 29, FrequencyL2 = 30, FrequencyL3 = 31, SessionEnergy = 32,
                   LastSessionEnergy = 33, OverallEnergy = 34, BatterySocX10 = 35, AuthorizeFlag = 36,
                   DeauthorizeFlag = 37;
}  // namespace reg

// The published enumeration text of a row ("0=unknown,1=..."), empty when it has none.
std::string registerEnumText(const RegisterDescriptor& row);

// Encodings. u16 saturates: a value beyond 65535 reads 65535, a negative or NaN one 0, fractions
// are cut toward zero.
uint16_t toU16(double value);
// i32 of a floating value, cut toward zero and held inside the 32-bit range (NaN reads 0).
int32_t toI32(double value);
// High word first into regs[index] and regs[index + 1].
void writeI32(uint16_t* regs, size_t index, int32_t value);
void floatToUInt16Reg(uint16_t* regs, size_t index, float value);
// "not_charging" 1, "charging_1f" 2, "charging_3f" 3, "charging_dc" 4, "paused" 5,
// "charging_done" 6, anything else 0.
uint16_t chargingStateStringToWire(const std::string& state);

}  // namespace zarn::modbus
