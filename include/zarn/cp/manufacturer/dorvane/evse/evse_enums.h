// The enumerations of the Dorvane charge-controller board as the driver keeps them, their texts
// and the translation of the board's authorization source to and from the charge-point one.
//
// Lock: none; plain values and pure functions.
#pragma once

#include <cstdint>

#include "stl/string.h"
#include "zarn/zarn_enums.h"

namespace hardware::evse {

// Source of the board's authorization.
enum class EVSEAuthorizedByE : uint32_t {
    Unknown = 0,
    NotCharging = 1,
    RFID = 2,
    Remote = 3,
    Local = 4,
    OCPP = 5,
    Timer = 6,
    PnC = 7,
    Auto = 8,
};

// Charging modes: Mode1F charges on one phase, Mode3F on three.
enum class EVSEChargingModeE : uint32_t { Unknown = 0, Off = 1, Mode1F = 2, Mode3F = 3 };

enum class EVSEGridTypeE : uint32_t { TNS = 1, IT = 2, USAIT = 3, NoChange = 4 };

enum class EVSESocketStateE : uint32_t {
    Unknown = 0,
    TryingToLock = 1,
    TryingToUnlock = 2,
    Locked = 3,
    Unlocked = 4,
    Error = 5,
};

// Numbered as the charge-point AC warnings.
enum class EVSEWarningE : uint32_t {
    VoltageLowOrMissingPhase = 2,
    ChargingPausedByDLM = 3,
    TemperatureHighChargingSlowedDown = 4,
    ExternalCurrentMeasurementCommError = 5,
    SocketLockError = 6,
    RelayBCouldNotClose = 7,
    InitializationUnderway = 8,
    ReceivingDataFromAnotherChannel = 9,
};

// Numbered as the charge-point AC errors.
enum class EVSEErrorE : uint32_t {
    Overvoltage = 2,
    Overcurrent = 3,
    TemperatureTooHigh = 4,
    UnsupportedChargingMode = 5,
    RelayStuckClosed = 6,
    RelayCouldNotClose = 7,
    ErrorOnRCD = 8,
    ErrorOnPENWires = 9,
};

// Numbered as the charge-point features.
enum class EVSEFeatureE : uint32_t {
    CurrentMeasurement = 1,
    VoltageMeasurement = 2,
    EnergyMeasurement = 3,
    SocketState = 4,
    TemperatureMeasurement = 5,
    LineFrequencyMeasurement = 6,
};

// Text items of the vendor-string exchange.
enum class EVSEVStrReqE : uint16_t {
    FirmwareVersion = 0,
    HardwareVersion = 1,
    RCD = 4,
    GridType = 5,
    CurrentMeasurementType = 7,
    ExternalRegulationType = 8,
    LockingMechanismType = 9,
    PlugType = 10,
    DefaultCurrent = 13,
    MaxCurrent = 14,
    Mode = 15,
    Phases = 16,
    CommunicationU3 = 17,
    CommunicationU1 = 18,
    PhotovoltaicMode = 19,
};

// "Unknown", "NotCharging", "RFID", "Remote", "Local", "OCPP", "Timer", "PnC", "Auto"; "Invalid"
// for any other value.
stl::String toString(EVSEAuthorizedByE value);
// "Unknown", "Off", "Mode1F", "Mode3F"; "Invalid" for any other value.
stl::String toString(EVSEChargingModeE value);

// The charge-point source of a board source (database rows, ChargingStarted): Local and Auto
// give auto, PnC gives remote, anything unknown gives unknown.
zarn::cp::common::AuthorizedByE toAuthorizedBy(EVSEAuthorizedByE value);
// The board source of a charge-point source: timer gives Timer, remote, modbus and mqtt give
// Remote, auto gives Auto, ocpp gives OCPP; unknown and anything out of range give Unknown.
EVSEAuthorizedByE fromAuthorizedBy(zarn::cp::common::AuthorizedByE value);

}  // namespace hardware::evse
