#include "zarn/zarn_enums.h"

#include <cctype>
#include <cstdint>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace common = zarn::cp::common;
namespace ac = zarn::cp::ac;
namespace dc = zarn::cp::dc;
namespace device = zarn::device;

struct Table {
    const char* name;
    const stl::String* entries;
    size_t size;
    size_t expectedSize;
    const char* last;  // the name of the highest value
};

#define ZARN_TABLE(lut, n, lastName)           \
    Table                                      \
    {                                          \
#lut, lut, std::size(lut), n, lastName \
    }

const Table kTables[] = {
    ZARN_TABLE(common::currentFlowLUT, 3, "dc"),
    ZARN_TABLE(common::acConnectorTypeLUT, 7, "chademo"),
    ZARN_TABLE(common::dcConnectorTypeLUT, 5, "gbt"),
    ZARN_TABLE(common::authorizedByLUT, 9, "ocpp"),
    ZARN_TABLE(common::stopReasonLUT, 12, "unlock_command"),
    ZARN_TABLE(common::gridTypeLUT, 4, "grid_usa_it"),
    ZARN_TABLE(common::evCommunicationLUT, 3, "pwm_5perc_digital"),
    ZARN_TABLE(common::vehicleStateLUT, 6, "error"),
    ZARN_TABLE(common::connectionStateLUT, 3, "online"),
    ZARN_TABLE(common::featureLUT, 7, "line_frequency_measurement"),
    ZARN_TABLE(dc::chargingModeLUT, 3, "dc"),
    ZARN_TABLE(dc::chargingStateLUT, 4, "charging_done"),
    ZARN_TABLE(dc::outletTypeLUT, 2, "ccs2"),
    ZARN_TABLE(ac::chargingStateLUT, 5, "charging_done"),
    ZARN_TABLE(ac::warningLUT, 13, "charging_current_below_minimum"),
    ZARN_TABLE(ac::errorLUT, 10, "error_on_pen_wires"),
    ZARN_TABLE(ac::socketStateLUT, 6, "error"),
    ZARN_TABLE(ac::chargingModeLUT, 4, "3-phase"),
    ZARN_TABLE(ac::currentMeasurementTypeLUT, 3, "basic"),
    ZARN_TABLE(ac::outletTypeLUT, 5, "cable_t2"),
    ZARN_TABLE(device::hwTypeLUT, 11, "Petrel"),
    ZARN_TABLE(device::pairingStatusLUT, 3, "in_progress"),
    ZARN_TABLE(device::pairingResponseLUT, 8, "timeout"),
    ZARN_TABLE(device::deviceStateLUT, 7, "deactivated"),
    ZARN_TABLE(device::chargingStrategyLUT, 4, "boost"),
    ZARN_TABLE(device::chargingStrategySupportLUT, 4, "supported"),
    ZARN_TABLE(device::phaseCountLUT, 4, "3-phase"),
    ZARN_TABLE(zarn::rfid::rfidAddStatusLUT, 5, "unsuccessful"),
};

TEST(EnumTablesTest, EveryTableStartsWithUnknownAndNamesEachValueOnce)
{
    ASSERT_EQ(std::size(kTables), 28U);
    for (const auto& table : kTables) {
        SCOPED_TRACE(table.name);
        ASSERT_EQ(table.size, table.expectedSize);
        EXPECT_EQ(table.entries[0], "unknown");
        EXPECT_EQ(table.entries[table.size - 1], table.last);
        std::set<std::string> names;
        for (size_t i = 0; i < table.size; ++i) {
            EXPECT_FALSE(table.entries[i].empty()) << i;
            EXPECT_TRUE(names.insert(table.entries[i].c_str()).second) << "duplicate " << table.entries[i].c_str();
        }
    }
}

stl::String upper(const stl::String& s)
{
    std::string text(s.c_str());
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return stl::String(text.c_str());
}

// One lookup pair over its table: every value to its entry and back (in capitals too), a value
// past the end to "unknown", and a text that names nothing to 0.
struct Lookup {
    const char* name;
    const stl::String* table;
    size_t size;
    std::function<const stl::String&(uint32_t)> toText;
    std::function<uint32_t(const stl::String&)> fromText;  // empty: no text-to-value lookup
};

template <typename E>
std::function<const stl::String&(uint32_t)> to(const stl::String& (*f)(E))
{
    return [f](uint32_t v) -> const stl::String& { return f(static_cast<E>(v)); };
}

template <typename E>
std::function<uint32_t(const stl::String&)> from(E (*f)(const stl::String&))
{
    return [f](const stl::String& s) { return static_cast<uint32_t>(f(s)); };
}

TEST(EnumTablesTest, LookupsMapEveryValueBothWays)
{
    const Lookup lookups[] = {
        {"currentFlow", common::currentFlowLUT, 3, to(common::currentFlowToString), {}},
        {"authorizedBy", common::authorizedByLUT, 9, to(common::authorizedByToString),
         from(common::stringToAuthorizedBy)},
        {"stopReason", common::stopReasonLUT, 12, to(common::stopReasonToString), from(common::stringToStopReason)},
        {"vehicleState", common::vehicleStateLUT, 6, to(common::vehicleStateToString), {}},
        {"connectionState", common::connectionStateLUT, 3, to(common::connectionStateToString), {}},
        {"warning", ac::warningLUT, 13, to(ac::warningToString), {}},
        {"error", ac::errorLUT, 10, to(ac::errorToString), {}},
        {"deviceModel", device::hwTypeLUT, 11, to(device::deviceModelToString), from(device::stringToDeviceModel)},
        {"pairingStatus", device::pairingStatusLUT, 3, to(device::pairingStatusToString), {}},
        {"pairingResponse", device::pairingResponseLUT, 8, to(device::pairingResponseToString), {}},
        {"deviceState", device::deviceStateLUT, 7, to(device::deviceStateToString), {}},
        {"chargingStrategy", device::chargingStrategyLUT, 4, to(device::chargingStrategyToString),
         from(device::stringToChargingStrategy)},
        {"chargingStrategySupport",
         device::chargingStrategySupportLUT,
         4,
         to(device::chargingStrategySupportToString),
         {}},
        {"phaseCount", device::phaseCountLUT, 4,
         [](uint32_t v) -> const stl::String& { return device::phaseCountToString(v); },
         [](const stl::String& s) { return device::stringToPhaseCount(s); }},
    };
    for (const auto& l : lookups) {
        SCOPED_TRACE(l.name);
        for (uint32_t v = 0; v < l.size; ++v) {
            EXPECT_EQ(&l.toText(v), &l.table[v]) << v;
            if (l.fromText) {
                EXPECT_EQ(l.fromText(l.table[v]), v) << l.table[v].c_str();
                EXPECT_EQ(l.fromText(upper(l.table[v])), v) << l.table[v].c_str();
            }
        }
        for (const uint32_t outside : {static_cast<uint32_t>(l.size), 100U, 0xFFFFFFFFU}) {
            EXPECT_EQ(l.toText(outside), "unknown") << outside;
        }
        if (l.fromText) {
            EXPECT_EQ(l.fromText(""), 0U);
            EXPECT_EQ(l.fromText("no-such-name"), 0U);
            EXPECT_EQ(l.fromText(l.table[1] + "x"), 0U);
        }
    }
}

TEST(EnumTablesTest, EightBitStopReasonWrapsToUnknown)
{
    EXPECT_EQ(common::stopReasonToString(static_cast<common::StopReasonE>(12)), "unknown");
    EXPECT_EQ(common::stopReasonToString(static_cast<common::StopReasonE>(255)), "unknown");
    EXPECT_EQ(common::stringToStopReason("Power_Loss"), common::StopReasonE::PowerLoss);
}

TEST(EnumTablesTest, NamedCasesOfTheStationTables)
{
    EXPECT_EQ(device::deviceModelToString(device::DeviceModelE::Petrel), "Petrel");
    EXPECT_EQ(device::stringToDeviceModel("vireomax"), device::DeviceModelE::VireoMax);
    EXPECT_EQ(device::chargingStrategyToString(device::ChargingStrategyE::Cooperation), "unknown");
    EXPECT_EQ(device::stringToChargingStrategy("BOOST"), device::ChargingStrategyE::Boost);
    EXPECT_EQ(device::stringToChargingStrategy("unknown"), device::ChargingStrategyE::Unknown);
    EXPECT_EQ(device::stringToPhaseCount("3-PHASE"), 3U);
    EXPECT_EQ(device::stringToPhaseCount("unknown"), 0U);
    EXPECT_EQ(device::stringToPhaseCount("three"), 0U);
    EXPECT_EQ(device::pairingResponseToString(static_cast<device::PairingResponseE>(8)), "unknown");
    EXPECT_EQ(device::deviceStateToString(static_cast<device::StateE>(-1)), "unknown");

    EXPECT_EQ(stl::string::toString(device::DeviceModelE::Wren), "Wren");
    EXPECT_EQ(stl::string::toString(device::StateE::OutOfOrder), "out_of_order");
    EXPECT_EQ(stl::string::toString(static_cast<device::StateE>(99)), "unknown");
}

}  // namespace
