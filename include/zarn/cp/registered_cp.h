// One charge point as the registry keeps it: its identity, configuration layers, live status,
// fixed information, open session, authorization source, emergency pause, session energy cap and
// session pricing.
//
// Lock: none of its own. Every field of a registered record is guarded by the registry's cpMutex.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "stl/optional.h"
#include "stl/string.h"
#include "zarn/cp/cp_config.h"
#include "zarn/cp/cp_event.h"
#include "zarn/cp/cp_status.h"
#include "zarn/cp/internal_id.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_enums.h"

namespace zarn {
class CurrentConsumerBase;
}

namespace zarn::cp {

// Level at which a configuration change is applied.
enum class PrivilegesE : uint32_t { Developer = 1, Service = 2, User = 3 };

// A session energy cap of this value or more means no cap.
inline constexpr uint64_t kNoSessionEnergyCapWh = 4294967295ULL;

struct RegisteredCP {
    // Prices and fees of the current session; an empty value falls back to the configuration.
    struct SessionPricing {
        stl::Optional<float> price_per_kwh;
        stl::Optional<float> fee_per_session;
        stl::Optional<stl::String> fee_currency;
        stl::Optional<float> fee_per_kwh;
        stl::Optional<float> fee_occupancy_after_charging_done;
        stl::Optional<uint32_t> fee_occupancy_after_charging_done_sec;
        stl::Optional<float> fee_occupancy_after_session_start;
        stl::Optional<uint32_t> fee_occupancy_after_session_start_sec;

        void clear();
    };

    RegisteredCP();

    // The pricing of a history row: each session value where set, else the user layer's.
    ChargingRecordPricing historyPricing() const;
    // The charge point's LED zone (service layer); empty when it has none.
    const stl::Optional<unsigned int>& ledZone() const { return config.led_zone_index.get(); }
    bool vehiclePresent() const { return status.vehicle_state.get() != common::VehicleStateE::NotConnected; }
    // Neither authorized nor pending.
    bool isFree() const { return !status.authorized.get() && !status.auth_pending.get(); }
    // Sets authorized, the shown and the recorded source, and the token; a new authorization
    // is no longer one a time window's end took.
    void grantAuthorization(const stl::String& token, common::AuthorizedByE source);
    // Clears authorized, the shown and the recorded source and the token (auth_pending stays).
    void clearAuthorization();
    // Drops a pending authorization: auth_pending, the sources and the token (authorized stays).
    void dropPendingAuthorization();
    // The measured power and phase currents become 0: nothing flows once a session has closed
    // or its vehicle has left, and a board reports no more updates then.
    void clearMeasuredFlow();

    InternalId id;
    common::CurrentFlowE currentFlow = common::CurrentFlowE::AC;
    general::DeveloperConfig config;
    general::GeneralStatus status;
    general::GeneralInfo info;
    bool sessionActive = false;
    ChargingSessionData session;
    CurrentConsumerBase* consumer = nullptr;  // not owned; may stay null
    nlohmann::json vendorConfig;              // the entry of the "charging_points" section
    common::AuthorizedByE authorizedBy = common::AuthorizedByE::NotCharging;
    // The token that authorized the plugged-in vehicle's last session, set when that vehicle
    // finishes ("charging_done") and cleared when a vehicle arrives or leaves: only this token
    // resumes the finished vehicle by an untargeted request.
    stl::String finishedToken;
    // The end of a time window took the plugged-in vehicle's authorization: the next open window
    // gives it back, although the charge point shows "charging_done". Cleared by any new
    // authorization and when a vehicle arrives or leaves.
    bool windowEnded = false;
    // Why the station ends the open session: set by a deauthorization that names its cause, it
    // names the session's close when the device reports no cause of its own (or only that its
    // authorization ended). Unknown when none is set; cleared by the close and any new
    // authorization.
    common::StopReasonE stopIntent = common::StopReasonE::Unknown;
    bool emergencyPaused = false;
    stl::String emergencyPauseReason;
    uint64_t sessionEnergyCapWh = kNoSessionEnergyCapWh;
    SessionPricing pricing;
};

// What the cloud link's charging command may set for the next session; empty values change nothing.
struct SessionOverrides {
    stl::Optional<uint64_t> maxSessionEnergyWh;
    RegisteredCP::SessionPricing pricing;
};

}  // namespace zarn::cp
