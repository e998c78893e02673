// Point-to-point sync sessions: this station pushes configuration items and media files to one
// station of its topological group (as initiator) and receives them from another (as target).
// At most one initiator and one target session exist at a time; a station may be both at once.
//
// The process has one manager, made by the first coordination start (`createProcessManager`)
// and kept until the process ends; `processManager` is null until then.
//
// Lock: m_lock (std::mutex, with m_completed as its completion signal) guards both sessions and
// the settings. It is taken before the coordination service's lock when a session sends, and
// the file manager's lock nests inside it; it is released while the config data provider or
// applier runs. s_processLock guards the process manager's creation only; it is a leaf.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "stl/string.h"

namespace zarn::coordination {

// A snapshot of the sessions for the status route.
struct SyncSessionStatus {
    bool active = false;
    bool is_initiator = false;
    stl::String peer_ip;
    float progress = 0.0F;  // 0 to 1
    stl::String current_item;
    uint32_t items_completed = 0;
    uint32_t items_total = 0;
    uint32_t files_completed = 0;
    uint32_t files_total = 0;
    uint64_t bytes_transferred = 0;
    uint64_t bytes_total = 0;

    // The "active_session" object of the topological sync status.
    nlohmann::json serialize() const;
};

class SyncSessionManager {
public:
    SyncSessionManager();
    ~SyncSessionManager();
    SyncSessionManager(const SyncSessionManager&) = delete;
    SyncSessionManager& operator=(const SyncSessionManager&) = delete;

    // The process's one manager; null until the first coordination start made it.
    static SyncSessionManager* processManager();
    // Makes the process's manager when there is none yet (two callers at once get the same one).
    static SyncSessionManager& createProcessManager();

    void setTopologicalGroupId(uint64_t groupId);
    void setStationId(const stl::String& stationId);
    uint64_t topologicalGroupId() const;
    stl::String stationId() const;

    SyncSessionStatus getStatus() const;

private:
    mutable std::mutex m_lock;
    uint64_t m_topologicalGroupId = 0;
    stl::String m_stationId;
};

}  // namespace zarn::coordination
