#include "zarn/coordination/topological_sync_manager.h"

#include "log/logging.h"

namespace zarn::coordination {

TopologicalGroupSyncManager& TopologicalGroupSyncManager::instance()
{
    static TopologicalGroupSyncManager s_instance;
    return s_instance;
}

void TopologicalGroupSyncManager::setCoordinationService(StationCoordinationService* service)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_service = service;
}

void TopologicalGroupSyncManager::setStationId(const stl::String& stationId)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_stationId = stationId;
}

void TopologicalGroupSyncManager::setTopologicalGroupId(uint64_t groupId)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_topologicalGroupId = groupId;
}

void TopologicalGroupSyncManager::handleSyncRequest(const nlohmann::json& /*message*/, const stl::String& sender)
{
    LOG_DEBUG("[TopologicalSync] Ignoring sync request from {}: topological sync is not available in this build",
              sender);
}

void TopologicalGroupSyncManager::handleSyncData(const nlohmann::json& /*message*/, const stl::String& sender)
{
    LOG_DEBUG("[TopologicalSync] Ignoring sync data from {}: topological sync is not available in this build", sender);
}

stl::String TopologicalGroupSyncManager::stationId() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_stationId;
}

uint64_t TopologicalGroupSyncManager::topologicalGroupId() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_topologicalGroupId;
}

}  // namespace zarn::coordination
