// Topological sync: keeps shared data (cards, colours, time windows, device configuration) in step
// between the stations of one topological group. This build holds the manager's settings only;
// sync requests and data are logged and ignored until the sync itself is built.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the settings; a leaf lock.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "stl/mutex.h"
#include "stl/string.h"

namespace zarn::coordination {

class StationCoordinationService;

class TopologicalGroupSyncManager {
public:
    static TopologicalGroupSyncManager& instance();

    TopologicalGroupSyncManager(const TopologicalGroupSyncManager&) = delete;
    TopologicalGroupSyncManager& operator=(const TopologicalGroupSyncManager&) = delete;

    void setCoordinationService(StationCoordinationService* service);
    void setStationId(const stl::String& stationId);
    void setTopologicalGroupId(uint64_t groupId);

    void handleSyncRequest(const nlohmann::json& message, const stl::String& sender);
    void handleSyncData(const nlohmann::json& message, const stl::String& sender);

    stl::String stationId() const;
    uint64_t topologicalGroupId() const;

private:
    TopologicalGroupSyncManager() = default;

    mutable stl::Mutex m_lock{stl::String("TopologicalSync")};
    StationCoordinationService* m_service = nullptr;
    stl::String m_stationId;
    uint64_t m_topologicalGroupId = 0;
};

}  // namespace zarn::coordination
