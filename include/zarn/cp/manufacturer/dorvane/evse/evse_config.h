// The records of one Dorvane board: its configuration (as the EVSE manager stores it in the
// "charging_points" section), the record a configuration is applied with, and the snapshots of
// its configuration, status and measurements that the board driver hands out.
//
// Lock: none; plain values guarded by the board driver's device lock while they live in it.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "stl/optional.h"
#include "stl/parameter.h"
#include "stl/string.h"
#include "zarn/cp/internal_id.h"
#include "zarn/cp/manufacturer/dorvane/evse/evse_enums.h"

namespace zarn {

// Outlet type codes of a board configuration (the charge-point AC outlet types).
enum class EVSEOutletTypeE : uint32_t { Unknown = 0, Socket = 1, Cable = 2, SocketWithLock = 3, CableT2 = 4 };

// The stored form of a board's currents: "charging_power_default" and "charging_power_max" hold W
// at 230 V over the entry's phases. Both directions live here so that the entry written from a
// board's currents and the currents read back from it (at an addition and at every start) agree:
// A to W truncates to whole W, W to A takes the nearest whole A, so 16 A on three phases is
// stored as 11040 W and both 11040 W and the nominal 11000 W read back as 16 A.
inline constexpr float kEntryVoltage = 230.0F;  // V

// Both capped at the largest 32-bit value; a power that is not a positive number gives 0 A.
inline uint32_t entryPowerW(uint32_t amps, uint32_t phases)
{
    const double watts = static_cast<double>(static_cast<float>(amps) * kEntryVoltage * static_cast<float>(phases));
    constexpr double kMax = static_cast<double>(std::numeric_limits<uint32_t>::max());
    return watts >= kMax ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(watts);
}

inline uint32_t entryCurrentA(double watts, uint32_t phases)
{
    const double amps = std::round(watts / (static_cast<double>(phases) * static_cast<double>(kEntryVoltage)));
    if (!(amps > 0.0)) {
        return 0U;
    }
    constexpr double kMax = static_cast<double>(std::numeric_limits<uint32_t>::max());
    return amps >= kMax ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(amps);
}

// The configuration of one board. Currents in A, times UTC milliseconds.
struct EVSEInternalConfig {
    stl::Parameter<uint32_t> evseId{0U};                       // the board's bus address ("id")
    stl::Parameter<uint32_t> rs485ChannelId{1U};               // "rs485_channel_id"
    stl::Parameter<uint32_t> pulsesPerKwh{0U};                 // from the paired meter at every configuration request
    stl::Parameter<stl::Optional<unsigned int>> ledZoneIndex;  // "led_zone_index"
    stl::Parameter<hardware::evse::EVSEChargingModeE> chargingMode{hardware::evse::EVSEChargingModeE::Off};
    stl::Parameter<hardware::evse::EVSEChargingModeE> chargingModeDefault{hardware::evse::EVSEChargingModeE::Off};
    stl::Parameter<uint32_t> chargingCurrentDefault{16U};
    stl::Parameter<uint32_t> chargingCurrentMaxCustom{64U};
    stl::Parameter<uint32_t> outletType{0U};  // EVSEOutletTypeE
    stl::Parameter<uint32_t> priority{0U};    // lower is served first
    stl::Parameter<hardware::evse::EVSEGridTypeE> gridType{hardware::evse::EVSEGridTypeE::TNS};
    stl::Parameter<uint32_t> phaseSelection{1U};
    stl::Parameter<bool> enable{true};
    stl::Parameter<cp::InternalId> internalId;
    stl::Parameter<int64_t> lastSessionStart{int64_t{0}};
    stl::Parameter<int64_t> lastSessionEnd{int64_t{0}};
};

// The record a configuration is applied with: the same fields, copied with their changed flags.
struct EVSEInternalSet : EVSEInternalConfig {};

// A snapshot of a board's configuration with the charging modes it supports.
struct EVSEInternalGet {
    stl::Parameter<std::vector<hardware::evse::EVSEChargingModeE>> supportedChargingModes;
    EVSEInternalConfig config;
};

// The decoded board state and its authorization.
struct EVSEStatus {
    stl::Parameter<uint32_t> chargingState{1U};  // 1 not charging, 2 on one phase, 3 on three
    stl::Parameter<hardware::evse::EVSESocketStateE> socketState{hardware::evse::EVSESocketStateE::Unknown};
    stl::Parameter<uint32_t> connectionState{1U};  // 1 offline, 2 online
    stl::Parameter<uint32_t> vehicleState{1U};  // 1 not connected, 2 connected, 3 wants to charge, 4 ventilate, 5 error
    stl::Parameter<std::vector<hardware::evse::EVSEWarningE>> warnings;
    stl::Parameter<std::vector<hardware::evse::EVSEErrorE>> errors;
    stl::Parameter<uint32_t> chargingCurrent{0U};  // A, setpoint of the next request
    stl::Parameter<bool> authorized{false};
    stl::Parameter<stl::String> token;
    stl::Parameter<hardware::evse::EVSEAuthorizedByE> authorizedBy{hardware::evse::EVSEAuthorizedByE::NotCharging};
    stl::Parameter<cp::InternalId> cardId;
    stl::Parameter<cp::InternalId> timerId;   // the time window that authorized
    stl::Parameter<float> activePower{0.0F};  // W
};

// The last measurements of a board.
struct EVSEMeasurement {
    float voltage[3] = {};     // V
    float current[3] = {};     // A
    float extCurrent[3] = {};  // A
    float extVoltage[3] = {};  // V
    float frequency[3] = {};   // Hz
    float powerFactor[3] = {};
    uint64_t sessionEnergy = 0;  // Wh
    uint64_t overallEnergy = 0;  // Wh, the board's total counter
    int32_t temperature = 0;     // degrees Celsius
    int32_t extTemperature = 0;
};

// A snapshot of a board's state.
struct EVSEGet {
    stl::Parameter<uint32_t> minCurrent{6U};  // A
    stl::Parameter<uint32_t> maxCurrent{0U};  // A, read from the board
    stl::Parameter<hardware::evse::EVSEGridTypeE> boardGridType{hardware::evse::EVSEGridTypeE::TNS};
    stl::Parameter<std::vector<hardware::evse::EVSEFeatureE>> features;
    stl::Parameter<bool> basicCurrentMeasurement{false};
    EVSEStatus status;
    EVSEMeasurement measurement;
};

}  // namespace zarn
