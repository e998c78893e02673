// Wire names of the charge-point and station enumerations. A value's number is its index in its
// table and entry 0 of every table is "unknown". The same names are used by the API, the local
// WebSocket events, the cloud link, the database columns and the configuration file.
//
// Value to text returns a reference into the table (entry 0 for a value outside it); text to
// value ignores letter case and gives 0 when nothing matches.
//
// Lock: none. The tables are built during static initialisation and never change afterwards, so
// every lookup may run on any thread.
#pragma once

#include <cstdint>

#include "stl/string.h"
#include "stl/string_utils.h"

namespace zarn::cp::common {

enum class CurrentFlowE : uint32_t { Unknown = 0, AC = 1, DC = 2 };

// Source of a charging authorization.
enum class AuthorizedByE : uint32_t {
    Unknown = 0,
    NotCharging = 1,
    RFID = 2,
    Timer = 3,
    Remote = 4,
    Auto = 5,
    Modbus = 6,
    MQTT = 7,
    OCPP = 8,
};

// Why a charging session ended.
enum class StopReasonE : uint8_t {
    Unknown = 0,
    Deauthorized = 1,
    EmergencyStop = 2,
    EVDisconnected = 3,
    HardReset = 4,
    Local = 5,
    Other = 6,
    PowerLoss = 7,
    Reboot = 8,
    Remote = 9,
    SoftReset = 10,
    UnlockCommand = 11,
};

enum class VehicleStateE : uint32_t {
    Unknown = 0,
    NotConnected = 1,
    Connected = 2,
    WantsToCharge = 3,
    NeedsToVentilate = 4,
    Error = 5,
};

enum class ConnectionStateE : uint32_t { Unknown = 0, Offline = 1, Online = 2 };

extern const stl::String currentFlowLUT[3];
extern const stl::String acConnectorTypeLUT[7];
extern const stl::String dcConnectorTypeLUT[5];
extern const stl::String authorizedByLUT[9];
extern const stl::String stopReasonLUT[12];
extern const stl::String gridTypeLUT[4];
extern const stl::String evCommunicationLUT[3];
extern const stl::String vehicleStateLUT[6];
extern const stl::String connectionStateLUT[3];
extern const stl::String featureLUT[7];

const stl::String& currentFlowToString(CurrentFlowE value);
const stl::String& authorizedByToString(AuthorizedByE value);
AuthorizedByE stringToAuthorizedBy(const stl::String& text);
const stl::String& stopReasonToString(StopReasonE value);
StopReasonE stringToStopReason(const stl::String& text);
const stl::String& vehicleStateToString(VehicleStateE value);
const stl::String& connectionStateToString(ConnectionStateE value);

}  // namespace zarn::cp::common

namespace zarn::cp::dc {

extern const stl::String chargingModeLUT[3];
extern const stl::String chargingStateLUT[4];
extern const stl::String outletTypeLUT[2];

}  // namespace zarn::cp::dc

namespace zarn::cp::ac {

enum class WarningE : uint32_t {
    Unknown = 0,
    None = 1,
    VoltageLowOrMissingPhase = 2,
    ChargingPausedByDLM = 3,
    TemperatureHighChargingSlowedDown = 4,
    ExternalCurrentMeasurementCommError = 5,
    SocketLockError = 6,
    RelayBCouldNotClose = 7,
    InitializationUnderway = 8,
    ReceivingDataFromAnotherChannel = 9,
    OtherProblemWithGrid = 10,
    IncommingPacketError = 11,
    ChargingCurrentBelowMinimum = 12,
};

enum class ErrorE : uint32_t {
    Unknown = 0,
    Ok = 1,
    Overvoltage = 2,
    Overcurrent = 3,
    TemperatureTooHigh = 4,
    UnsupportedChargingMode = 5,
    RelayStuckClosed = 6,
    RelayCouldNotClose = 7,
    ErrorOnRCD = 8,
    ErrorOnPENWires = 9,
};

extern const stl::String chargingStateLUT[5];
extern const stl::String warningLUT[13];
extern const stl::String errorLUT[10];
extern const stl::String socketStateLUT[6];
extern const stl::String chargingModeLUT[4];
extern const stl::String currentMeasurementTypeLUT[3];
extern const stl::String outletTypeLUT[5];

const stl::String& warningToString(WarningE value);
const stl::String& errorToString(ErrorE value);

}  // namespace zarn::cp::ac

namespace zarn::device {

// The station's hardware model.
enum class DeviceModelE : uint32_t {
    Unknown = 0,
    Vireo = 1,
    Wren = 2,
    Heron = 3,
    Finch = 4,
    Linnet = 5,
    VireoMax = 6,
    VireoS = 7,
    VireoQ = 8,
    VireoR = 9,
    Petrel = 10,
};

enum class PairingStatusE : uint32_t { Unknown = 0, NotInProgress = 1, InProgress = 2 };

enum class PairingResponseE : uint32_t {
    Unknown = 0,
    NotInProgress = 1,
    None = 2,
    Success = 3,
    InvalidSerialNumber = 4,
    InvalidCode = 5,
    InvalidRequest = 6,
    Timeout = 7,
};

// The station's operating state.
enum class StateE : uint32_t {
    Unknown = 0,
    Init = 1,
    Operational = 2,
    OutOfOrder = 3,
    Maintenance = 4,
    AuthNotPossible = 5,
    Deactivated = 6,
};

// Strategy of the current limiter. Cooperation is known to the limiter only and has no name.
enum class ChargingStrategyE : uint32_t { Unknown = 0, Normal = 1, Eco = 2, Boost = 3, Cooperation = 100 };

// Whether a charging strategy can be used on this station.
enum class ChargingStrategySupportE : uint32_t { Unknown = 0, NoEnergyMeter = 1, NotSupported = 2, Supported = 3 };

extern const stl::String hwTypeLUT[11];
extern const stl::String pairingStatusLUT[3];
extern const stl::String pairingResponseLUT[8];
extern const stl::String deviceStateLUT[7];
extern const stl::String chargingStrategyLUT[4];
extern const stl::String chargingStrategySupportLUT[4];
extern const stl::String phaseCountLUT[4];

const stl::String& deviceModelToString(DeviceModelE value);
DeviceModelE stringToDeviceModel(const stl::String& text);
const stl::String& pairingStatusToString(PairingStatusE value);
const stl::String& pairingResponseToString(PairingResponseE value);
const stl::String& deviceStateToString(StateE value);
const stl::String& chargingStrategyToString(ChargingStrategyE value);
ChargingStrategyE stringToChargingStrategy(const stl::String& text);
const stl::String& chargingStrategySupportToString(ChargingStrategySupportE value);
// A phase count (1 to 3) as "1-phase" ... "3-phase"; anything else is "unknown".
const stl::String& phaseCountToString(unsigned int phaseCount);
// "1-phase", "2-phase" or "3-phase" in any letter case; any other text gives 0.
unsigned int stringToPhaseCount(const stl::String& text);

}  // namespace zarn::device

namespace zarn::rfid {

extern const stl::String rfidAddStatusLUT[5];

}  // namespace zarn::rfid

namespace stl::string {

// The model's and the state's names, as new texts.
template <>
stl::String toString<zarn::device::DeviceModelE>(const zarn::device::DeviceModelE& value);
template <>
stl::String toString<zarn::device::StateE>(const zarn::device::StateE& value);

}  // namespace stl::string
