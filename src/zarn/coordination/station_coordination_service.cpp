#include "zarn/coordination/station_coordination_service.h"

#include "log/logging.h"
#include "zarn/coordination/coordination_message.h"

namespace zarn::coordination {

StationCoordinationService& StationCoordinationService::instance()
{
    static StationCoordinationService s_instance;
    return s_instance;
}

void StationCoordinationService::setWebSocketService(ws::ZARNWebsocketService& service)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_webSocket = &service;
    LOG_INFO("StationCoordinationService: WebSocket service connected");
}

void StationCoordinationService::setStationId(const stl::String& stationId)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_stationId = stationId;
}

void StationCoordinationService::initialize(uint64_t topologicalGroupId, uint64_t energyGroupId, bool isMaster,
                                            bool discoveryEnabled)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_topologicalGroupId = topologicalGroupId;
    m_energyGroupId = energyGroupId;
    m_isMaster = isMaster;
    m_discoveryEnabled = discoveryEnabled;
    LOG_INFO("StationCoordinationService initialized: master={}, discovery={}, topological_group={}, energy_group={}",
             isMaster, discoveryEnabled, topologicalGroupId, energyGroupId);
}

bool StationCoordinationService::start()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_running) {
        LOG_WARN("StationCoordinationService already running");
        return false;
    }
    if (!m_discoveryEnabled) {
        return false;
    }
    LOG_INFO("Starting StationCoordinationService as {}", m_isMaster ? "MASTER" : "SLAVE");
    m_running = true;
    return true;
}

void StationCoordinationService::stop()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_running = false;
}

bool StationCoordinationService::running() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_running;
}

void StationCoordinationService::handleMessage(const nlohmann::json& message, const stl::String& peer)
{
    stl::String typeName;
    if (message.is_object()) {
        const auto type = message.find("type");
        if (type != message.end() && type->is_string()) {
            typeName = stl::String(type->get<std::string>().c_str());
        }
    }
    // Unsigned messages carry no proof of their sender, and this build verifies none: each one is
    // dropped, so that no peer can pose as a station of the group.
    LOG_DEBUG("[Coordination] Dropping {} message from {}: coordination is not available in this build",
              messageTypeToString(stringToMessageType(typeName)), peer);
}

void StationCoordinationService::setTopologicalSyncRequestHandler(SyncHandler handler)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_syncRequestHandler = std::move(handler);
}

void StationCoordinationService::setTopologicalSyncDataHandler(SyncHandler handler)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_syncDataHandler = std::move(handler);
}

bool StationCoordinationService::hasKeyPair() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_authenticator.hasKeyPair();
}

bool StationCoordinationService::generateKeyPair()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_authenticator.generateKeyPair();
}

stl::String StationCoordinationService::stationId() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_stationId;
}

uint64_t StationCoordinationService::topologicalGroupId() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_topologicalGroupId;
}

uint64_t StationCoordinationService::energyGroupId() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_energyGroupId;
}

bool StationCoordinationService::isMaster() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_isMaster;
}

bool StationCoordinationService::discoveryEnabled() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_discoveryEnabled;
}

}  // namespace zarn::coordination
