// Point-to-point sync sessions: this station pushes configuration items and media files to one
// station of its topological group (as initiator) and receives them from another (as target).
// At most one initiator and one target session exist at a time; a station may be both at once.
//
// The handshake travels with the group key's envelope signature (the coordination service signs
// what goes out and drops what does not verify), so a SYNC_INIT proves its initiator; it names
// its target and a fresh session id, and a station with another id refuses it. The target
// proves itself by signing exactly the 32 challenge bytes under the sync context with the same
// key. Every later message of the session is sealed with the session MAC instead (SyncSessionMac:
// a key derived from the group seed, the challenge, the session id and both station ids) and
// numbered per direction; a message of another session, out of sequence or with a missing or
// wrong MAC is dropped with a warning and changes nothing. One chunk is in flight at a time:
// each waits for its acknowledgement. While it waits, the "Sync-Ahead" thread reads and seals
// the next chunk of the same file (with the next sequence number), so the acknowledgement only
// hands a ready text to the socket and the I/O thread stays free to finish the send; a session
// that ends in between takes the ready chunk with it, unsent. A target session that hears
// nothing for kTargetIdleMs ends and deletes its temporary file. A cancel raises a generation
// counter, so a waiting `syncToStation` and a running `broadcastToGroup` both see it.
//
// The process has one manager, made by the first coordination start (`createProcessManager`)
// and kept until the process ends; `processManager` is null until then.
//
// Lock: m_lock (std::mutex, with m_completed as its completion signal) guards both sessions and
// the settings. It is taken before the coordination service's lock when a session sends, and
// the file manager's lock nests inside it; the "Sync-Ahead" thread prepares under it (with
// m_aheadWake as its signal), stops by m_stopping and is joined by the destructor. m_lock is
// released while the config data provider or applier runs, so those may call into other
// managers. s_processLock guards the process manager's creation only; it is a leaf.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/functional.h"
#include "stl/string.h"
#include "stl/thread.h"
#include "zarn/coordination/coordination_message.h"
#include "zarn/coordination/sync_file_manager.h"
#include "zarn/coordination/sync_session_mac.h"
#include "zarn/coordination/sync_session_messages.h"

namespace zarn::coordination {

class StationCoordinationService;
struct ConnectedStation;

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

// The outcome of one session with one station. A configuration item the target reports as not
// applied fails the session: the error names its kind, and it does not count as synced.
struct StationSyncResult {
    stl::String station_ip;
    bool success = false;
    stl::String error;
    uint32_t items_synced = 0;  // configuration items sent, less those the target refused
    uint32_t files_synced = 0;
    uint64_t bytes_sent = 0;
};

// The outcome of a round over the group.
struct SyncBroadcastResult {
    bool success = false;
    uint32_t stations_synced = 0;
    uint32_t stations_failed = 0;
    stl::String error;
    std::vector<StationSyncResult> station_results;
};

// What the sessions need of the coordination layer: the coordination service, or a fake.
class SyncSessionChannel {
public:
    virtual ~SyncSessionChannel() = default;
    // Signs the envelope and sends to the connection under `address` (the handshake).
    virtual bool sendTo(const stl::String& address, const CoordinationMessageBase& message) = 0;
    // Sends a sealed session message's wire text as it is.
    virtual bool sendSealedTo(const stl::String& address, std::string text) = 0;
    // The session MAC key from the group seed (SyncSessionMac::keyInfo gives `info`).
    virtual bool deriveSessionKey(const stl::String& challenge, const std::string& info, SyncSessionMac::Key& key) = 0;
    // The active stations of the station table.
    virtual std::vector<ConnectedStation> stations() = 0;
    virtual bool hasGroupKey() = 0;
    virtual stl::String signChallenge(const stl::String& challenge) = 0;
    virtual bool verifyChallenge(const stl::String& challenge, const stl::String& signature) = 0;
};

class SyncSessionManager {
public:
    static constexpr size_t kChunkBytes = SyncFileManager::kChunkBytes;
    static constexpr uint64_t kTargetIdleMs = 120000;  // a target session without a message ends
    static constexpr uint32_t kDefaultTimeoutMs = 60000;
    // Largest configuration item a target takes (a full card list is about 10 MiB as JSON).
    static constexpr uint64_t kMaxConfigItemBytes = 16ULL * 1024 * 1024;

    // Text to send for one data kind (empty: nothing to send); applies received text with the
    // version its header carries (the initiator's UTC milliseconds when it sent the item).
    using ConfigProvider = stl::Function<stl::String(SyncDataTypeE)>;
    using ConfigApplier = stl::Function<bool(SyncDataTypeE, const stl::String&, uint64_t)>;
    using Clock = stl::Function<uint64_t()>;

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
    // Sessions speak through the coordination service (its group key signs and checks them).
    void setCoordinationService(StationCoordinationService* service);
    // Replaces the channel (tests).
    void setChannel(std::shared_ptr<SyncSessionChannel> channel);
    void setMediaDirectory(const stl::String& path);
    void setConfigDataProvider(ConfigProvider provider);
    void setConfigDataApplier(ConfigApplier applier);
    // The monotonic milliseconds clock of the idle end (tests).
    void setClock(Clock clock);
    SyncFileManager& fileManager() { return m_files; }

    // One initiator session with the station at `address` (its connection's address) whose id
    // is `stationId`; blocks until it ends, at most `timeoutMs`.
    StationSyncResult syncToStation(const stl::String& address, const stl::String& stationId,
                                    const std::vector<SyncDataTypeE>& dataTypes, bool includeFiles, uint32_t timeoutMs);
    // One session after another with every authenticated station of the own topological group.
    SyncBroadcastResult broadcastToGroup(const std::vector<SyncDataTypeE>& dataTypes, bool includeFiles,
                                         uint32_t timeoutPerStationMs);
    // Ends both sessions; a waiting `syncToStation` returns and a running round stops.
    void cancelSession();
    // Ends a target session idle for kTargetIdleMs (the coordination worker calls it).
    void expireIdleSessions();

    SyncSessionStatus getStatus() const;

    void handleSyncInit(const SyncInitMessage& message, const stl::String& source);
    void handleSyncAuthResponse(const SyncAuthResponseMessage& message, const stl::String& source);
    void handleSyncDataHeader(const SyncDataHeaderMessage& message, const stl::String& source);
    void handleSyncDataChunk(const SyncDataChunkMessage& message, const stl::String& source);
    void handleSyncDataAck(const SyncDataAckMessage& message, const stl::String& source);
    void handleSyncComplete(const SyncCompleteMessage& message, const stl::String& source);
    void handleSyncResult(const SyncResultMessage& message, const stl::String& source);

private:
    // One file chunk read and sealed, ready for the socket.
    struct SealedChunk {
        bool ready = false;
        size_t file = 0;         // position of the chunk: the file's index in the session's files
        uint32_t chunk = 0;      // and the chunk's index in it
        bool endOfFile = false;  // the read found nothing more: no chunk, the file is done
        bool last = false;       // the chunk ends its file
        uint64_t rawBytes = 0;
        std::string text;  // the wire text, sealed with the sequence number it is sent under
    };
    struct InitiatorSession {
        bool active = false;
        uint64_t serial = 0;  // tells one session from the next across an unlocked call
        stl::String peer;
        stl::String peerId;     // the target's station id
        stl::String sessionId;  // of the SYNC_INIT
        SyncSessionMac mac;     // keyed once the target's answer verified
        uint64_t sendSeq = 0;   // sequence number of the next sealed message sent
        uint64_t peerSeq = 0;   // sequence number expected of the target's next message
        std::vector<SyncDataTypeE> dataTypes;
        bool includeFiles = false;
        stl::String challenge;
        bool authenticated = false;
        size_t nextDataType = 0;
        size_t nextFile = 0;
        uint32_t nextChunk = 0;  // 0: the current file is not open yet
        bool waitingForAck = false;
        bool moreChunks = false;  // the chunk awaiting its ack is not its file's last
        SealedChunk ahead;        // the chunk after the one awaiting its ack, once prepared
        bool completionSent = false;
        uint32_t itemsCompleted = 0;
        uint32_t filesCompleted = 0;
        uint64_t bytesTransferred = 0;
        uint64_t bytesTotal = 0;
        std::vector<SyncFileInfo> files;
        bool completed = false;
        bool success = false;
        stl::String error;
    };
    void _resetInitiator();  // back to no session, under m_lock

    struct TargetSession {
        bool active = false;
        uint64_t serial = 0;
        stl::String peer;
        stl::String sessionId;
        SyncSessionMac mac;
        uint64_t sendSeq = 0;
        uint64_t peerSeq = 0;
        uint64_t initiatorGroupId = 0;
        bool authenticated = false;
        SyncDataHeaderMessage header;
        std::string configBuffer;
        stl::String chunkError;  // why the current file's chunks are refused, once its header was
        uint32_t chunksReceived = 0;
        uint32_t itemsApplied = 0;
        uint32_t filesApplied = 0;
        uint64_t bytesReceived = 0;
        uint64_t lastMessageMs = 0;
        std::vector<SyncDataTypeResult> dataTypeResults;
        std::vector<stl::String> failedFiles;
    };

    uint64_t _nowMs() const;
    void _fillEnvelope(CoordinationMessageBase& message) const;
    bool _send(const stl::String& address, CoordinationMessageBase& message);
    // Fills the envelope and the session members, seals with the session MAC and sends.
    bool _sendSealed(const stl::String& address, SyncSessionMessage& message, const stl::String& sessionId,
                     const SyncSessionMac& mac, uint64_t& seq);
    // The wire text of `message` sealed under sequence number `seq` (empty when it cannot be).
    std::string _seal(SyncSessionMessage& message, const stl::String& sessionId, const SyncSessionMac& mac,
                      uint64_t seq) const;
    // Reads the initiator's next chunk of its open file and seals it under the next sequence
    // number, without sending it or moving the session on.
    SealedChunk _readChunk();
    // Asks the "Sync-Ahead" thread for the chunk after the one awaiting its ack (m_lock held).
    void _prepareAheadLater();
    void _prepareAhead(uint64_t serial);
    void _aheadLoop();
    // Whether a received message belongs to the session, comes in sequence and carries its MAC;
    // a refusal is one warning and changes nothing. On success the expected number advances.
    static bool _accept(const SyncSessionMessage& message, const stl::String& source, const stl::String& sessionId,
                        const SyncSessionMac& mac, uint64_t& expectedSeq);
    void _sendNextData(std::unique_lock<std::mutex>& lock);
    void _finishInitiator(bool success, const stl::String& error);
    void _resetTarget();
    bool _targetReady(const stl::String& source) const;

    mutable std::mutex m_lock;
    std::condition_variable m_aheadWake;
    bool m_aheadWanted = false;
    uint64_t m_aheadSerial = 0;  // the session whose next chunk is wanted
    bool m_stopping = false;
    std::condition_variable m_completed;
    std::atomic<uint64_t> m_cancelGeneration{0};
    uint64_t m_topologicalGroupId = 0;
    stl::String m_stationId;
    std::shared_ptr<SyncSessionChannel> m_channel;
    ConfigProvider m_provider;
    ConfigApplier m_applier;
    Clock m_clock;
    uint64_t m_serials = 0;
    SyncFileManager m_files;
    InitiatorSession m_initiator;
    TargetSession m_target;
    stl::Thread m_aheadThread;  // last: started once everything it touches exists
};

}  // namespace zarn::coordination
