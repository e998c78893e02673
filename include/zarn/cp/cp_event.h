// Charge-point events: what the drivers of charge points (board driver, simulator) and the
// registry's own passes report about a connector, the session values they carry, and the
// interface of the services that listen to them.
//
// Lock: none of their own. Events are values passed by const reference and copied by whoever
// keeps them; a listener guards its own queue.
#pragma once

#include <cstdint>

#include "stl/string.h"
#include "zarn/cp/internal_id.h"
#include "zarn/zarn_enums.h"

namespace zarn::cp {

enum class CPEventE : uint32_t {
    None = 0,
    VehicleConnected = 1,
    VehicleDisconnected = 2,
    ChargingStarted = 3,  // energy started to flow; a session opens
    ChargingUpdate = 4,   // running values of the open session
    ChargingPaused = 5,
    ChargingResumed = 6,
    ChargingStopped = 7,  // the session ended
    ChargingEnded = 8,    // handled exactly like ChargingStopped
    Authorized = 10,      // the device reports itself authorized
    Deauthorized = 11,
    DeauthorizedOther = 12,  // handled exactly like Deauthorized
    ConnectionStateChanged = 13,
    Error = 14,
    Warning = 15,
    ErrorsCleared = 16,
    PowerUpdate = 17,          // requested and available power
    InsufficientCurrent = 18,  // charging current below the 6 A minimum
};

// The values of one charging session, carried in events and kept per charge point. Energies are
// meter readings in Wh unless named otherwise; times UTC milliseconds.
struct ChargingSessionData {
    InternalId internalId;
    common::CurrentFlowE currentFlow = common::CurrentFlowE::AC;
    stl::String token;
    stl::String rfidUid;  // card UID when a card authorized the session
    common::AuthorizedByE authorizedBy = common::AuthorizedByE::NotCharging;
    int64_t startTimeMs = 0;
    int64_t stopTimeMs = 0;
    int64_t durationMs = 0;
    float startEnergyWh = 0.0F;
    float energyWh = 0.0F;  // latest reading
    float stopEnergyWh = 0.0F;
    float overallEnergyWh = 0.0F;  // lifetime counter; 0 or less: not reported
    float sessionEnergyWh = 0.0F;  // accumulated by the registry
    float lastEnergyWh = 0.0F;     // reading the registry accumulated up to
    float activePowerW = 0.0F;
    float voltageV[3] = {0.0F, 0.0F, 0.0F};  // L1 to L3
    float currentA[3] = {0.0F, 0.0F, 0.0F};  // L1 to L3
    common::StopReasonE stopReason = common::StopReasonE::Unknown;
};

// One event about one charge point.
struct CPEventData {
    CPEventE event = CPEventE::None;
    InternalId internalId;
    common::CurrentFlowE currentFlow = common::CurrentFlowE::AC;
    int64_t timestampMs = 0;                       // UTC ms; 0 from producers that do not stamp
    ChargingSessionData session;                   // read for VehicleDisconnected, the session events and Authorized
    uint32_t code = 0;                             // producer's own code; not interpreted by the registry
    stl::String text;                              // producer's own text; not interpreted by the registry
    ac::WarningE warning = ac::WarningE::Unknown;  // of Warning
    ac::ErrorE error = ac::ErrorE::Unknown;        // of Error
    common::ConnectionStateE connectionState = common::ConnectionStateE::Offline;  // of ConnectionStateChanged
    float requestedPowerW = 0.0F;                                                  // of PowerUpdate
    float availablePowerW = 0.0F;                                                  // of PowerUpdate
};

// A service that hears every event of every registered charge point. onCPEvent is called with
// the registry's locks held: it must copy what it needs and return at once, and must not call
// back into the registry.
class CPEventListener {
public:
    virtual ~CPEventListener() = default;
    virtual void onCPEvent(const CPEventData& event) = 0;
};

}  // namespace zarn::cp
