// Display sync: what this station's display shows (its local display state) and what the other
// stations of its topological group last reported about theirs. The trigger route builds the
// DISPLAY_STATE_UPDATE of the local state here and hands it to the coordination service, which
// signs it and sends it to the group; received updates are stored per sending station.
//
// A known station counts as online while its last update's "timestamp" is at most 59999 ms older
// than now; a timestamp in the future counts as not online. At most 256 stations are kept: when
// the table is full, those not online make room, and otherwise a new station's update is ignored.
//
// Lock: m_lock (stl::Mutex, not recursive) guards everything; a leaf lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/functional.h"
#include "stl/mutex.h"
#include "stl/string.h"
#include "zarn/coordination/station_messages.h"

namespace zarn::coordination {

class DisplaySyncManager {
public:
    static constexpr uint64_t kOnlineWindowMs = 60000;
    static constexpr size_t kMaxKnownStations = 256;
    using Clock = stl::Function<uint64_t()>;

    static DisplaySyncManager& instance();

    // A manager of its own (tests); the process uses instance().
    DisplaySyncManager() = default;
    DisplaySyncManager(const DisplaySyncManager&) = delete;
    DisplaySyncManager& operator=(const DisplaySyncManager&) = delete;

    void setStationId(const stl::String& stationId);
    void setTopologicalGroupId(uint64_t groupId);
    void setLocalDisplayState(const DisplayState& state);
    // The UTC milliseconds clock (tests).
    void setClock(Clock clock);

    void setSyncEnabled(bool enabled);
    bool isSyncEnabled() const;

    // The update of the local state, stamped now; sync_enabled is not consulted.
    DisplayStateUpdateMessage createBroadcastMessage() const;
    // Records that the local state was just sent to the group.
    void markSynced();
    // Stores a received update under its "station_id", replacing that station's previous one.
    void onDisplayStateUpdate(const DisplayStateUpdateMessage& message);

    nlohmann::json getStatus() const;

private:
    uint64_t _now() const;

    mutable stl::Mutex m_lock{stl::String("DisplaySync")};
    Clock m_clock;
    stl::String m_stationId;
    uint64_t m_topologicalGroupId = 0;
    bool m_syncEnabled = true;
    DisplayState m_localState;
    int64_t m_lastSyncMs = 0;
    std::map<std::string, DisplayStateUpdateMessage> m_knownStations;
};

}  // namespace zarn::coordination
