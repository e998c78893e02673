#include "zarn/coordination/sync_session_manager.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/coordination/pq_authenticator.h"
#include "zarn/coordination/station_coordination_service.h"

namespace zarn::coordination {

namespace {

std::mutex s_processLock;
std::unique_ptr<SyncSessionManager> s_processManager;

std::string text(const stl::String& value)
{
    return std::string(value.c_str(), value.length());
}

// 32 lowercase hexadecimal digits.
bool isSessionId(const stl::String& id)
{
    if (id.length() != 2 * PQAuthenticator::kNonceBytes) {
        return false;
    }
    for (size_t i = 0; i < id.length(); ++i) {
        const char c = id.c_str()[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The coordination service as the sessions' channel: its group key signs and checks.
class ServiceChannel : public SyncSessionChannel {
public:
    explicit ServiceChannel(StationCoordinationService& service) : m_service(service) {}
    bool sendTo(const stl::String& address, const CoordinationMessageBase& message) override
    {
        return m_service.sendSignedTo(address, message);
    }
    bool sendSealedTo(const stl::String& address, std::string text) override
    {
        return m_service.sendSealedTo(address, std::move(text));
    }
    bool deriveSessionKey(const stl::String& challenge, const std::string& info, SyncSessionMac::Key& key) override
    {
        return m_service.auth().deriveSyncSessionKey(challenge, info, key);
    }
    std::vector<ConnectedStation> stations() override { return m_service.getConnectedStationsVector(); }
    bool hasGroupKey() override { return m_service.hasKeyPair(); }
    stl::String signChallenge(const stl::String& challenge) override
    {
        return m_service.auth().signSyncChallenge(challenge);
    }
    bool verifyChallenge(const stl::String& challenge, const stl::String& signature) override
    {
        return m_service.auth().verifySyncChallenge(challenge, signature);
    }

private:
    StationCoordinationService& m_service;
};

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

SyncSessionManager::SyncSessionManager()
{
    m_aheadThread = stl::Thread(stl::ThreadName("Sync-Ahead"), [this] { _aheadLoop(); });
}

SyncSessionManager::~SyncSessionManager()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_aheadWake.notify_all();
    m_aheadThread.join();
    cancelSession();
}

void SyncSessionManager::_aheadLoop()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_aheadWake.wait(lock, [this] { return m_stopping || m_aheadWanted; });
        if (m_stopping) {
            return;
        }
        m_aheadWanted = false;
        _prepareAhead(m_aheadSerial);
    }
}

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

void SyncSessionManager::setCoordinationService(StationCoordinationService* service)
{
    setChannel(service != nullptr ? std::make_shared<ServiceChannel>(*service) : nullptr);
}

void SyncSessionManager::setChannel(std::shared_ptr<SyncSessionChannel> channel)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_channel = std::move(channel);
}

void SyncSessionManager::setMediaDirectory(const stl::String& path)
{
    m_files.setMediaDirectory(path);
}

void SyncSessionManager::setConfigDataProvider(ConfigProvider provider)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_provider = std::move(provider);
}

void SyncSessionManager::setConfigDataApplier(ConfigApplier applier)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_applier = std::move(applier);
}

void SyncSessionManager::setClock(Clock clock)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_clock = std::move(clock);
}

uint64_t SyncSessionManager::_nowMs() const
{
    if (m_clock) {
        return m_clock();
    }
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void SyncSessionManager::_fillEnvelope(CoordinationMessageBase& message) const
{
    message.station_id = m_stationId;
    message.timestamp = static_cast<uint64_t>(stl::time::getUTCTimestamp().value());
    message.topological_group_id = m_topologicalGroupId;
}

bool SyncSessionManager::_send(const stl::String& address, CoordinationMessageBase& message)
{
    if (!m_channel) {
        LOG_ERROR("SyncSessionManager: Coordination service not set");
        return false;
    }
    _fillEnvelope(message);
    return m_channel->sendTo(address, message);
}

bool SyncSessionManager::_sendSealed(const stl::String& address, SyncSessionMessage& message,
                                     const stl::String& sessionId, const SyncSessionMac& mac, uint64_t& seq)
{
    if (!m_channel) {
        LOG_ERROR("SyncSessionManager: Coordination service not set");
        return false;
    }
    std::string text = _seal(message, sessionId, mac, seq++);
    return !text.empty() && m_channel->sendSealedTo(address, std::move(text));
}

std::string SyncSessionManager::_seal(SyncSessionMessage& message, const stl::String& sessionId,
                                      const SyncSessionMac& mac, uint64_t seq) const
{
    _fillEnvelope(message);
    message.session_id = sessionId;
    message.seq = seq;
    return mac.seal(message.serialize());
}

bool SyncSessionManager::_accept(const SyncSessionMessage& message, const stl::String& source,
                                 const stl::String& sessionId, const SyncSessionMac& mac, uint64_t& expectedSeq)
{
    const char* name = messageTypeToString(message.type);
    if (message.session_id != sessionId) {
        LOG_WARN("SyncSessionManager: Dropping {} from {}: not of this session", name, source);
        return false;
    }
    if (message.seq != expectedSeq) {
        LOG_WARN("SyncSessionManager: Dropping {} from {}: sequence number {}, expected {}", name, source, message.seq,
                 expectedSeq);
        return false;
    }
    if (!mac.check(message.serialize(), message.mac)) {
        LOG_WARN("SyncSessionManager: Dropping {} from {}: missing or wrong MAC", name, source);
        return false;
    }
    ++expectedSeq;
    return true;
}

// ----- initiator -------------------------------------------------------------------------

StationSyncResult SyncSessionManager::syncToStation(const stl::String& address, const stl::String& stationId,
                                                    const std::vector<SyncDataTypeE>& dataTypes, bool includeFiles,
                                                    uint32_t timeoutMs)
{
    StationSyncResult result;
    result.station_ip = address;
    const uint64_t generation = m_cancelGeneration.load();
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_initiator.active) {
        result.error = "Another sync session is already active";
        return result;
    }
    _resetInitiator();
    m_initiator.active = true;
    m_initiator.serial = ++m_serials;
    m_initiator.peer = address;
    m_initiator.peerId = stationId;
    m_initiator.sessionId = PQAuthenticator::generateNonce();
    m_initiator.dataTypes = dataTypes;
    m_initiator.includeFiles = includeFiles;
    if (includeFiles) {
        m_initiator.files = m_files.getFilesForSync();
        LOG_DEBUG("SyncSessionManager: {} files to sync", m_initiator.files.size());
        for (const SyncFileInfo& file : m_initiator.files) {
            m_initiator.bytesTotal += file.size;
        }
    }
    m_initiator.challenge = PQAuthenticator::generateChallenge();

    SyncInitMessage init;
    init.auth_challenge = m_initiator.challenge;
    init.includes_files = includeFiles;
    init.estimated_items = static_cast<uint32_t>(dataTypes.size());
    init.estimated_files = static_cast<uint32_t>(m_initiator.files.size());
    init.estimated_total_bytes = m_initiator.bytesTotal;
    init.data_types = dataTypes;
    init.target_station_id = stationId;
    init.session_id = m_initiator.sessionId;
    if (m_initiator.challenge.empty() || m_initiator.sessionId.empty() || !_send(address, init)) {
        _resetInitiator();
        result.error = "Failed to send sync init message";
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool ended = m_completed.wait_until(
        lock, deadline, [&] { return m_initiator.completed || m_cancelGeneration.load() != generation; });
    if (!ended) {
        m_initiator.error = "Sync timed out";
        LOG_WARN("SyncSessionManager: Sync with {} timed out", address);
    }
    result.success = ended && m_initiator.completed && m_initiator.success;
    result.error = m_initiator.error;
    result.items_synced = m_initiator.itemsCompleted;
    result.files_synced = m_initiator.filesCompleted;
    result.bytes_sent = m_initiator.bytesTransferred;
    m_files.closeReadFile();
    _resetInitiator();
    return result;
}

void SyncSessionManager::_resetInitiator()
{
    // A swap with a fresh session rather than an assignment from a temporary: GCC 12 at -O3
    // takes the temporary's chunk text for uninitialized and warns.
    InitiatorSession fresh;
    std::swap(m_initiator, fresh);
}

void SyncSessionManager::_finishInitiator(bool success, const stl::String& error)
{
    m_initiator.ahead = SealedChunk{};  // never sent: the session ends here
    m_initiator.completed = true;
    m_initiator.success = success;
    if (!error.empty()) {
        m_initiator.error = error;
    }
    m_completed.notify_all();
}

void SyncSessionManager::handleSyncAuthResponse(const SyncAuthResponseMessage& message, const stl::String& source)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_initiator.active || m_initiator.peer != source || m_initiator.authenticated || m_initiator.completed) {
        LOG_WARN("SyncSessionManager: Received SYNC_AUTH_RESPONSE but no initiator session active");
        return;
    }
    LOG_DEBUG("SyncSessionManager: Received SYNC_AUTH_RESPONSE, ready={}", message.ready);
    if (!message.ready) {
        _finishInitiator(false, message.error.empty() ? stl::String("Target not ready") : message.error);
        return;
    }
    if (!m_channel || !m_channel->verifyChallenge(m_initiator.challenge, message.signed_challenge)) {
        _finishInitiator(false, stl::String("Authentication failed - signature verification failed"));
        return;
    }
    SyncSessionMac::Key key;
    if (!m_channel->deriveSessionKey(m_initiator.challenge,
                                     SyncSessionMac::keyInfo(m_initiator.sessionId, m_stationId, m_initiator.peerId),
                                     key)) {
        _finishInitiator(false, stl::String("Session key derivation failed"));
        return;
    }
    m_initiator.mac.setKey(key);
    m_initiator.authenticated = true;
    LOG_DEBUG("SyncSessionManager: Authentication successful, starting data transfer");
    _sendNextData(lock);
}

void SyncSessionManager::_sendNextData(std::unique_lock<std::mutex>& lock)
{
    for (;;) {
        InitiatorSession& s = m_initiator;
        if (!s.active || !s.authenticated || s.waitingForAck || s.completed || s.completionSent) {
            return;
        }
        if (s.nextDataType < s.dataTypes.size()) {
            const SyncDataTypeE kind = s.dataTypes[s.nextDataType];
            const uint64_t serial = s.serial;
            ConfigProvider provider = m_provider;
            lock.unlock();
            const stl::String data = provider ? provider(kind) : stl::String();
            lock.lock();
            if (!m_initiator.active || m_initiator.serial != serial || m_initiator.completed) {
                return;
            }
            ++m_initiator.nextDataType;
            if (data.empty()) {
                continue;
            }
            SyncDataHeaderMessage header;
            header.kind = SyncDataHeaderMessage::kKindConfig;
            header.data_type = kind;
            header.total_size = data.length();
            header.total_chunks = 1;
            // The push is the newest change of the kind: the target versions it no lower.
            header.sync_version = static_cast<uint64_t>(stl::time::getUTCMillis().value());
            SyncDataChunkMessage chunk;
            chunk.chunk_index = 0;
            chunk.data = data;
            chunk.is_last_chunk = true;
            _sendSealed(s.peer, header, s.sessionId, s.mac, s.sendSeq);
            _sendSealed(s.peer, chunk, s.sessionId, s.mac, s.sendSeq);
            ++m_initiator.itemsCompleted;
            m_initiator.bytesTransferred += data.length();
            m_initiator.waitingForAck = true;
            return;
        }
        if (s.includeFiles && s.nextFile < s.files.size()) {
            const SyncFileInfo& file = s.files[s.nextFile];
            if (s.nextChunk == 0) {
                if (!m_files.openFileForReading(file.path)) {
                    LOG_ERROR("SyncSessionManager: Failed to open file: {}", file.path);
                    ++s.nextFile;
                    continue;
                }
                SyncDataHeaderMessage header;
                header.kind = SyncDataHeaderMessage::kKindFile;
                header.filename = file.filename;
                header.mime_type = file.mime_type;
                header.total_size = file.size;
                header.checksum = file.checksum;
                // A file of 0 bytes still travels as one empty last chunk, so it is finalised.
                header.total_chunks =
                    file.size == 0 ? 1U : static_cast<uint32_t>((file.size + kChunkBytes - 1) / kChunkBytes);
                header.sync_version = file.modified;
                _sendSealed(s.peer, header, s.sessionId, s.mac, s.sendSeq);
            }
            // The chunk prepared during the last ack wait is this one: nothing was sent since.
            SealedChunk chunk;
            if (s.ahead.ready && s.ahead.file == s.nextFile && s.ahead.chunk == s.nextChunk) {
                chunk = std::move(s.ahead);
            } else {
                chunk = _readChunk();
            }
            s.ahead = SealedChunk{};
            if (chunk.endOfFile) {
                m_files.closeReadFile();
                s.nextChunk = 0;
                ++s.nextFile;
                ++s.filesCompleted;
                continue;
            }
            if (!m_channel) {
                LOG_ERROR("SyncSessionManager: Coordination service not set");
            }
            const bool sent =
                !chunk.text.empty() && m_channel && m_channel->sendSealedTo(s.peer, std::move(chunk.text));
            ++s.sendSeq;
            s.bytesTransferred += chunk.rawBytes;
            ++s.nextChunk;
            s.waitingForAck = true;
            s.moreChunks = !chunk.last;
            if (sent && s.moreChunks) {
                _prepareAheadLater();
            }
            return;
        }
        SyncCompleteMessage complete;
        complete.success = true;
        complete.items_synced = s.itemsCompleted;
        complete.files_synced = s.filesCompleted;
        complete.total_bytes_sent = s.bytesTransferred;
        _sendSealed(s.peer, complete, s.sessionId, s.mac, s.sendSeq);
        s.completionSent = true;
        return;
    }
}

SyncSessionManager::SealedChunk SyncSessionManager::_readChunk()
{
    InitiatorSession& s = m_initiator;
    SealedChunk out;
    out.file = s.nextFile;
    out.chunk = s.nextChunk;
    const std::vector<uint8_t> bytes = m_files.readChunk(kChunkBytes);
    out.last = m_files.isEOF();
    // An empty read at the end after the file's chunks: the file is done. A file of 0 bytes
    // still travels as one empty last chunk, so it is finalised.
    out.endOfFile = bytes.empty() && out.last && s.nextChunk > 0;
    if (!out.endOfFile) {
        SyncDataChunkMessage chunk;
        chunk.chunk_index = s.nextChunk;
        chunk.data = SyncFileManager::encodeBase64(bytes);
        chunk.is_last_chunk = out.last;
        out.rawBytes = bytes.size();
        out.text = _seal(chunk, s.sessionId, s.mac, s.sendSeq);
    }
    out.ready = true;
    return out;
}

void SyncSessionManager::_prepareAheadLater()
{
    m_aheadSerial = m_initiator.serial;
    m_aheadWanted = true;
    m_aheadWake.notify_one();
}

void SyncSessionManager::_prepareAhead(uint64_t serial)
{
    InitiatorSession& s = m_initiator;
    // Only while the chunk before it awaits its ack in the same session, the file still open.
    if (!s.active || s.serial != serial || s.completed || !s.waitingForAck || !s.moreChunks || s.ahead.ready ||
        s.nextChunk == 0 || s.nextFile >= s.files.size()) {
        return;
    }
    s.ahead = _readChunk();
}

void SyncSessionManager::handleSyncDataAck(const SyncDataAckMessage& message, const stl::String& source)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_initiator.active || !m_initiator.authenticated || m_initiator.peer != source || !m_initiator.waitingForAck ||
        m_initiator.completed ||
        !_accept(message, source, m_initiator.sessionId, m_initiator.mac, m_initiator.peerSeq)) {
        return;
    }
    LOG_DEBUG("SyncSessionManager: Received DATA_ACK: index={}, success={}", message.chunk_index, message.success);
    if (!message.success) {
        _finishInitiator(false, message.error.empty() ? stl::String("Chunk transfer failed") : message.error);
        return;
    }
    m_initiator.waitingForAck = false;
    _sendNextData(lock);
}

void SyncSessionManager::handleSyncResult(const SyncResultMessage& message, const stl::String& source)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_initiator.active || m_initiator.peer != source || !m_initiator.completionSent || m_initiator.completed ||
        !_accept(message, source, m_initiator.sessionId, m_initiator.mac, m_initiator.peerSeq)) {
        return;
    }
    LOG_DEBUG("SyncSessionManager: Received SYNC_RESULT: success={}, items={}, files={}", message.success,
              message.items_applied, message.files_applied);
    // The target's "success" speaks for its files only; each configuration item has its own
    // result. An item it did not apply fails the session, and the kinds are named.
    stl::String refused;
    uint32_t refusedCount = 0;
    for (const SyncDataTypeResult& item : message.data_type_results) {
        if (!item.success) {
            refused += refused.empty() ? "" : ", ";
            refused += syncDataTypeToString(item.data_type);
            ++refusedCount;
        }
    }
    m_initiator.itemsCompleted -= std::min(refusedCount, m_initiator.itemsCompleted);
    stl::String error = message.success ? stl::String() : message.error;
    if (!refused.empty()) {
        LOG_WARN("SyncSessionManager: {} did not apply: {}", source, refused);
        error += error.empty() ? "" : "; ";
        error += "Configuration not applied: ";
        error += refused;
    }
    _finishInitiator(message.success && refused.empty(), error);
}

SyncBroadcastResult SyncSessionManager::broadcastToGroup(const std::vector<SyncDataTypeE>& dataTypes, bool includeFiles,
                                                         uint32_t timeoutPerStationMs)
{
    SyncBroadcastResult result;
    const uint64_t generation = m_cancelGeneration.load();
    std::shared_ptr<SyncSessionChannel> channel;
    uint64_t group;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        channel = m_channel;
        group = m_topologicalGroupId;
    }
    if (!channel) {
        result.error = "Coordination service not set";
        LOG_ERROR("SyncSessionManager: {}", result.error);
        return result;
    }
    std::vector<ConnectedStation> targets;
    for (ConnectedStation& station : channel->stations()) {
        if (station.topological_group_id == group && station.authenticated) {
            targets.push_back(std::move(station));
        }
    }
    if (targets.empty()) {
        result.error = "No stations found in topological group";
        LOG_WARN("SyncSessionManager: {}", result.error);
        return result;
    }
    LOG_DEBUG("SyncSessionManager: Broadcasting to {} stations in group {}", targets.size(), group);
    for (const ConnectedStation& station : targets) {
        if (m_cancelGeneration.load() != generation) {
            result.error = "Sync cancelled";
            break;
        }
        LOG_DEBUG("SyncSessionManager: Syncing to station {} ({})", station.station_id, station.ip_address);
        StationSyncResult one =
            syncToStation(station.ip_address, station.station_id, dataTypes, includeFiles, timeoutPerStationMs);
        if (one.success) {
            ++result.stations_synced;
        } else {
            ++result.stations_failed;
            LOG_WARN("SyncSessionManager: Failed to sync to {}: {}", station.ip_address, one.error);
        }
        result.station_results.push_back(std::move(one));
    }
    result.success = result.stations_synced > 0;
    return result;
}

void SyncSessionManager::cancelSession()
{
    m_cancelGeneration.fetch_add(1);
    std::lock_guard<std::mutex> guard(m_lock);
    _resetTarget();
    if (m_initiator.active) {
        // Ended at once: an ack arriving before the waiting syncToStation returns sends nothing.
        m_initiator.ahead = SealedChunk{};
        m_initiator.completed = true;
        m_initiator.success = false;
    }
    // The waiting syncToStation sees the new generation, returns and resets its session.
    m_completed.notify_all();
}

// ----- target ----------------------------------------------------------------------------

void SyncSessionManager::_resetTarget()
{
    if (m_target.active && m_target.header.kind == SyncDataHeaderMessage::kKindFile) {
        m_files.abortWrite();
    }
    m_target = TargetSession{};
}

bool SyncSessionManager::_targetReady(const stl::String& source) const
{
    return m_target.active && m_target.authenticated && m_target.peer == source;
}

void SyncSessionManager::handleSyncInit(const SyncInitMessage& message, const stl::String& source)
{
    std::lock_guard<std::mutex> guard(m_lock);
    LOG_DEBUG("SyncSessionManager: Received SYNC_INIT from {} (group {})", source, message.topological_group_id);
    SyncAuthResponseMessage answer;
    if (message.topological_group_id != m_topologicalGroupId) {
        LOG_WARN("SyncSessionManager: Group ID mismatch (ours: {}, theirs: {})", m_topologicalGroupId,
                 message.topological_group_id);
        answer.error = "Group ID mismatch";
    } else if (message.target_station_id != m_stationId) {
        LOG_WARN("SyncSessionManager: SYNC_INIT from {} is meant for station {}", source, message.target_station_id);
        answer.error = "Target station mismatch";
    } else if (!m_channel || !m_channel->hasGroupKey()) {
        LOG_WARN("SyncSessionManager: No ML-DSA-65 key configured");
        answer.error = "No authentication key configured";
    } else if (!isSessionId(message.session_id)) {
        LOG_WARN("SyncSessionManager: SYNC_INIT from {} carries no valid session id", source);
        answer.error = "Invalid session id";
    } else {
        answer.signed_challenge = m_channel->signChallenge(message.auth_challenge);
        if (answer.signed_challenge.empty()) {
            LOG_WARN("SyncSessionManager: SYNC_INIT from {} carries no valid challenge", source);
            answer.error = "Invalid challenge";
        }
    }
    SyncSessionMac::Key key;
    if (answer.error.empty() &&
        !m_channel->deriveSessionKey(message.auth_challenge,
                                     SyncSessionMac::keyInfo(message.session_id, message.station_id, m_stationId),
                                     key)) {
        answer.signed_challenge = stl::String();
        answer.error = "Session key derivation failed";
    }
    if (answer.error.empty()) {
        _resetTarget();
        m_target.active = true;
        m_target.serial = ++m_serials;
        m_target.peer = source;
        m_target.sessionId = message.session_id;
        m_target.mac.setKey(key);
        m_target.initiatorGroupId = message.topological_group_id;
        m_target.authenticated = true;
        m_target.lastMessageMs = _nowMs();
        answer.ready = true;
        LOG_DEBUG("SyncSessionManager: Authenticated, ready to receive sync data");
    }
    _send(source, answer);
}

void SyncSessionManager::handleSyncDataHeader(const SyncDataHeaderMessage& message, const stl::String& source)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!_targetReady(source)) {
        LOG_WARN("SyncSessionManager: Received DATA_HEADER but session not ready");
        return;
    }
    if (!_accept(message, source, m_target.sessionId, m_target.mac, m_target.peerSeq)) {
        return;
    }
    LOG_DEBUG("SyncSessionManager: Received DATA_HEADER: kind={}, dataType={}, filename={}",
              static_cast<unsigned>(message.kind), syncDataTypeToString(message.data_type), message.filename);
    m_target.lastMessageMs = _nowMs();
    if (m_target.header.kind == SyncDataHeaderMessage::kKindFile) {
        m_files.abortWrite();  // a file whose last chunk never came
    }
    m_target.header = message;
    m_target.configBuffer.clear();
    m_target.chunkError.clear();
    m_target.chunksReceived = 0;
    if (message.kind == SyncDataHeaderMessage::kKindFile &&
        !m_files.startFileWrite(message.filename, message.checksum, message.total_size)) {
        LOG_ERROR("SyncSessionManager: Failed to start file write for {}", message.filename);
        const stl::String why = m_files.lastError();
        m_target.chunkError = why.empty() ? stl::String("Failed to write file chunk") : why;
    } else if (message.kind != SyncDataHeaderMessage::kKindFile && message.total_size > kMaxConfigItemBytes) {
        // A configuration item is held in memory whole: its announced size is bounded.
        LOG_WARN("SyncSessionManager: Refusing configuration item of {} bytes (at most {})", message.total_size,
                 kMaxConfigItemBytes);
        m_target.chunkError = SyncFileManager::kErrorSizeExceeded;
    }
}

void SyncSessionManager::handleSyncDataChunk(const SyncDataChunkMessage& message, const stl::String& source)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!_targetReady(source)) {
        LOG_WARN("SyncSessionManager: Received DATA_CHUNK but session not ready");
        return;
    }
    if (!_accept(message, source, m_target.sessionId, m_target.mac, m_target.peerSeq)) {
        return;
    }
    LOG_DEBUG("SyncSessionManager: Received DATA_CHUNK: index={}, last={}, size={}", message.chunk_index,
              message.is_last_chunk, message.data.length());
    m_target.lastMessageMs = _nowMs();
    const bool isFile = m_target.header.kind == SyncDataHeaderMessage::kKindFile;
    stl::String error;
    if (isFile) {
        if (!m_target.chunkError.empty()) {
            error = m_target.chunkError;
        } else if (!m_files.writeChunkBase64(message.data)) {
            const stl::String why = m_files.lastError();
            error = why.empty() ? stl::String("Failed to write file chunk") : why;
        }
        if (!error.empty()) {
            // The initiator gives up on a refused chunk: nothing more of this file will come.
            m_files.abortWrite();
            m_target.chunkError = error;
        }
    } else if (!m_target.chunkError.empty()) {
        error = m_target.chunkError;
    } else if (m_target.configBuffer.size() + message.data.length() > m_target.header.total_size) {
        error = SyncFileManager::kErrorSizeExceeded;
    } else {
        m_target.configBuffer.append(message.data.c_str(), message.data.length());
    }
    ++m_target.chunksReceived;
    m_target.bytesReceived += message.data.length();

    SyncDataAckMessage ack;
    ack.chunk_index = message.chunk_index;
    ack.success = error.empty();
    ack.error = error;
    _sendSealed(m_target.peer, ack, m_target.sessionId, m_target.mac, m_target.sendSeq);
    if (!message.is_last_chunk || !error.empty()) {
        return;
    }

    if (isFile) {
        if (m_files.finalizeFile()) {
            ++m_target.filesApplied;
            LOG_INFO("SyncSessionManager: File received: {}", m_target.header.filename);
        } else {
            m_target.failedFiles.push_back(m_target.header.filename);
            LOG_ERROR("SyncSessionManager: Failed to finalize file: {}", m_target.header.filename);
        }
        m_target.header = SyncDataHeaderMessage{};
        return;
    }
    const SyncDataTypeE kind = m_target.header.data_type;
    const uint64_t version = m_target.header.sync_version;
    const stl::String data(m_target.configBuffer.data(), m_target.configBuffer.size());
    const uint64_t serial = m_target.serial;
    ConfigApplier applier = m_applier;
    lock.unlock();
    const bool applied = applier ? applier(kind, data, version) : false;
    lock.lock();
    if (!m_target.active || m_target.serial != serial) {
        return;
    }
    SyncDataTypeResult result;
    result.data_type = kind;
    result.success = applied;
    if (applied) {
        ++m_target.itemsApplied;
        LOG_INFO("SyncSessionManager: Config applied: {}", syncDataTypeToString(kind));
    } else {
        result.error = "Failed to apply config data";
        LOG_ERROR("SyncSessionManager: Failed to apply config: {}", syncDataTypeToString(kind));
    }
    m_target.dataTypeResults.push_back(std::move(result));
}

void SyncSessionManager::handleSyncComplete(const SyncCompleteMessage& message, const stl::String& source)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!_targetReady(source) || !_accept(message, source, m_target.sessionId, m_target.mac, m_target.peerSeq)) {
        return;
    }
    LOG_INFO("SyncSessionManager: Sync complete, items={}, files={}", message.items_synced, message.files_synced);
    SyncResultMessage result;
    result.success = m_target.failedFiles.empty();
    result.items_applied = m_target.itemsApplied;
    result.files_applied = m_target.filesApplied;
    result.total_bytes_received = m_target.bytesReceived;
    result.data_type_results = m_target.dataTypeResults;
    result.failed_files = m_target.failedFiles;
    _sendSealed(m_target.peer, result, m_target.sessionId, m_target.mac, m_target.sendSeq);
    _resetTarget();
}

void SyncSessionManager::expireIdleSessions()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_target.active) {
        return;
    }
    const uint64_t now = _nowMs();
    if (now >= m_target.lastMessageMs && now - m_target.lastMessageMs >= kTargetIdleMs) {
        LOG_WARN("SyncSessionManager: Sync session from {} idle for {} s, ending it", m_target.peer,
                 kTargetIdleMs / 1000);
        _resetTarget();
    }
}

SyncSessionStatus SyncSessionManager::getStatus() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    SyncSessionStatus status;
    if (m_initiator.active) {
        status.active = true;
        status.is_initiator = true;
        status.peer_ip = m_initiator.peer;
        status.items_completed = m_initiator.itemsCompleted;
        status.items_total = static_cast<uint32_t>(m_initiator.dataTypes.size());
        status.files_completed = m_initiator.filesCompleted;
        status.files_total = static_cast<uint32_t>(m_initiator.files.size());
        status.bytes_transferred = m_initiator.bytesTransferred;
        status.bytes_total = m_initiator.bytesTotal;
        if (status.bytes_total != 0) {
            // Configuration text counts into the bytes sent but not into the files' total.
            status.progress = static_cast<float>(
                std::min(1.0, static_cast<double>(status.bytes_transferred) / static_cast<double>(status.bytes_total)));
        } else if (status.items_total != 0) {
            status.progress = static_cast<float>(status.items_completed) / static_cast<float>(status.items_total);
        }
    } else if (m_target.active) {
        status.active = true;
        status.peer_ip = m_target.peer;
        status.items_completed = m_target.itemsApplied;
        status.files_completed = m_target.filesApplied;
        status.bytes_transferred = m_target.bytesReceived;
    }
    return status;
}

}  // namespace zarn::coordination
