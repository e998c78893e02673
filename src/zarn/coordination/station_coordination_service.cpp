#include "zarn/coordination/station_coordination_service.h"

#include <openssl/crypto.h>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/coordination/coordination_message.h"
#include "zarn_websocket_service.h"

namespace zarn::coordination {

StationCoordinationService& StationCoordinationService::instance()
{
    static StationCoordinationService s_instance;
    return s_instance;
}

StationCoordinationService::StationCoordinationService()
{
    m_auth.setMarkAuthenticated([this](const stl::String& stationId) { return _markAuthenticated(stationId); });
}

void StationCoordinationService::setWebSocketService(ws::ZARNWebsocketService& service)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_webSocket = &service;
    }
    ws::ZARNWebsocketService* server = &service;
    m_auth.setSend([server](const stl::String& address, const nlohmann::json& message) {
        return server->sendCoordinationMessage(address, message);
    });
    LOG_INFO("StationCoordinationService: WebSocket service connected");
}

void StationCoordinationService::setStationId(const stl::String& stationId)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_stationId = stationId;
    m_auth.setIdentity(m_stationId, m_topologicalGroupId, m_energyGroupId, m_isMaster);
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
    const MessageTypeE type = stringToMessageType(typeName);
    const char* name = messageTypeToString(type);

    if (m_auth.hasKey()) {
        if (!m_auth.verifyIncomingMessage(message)) {
            return;
        }
    } else {
        bool allowUnsigned;
        {
            stl::LockGuard<stl::Mutex> guard(m_lock);
            allowUnsigned = m_allowUnsigned;
        }
        if (!allowUnsigned) {
            // Nothing unsigned proves its sender: announcements and heartbeats are information only,
            // and nothing else is acted on.
            if (type == MessageTypeE::STATION_ANNOUNCE || type == MessageTypeE::HEARTBEAT) {
                LOG_DEBUG("[Coordination] {} from {} taken as information only: no group key loaded", name, peer);
            } else {
                LOG_WARN("[Coordination] Dropping {} message from {}: no group key loaded", name, peer);
            }
            return;
        }
    }

    switch (type) {
    case MessageTypeE::STATION_ANNOUNCE:
        _handleAnnouncement(message, peer);
        return;
    case MessageTypeE::AUTH_CHALLENGE:
        m_auth.handleAuthChallenge(message, peer);
        return;
    case MessageTypeE::AUTH_RESPONSE:
        m_auth.handleAuthResponse(message, peer);
        return;
    case MessageTypeE::TOPOLOGICAL_SYNC_REQUEST:
    case MessageTypeE::TOPOLOGICAL_SYNC_DATA: {
        SyncHandler handler;
        {
            stl::LockGuard<stl::Mutex> guard(m_lock);
            handler = type == MessageTypeE::TOPOLOGICAL_SYNC_REQUEST ? m_syncRequestHandler : m_syncDataHandler;
        }
        const auto sender = message.find("station_id");
        if (handler && sender != message.end() && sender->is_string()) {
            handler(message, stl::String(sender->get<std::string>().c_str()));
        }
        return;
    }
    default:
        LOG_DEBUG("[Coordination] {} message from {} is not handled by this build", name, peer);
        return;
    }
}

void StationCoordinationService::_handleAnnouncement(const nlohmann::json& message, const stl::String& peer)
{
    CoordinationMessageBase announcement;
    if (!announcement.deserialize(message) || announcement.station_id.empty()) {
        LOG_WARN("[Coordination] Dropping malformed STATION_ANNOUNCE from {}", peer);
        return;
    }
    bool isNew;
    bool challenge;
    ws::ZARNWebsocketService* server;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        const std::string id(announcement.station_id.c_str());
        const auto found = m_stations.find(id);
        // A station that comes back from another address must prove itself again.
        isNew = found == m_stations.end() || !(found->second.address == peer);
        StationEntry& entry = m_stations[id];
        if (isNew) {
            entry.authenticated = false;
        }
        entry.address = peer;
        entry.lastSeenMs = static_cast<uint64_t>(stl::time::getUTCTimestamp().value());
        challenge = isNew && m_isMaster;
        server = m_webSocket;
    }
    // Only a verified (or, by setting, accepted unsigned) announcement makes the connection a
    // station of the local WebSocket server.
    if (server != nullptr) {
        server->updateConnectionInfo(peer, message);
    }
    if (challenge) {
        m_auth.initiateAuthentication(announcement.station_id, peer);
    }
}

bool StationCoordinationService::_markAuthenticated(const stl::String& stationId)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto found = m_stations.find(std::string(stationId.c_str()));
    if (found == m_stations.end()) {
        return false;
    }
    found->second.authenticated = true;
    found->second.lastSeenMs = static_cast<uint64_t>(stl::time::getUTCTimestamp().value());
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
    return m_stations.count(std::string(stationId.c_str())) != 0;
}

bool StationCoordinationService::isStationAuthenticated(const stl::String& stationId) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto found = m_stations.find(std::string(stationId.c_str()));
    return found != m_stations.end() && found->second.authenticated;
}

void StationCoordinationService::setAllowUnsigned(bool allow)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_allowUnsigned = allow;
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

stl::String StationCoordinationService::authKeyId() const { return m_auth.keyId(); }

const char* StationCoordinationService::signingBackend() const { return m_auth.backendName(); }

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

bool StationCoordinationService::hasKeyPair() const { return m_auth.hasKey(); }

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

}  // namespace zarn::coordination
