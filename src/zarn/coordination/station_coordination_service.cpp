#include "zarn/coordination/station_coordination_service.h"

#include <openssl/crypto.h>

#include <stdexcept>

#include "log/logging.h"
#include "stl/assert.h"
#include "stl/thread.h"
#include "stl/time.h"
#include "zarn/coordination/coordination_message.h"
#include "zarn/coordination/sync_session_manager.h"
#include "zarn/coordination/sync_session_messages.h"
#include "zarn_websocket_service.h"

namespace zarn::coordination {

namespace {

// The local WebSocket server as the service's transport.
class WebSocketTransport : public CoordinationTransport {
public:
    explicit WebSocketTransport(ws::ZARNWebsocketService& server) : m_server(server) {}
    bool sendTo(const stl::String& address, const nlohmann::json& message) override
    {
        return m_server.sendCoordinationMessage(address, message);
    }
    bool sendTextTo(const stl::String& address, std::string text) override
    {
        return m_server.sendCoordinationText(address, std::move(text));
    }
    void sendToAllConnections(const nlohmann::json& message) override
    {
        for (const ws::ZARNWebsocketService::ConnectionInfo& connection : m_server.connections()) {
            m_server.sendCoordinationMessage(connection.ip, message);
        }
    }
    void broadcastToTopologicalGroup(uint64_t group, const nlohmann::json& message) override
    {
        m_server.broadcastToTopologicalGroup(group, message);
    }
    void broadcastToEnergyGroup(uint64_t group, const nlohmann::json& message) override
    {
        m_server.broadcastToEnergyGroup(group, message);
    }
    void markStation(const stl::String& address, const nlohmann::json& announcement) override
    {
        m_server.updateConnectionInfo(address, announcement);
    }

private:
    ws::ZARNWebsocketService& m_server;
};

bool isSealedSyncMessage(MessageTypeE type)
{
    switch (type) {
    case MessageTypeE::SYNC_DATA_HEADER:
    case MessageTypeE::SYNC_DATA_CHUNK:
    case MessageTypeE::SYNC_DATA_ACK:
    case MessageTypeE::SYNC_COMPLETE:
    case MessageTypeE::SYNC_RESULT:
        return true;
    default:
        return false;
    }
}

std::string key(const stl::String& id)
{
    return std::string(id.c_str(), id.length());
}

}  // namespace

bool CoordinationTransport::sendTextTo(const stl::String& address, std::string text)
{
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    return !message.is_discarded() && sendTo(address, message);
}

StationCoordinationService& StationCoordinationService::instance()
{
    static StationCoordinationService s_instance;
    return s_instance;
}

StationCoordinationService::StationCoordinationService() : Runnable(stl::String("Station-Coord"))
{
    m_auth.setMarkAuthenticated([this](const stl::String& stationId) { return _markAuthenticated(stationId); });
    m_auth.setSend([this](const stl::String& address, const nlohmann::json& message) {
        std::shared_ptr<CoordinationTransport> transport;
        {
            stl::LockGuard<stl::Mutex> guard(m_lock);
            transport = m_transport;
        }
        return transport != nullptr && transport->sendTo(address, message);
    });
}

StationCoordinationService::~StationCoordinationService()
{
    stop();
}

void StationCoordinationService::setWebSocketService(ws::ZARNWebsocketService& service)
{
    setTransport(std::make_shared<WebSocketTransport>(service));
    LOG_INFO("StationCoordinationService: WebSocket service connected");
}

void StationCoordinationService::setTransport(std::shared_ptr<CoordinationTransport> transport)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_transport = std::move(transport);
}

void StationCoordinationService::setClock(Clock clock)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_clock = clock;
    }
    m_auth.setClock(std::move(clock));
}

uint64_t StationCoordinationService::_now() const
{
    // Called with m_lock held or not: the clock itself takes no lock.
    if (m_clock) {
        return m_clock();
    }
    return static_cast<uint64_t>(stl::time::getUTCTimestamp().value());
}

uint64_t StationCoordinationService::_steadyNow() const
{
    // A test's injected clock stands for both; otherwise the monotonic uptime, which no step of
    // the wall clock moves.
    if (m_clock) {
        return m_clock();
    }
    return static_cast<uint64_t>(stl::time::getUpTime().value());
}

void StationCoordinationService::setStationId(const stl::String& stationId)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_stationId = stationId;
    m_auth.setIdentity(m_stationId, m_topologicalGroupId, m_energyGroupId, m_isMaster);
}

void StationCoordinationService::setAnnouncedPort(uint16_t port)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_announcedPort = port;
}

void StationCoordinationService::initialize(uint64_t topologicalGroupId, uint64_t energyGroupId, bool isMaster,
                                            bool discoveryEnabled)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_topologicalGroupId = topologicalGroupId;
    m_energyGroupId = energyGroupId;
    m_isMaster = isMaster;
    m_discoveryEnabled = discoveryEnabled;
    m_auth.setIdentity(m_stationId, m_topologicalGroupId, m_energyGroupId, m_isMaster);
    LOG_INFO("StationCoordinationService initialized: master={}, discovery={}, topological_group={}, energy_group={}",
             isMaster, discoveryEnabled, topologicalGroupId, energyGroupId);
}

void StationCoordinationService::updateConfig(uint64_t topologicalGroupId, uint64_t energyGroupId, bool isMaster,
                                              bool discoveryEnabled)
{
    const bool workerRuns = running();
    bool changed;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        changed = m_topologicalGroupId != topologicalGroupId || m_energyGroupId != energyGroupId ||
                  m_isMaster != isMaster || m_discoveryEnabled != discoveryEnabled;
        m_topologicalGroupId = topologicalGroupId;
        m_energyGroupId = energyGroupId;
        m_isMaster = isMaster;
        m_discoveryEnabled = discoveryEnabled;
        m_auth.setIdentity(m_stationId, m_topologicalGroupId, m_energyGroupId, m_isMaster);
        if (changed) {
            LOG_INFO("StationCoordinationService config updated: master={}, discovery={}", isMaster, discoveryEnabled);
            if (workerRuns) {
                m_stations.clear();
            }
        }
    }
    if (changed && workerRuns) {
        // The pending challenges go with the table; the replay cache stays.
        m_auth.clearPendingChallenges();
    }
}

void StationCoordinationService::setGroupCurrentLimitManager(GroupMessageHandler* manager)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_groupLimit = manager;
}

bool StationCoordinationService::start()
{
    stl::LockGuard<stl::Mutex> control(m_controlLock);
    if (running()) {
        LOG_WARN("StationCoordinationService already running");
        return false;
    }
    bool master;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (!m_discoveryEnabled) {
            LOG_INFO("StationCoordinationService: Discovery disabled, not starting");
            return true;
        }
        master = m_isMaster;
    }
    LOG_INFO("Starting StationCoordinationService as {}", master ? "MASTER" : "SLAVE");
    try {
        return Runnable::start(&StationCoordinationService::worker, this);
    } catch (const std::exception& error) {
        LOG_ERROR("StationCoordinationService failed to start: {}", error.what());
        return false;
    }
}

void StationCoordinationService::stop()
{
    stl::LockGuard<stl::Mutex> control(m_controlLock);
    if (!running()) {
        return;
    }
    LOG_INFO("Stopping StationCoordinationService");
    try {
        Runnable::stop();
    } catch (const std::exception&) {
        LOG_ERROR("StationCoordinationService stop error");
    }
}

void StationCoordinationService::worker(const stl::RunnableBase::Params* params, StationCoordinationService* service)
{
    stl::_Assert(params != nullptr && service != nullptr, __FILE__, __LINE__, "coordination worker without its state");
    service->_workerInternal(*params);
}

void StationCoordinationService::_workerInternal(const stl::RunnableBase::Params& params)
{
    LOG_INFO("StationCoordinationService worker started");
    uint64_t lastHeartbeat = _steadyNow();
    uint64_t lastCleanup = lastHeartbeat;
    bool announced = false;  // the first round announces at once
    uint64_t lastAnnouncement = 0;
    while (!params.stopRequested.load()) {
        const uint64_t now = _steadyNow();
        if (!announced || now - lastAnnouncement >= kAnnounceIntervalMs || now < lastAnnouncement) {
            announceStation();
            announced = true;
            lastAnnouncement = now;
        }
        if (now - lastHeartbeat >= kHeartbeatIntervalMs || now < lastHeartbeat) {
            sendHeartbeat();
            lastHeartbeat = now;
        }
        if (now - lastCleanup >= kCleanupIntervalMs || now < lastCleanup) {
            cleanupExpiredStations();
            m_auth.evictExpiredNonces();
            m_refusals.flushDue();
            _expireSyncSessions();
            lastCleanup = now;
        }
        stl::thread::sleepFor(kRoundMs);
    }
    LOG_INFO("StationCoordinationService worker stopped");
}

uint8_t StationCoordinationService::_roleLocked() const
{
    return m_isMaster ? kRoleMaster : kRoleSlave;
}

void StationCoordinationService::_fillEnvelopeLocked(CoordinationMessageBase& message) const
{
    message.station_id = m_stationId;
    message.timestamp = _now();
    message.topological_group_id = m_topologicalGroupId;
    message.energy_group_id = m_energyGroupId;
}

void StationCoordinationService::announceStation()
{
    StationAnnounceMessage announcement;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        _fillEnvelopeLocked(announcement);
        announcement.role = _roleLocked();
        announcement.serial_number = m_stationId;
        announcement.port = m_announcedPort;
    }
    broadcastToAllConnections(announcement);
    LOG_DEBUG("StationCoordinationService: Announced station {}", announcement.station_id);
}

void StationCoordinationService::sendHeartbeat()
{
    HeartbeatMessage heartbeat;
    std::shared_ptr<CoordinationTransport> transport;
    nlohmann::json wire;
    uint64_t group;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        _fillEnvelopeLocked(heartbeat);
        heartbeat.role = _roleLocked();
        heartbeat.authenticated = true;
        transport = m_transport;
        if (transport == nullptr) {
            return;
        }
        wire = m_auth.signAndSerialize(heartbeat);
        group = m_energyGroupId;
    }
    transport->broadcastToEnergyGroup(group, wire);
    LOG_DEBUG("StationCoordinationService: Sent heartbeat");
}

void StationCoordinationService::cleanupExpiredStations()
{
    std::vector<stl::String> lost;
    stl::Function<void(const stl::String&)> onLost;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        const uint64_t now = _steadyNow();
        for (auto it = m_stations.begin(); it != m_stations.end();) {
            if (now > it->second.last_seen_ms && now - it->second.last_seen_ms > kStationTimeoutMs) {
                LOG_WARN("StationCoordinationService: Station {} expired, removing", it->first);
                lost.push_back(it->second.station_id);
                it = m_stations.erase(it);
            } else {
                ++it;
            }
        }
        onLost = m_onStationLost;
    }
    for (const stl::String& id : lost) {
        m_auth.dropPendingChallenge(id);
        if (onLost) {
            onLost(id);
        }
    }
}

void StationCoordinationService::sendToStation(const stl::String& stationId, const CoordinationMessageBase& message)
{
    std::shared_ptr<CoordinationTransport> transport;
    stl::String address;
    nlohmann::json wire;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        const auto found = m_stations.find(key(stationId));
        if (found == m_stations.end()) {
            LOG_WARN("StationCoordinationService: Station {} not found", stationId);
            return;
        }
        transport = m_transport;
        if (transport == nullptr) {
            return;
        }
        address = found->second.ip_address;
        wire = m_auth.signAndSerialize(message);
    }
    transport->sendTo(address, wire);
}

void StationCoordinationService::broadcastToEnergyGroup(const CoordinationMessageBase& message)
{
    std::shared_ptr<CoordinationTransport> transport;
    nlohmann::json wire;
    uint64_t group;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        transport = m_transport;
        if (transport == nullptr) {
            return;
        }
        wire = m_auth.signAndSerialize(message);
        group = m_energyGroupId;
    }
    transport->broadcastToEnergyGroup(group, wire);
}

void StationCoordinationService::broadcastToAllConnections(const CoordinationMessageBase& message)
{
    std::shared_ptr<CoordinationTransport> transport;
    nlohmann::json wire;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        transport = m_transport;
        if (transport == nullptr) {
            return;
        }
        wire = m_auth.signAndSerialize(message);
    }
    transport->sendToAllConnections(wire);
}

void StationCoordinationService::broadcastToTopologicalGroup(const CoordinationMessageBase& message)
{
    std::shared_ptr<CoordinationTransport> transport;
    nlohmann::json wire;
    uint64_t group;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        transport = m_transport;
        if (transport == nullptr) {
            return;
        }
        wire = m_auth.signAndSerialize(message);
        group = m_topologicalGroupId;
    }
    transport->broadcastToTopologicalGroup(group, wire);
    LOG_DEBUG("StationCoordinationService: Broadcast message to topological group {}", group);
}

void StationCoordinationService::broadcastDisplayStateUpdate(const DisplayStateUpdateMessage& message)
{
    broadcastToTopologicalGroup(message);
}

void StationCoordinationService::handleMessage(const nlohmann::json& message, const stl::String& peer)
{
    try {
        if (!message.is_object() || !message.contains("type")) {
            _refuse(peer, "StationCoordinationService: Message missing type");
            return;
        }
        stl::String typeName;
        if (!message_fields::readString(message, "type", typeName)) {
            _refuse(peer, "StationCoordinationService: Unknown message type");
            return;
        }
        const MessageTypeE type = stringToMessageType(typeName);
        const char* name = messageTypeToString(type);

        if (m_auth.hasKey()) {
            // A sync session's messages after its handshake carry the session's MAC instead of
            // the envelope signature; the sync session manager checks it before acting.
            std::string refusal;
            if (!isSealedSyncMessage(type) && !m_auth.verifyIncomingMessage(message, &refusal)) {
                _refuse(peer, "[Coordination] " + refusal);
                return;
            }
        } else if (!allowUnsigned()) {
            // Nothing unsigned proves its sender: announcements and heartbeats are information
            // only, and nothing else is acted on.
            if (type == MessageTypeE::STATION_ANNOUNCE || type == MessageTypeE::HEARTBEAT) {
                LOG_DEBUG("[Coordination] {} from {} taken as information only: no group key loaded", name, peer);
            } else {
                _refuse(peer, std::string("[Coordination] Dropping ") + name + " message from " +
                                  message_fields::text(peer) + ": no group key loaded");
            }
            return;
        }

        const auto stamp = message.find("timestamp");
        if (stamp != message.end()) {
            if (!stamp->is_number_unsigned()) {
                throw std::invalid_argument("timestamp is not an unsigned number");
            }
            const uint64_t sent = stamp->get<uint64_t>();
            const uint64_t now = _now();
            if (now > sent && now - sent > kMaxMessageAgeMs) {
                _refuse(peer, "[Coordination] Rejecting stale message (age: " + std::to_string(now - sent) + "ms)");
                return;
            }
        }

        switch (type) {
        case MessageTypeE::AUTH_CHALLENGE:
            if (!isMaster()) {
                m_auth.handleAuthChallenge(message, peer);
            }
            return;
        case MessageTypeE::AUTH_RESPONSE:
            if (isMaster()) {
                m_auth.handleAuthResponse(message, peer);
            }
            return;
        case MessageTypeE::STATION_ANNOUNCE:
            _handleAnnouncement(message, peer);
            return;
        case MessageTypeE::HEARTBEAT:
            _handleHeartbeat(message);
            return;
        case MessageTypeE::CURRENT_STATUS_REPORT:
            _handleStatusReport(message);
            return;
        case MessageTypeE::CURRENT_ALLOCATION:
            _handleAllocation(message);
            return;
        case MessageTypeE::DISPLAY_STATE_UPDATE:
            _handleDisplayState(message);
            return;
        case MessageTypeE::TOPOLOGICAL_SYNC_REQUEST:
        case MessageTypeE::TOPOLOGICAL_SYNC_DATA: {
            CoordinationMessageBase envelope;
            if (!envelope.deserialize(message)) {
                LOG_ERROR("StationCoordinationService: Failed to parse {}",
                          type == MessageTypeE::TOPOLOGICAL_SYNC_REQUEST ? "topological sync request"
                                                                         : "topological sync data");
                return;
            }
            SyncHandler handler;
            {
                stl::LockGuard<stl::Mutex> guard(m_lock);
                if (envelope.topological_group_id != m_topologicalGroupId) {
                    return;
                }
                handler = type == MessageTypeE::TOPOLOGICAL_SYNC_REQUEST ? m_syncRequestHandler : m_syncDataHandler;
            }
            if (handler) {
                handler(message, envelope.station_id);
            }
            return;
        }
        case MessageTypeE::SYNC_INIT:
        case MessageTypeE::SYNC_AUTH_RESPONSE:
        case MessageTypeE::SYNC_DATA_HEADER:
        case MessageTypeE::SYNC_DATA_CHUNK:
        case MessageTypeE::SYNC_DATA_ACK:
        case MessageTypeE::SYNC_COMPLETE:
        case MessageTypeE::SYNC_RESULT:
            _handleSyncSessionMessage(type, message, peer);
            return;
        case MessageTypeE::ELECTION_BROADCAST:
        case MessageTypeE::ELECTION_CONFLICT:
        case MessageTypeE::GROUP_SLAVE_STATUS:
        case MessageTypeE::GROUP_POWER_ALLOCATION:
        case MessageTypeE::GROUP_CONFIG_SYNC:
            _handleGroupMessage(type, message);
            return;
        case MessageTypeE::UNKNOWN:
        default:
            _refuse(peer, "StationCoordinationService: Unknown message type");
            return;
        }
    } catch (const std::exception& error) {
        _refuse(peer, std::string("StationCoordinationService: Error handling message: ") + error.what());
    }
}

void StationCoordinationService::_refuse(const stl::String& peer, const std::string& line)
{
    m_refusals.note(message_fields::text(peer), line);
}

void StationCoordinationService::_handleAnnouncement(const nlohmann::json& message, const stl::String& peer)
{
    StationAnnounceMessage announcement;
    if (!announcement.deserialize(message)) {
        LOG_ERROR("StationCoordinationService: Failed to parse station announce");
        return;
    }
    LOG_DEBUG("StationCoordinationService: Received announcement from station {}", announcement.station_id);
    bool isNew;
    bool challenge;
    ConnectedStation entry;
    std::shared_ptr<CoordinationTransport> transport;
    stl::Function<void(const ConnectedStation&)> onDiscovered;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (announcement.station_id.empty() || announcement.station_id == m_stationId) {
            return;
        }
        if (announcement.energy_group_id != m_energyGroupId) {
            LOG_DEBUG("StationCoordinationService: Station {} in different energy group, ignoring",
                      announcement.station_id);
            return;
        }
        const auto found = m_stations.find(key(announcement.station_id));
        isNew = found == m_stations.end();
        if (isNew && m_stations.size() >= kMaxStations) {
            // The refusal log's lock is a leaf: taken under the service lock.
            _refuse(peer, "StationCoordinationService: Station table full (" + std::to_string(kMaxStations) +
                              "), ignoring station " + message_fields::text(announcement.station_id));
            return;
        }
        const bool sameAddress = !isNew && found->second.ip_address == peer;
        entry.station_id = announcement.station_id;
        entry.serial_number = announcement.serial_number;
        entry.ip_address = peer;
        entry.port = announcement.port;
        entry.role = announcement.role;
        entry.topological_group_id = announcement.topological_group_id;
        entry.energy_group_id = announcement.energy_group_id;
        entry.authenticated = sameAddress && found->second.authenticated;
        entry.last_seen_ms = _steadyNow();
        m_stations[key(announcement.station_id)] = entry;
        challenge = !sameAddress && m_isMaster && m_auth.hasKey();
        transport = m_transport;
        onDiscovered = m_onStationDiscovered;
    }
    // Only a verified (or, by setting, accepted unsigned) announcement makes the connection a
    // station of the local WebSocket server.
    if (transport != nullptr) {
        transport->markStation(peer, message);
    }
    if (isNew) {
        LOG_INFO("StationCoordinationService: New station discovered: {} ({})", entry.station_id, entry.serial_number);
    }
    if (challenge) {
        m_auth.initiateAuthentication(announcement.station_id, peer);
    }
    if (isNew && onDiscovered) {
        onDiscovered(entry);
    }
}

void StationCoordinationService::_handleHeartbeat(const nlohmann::json& message)
{
    HeartbeatMessage heartbeat;
    if (!heartbeat.deserialize(message)) {
        return;
    }
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto found = m_stations.find(key(heartbeat.station_id));
    if (found != m_stations.end()) {
        found->second.last_seen_ms = _steadyNow();
    }
}

void StationCoordinationService::_handleStatusReport(const nlohmann::json& message)
{
    CurrentStatusReportMessage report;
    if (!report.deserialize(message)) {
        LOG_ERROR("StationCoordinationService: Failed to parse current status report");
        return;
    }
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!m_isMaster) {
        return;
    }
    const auto found = m_stations.find(key(report.station_id));
    if (found != m_stations.end()) {
        found->second.last_status_report = report;
        found->second.last_seen_ms = _steadyNow();
    }
}

void StationCoordinationService::_handleAllocation(const nlohmann::json& message)
{
    CurrentAllocationMessage allocation;
    if (!allocation.deserialize(message)) {
        LOG_ERROR("StationCoordinationService: Failed to parse current allocation");
        return;
    }
    stl::Function<void(const CurrentAllocationMessage&)> callback;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (m_isMaster || !(allocation.target_station_id == m_stationId)) {
            return;
        }
        callback = m_onCurrentAllocation;
    }
    if (callback) {
        callback(allocation);
    }
}

void StationCoordinationService::_handleDisplayState(const nlohmann::json& message)
{
    DisplayStateUpdateMessage update;
    if (!update.deserialize(message)) {
        LOG_ERROR("StationCoordinationService: Failed to parse display state update");
        return;
    }
    stl::Function<void(const DisplayStateUpdateMessage&)> callback;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (update.topological_group_id != m_topologicalGroupId || update.station_id == m_stationId) {
            return;
        }
        callback = m_onDisplayStateUpdate;
    }
    if (callback) {
        callback(update);
    }
}

namespace {
template <typename MessageT>
bool parseGroupMessage(const nlohmann::json& json, MessageT& out, const char* name)
{
    if (!out.deserialize(json)) {
        LOG_ERROR("StationCoordinationService: Failed to parse {}", name);
        return false;
    }
    return true;
}
}  // namespace

void StationCoordinationService::_handleGroupMessage(MessageTypeE type, const nlohmann::json& message)
{
    CoordinationMessageBase envelope;
    if (!envelope.deserialize(message)) {
        LOG_ERROR("StationCoordinationService: Failed to parse {}", messageTypeToString(type));
        return;
    }
    GroupMessageHandler* manager;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (envelope.energy_group_id != m_energyGroupId || envelope.station_id == m_stationId) {
            return;
        }
        manager = m_groupLimit;
    }
    const char* name = messageTypeToString(type);
    switch (type) {
    case MessageTypeE::ELECTION_BROADCAST: {
        ElectionBroadcastMessage parsed;
        if (parseGroupMessage(message, parsed, name) && manager != nullptr) {
            manager->handleElectionBroadcast(parsed);
        }
        return;
    }
    case MessageTypeE::ELECTION_CONFLICT: {
        ElectionConflictMessage parsed;
        if (parseGroupMessage(message, parsed, name) && manager != nullptr) {
            manager->handleElectionConflict(parsed);
        }
        return;
    }
    case MessageTypeE::GROUP_SLAVE_STATUS: {
        GroupSlaveStatusMessage parsed;
        if (parseGroupMessage(message, parsed, name) && manager != nullptr) {
            manager->handleSlaveStatus(parsed);
        }
        return;
    }
    case MessageTypeE::GROUP_POWER_ALLOCATION: {
        GroupPowerAllocationMessage parsed;
        if (parseGroupMessage(message, parsed, name) && manager != nullptr) {
            manager->handlePowerAllocation(parsed);
        }
        return;
    }
    case MessageTypeE::GROUP_CONFIG_SYNC: {
        GroupConfigSyncMessage parsed;
        if (parseGroupMessage(message, parsed, name) && manager != nullptr) {
            manager->handleConfigSync(parsed);
        }
        return;
    }
    default:
        return;
    }
}

std::vector<ConnectedStation> StationCoordinationService::getConnectedStationsVector() const
{
    std::vector<ConnectedStation> active;
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const uint64_t now = _steadyNow();
    for (const auto& entry : m_stations) {
        if (now <= entry.second.last_seen_ms || now - entry.second.last_seen_ms <= kStationTimeoutMs) {
            active.push_back(entry.second);
        }
    }
    return active;
}

nlohmann::json StationCoordinationService::getStatus() const
{
    nlohmann::json stations = nlohmann::json::array();
    for (const ConnectedStation& station : getConnectedStationsVector()) {
        stations.push_back({{"station_id", message_fields::text(station.station_id)},
                            {"serial_number", message_fields::text(station.serial_number)},
                            {"ip_address", message_fields::text(station.ip_address)},
                            {"port", station.port},
                            {"role", station.role},
                            {"authenticated", station.authenticated}});
    }
    nlohmann::json status;
    status["running"] = running();
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        status["is_master"] = m_isMaster;
        status["discovery_enabled"] = m_discoveryEnabled;
        status["station_id"] = message_fields::text(m_stationId);
        status["topological_group_id"] = m_topologicalGroupId;
        status["energy_group_id"] = m_energyGroupId;
    }
    status["has_auth_key"] = m_auth.hasKey();
    status["auth_key_id"] = message_fields::text(m_auth.keyId());
    status["connected_stations"] = std::move(stations);
    return status;
}

void StationCoordinationService::clearStations()
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_stations.clear();
    }
    m_auth.clearPendingChallenges();
}

void StationCoordinationService::setOnStationDiscovered(stl::Function<void(const ConnectedStation&)> callback)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_onStationDiscovered = std::move(callback);
}

void StationCoordinationService::setOnStationLost(stl::Function<void(const stl::String&)> callback)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_onStationLost = std::move(callback);
}

void StationCoordinationService::setOnCurrentAllocation(stl::Function<void(const CurrentAllocationMessage&)> callback)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_onCurrentAllocation = std::move(callback);
}

void StationCoordinationService::setOnDisplayStateUpdate(stl::Function<void(const DisplayStateUpdateMessage&)> callback)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_onDisplayStateUpdate = std::move(callback);
}

bool StationCoordinationService::_markAuthenticated(const stl::String& stationId)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto found = m_stations.find(key(stationId));
    if (found == m_stations.end()) {
        return false;
    }
    found->second.authenticated = true;
    found->second.last_seen_ms = _steadyNow();
    return true;
}

void StationCoordinationService::_clearAuthenticated()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    for (auto& entry : m_stations) {
        entry.second.authenticated = false;
    }
}

bool StationCoordinationService::isStationKnown(const stl::String& stationId) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_stations.count(key(stationId)) != 0;
}

bool StationCoordinationService::isStationAuthenticated(const stl::String& stationId) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto found = m_stations.find(key(stationId));
    return found != m_stations.end() && found->second.authenticated;
}

void StationCoordinationService::setAllowUnsigned(bool allow)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_allowUnsigned = allow;
}

bool StationCoordinationService::allowUnsigned() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_allowUnsigned;
}

bool StationCoordinationService::canVerifyPeers() const
{
    return m_auth.hasKey() || allowUnsigned();
}

nlohmann::json StationCoordinationService::signAndSerialize(const CoordinationMessageBase& message)
{
    return m_auth.signAndSerialize(message);
}

bool StationCoordinationService::verifyIncomingMessage(const nlohmann::json& message)
{
    return m_auth.verifyIncomingMessage(message);
}

void StationCoordinationService::setKeyFolder(const std::string& folder)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_keyStore = GroupKeyStore(folder);
}

bool StationCoordinationService::loadGroupKey()
{
    GroupKeyStore::Seed seed{};
    GroupKeyStore::LoadResultE result;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        result = m_keyStore.load(seed);
    }
    _clearAuthenticated();
    bool loaded = false;
    switch (result) {
    case GroupKeyStore::LoadResultE::Absent:
        m_auth.removeKey();
        LOG_INFO("[Coordination] No group key: coordination messages are neither signed nor acted on");
        break;
    case GroupKeyStore::LoadResultE::Invalid:
        m_auth.removeKey();
        LOG_ERROR("[Coordination] The group key file is unreadable or malformed; no group key loaded");
        break;
    case GroupKeyStore::LoadResultE::Loaded:
        loaded = m_auth.loadSeed(seed.data(), seed.size());
        if (loaded) {
            LOG_INFO("[Coordination] Group key {} loaded, signing backend: {}", m_auth.keyId(), m_auth.backendName());
        }
        break;
    }
    OPENSSL_cleanse(seed.data(), seed.size());
    return loaded;
}

bool StationCoordinationService::setGroupKey(const std::string& seedHex, std::string& error)
{
    GroupKeyStore::Seed seed{};
    if (!GroupKeyStore::parseHex(seedHex, seed)) {
        error = "seed must be 64 lowercase hexadecimal digits";
        return false;
    }
    bool stored;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        stored = m_keyStore.store(seed);
    }
    OPENSSL_cleanse(seed.data(), seed.size());
    if (!stored) {
        error = "cannot write the key file";
        return false;
    }
    if (!loadGroupKey()) {
        error = "cannot load the stored key";
        return false;
    }
    return true;
}

bool StationCoordinationService::removeGroupKey(std::string& error)
{
    bool removed;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        removed = m_keyStore.remove();
    }
    if (!removed) {
        error = "cannot delete the key file";
        return false;
    }
    loadGroupKey();
    return true;
}

stl::String StationCoordinationService::authKeyId() const
{
    return m_auth.keyId();
}

const char* StationCoordinationService::signingBackend() const
{
    return m_auth.backendName();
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
    return m_auth.hasKey();
}

bool StationCoordinationService::generateKeyPair()
{
    _clearAuthenticated();
    return m_auth.generateKeyPair();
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

// ----- sync sessions -------------------------------------------------------------------

void StationCoordinationService::setSyncSessionManager(SyncSessionManager* manager)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_syncSessions = manager;
}

SyncSessionManager* StationCoordinationService::syncSessionManager() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_syncSessions;
}

bool StationCoordinationService::sendSignedTo(const stl::String& address, const CoordinationMessageBase& message)
{
    std::shared_ptr<CoordinationTransport> transport;
    nlohmann::json wire;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        transport = m_transport;
        if (transport == nullptr) {
            return false;
        }
        wire = m_auth.signAndSerialize(message);
    }
    return transport->sendTo(address, wire);
}

bool StationCoordinationService::sendSealedTo(const stl::String& address, std::string text)
{
    std::shared_ptr<CoordinationTransport> transport;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        transport = m_transport;
    }
    return transport != nullptr && transport->sendTextTo(address, std::move(text));
}

namespace {

// Reads a sync session message of type MessageT and hands it to one handler of the manager.
template <typename MessageT>
void deliverSync(const nlohmann::json& json, const stl::String& peer, SyncSessionManager& manager,
                 void (SyncSessionManager::*handler)(const MessageT&, const stl::String&))
{
    MessageT message;
    if (!message.deserialize(json)) {
        LOG_ERROR("StationCoordinationService: Failed to parse {}", messageTypeToString(message.type));
        return;
    }
    (manager.*handler)(message, peer);
}

}  // namespace

void StationCoordinationService::_handleSyncSessionMessage(MessageTypeE type, const nlohmann::json& message,
                                                           const stl::String& peer)
{
    SyncSessionManager* manager = syncSessionManager();
    if (manager == nullptr) {
        if (type == MessageTypeE::SYNC_INIT) {
            LOG_WARN("StationCoordinationService: No sync session manager configured");
        }
        return;
    }
    switch (type) {
    case MessageTypeE::SYNC_INIT:
        deliverSync(message, peer, *manager, &SyncSessionManager::handleSyncInit);
        return;
    case MessageTypeE::SYNC_AUTH_RESPONSE:
        deliverSync(message, peer, *manager, &SyncSessionManager::handleSyncAuthResponse);
        return;
    case MessageTypeE::SYNC_DATA_HEADER:
        deliverSync(message, peer, *manager, &SyncSessionManager::handleSyncDataHeader);
        return;
    case MessageTypeE::SYNC_DATA_CHUNK:
        deliverSync(message, peer, *manager, &SyncSessionManager::handleSyncDataChunk);
        return;
    case MessageTypeE::SYNC_DATA_ACK:
        deliverSync(message, peer, *manager, &SyncSessionManager::handleSyncDataAck);
        return;
    case MessageTypeE::SYNC_COMPLETE:
        deliverSync(message, peer, *manager, &SyncSessionManager::handleSyncComplete);
        return;
    case MessageTypeE::SYNC_RESULT:
        deliverSync(message, peer, *manager, &SyncSessionManager::handleSyncResult);
        return;
    default:
        return;
    }
}

void StationCoordinationService::_expireSyncSessions()
{
    if (SyncSessionManager* manager = syncSessionManager()) {
        manager->expireIdleSessions();
    }
}

}  // namespace zarn::coordination
