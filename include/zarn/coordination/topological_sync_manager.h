// Topological sync: keeps shared data (cards, LED colours, time windows, a few device settings,
// display content) equal on the stations of one topological group. The manager owns none of it:
// per kind a provider delivers the current snapshot and an applier installs a received one. It
// broadcasts snapshots as TOPOLOGICAL_SYNC_DATA through the coordination service, answers
// TOPOLOGICAL_SYNC_REQUEST messages with such broadcasts and applies received snapshots.
//
// Versions: a kind's version is the UTC milliseconds of the data's last change where it was made
// (held by a SyncVersionStore, in the database for the persistent kinds). A broadcast carries the
// held version; a received snapshot, full or not, is applied only when its version is above the
// held one, and then its version is taken over; a failed apply keeps the old version. Versions
// are compared in milliseconds: one below 10^11 comes from a station of the previous firmware,
// which stamped seconds (SharedDataVersions::inMillis). An applied
// snapshot replaces the receiver's list, so deletions travel too. A card list travels in chunks
// of about 1 MiB under one version; the receiver applies it once its last chunk has come in order. A local write racing an apply
// wins: the apply gives way or the write's version stays above the snapshot's, and the kind is
// broadcast again so that the write reaches the group.
//
// Lock: m_lock (stl::Mutex, not recursive) guards everything. It is taken before the coordination
// service's lock (broadcasts send under it); providers, appliers, the version store and the
// completion callback run under it and must never call back into the manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/functional.h"
#include "stl/mutex.h"
#include "stl/string.h"
#include "zarn/coordination/topological_sync_messages.h"

namespace zarn::coordination {

class StationCoordinationService;

// Where the manager's messages go: the coordination service, or a fake in tests.
class TopologicalSyncSender {
public:
    virtual ~TopologicalSyncSender() = default;
    virtual void broadcastToTopologicalGroup(const CoordinationMessageBase& message) = 0;
};

// The version of each kind's data.
class SyncVersionStore {
public:
    virtual ~SyncVersionStore() = default;
    virtual uint64_t version(SyncDataTypeE kind) = 0;
    virtual void setVersion(SyncDataTypeE kind, uint64_t version) = 0;
    // A change made here: the current UTC milliseconds, above the held version.
    virtual uint64_t freshVersion(SyncDataTypeE kind) = 0;
    // Around an apply decided on version `held`: the applier's own changes on the applying
    // thread raise no version (see SharedDataVersions for the persistent kinds).
    virtual void beginApply(SyncDataTypeE kind, uint64_t held);
    virtual void endApply(SyncDataTypeE kind);
    // After a landed apply: takes `applied` when the version is still `held` (true); a local
    // change made meanwhile keeps its version, above `applied` (false).
    virtual bool settle(SyncDataTypeE kind, uint64_t held, uint64_t applied);
};

// Versions held in memory (the default, and the kinds without persistent data); used under the
// manager's lock.
class MemorySyncVersionStore : public SyncVersionStore {
public:
    using Clock = stl::Function<uint64_t()>;
    explicit MemorySyncVersionStore(Clock clock = {}) : m_clock(std::move(clock)) {}
    uint64_t version(SyncDataTypeE kind) override;
    void setVersion(SyncDataTypeE kind, uint64_t version) override;
    uint64_t freshVersion(SyncDataTypeE kind) override;
    void beginApply(SyncDataTypeE kind, uint64_t held) override;
    void endApply(SyncDataTypeE kind) override;

private:
    Clock m_clock;
    std::map<SyncDataTypeE, uint64_t> m_versions;
    SyncDataTypeE m_applying = SyncDataTypeE::NONE;
    std::thread::id m_applyingThread;
};

struct SyncStatus {
    nlohmann::json serialize() const;

    SyncDataTypeE data_type = SyncDataTypeE::NONE;
    bool enabled = true;
    uint64_t last_sync_timestamp = 0;  // UTC milliseconds
    uint64_t last_sync_version = 0;
    stl::String last_sync_source_station;
    bool sync_in_progress = false;
    stl::String last_error;
};

class TopologicalGroupSyncManager {
public:
    // The card and time-window providers give no value when their list cannot be read: nothing
    // is sent then, since an empty list would replace the peers' lists.
    using RfidCardsProvider = stl::Function<std::optional<std::vector<SyncRFIDCard>>()>;
    using LedConfigProvider = stl::Function<SyncLEDConfig()>;
    using TimersProvider = stl::Function<std::optional<std::vector<SyncTimer>>()>;
    using DeviceConfigProvider = stl::Function<SyncDeviceConfig()>;
    using DisplayContentProvider = stl::Function<SyncDisplayContent()>;
    using RfidCardsApplier = stl::Function<bool(const std::vector<SyncRFIDCard>&, bool)>;
    using LedConfigApplier = stl::Function<bool(const SyncLEDConfig&)>;
    using TimersApplier = stl::Function<bool(const std::vector<SyncTimer>&, bool)>;
    using DeviceConfigApplier = stl::Function<bool(const SyncDeviceConfig&)>;
    using DisplayContentApplier = stl::Function<bool(const SyncDisplayContent&)>;
    using SyncCompleteCallback = stl::Function<void(SyncDataTypeE, bool, const stl::String&)>;
    using Clock = stl::Function<uint64_t()>;

    static TopologicalGroupSyncManager& instance();

    // A manager of its own (tests); the process uses instance().
    // Card text per TOPOLOGICAL_SYNC_DATA message of a card list (a WebSocket message holds at
    // most 4 MiB); the chunks of one list, and the cards they may hold together.
    static constexpr size_t kChunkBudgetBytes = 1024 * 1024;
    static constexpr uint32_t kMaxChunks = 256;
    static constexpr size_t kMaxAssembledCards = 65535;

    TopologicalGroupSyncManager();
    TopologicalGroupSyncManager(const TopologicalGroupSyncManager&) = delete;
    TopologicalGroupSyncManager& operator=(const TopologicalGroupSyncManager&) = delete;

    void setCoordinationService(StationCoordinationService* service);
    // Replaces the sender (tests); null removes it.
    void setSender(std::shared_ptr<TopologicalSyncSender> sender);
    void setStationId(const stl::String& stationId);
    void setTopologicalGroupId(uint64_t groupId);
    void setVersionStore(std::shared_ptr<SyncVersionStore> store);
    void setClock(Clock clock);

    void setRfidCardsProvider(RfidCardsProvider provider);
    void setLedConfigProvider(LedConfigProvider provider);
    void setTimersProvider(TimersProvider provider);
    void setDeviceConfigProvider(DeviceConfigProvider provider);
    void setDisplayContentProvider(DisplayContentProvider provider);
    void setRfidCardsApplier(RfidCardsApplier applier);
    void setLedConfigApplier(LedConfigApplier applier);
    void setTimersApplier(TimersApplier applier);
    void setDeviceConfigApplier(DeviceConfigApplier applier);
    void setDisplayContentApplier(DisplayContentApplier applier);
    void setSyncCompleteCallback(SyncCompleteCallback callback);

    void setSyncEnabled(SyncDataTypeE kind, bool enabled);
    // True when the kind has no entry or its entry is enabled.
    bool isSyncEnabled(SyncDataTypeE kind) const;

    // Asks the group for data of the given kinds (kept as given).
    void requestSync(const std::vector<SyncDataTypeE>& kinds, bool fullSync);
    void requestFullSync();
    // Collects one kind and broadcasts it with its held version.
    void broadcastData(SyncDataTypeE kind);
    void broadcastAllData();

    void handleSyncRequest(const TopologicalSyncRequestMessage& request, const stl::String& sender);
    void handleSyncData(const TopologicalSyncDataMessage& message, const stl::String& sender);
    // The same from the coordination service's receive path: the message as received; one that
    // does not parse is logged and dropped.
    void handleSyncRequest(const nlohmann::json& message, const stl::String& sender);
    void handleSyncData(const nlohmann::json& message, const stl::String& sender);

    // One kind's snapshot for the sync sessions' configuration items: the payload object of its
    // data message ({"rfid_cards": [...]} and so on); false without a provider.
    bool snapshot(SyncDataTypeE kind, nlohmann::json& payload);
    // Applies such a payload pushed by an operator's sync session, whatever its version. It then
    // takes the larger of the held version plus one and `pushedVersion` (the pusher's, compared
    // in milliseconds), unless a local write came in meanwhile, whose version stays. False when
    // nothing was applied; the version is then left as it is.
    bool applyPushed(SyncDataTypeE kind, const nlohmann::json& payload, uint64_t pushedVersion);

    // {"topological_group_id", "station_id", "sync_status": [...]} in ascending kind order.
    nlohmann::json getStatus() const;

    stl::String stationId() const;
    uint64_t topologicalGroupId() const;

private:
    void _initializeSyncStatus();
    SyncStatus& _entry(SyncDataTypeE kind);
    bool _enabledLocked(SyncDataTypeE kind) const;
    void _broadcastDataLocked(SyncDataTypeE kind);
    TopologicalSyncDataMessage _collectData(SyncDataTypeE kind);
    // Collects the chunks of one card list: true with `whole` set when the last one completed
    // it (or untouched for a list in one message), false while waiting or after a bad chunk.
    bool _assembleCardsLocked(const TopologicalSyncDataMessage& message, const stl::String& sender,
                              std::optional<TopologicalSyncDataMessage>& whole);
    bool _applyData(const TopologicalSyncDataMessage& message);
    uint64_t _now() const;

    mutable stl::Mutex m_lock{stl::String("TopologicalSync")};
    std::shared_ptr<TopologicalSyncSender> m_sender;
    std::shared_ptr<SyncVersionStore> m_versions;
    Clock m_clock;
    stl::String m_stationId;
    uint64_t m_topologicalGroupId = 0;
    std::map<SyncDataTypeE, SyncStatus> m_status;
    // The card list being received in chunks: one at a time, replaced by a new first chunk.
    struct PendingCards {
        stl::String sender;
        uint64_t version = 0;
        uint32_t total = 0;
        uint32_t next = 0;
        std::vector<SyncRFIDCard> cards;
    };
    std::optional<PendingCards> m_pendingCards;

    RfidCardsProvider m_rfidCardsProvider;
    LedConfigProvider m_ledConfigProvider;
    TimersProvider m_timersProvider;
    DeviceConfigProvider m_deviceConfigProvider;
    DisplayContentProvider m_displayContentProvider;
    RfidCardsApplier m_rfidCardsApplier;
    LedConfigApplier m_ledConfigApplier;
    TimersApplier m_timersApplier;
    DeviceConfigApplier m_deviceConfigApplier;
    DisplayContentApplier m_displayContentApplier;
    SyncCompleteCallback m_syncCompleteCallback;
};

}  // namespace zarn::coordination
