// The "charge_point_event" message: every registered charge point's status and configuration in
// one frame, with a few station-wide flags, rebuilt on every duty pass of the local WebSocket
// server's publish worker. Each charge point's power series goes out in full when a client may
// lack it (after a connect, after the series restarted) and otherwise as the samples added since
// the last message.
//
// Lock: none of its own. ChargePointStatusMessage is guarded by its owner (the server's lock).
// collectChargePoints takes the charge-point registry's lock once per call it makes, and
// collectStationSnapshot the device manager's, the time windows', the energy-meter manager's and
// the card-reader switch's locks one after another; neither holds two locks at once, and both
// are called with no lock of the caller held.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/less.h"
#include "zarn/cp/cp_config.h"
#include "zarn/cp/cp_status.h"
#include "zarn/cp/internal_id.h"

namespace zarn::ws {

// One charge point as the message shows it.
struct ChargePointSnapshot {
    cp::InternalId id;
    cp::general::GeneralStatus status;  // as the registry reports it, derived values refreshed
    cp::general::DeveloperConfig config;
};

// The station-wide part of the message.
struct StationSnapshot {
    bool energymeterError = false;  // an enabled energy meter is offline
    bool maintenance = false;       // station in maintenance or deactivated
    bool autoAuthorize = false;
    bool timerActive = false;     // a time window is enabled and open now
    nlohmann::json readerSwitch;  // "elatec_flash" object; null leaves the key out
};

class ChargePointStatusMessage {
public:
    // The next message carries every charge point's full series (a client connected).
    void requestFullSeries() { m_sendFullSeries = true; }
    bool fullSeriesRequested() const { return m_sendFullSeries; }

    // Builds the message from the charge points (in registry order) and the station flags,
    // remembers how far each series has been sent and clears the full-series request. `nowUtcMs`
    // is the time the connected time of a still connected vehicle is counted to.
    nlohmann::json build(const std::vector<ChargePointSnapshot>& chargePoints, const StationSnapshot& station,
                         int64_t nowUtcMs);

private:
    // How far a charge point's series has gone out: its length then and its newest sample's time,
    // by which the new samples are found again after older ones fell off the front.
    struct SeriesMark {
        uint64_t count = 0;
        uint64_t lastTime = 0;
    };

    void addSeries(const ChargePointSnapshot& cp, nlohmann::json& status);

    std::map<cp::InternalId, SeriesMark, stl::Less<cp::InternalId>> m_seriesSent;
    bool m_sendFullSeries = true;
};

// The registered charge points in ascending id order; one removed while the list is read is left
// out.
std::vector<ChargePointSnapshot> collectChargePoints();
// The station flags from the device manager, the time windows, the energy meters and the USB
// card-reader switch.
StationSnapshot collectStationSnapshot();

}  // namespace zarn::ws
