// The station as the Dorvane boards see it before they authorize on their own, answered by the
// device manager: maintenance while the device manager holds the station in maintenance,
// automatic authorization as DeviceManager::autoAuthorize gives it, and the time windows of the
// time-window manager. The device manager installs it for the boards at the start of its start,
// before any board exists.
//
// Lock: none of its own. Each question takes, by itself and one at a time, the device manager's
// m_lock or the time windows' AuthTimerManager::m_lock; a board asks while it holds its device
// lock, which comes before both.
#pragma once

#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse.h"

namespace zarn {

class DeviceEVSEStationState final : public IEVSEStationState {
public:
    bool maintenance() const override;
    bool autoAuthorize() const override;
    bool timersEnabled() const override;
    bool timerOpen(cp::InternalId& id) const override;
};

// The process-wide instance that the device manager installs.
const IEVSEStationState& deviceEVSEStationState();

}  // namespace zarn
