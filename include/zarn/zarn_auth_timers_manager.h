// The weekly authorization time windows: the process-wide list loaded from the station database,
// its add, edit and delete operations, and the two questions the rest of the firmware asks: is
// any window enabled, and which window is open now.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the list and the open flag. loadTimerList, the
// list operations, enabled() and printTimers take it themselves; _mayAuthorize expects the caller
// to hold it, and so does every reader of m_authTimerList (they copy it under the lock). Lock
// order: a board's device lock, then m_lock, then the database's lock and the device manager's
// lock (sync versions, tombstones). The charge-point registry never holds its own lock while it
// takes m_lock.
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

    // What an edit or a delete answers for an identifier the list does not hold.
    enum class AbsentWindowE {
        Ok,        // nothing of the list to change: Ok
        NotFound,  // NotFound with nothing written: the answer to a caller that named a window it
                   // looked up before, which a group replace may have removed since
    };

    // Replaces the list by the database's windows; on failure the list stays as it was.
    static stl::ErrorE loadTimerList();
    // Stores a window (stamped with a new sync version) and appends it with its new identifier.
    static stl::ErrorE addAuthTimer(const AuthTimer& timer, cp::InternalId& id);
    // Stores the changed window (stamped with a new sync version) and replaces the list entry with
    // the same identifier; the list is unchanged when no entry has it.
    static stl::ErrorE editAuthTimer(const AuthTimer& timer, AbsentWindowE absent = AbsentWindowE::Ok);
    // Deletes a window, records its tombstone and releases its identifier. Ok also when the list
    // does not hold it (logged), unless `absent` asks for NotFound.
    static stl::ErrorE deleteAuthTimer(const cp::InternalId& id, AbsentWindowE absent = AbsentWindowE::Ok);
    // Makes the stored windows exactly `windows` (the list of a group apply): a held window that
    // opens at the same minutes on the same week days with the same switch stays, with its name
    // and identifier; the other held ones are deleted and the wanted ones left over added, all
    // under one hold of m_lock and in one database transaction: all of it lands, or nothing.
    // An apply that a local window write has overtaken (SharedDataVersions::applyStillCurrent)
    // changes nothing and gives Busy. Otherwise Ok, or the failing step's result.
    static stl::ErrorE replaceAuthTimers(const std::vector<AuthTimer>& windows);

    // True when at least one window is enabled. The registry's periodic pass ends what a window
    // authorized when no window is open, or when none is enabled any more.
    static bool enabled();
    // True while a window is open now (local time); `id` names the first open window in list
    // order, 0 when none is. The caller holds m_lock. Logs only when the answer changes.
    static bool _mayAuthorize(cp::InternalId& id);

    // Logs every window.
    static void printTimers();

    static stl::Mutex m_lock;
    // In database order, then in order of addition. Read only under m_lock.
    static std::vector<AuthTimer> m_authTimerList;

private:
    // The list operations with m_lock held by the caller.
    static stl::ErrorE _addLocked(const AuthTimer& timer, cp::InternalId& id);
    static stl::ErrorE _deleteLocked(const cp::InternalId& id);
    // False, logged, when `absent` asks for NotFound and the list does not hold `id`.
    static bool _presentLocked(const cp::InternalId& id, AbsentWindowE absent);

    static bool m_timerActiveFlag;  // a window was open at the last _mayAuthorize
};

}  // namespace zarn
