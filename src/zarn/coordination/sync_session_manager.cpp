#include "zarn/coordination/sync_session_manager.h"

#include <string>

namespace zarn::coordination {

namespace {

std::mutex s_processLock;
std::unique_ptr<SyncSessionManager> s_processManager;

std::string text(const stl::String& value)
{
    return std::string(value.c_str(), value.length());
}

}  // namespace

nlohmann::json SyncSessionStatus::serialize() const
{
    return {{"active", active},
            {"is_initiator", is_initiator},
            {"peer_ip", text(peer_ip)},
            {"progress", progress},
            {"current_item", text(current_item)},
            {"items_completed", items_completed},
            {"items_total", items_total},
            {"files_completed", files_completed},
            {"files_total", files_total},
            {"bytes_transferred", bytes_transferred},
            {"bytes_total", bytes_total}};
}

SyncSessionManager::SyncSessionManager() = default;

SyncSessionManager::~SyncSessionManager() = default;

SyncSessionManager* SyncSessionManager::processManager()
{
    std::lock_guard<std::mutex> guard(s_processLock);
    return s_processManager.get();
}

SyncSessionManager& SyncSessionManager::createProcessManager()
{
    std::lock_guard<std::mutex> guard(s_processLock);
    if (!s_processManager) {
        s_processManager = std::make_unique<SyncSessionManager>();
    }
    return *s_processManager;
}

void SyncSessionManager::setTopologicalGroupId(uint64_t groupId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_topologicalGroupId = groupId;
}

void SyncSessionManager::setStationId(const stl::String& stationId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_stationId = stationId;
}

uint64_t SyncSessionManager::topologicalGroupId() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_topologicalGroupId;
}

stl::String SyncSessionManager::stationId() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stationId;
}

SyncSessionStatus SyncSessionManager::getStatus() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return SyncSessionStatus{};
}

}  // namespace zarn::coordination
