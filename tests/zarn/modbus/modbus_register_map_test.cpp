// The register map's encodings and its one table: what a client reads for given values, and the
// published enumeration texts, which follow the numbers the registers carry.
#include "zarn/modbus/modbus_register_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace zarn::modbus {
namespace {

TEST(ModbusRegisterMap, OneWordValuesAreCutAndHeldInRange)
{
    const std::pair<double, uint16_t> cases[] = {
        {22080.9, 22080},   {70000.0, 65535},
        {65535.0, 65535},   {65536.0, 65535},
        {-1.0, 0},          {-0.5, 0},
        {24.5 * 10.0, 245}, {0.0, 0},
        {std::nan(""), 0},  {std::numeric_limits<double>::infinity(), 65535},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(toU16(value), expected) << value;
    }
    EXPECT_EQ(toI32(-2.7), -2);
    EXPECT_EQ(toI32(1e12), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(toI32(std::nan("")), 0);
}

TEST(ModbusRegisterMap, TwoWordValuesGoHighWordFirst)
{
    uint16_t regs[4] = {};
    floatToUInt16Reg(regs, 0, 230.0F);
    EXPECT_EQ(regs[0], 0x4366);
    EXPECT_EQ(regs[1], 0x0000);
    writeI32(regs, 2, static_cast<int32_t>(2309737967U));
    EXPECT_EQ(regs[2], 0x89AB);
    EXPECT_EQ(regs[3], 0xCDEF);
    writeI32(regs, 0, -1);
    EXPECT_EQ(regs[0], 0xFFFF);
    EXPECT_EQ(regs[1], 0xFFFF);
}

TEST(ModbusRegisterMap, ChargingStatesHaveTheirWireNumbers)
{
    const std::pair<const char*, uint16_t> cases[] = {
        {"not_charging", 1}, {"charging_1f", 2},   {"charging_3f", 3}, {"charging_dc", 4},
        {"paused", 5},       {"charging_done", 6}, {"unknown", 0},     {"", 0},
        {"Paused", 0},
    };
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(chargingStateStringToWire(text), number) << text;
    }
}

TEST(ModbusRegisterMap, TheTablesAreConsistent)
{
    std::set<uint16_t> ids;
    for (const RegisterDescriptor& row : kDeviceRegisters) {
        ids.insert(row.id);
        EXPECT_LT(row.address + row.words, 0x1102 + 1) << row.name;
    }
    for (const RegisterDescriptor& row : kEvseRegisters) {
        ids.insert(row.id);
        EXPECT_LE(row.address + row.words, kEvseSegmentSz) << row.name;
        EXPECT_EQ(row.holding, row.writable) << row.name;
    }
    EXPECT_EQ(ids.size(), kDeviceRegisterCount + kEvseRegisterCount);
    EXPECT_EQ(*ids.rbegin(), 37);
    EXPECT_EQ(kDeviceRegisters[reg::ExternPowerLimit].address, 0x1002);
    EXPECT_EQ(kDeviceRegisters[reg::LastApplyResult].address, 0x1100);
    EXPECT_EQ(kEvseBaseAddr + kEvseSegmentSz * kMaxEvseBlocks, kRegisterSpace);
    EXPECT_STREQ(dataTypeToString(DataType::ChargingStateWire), "charging_state_wire");
    EXPECT_STREQ(dataTypeToString(static_cast<DataType>(9)), "unknown");
}

TEST(ModbusRegisterMap, EnumTextsFollowTheNumbersServed)
{
    const auto row = [](const char* name) {
        for (const RegisterDescriptor& r : kDeviceRegisters) {
            if (std::string(r.name) == name) {
                return r;
            }
        }
        for (const RegisterDescriptor& r : kEvseRegisters) {
            if (std::string(r.name) == name) {
                return r;
            }
        }
        ADD_FAILURE() << name;
        return kDeviceRegisters[0];
    };
    EXPECT_EQ(registerEnumText(row("authorized_by")),
              "0=unknown,1=not_charging,2=rfid,3=timer,4=remote,5=auto,6=modbus,7=mqtt,8=ocpp");
    EXPECT_EQ(registerEnumText(row("vehicle_state")),
              "0=unknown,1=not_connected,2=connected,3=wants_to_charge,4=needs_to_ventilate,5=error");
    EXPECT_EQ(registerEnumText(row("charging_strategy")), "0=unknown,1=normal,2=eco,3=boost");
    EXPECT_EQ(registerEnumText(row("current_flow")), "0=unknown,1=ac,2=dc");
    EXPECT_EQ(registerEnumText(row("device_status")), "");
}

}  // namespace
}  // namespace zarn::modbus
