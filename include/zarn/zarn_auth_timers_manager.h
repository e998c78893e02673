// The weekly authorization time windows: the process-wide list loaded from the station database,
// its add, edit and delete operations, and the two questions the rest of the firmware asks: is
// any window enabled, and which window is open now. The JSON forms of a window and the window
// printouts are added behind the same interface.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the list and the open flag. loadTimerList, the
// list operations and enabled() take it themselves; _mayAuthorize expects the caller to hold it.
// Lock order: a board's device lock, then m_lock, then the database's lock and the device
// manager's lock (sync versions, tombstones). The charge-point registry never holds its own lock
// while it takes m_lock.
#pragma once

#include <vector>

#include "stl/error.h"
#include "stl/mutex.h"
#include "stl/time.h"
#include "zarn/cp/internal_id.h"
#include "zarn/zarn_auth_timer.h"

namespace zarn {

class AuthTimerManager {
public:
    AuthTimerManager() = delete;

    // Replaces the list by the database's windows; on failure the list stays as it was.
    static stl::ErrorE loadTimerList();
    // Stores a window (stamped with a new sync version) and appends it with its new identifier.
    static stl::ErrorE addAuthTimer(const AuthTimer& timer, cp::InternalId& id);
    // Stores the changed window and replaces the list entry with the same identifier.
    static stl::ErrorE editAuthTimer(const AuthTimer& timer);
    // Deletes a window, records its tombstone and releases its identifier.
    static stl::ErrorE deleteAuthTimer(const cp::InternalId& id);

    // True when at least one window is enabled.
    static bool enabled();
    // True while a window is open now (local time); `id` names the first open window in list
    // order, 0 when none is. The caller holds m_lock.
    static bool _mayAuthorize(cp::InternalId& id);

    // Whether the window is open at the given local time: enabled, the weekday listed, and the
    // time of day in [start, stop), crossing midnight when stop is before start; never open when
    // start equals stop.
    static bool isOpen(const AuthTimer& timer, const stl::time::DateTime& localTime);

    static stl::Mutex m_lock;

private:
    static std::vector<AuthTimer> m_authTimerList;
    static bool m_timerActiveFlag;  // a window was open at the last _mayAuthorize
};

}  // namespace zarn
