#include "zarn/coordination/topological_sync_manager.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/coordination/station_coordination_service.h"
#include "zarn/shared_data_versions.h"

namespace zarn::coordination {

namespace {

constexpr SyncDataTypeE kSharedKinds[] = {SyncDataTypeE::RFID_CARDS, SyncDataTypeE::LED_COLORS, SyncDataTypeE::TIMERS,
                                          SyncDataTypeE::DEVICE_CONFIG, SyncDataTypeE::DISPLAY_CONTENT};

uint64_t systemNow()
{
    return static_cast<uint64_t>(stl::time::getUTCTimestamp().value());
}

// Versions tell apart changes made within one second of each other.
uint64_t versionNow()
{
    return static_cast<uint64_t>(stl::time::getUTCMillis().value());
}

// Versions are compared in milliseconds, those of the previous firmware's seconds included.
constexpr uint64_t inMillis(uint64_t version)
{
    return SharedDataVersions::inMillis(version);
}

std::string kindName(SyncDataTypeE kind)
{
    return syncDataTypeToString(kind);
}

class CoordinationSender : public TopologicalSyncSender {
public:
    explicit CoordinationSender(StationCoordinationService& service) : m_service(service) {}
    void broadcastToTopologicalGroup(const CoordinationMessageBase& message) override
    {
        m_service.broadcastToTopologicalGroup(message);
    }

private:
    StationCoordinationService& m_service;
};

}  // namespace

uint64_t MemorySyncVersionStore::version(SyncDataTypeE kind)
{
    const auto found = m_versions.find(kind);
    return found == m_versions.end() ? 0 : found->second;
}

void MemorySyncVersionStore::setVersion(SyncDataTypeE kind, uint64_t version)
{
    m_versions[kind] = version;
}

void MemorySyncVersionStore::beginApply(SyncDataTypeE kind, uint64_t)
{
    m_applying = kind;
    m_applyingThread = std::this_thread::get_id();
}

void MemorySyncVersionStore::endApply(SyncDataTypeE)
{
    m_applying = SyncDataTypeE::NONE;
}

uint64_t MemorySyncVersionStore::freshVersion(SyncDataTypeE kind)
{
    if (kind == m_applying && std::this_thread::get_id() == m_applyingThread) {
        return version(kind);  // the apply sets the snapshot's version once it has landed
    }
    const uint64_t now = m_clock ? m_clock() : versionNow();
    uint64_t& held = m_versions[kind];
    held = now > held ? now : held + 1;
    return held;
}

void SyncVersionStore::beginApply(SyncDataTypeE, uint64_t)
{
}

void SyncVersionStore::endApply(SyncDataTypeE)
{
}

bool SyncVersionStore::settle(SyncDataTypeE kind, uint64_t held, uint64_t applied)
{
    const uint64_t stored = version(kind);
    if (stored == held) {
        setVersion(kind, applied);
        return true;
    }
    setVersion(kind, inMillis(stored) > inMillis(applied) ? stored : inMillis(applied) + 1);
    return false;
}

nlohmann::json SyncStatus::serialize() const
{
    return nlohmann::json{{"data_type", syncDataTypeToString(data_type)},
                          {"enabled", enabled},
                          {"last_sync_timestamp", last_sync_timestamp},
                          {"last_sync_version", last_sync_version},
                          {"last_sync_source_station", message_fields::text(last_sync_source_station)},
                          {"sync_in_progress", sync_in_progress},
                          {"last_error", message_fields::text(last_error)}};
}

TopologicalGroupSyncManager& TopologicalGroupSyncManager::instance()
{
    static TopologicalGroupSyncManager s_instance;
    return s_instance;
}

TopologicalGroupSyncManager::TopologicalGroupSyncManager() : m_versions(std::make_shared<MemorySyncVersionStore>())
{
    _initializeSyncStatus();
}

void TopologicalGroupSyncManager::_initializeSyncStatus()
{
    for (SyncDataTypeE kind : kSharedKinds) {
        SyncStatus status;
        status.data_type = kind;
        m_status[kind] = status;
    }
}

void TopologicalGroupSyncManager::setCoordinationService(StationCoordinationService* service)
{
    setSender(service == nullptr ? nullptr : std::make_shared<CoordinationSender>(*service));
}

void TopologicalGroupSyncManager::setSender(std::shared_ptr<TopologicalSyncSender> sender)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_sender = std::move(sender);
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

void TopologicalGroupSyncManager::setVersionStore(std::shared_ptr<SyncVersionStore> store)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_versions = store ? std::move(store) : std::make_shared<MemorySyncVersionStore>();
}

void TopologicalGroupSyncManager::setClock(Clock clock)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_clock = std::move(clock);
}

#define ZARN_TOPO_SETTER(Name, Type, member)           \
    void TopologicalGroupSyncManager::Name(Type value) \
    {                                                  \
        stl::LockGuard<stl::Mutex> guard(m_lock);      \
        member = std::move(value);                     \
    }
ZARN_TOPO_SETTER(setRfidCardsProvider, RfidCardsProvider, m_rfidCardsProvider)
ZARN_TOPO_SETTER(setLedConfigProvider, LedConfigProvider, m_ledConfigProvider)
ZARN_TOPO_SETTER(setTimersProvider, TimersProvider, m_timersProvider)
ZARN_TOPO_SETTER(setDeviceConfigProvider, DeviceConfigProvider, m_deviceConfigProvider)
ZARN_TOPO_SETTER(setDisplayContentProvider, DisplayContentProvider, m_displayContentProvider)
ZARN_TOPO_SETTER(setRfidCardsApplier, RfidCardsApplier, m_rfidCardsApplier)
ZARN_TOPO_SETTER(setLedConfigApplier, LedConfigApplier, m_ledConfigApplier)
ZARN_TOPO_SETTER(setTimersApplier, TimersApplier, m_timersApplier)
ZARN_TOPO_SETTER(setDeviceConfigApplier, DeviceConfigApplier, m_deviceConfigApplier)
ZARN_TOPO_SETTER(setDisplayContentApplier, DisplayContentApplier, m_displayContentApplier)
ZARN_TOPO_SETTER(setSyncCompleteCallback, SyncCompleteCallback, m_syncCompleteCallback)
#undef ZARN_TOPO_SETTER

uint64_t TopologicalGroupSyncManager::_now() const
{
    return m_clock ? m_clock() : systemNow();
}

SyncStatus& TopologicalGroupSyncManager::_entry(SyncDataTypeE kind)
{
    SyncStatus& entry = m_status[kind];
    entry.data_type = kind;
    return entry;
}

bool TopologicalGroupSyncManager::_enabledLocked(SyncDataTypeE kind) const
{
    const auto found = m_status.find(kind);
    return found == m_status.end() || found->second.enabled;
}

void TopologicalGroupSyncManager::setSyncEnabled(SyncDataTypeE kind, bool enabled)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        _entry(kind).enabled = enabled;
    }
    LOG_INFO("TopologicalGroupSyncManager: {} sync for {}", enabled ? "Enabled" : "Disabled", kindName(kind));
}

bool TopologicalGroupSyncManager::isSyncEnabled(SyncDataTypeE kind) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _enabledLocked(kind);
}

void TopologicalGroupSyncManager::requestSync(const std::vector<SyncDataTypeE>& kinds, bool fullSync)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!m_sender) {
        LOG_WARN("TopologicalGroupSyncManager: No coordination service available");
        return;
    }
    TopologicalSyncRequestMessage request;
    request.station_id = m_stationId;
    request.timestamp = _now();
    request.topological_group_id = m_topologicalGroupId;
    request.requested_types = kinds;
    request.request_full_sync = fullSync;
    LOG_INFO("TopologicalGroupSyncManager: Requesting sync for {} data types", kinds.size());
    for (SyncDataTypeE kind : kinds) {
        _entry(kind).sync_in_progress = true;
    }
    m_sender->broadcastToTopologicalGroup(request);
}

void TopologicalGroupSyncManager::requestFullSync()
{
    requestSync(std::vector<SyncDataTypeE>(std::begin(kSharedKinds), std::end(kSharedKinds)), true);
}

void TopologicalGroupSyncManager::broadcastData(SyncDataTypeE kind)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _broadcastDataLocked(kind);
}

void TopologicalGroupSyncManager::broadcastAllData()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    for (SyncDataTypeE kind : kSharedKinds) {
        _broadcastDataLocked(kind);
    }
}

void TopologicalGroupSyncManager::_broadcastDataLocked(SyncDataTypeE kind)
{
    if (!m_sender) {
        LOG_WARN("TopologicalGroupSyncManager: No coordination service available");
        return;
    }
    if (!_enabledLocked(kind)) {
        LOG_DEBUG("TopologicalGroupSyncManager: Sync disabled for {}", kindName(kind));
        return;
    }
    TopologicalSyncDataMessage message = _collectData(kind);
    if (message.data_type == SyncDataTypeE::NONE) {
        LOG_WARN("TopologicalGroupSyncManager: No data collected for {}", kindName(kind));
        return;
    }
    message.station_id = m_stationId;
    message.timestamp = _now();
    message.topological_group_id = m_topologicalGroupId;
    // The version of the data itself: a station holding older data sends an older version,
    // which no station holding newer data takes.
    message.sync_version = m_versions->version(kind);
    message.is_full_sync = true;
    LOG_INFO("TopologicalGroupSyncManager: Broadcasting {} data (version {})", kindName(kind), message.sync_version);
    SyncStatus& entry = _entry(kind);
    entry.last_sync_version = message.sync_version;
    entry.last_sync_timestamp = message.timestamp;
    entry.last_sync_source_station = m_stationId;
    if (kind != SyncDataTypeE::RFID_CARDS) {
        m_sender->broadcastToTopologicalGroup(message);
        return;
    }
    // A full card list is far beyond one WebSocket message: it goes in chunks of about
    // kChunkBudgetBytes of card text, all under the same version.
    std::vector<SyncRFIDCard> cards = std::move(message.rfid_cards);
    std::vector<size_t> ends;  // one past the last card of each chunk
    size_t bytes = 0;
    for (size_t i = 0; i < cards.size(); ++i) {
        const size_t size = cards[i].serialize().dump().size() + 1;
        if (bytes > 0 && bytes + size > kChunkBudgetBytes) {
            ends.push_back(i);
            bytes = 0;
        }
        bytes += size;
    }
    ends.push_back(cards.size());
    message.total_chunks = static_cast<uint32_t>(ends.size());
    size_t begin = 0;
    for (size_t chunk = 0; chunk < ends.size(); ++chunk) {
        message.chunk_index = static_cast<uint32_t>(chunk);
        message.is_last_chunk = chunk + 1 == ends.size();
        message.rfid_cards.assign(std::make_move_iterator(cards.begin() + static_cast<std::ptrdiff_t>(begin)),
                                  std::make_move_iterator(cards.begin() + static_cast<std::ptrdiff_t>(ends[chunk])));
        begin = ends[chunk];
        m_sender->broadcastToTopologicalGroup(message);
    }
}

bool TopologicalGroupSyncManager::_assembleCardsLocked(const TopologicalSyncDataMessage& message,
                                                       const stl::String& sender,
                                                       std::optional<TopologicalSyncDataMessage>& whole)
{
    if (message.total_chunks <= 1 && message.chunk_index == 0) {
        return true;  // a list in one message
    }
    const auto drop = [this](const char* why) {
        LOG_WARN("TopologicalGroupSyncManager: Dropping card list chunk: {}", why);
        m_pendingCards.reset();
        return false;
    };
    if (message.total_chunks > kMaxChunks || message.chunk_index >= message.total_chunks) {
        return drop("chunk numbers out of range");
    }
    if (message.chunk_index == 0) {
        m_pendingCards = PendingCards{sender, message.sync_version, message.total_chunks, 0, {}};
    } else if (!m_pendingCards || m_pendingCards->sender != sender || m_pendingCards->version != message.sync_version ||
               m_pendingCards->total != message.total_chunks || m_pendingCards->next != message.chunk_index) {
        return drop("not the next chunk of the list being received");
    }
    PendingCards& pending = *m_pendingCards;
    if (pending.cards.size() + message.rfid_cards.size() > kMaxAssembledCards) {
        return drop("more cards than a station holds");
    }
    pending.cards.insert(pending.cards.end(), message.rfid_cards.begin(), message.rfid_cards.end());
    ++pending.next;
    if (pending.next < pending.total) {
        return false;  // waiting for the rest
    }
    whole = message;
    whole->rfid_cards = std::move(pending.cards);
    whole->chunk_index = 0;
    whole->total_chunks = 1;
    whole->is_last_chunk = true;
    m_pendingCards.reset();
    return true;
}

TopologicalSyncDataMessage TopologicalGroupSyncManager::_collectData(SyncDataTypeE kind)
{
    TopologicalSyncDataMessage message;
    message.data_type = kind;
    switch (kind) {
    case SyncDataTypeE::RFID_CARDS:
        if (m_rfidCardsProvider) {
            std::optional<std::vector<SyncRFIDCard>> cards = m_rfidCardsProvider();
            if (!cards) {
                message.data_type = SyncDataTypeE::NONE;
                break;
            }
            message.rfid_cards = std::move(*cards);
            LOG_DEBUG("TopologicalGroupSyncManager: Collected {} RFID cards", message.rfid_cards.size());
        } else {
            LOG_WARN("TopologicalGroupSyncManager: No RFID cards provider registered");
            message.data_type = SyncDataTypeE::NONE;
        }
        break;
    case SyncDataTypeE::LED_COLORS:
        if (m_ledConfigProvider) {
            message.led_config = m_ledConfigProvider();
            LOG_DEBUG("TopologicalGroupSyncManager: Collected LED config with {} colors",
                      message.led_config.colors.size());
        } else {
            LOG_WARN("TopologicalGroupSyncManager: No LED config provider registered");
            message.data_type = SyncDataTypeE::NONE;
        }
        break;
    case SyncDataTypeE::TIMERS:
        if (m_timersProvider) {
            std::optional<std::vector<SyncTimer>> timers = m_timersProvider();
            if (!timers) {
                message.data_type = SyncDataTypeE::NONE;
                break;
            }
            message.timers = std::move(*timers);
            LOG_DEBUG("TopologicalGroupSyncManager: Collected {} timers", message.timers.size());
        } else {
            LOG_WARN("TopologicalGroupSyncManager: No timers provider registered");
            message.data_type = SyncDataTypeE::NONE;
        }
        break;
    case SyncDataTypeE::DEVICE_CONFIG:
        if (m_deviceConfigProvider) {
            message.device_config = m_deviceConfigProvider();
            LOG_DEBUG("TopologicalGroupSyncManager: Collected device config");
        } else {
            LOG_WARN("TopologicalGroupSyncManager: No device config provider registered");
            message.data_type = SyncDataTypeE::NONE;
        }
        break;
    case SyncDataTypeE::DISPLAY_CONTENT:
        if (m_displayContentProvider) {
            message.display_content = m_displayContentProvider();
            LOG_DEBUG("TopologicalGroupSyncManager: Collected {} display content items",
                      message.display_content.items.size());
        } else {
            LOG_WARN("TopologicalGroupSyncManager: No display content provider registered");
            message.data_type = SyncDataTypeE::NONE;
        }
        break;
    default:
        message.data_type = SyncDataTypeE::NONE;
        break;
    }
    return message;
}

bool TopologicalGroupSyncManager::_applyData(const TopologicalSyncDataMessage& message)
{
    switch (message.data_type) {
    case SyncDataTypeE::RFID_CARDS:
        if (m_rfidCardsApplier) {
            return m_rfidCardsApplier(message.rfid_cards, message.is_full_sync);
        }
        break;
    case SyncDataTypeE::LED_COLORS:
        if (m_ledConfigApplier) {
            return m_ledConfigApplier(message.led_config);
        }
        break;
    case SyncDataTypeE::TIMERS:
        if (m_timersApplier) {
            return m_timersApplier(message.timers, message.is_full_sync);
        }
        break;
    case SyncDataTypeE::DEVICE_CONFIG:
        if (m_deviceConfigApplier) {
            return m_deviceConfigApplier(message.device_config);
        }
        break;
    case SyncDataTypeE::DISPLAY_CONTENT:
        if (m_displayContentApplier) {
            return m_displayContentApplier(message.display_content);
        }
        break;
    default:
        break;
    }
    LOG_WARN("TopologicalGroupSyncManager: No applier registered for {}", kindName(message.data_type));
    return false;
}

void TopologicalGroupSyncManager::handleSyncRequest(const TopologicalSyncRequestMessage& request,
                                                    const stl::String& sender)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (sender == m_stationId || request.station_id == m_stationId ||
        request.topological_group_id != m_topologicalGroupId) {
        return;
    }
    LOG_INFO("TopologicalGroupSyncManager: Received sync request from {} for {} types", sender,
             request.requested_types.size());
    // Every answer is a full snapshot; "all" answers every kind and ends the walk.
    for (SyncDataTypeE kind : request.requested_types) {
        if (kind == SyncDataTypeE::ALL) {
            for (SyncDataTypeE shared : kSharedKinds) {
                _broadcastDataLocked(shared);
            }
            break;
        }
        _broadcastDataLocked(kind);
    }
}

void TopologicalGroupSyncManager::handleSyncData(const TopologicalSyncDataMessage& received, const stl::String& sender)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (sender == m_stationId || received.station_id == m_stationId ||
        received.topological_group_id != m_topologicalGroupId) {
        return;
    }
    const SyncDataTypeE kind = received.data_type;
    if (!_enabledLocked(kind)) {
        LOG_DEBUG("TopologicalGroupSyncManager: Ignoring {} data - sync disabled", kindName(kind));
        return;
    }
    std::optional<TopologicalSyncDataMessage> whole;
    if (kind == SyncDataTypeE::RFID_CARDS && !_assembleCardsLocked(received, sender, whole)) {
        return;
    }
    const TopologicalSyncDataMessage& message = whole ? *whole : received;
    SyncStatus& entry = _entry(kind);
    const uint64_t held = m_versions->version(kind);
    if (inMillis(message.sync_version) <= inMillis(held)) {
        // Full or not: data no newer than the held data would roll the group back.
        LOG_DEBUG("TopologicalGroupSyncManager: Ignoring older {} data (version {} <= {})", kindName(kind),
                  message.sync_version, held);
        entry.sync_in_progress = false;
        return;
    }
    LOG_INFO("TopologicalGroupSyncManager: Applying {} data from {} (version {})", kindName(kind), sender,
             message.sync_version);
    // The applier's own writes raise no version; a local write on another thread meanwhile does.
    m_versions->beginApply(kind, held);
    const bool applied = _applyData(message);
    m_versions->endApply(kind);
    // The data now carries the sender's version, or, after a failure, the version it had; a
    // local write that came in meanwhile keeps its own, higher one and is sent to the group.
    const bool taken =
        applied ? m_versions->settle(kind, held, message.sync_version) : m_versions->version(kind) == held;
    const uint64_t now = m_versions->version(kind);
    entry.last_sync_timestamp = _now();
    entry.last_sync_version = now;
    entry.last_sync_source_station = sender;
    entry.sync_in_progress = false;
    // An apply that gave way to a local change did not fail.
    entry.last_error = applied || !taken ? stl::String() : stl::String("Failed to apply sync data");
    if (applied) {
        LOG_INFO("TopologicalGroupSyncManager: Successfully applied {} data", kindName(kind));
    } else if (taken) {
        LOG_ERROR("TopologicalGroupSyncManager: Failed to apply {} data", kindName(kind));
    }
    if (m_syncCompleteCallback) {
        m_syncCompleteCallback(kind, applied, entry.last_error);
    }
    if (!taken) {
        LOG_INFO("TopologicalGroupSyncManager: Local {} change during the apply (version {}), sending it to the group",
                 kindName(kind), now);
        _broadcastDataLocked(kind);
    }
}

void TopologicalGroupSyncManager::handleSyncRequest(const nlohmann::json& message, const stl::String& sender)
{
    TopologicalSyncRequestMessage request;
    if (!request.deserialize(message)) {
        LOG_ERROR("StationCoordinationService: Failed to parse topological sync request");
        return;
    }
    handleSyncRequest(request, sender);
}

void TopologicalGroupSyncManager::handleSyncData(const nlohmann::json& message, const stl::String& sender)
{
    TopologicalSyncDataMessage data;
    if (!data.deserialize(message)) {
        LOG_ERROR("StationCoordinationService: Failed to parse topological sync data");
        return;
    }
    handleSyncData(data, sender);
}

bool TopologicalGroupSyncManager::snapshot(SyncDataTypeE kind, nlohmann::json& payload)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const TopologicalSyncDataMessage message = _collectData(kind);
    if (message.data_type == SyncDataTypeE::NONE) {
        return false;
    }
    payload = message.payload();
    return true;
}

bool TopologicalGroupSyncManager::applyPushed(SyncDataTypeE kind, const nlohmann::json& payload, uint64_t pushedVersion)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    TopologicalSyncDataMessage message;
    message.data_type = kind;
    message.is_full_sync = true;
    message.readPayload(payload);
    const uint64_t held = m_versions->version(kind);
    // The applier's own writes raise no version; a local write on another thread meanwhile does,
    // and a store that sees one gives way.
    m_versions->beginApply(kind, held);
    const bool applied = _applyData(message);
    m_versions->endApply(kind);
    if (!applied) {
        return false;  // nothing landed: the version stays, a local write's included
    }
    // Above what was held, and no lower than the pusher's, whatever this station's clock says:
    // a clock running ahead would otherwise hide the pusher's next change.
    const uint64_t version = std::max(inMillis(held) + 1, inMillis(pushedVersion));
    if (!m_versions->settle(kind, held, version)) {
        LOG_INFO("TopologicalGroupSyncManager: Local {} change during the pushed apply keeps its version {}",
                 kindName(kind), m_versions->version(kind));
    }
    return true;
}

nlohmann::json TopologicalGroupSyncManager::getStatus() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : m_status) {
        list.push_back(entry.second.serialize());
    }
    return nlohmann::json{{"topological_group_id", m_topologicalGroupId},
                          {"station_id", message_fields::text(m_stationId)},
                          {"sync_status", std::move(list)}};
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
