// Station coordination: the station's end of the station-to-station message layer, spoken over
// the local WebSocket server with every message signed with the group key (CoordinationAuth),
// except a sync session's messages after its handshake: those carry the session's MAC, which the
// sync session manager checks, and are handed to it without the envelope check.
// It keeps the table of stations that announced themselves with a verified signature, announces
// this station and sends heartbeats every 5 s from its worker ("Station-Coord"), expires
// stations silent for more than 30 s, and dispatches every incoming message by its "type" to
// the handshake, the station table, the group current limit manager, the sync handlers or one
// of the callbacks.
//
// The signed announcement goes to every open client connection of the local WebSocket server
// (a station becomes a station peer only once its own announcement verified, so announcing only
// to known stations would never start); all other traffic goes to verified station peers.
// Without a key (and without "allow unsigned") nothing changes state: announcements and
// heartbeats are information only, everything else is dropped with a warning.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the settings, the transport, the station
// table, the callbacks and the references. Lock order: m_lock, then CoordinationAuth's lock,
// then the authenticator's lock; the refused-message log's lock is a leaf that may be taken under
// any of them. Nothing is called out of the service (transport, handshake,
// group current limit manager, callbacks) while m_lock is held: handlers copy what they need
// under the lock and call after releasing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/functional.h"
#include "stl/mutex.h"
#include "stl/runnable.h"
#include "stl/string.h"
#include "zarn/coordination/coordination_auth.h"
#include "zarn/coordination/election_messages.h"
#include "zarn/coordination/group_key_store.h"
#include "zarn/coordination/refused_message_log.h"
#include "zarn/coordination/station_messages.h"

namespace zarn::ws {
class ZARNWebsocketService;
}

namespace zarn::coordination {

// The receiver of the election and group-limit messages of the own energy group (the group
// current limit manager).
class GroupMessageHandler {
public:
    virtual ~GroupMessageHandler() = default;
    virtual void handleElectionBroadcast(const ElectionBroadcastMessage& message) = 0;
    virtual void handleElectionConflict(const ElectionConflictMessage& message) = 0;
    virtual void handleSlaveStatus(const GroupSlaveStatusMessage& message) = 0;
    virtual void handlePowerAllocation(const GroupPowerAllocationMessage& message) = 0;
    virtual void handleConfigSync(const GroupConfigSyncMessage& message) = 0;
};

// One entry of the station table.
struct ConnectedStation {
    stl::String station_id;
    stl::String serial_number;
    stl::String ip_address;  // the remote address of the connection the announcement came on
    uint16_t port = 0;
    uint8_t role = kRoleUnknown;
    uint64_t topological_group_id = 0;
    uint64_t energy_group_id = 0;
    bool authenticated = false;
    uint64_t last_seen_ms = 0;  // steady milliseconds
    CurrentStatusReportMessage last_status_report;
};

// Where the service's messages go: the local WebSocket server, or a fake in tests.
class CoordinationTransport {
public:
    virtual ~CoordinationTransport() = default;
    // To the one connection under `address`; false when there is none.
    virtual bool sendTo(const stl::String& address, const nlohmann::json& message) = 0;
    // The same for a message already in its wire text; by default parsed and sent as above.
    virtual bool sendTextTo(const stl::String& address, std::string text);
    // To every open client connection (the announcement only).
    virtual void sendToAllConnections(const nlohmann::json& message) = 0;
    virtual void broadcastToTopologicalGroup(uint64_t group, const nlohmann::json& message) = 0;
    virtual void broadcastToEnergyGroup(uint64_t group, const nlohmann::json& message) = 0;
    // Marks the connection under `address` as a station peer with the announcement's ids.
    virtual void markStation(const stl::String& address, const nlohmann::json& announcement) = 0;
};

class SyncSessionManager;

class StationCoordinationService
    : public stl::Runnable<void (*)(const stl::RunnableBase::Params*, StationCoordinationService*),
                           StationCoordinationService*> {
public:
    static constexpr uint64_t kAnnounceIntervalMs = 5000;
    static constexpr uint64_t kHeartbeatIntervalMs = 5000;
    static constexpr uint64_t kCleanupIntervalMs = 15000;
    static constexpr uint64_t kStationTimeoutMs = 30000;
    static constexpr uint64_t kMaxMessageAgeMs = 30000;
    // Stations the table holds; a new one beyond is not listed until an entry expires.
    static constexpr size_t kMaxStations = 256;
    static constexpr long kRoundMs = 500;

    // A handler of one kind of topological sync message: the message and the sender's station.
    using SyncHandler = stl::Function<void(const nlohmann::json&, const stl::String&)>;
    using Clock = stl::Function<uint64_t()>;

    static StationCoordinationService& instance();
    ~StationCoordinationService() override;

    StationCoordinationService(const StationCoordinationService&) = delete;
    StationCoordinationService& operator=(const StationCoordinationService&) = delete;

    void setWebSocketService(ws::ZARNWebsocketService& service);
    // Replaces the transport (tests); null removes it.
    void setTransport(std::shared_ptr<CoordinationTransport> transport);
    // The UTC milliseconds clock (tests). It stamps messages and judges their age; the worker's
    // cadence and the station table's last-seen times run on the monotonic uptime, which a step
    // of the wall clock does not move (an injected clock stands for both).
    void setClock(Clock clock);
    // The station id under which this station speaks (its serial number).
    void setStationId(const stl::String& stationId);
    // The WebSocket port that announcements carry.
    void setAnnouncedPort(uint16_t port);
    void initialize(uint64_t topologicalGroupId, uint64_t energyGroupId, bool isMaster, bool discoveryEnabled);
    // Copies the same values; when one changed while the worker runs, the station table and the
    // pending challenges are emptied. Neither starts nor stops the worker.
    void updateConfig(uint64_t topologicalGroupId, uint64_t energyGroupId, bool isMaster, bool discoveryEnabled);
    void setGroupCurrentLimitManager(GroupMessageHandler* manager);

    // False when it already runs; true without a worker when discovery is disabled.
    bool start();
    void stop();

    // One coordination message received by the local WebSocket server, with the sender's remote
    // address text.
    void handleMessage(const nlohmann::json& message, const stl::String& peer);

    // ----- sending ---------------------------------------------------------------------
    // Signs and sends to a station of the table; an unknown id is a warning.
    void sendToStation(const stl::String& stationId, const CoordinationMessageBase& message);
    // Signs and sends to the connections of this station's energy or topological group.
    void broadcastToEnergyGroup(const CoordinationMessageBase& message);
    // Signs and sends to every connection, also those whose peer has not announced itself yet
    // (a link that has just come up): announcements and election messages, which a station must
    // get across before it knows its peers. Receivers keep only their own group's messages.
    void broadcastToAllConnections(const CoordinationMessageBase& message);
    void broadcastToTopologicalGroup(const CoordinationMessageBase& message);
    void broadcastDisplayStateUpdate(const DisplayStateUpdateMessage& message);
    // The worker's two periodic sends and its clean-up (public for tests).
    void announceStation();
    void sendHeartbeat();
    void cleanupExpiredStations();

    // ----- callbacks -------------------------------------------------------------------
    void setTopologicalSyncRequestHandler(SyncHandler handler);
    void setTopologicalSyncDataHandler(SyncHandler handler);
    void setOnStationDiscovered(stl::Function<void(const ConnectedStation&)> callback);
    void setOnStationLost(stl::Function<void(const stl::String&)> callback);
    void setOnCurrentAllocation(stl::Function<void(const CurrentAllocationMessage&)> callback);
    void setOnDisplayStateUpdate(stl::Function<void(const DisplayStateUpdateMessage&)> callback);

    // ----- key -------------------------------------------------------------------------
    // Whether the group key is held, and a random one (for tests).
    bool hasKeyPair() const;
    bool generateKeyPair();

    // The group key: loaded from its file at start; set from 64 lowercase hex digits (stored,
    // then loaded) or removed. A change clears the stations' authenticated flags and the
    // pending challenges. The folder is replaceable for tests.
    void setKeyFolder(const std::string& folder);
    bool loadGroupKey();
    bool setGroupKey(const std::string& seedHex, std::string& error);
    bool removeGroupKey(std::string& error);
    // First 16 hex digits of SHA-256 of the public key; empty without a key.
    stl::String authKeyId() const;
    const char* signingBackend() const;
    // Whether unsigned messages are acted on while no key is held (default false).
    void setAllowUnsigned(bool allow);
    bool allowUnsigned() const;
    // Whether peers can be verified: a key is held, or unsigned traffic is allowed.
    bool canVerifyPeers() const;

    // The signed wire form of a message, and the check of an incoming one.
    nlohmann::json signAndSerialize(const CoordinationMessageBase& message);
    bool verifyIncomingMessage(const nlohmann::json& message);

    // ----- state -----------------------------------------------------------------------
    // Whether the station announced itself (verified) and passed the handshake.
    bool isStationKnown(const stl::String& stationId) const;
    bool isStationAuthenticated(const stl::String& stationId) const;
    // The active stations (seen within 30 s) in ascending station-id order.
    std::vector<ConnectedStation> getConnectedStationsVector() const;
    nlohmann::json getStatus() const;
    // Empties the station table (tests, and a changed configuration).
    void clearStations();

    stl::String stationId() const;
    uint64_t topologicalGroupId() const;
    uint64_t energyGroupId() const;
    bool isMaster() const;
    bool discoveryEnabled() const;

    // ----- sync sessions ---------------------------------------------------------------
    // The manager that receives the sync session messages (null: they are dropped).
    void setSyncSessionManager(SyncSessionManager* manager);
    SyncSessionManager* syncSessionManager() const;
    // Signs a sync session message and sends it to the connection under `address`; false when
    // there is no transport or no such connection.
    bool sendSignedTo(const stl::String& address, const CoordinationMessageBase& message);
    // Sends a sync session message sealed with its session MAC, as it is (no envelope signature).
    bool sendSealedTo(const stl::String& address, std::string text);

    // The service's signing and handshake component (tests reach its seams through it).
    CoordinationAuth& auth() { return m_auth; }

private:
    StationCoordinationService();
    static void worker(const stl::RunnableBase::Params* params, StationCoordinationService* service);
    void _workerInternal(const stl::RunnableBase::Params& params);
    uint64_t _now() const;
    uint64_t _steadyNow() const;
    uint8_t _roleLocked() const;
    void _fillEnvelopeLocked(CoordinationMessageBase& message) const;

    void _handleAnnouncement(const nlohmann::json& message, const stl::String& peer);
    void _handleHeartbeat(const nlohmann::json& message);
    void _handleStatusReport(const nlohmann::json& message);
    void _handleAllocation(const nlohmann::json& message);
    void _handleDisplayState(const nlohmann::json& message);
    void _handleGroupMessage(MessageTypeE type, const nlohmann::json& message);
    void _handleSyncSessionMessage(MessageTypeE type, const nlohmann::json& message, const stl::String& peer);
    void _expireSyncSessions();
    bool _markAuthenticated(const stl::String& stationId);
    // A refused message of `peer`: `line` logged as the connection's first refusal of the minute,
    // else counted.
    void _refuse(const stl::String& peer, const std::string& line);
    void _clearAuthenticated();

    mutable stl::Mutex m_lock{stl::String("StationCoordination")};
    mutable stl::Mutex m_controlLock{stl::String("StationCoordCtl")};  // start and stop only
    std::shared_ptr<CoordinationTransport> m_transport;
    Clock m_clock;
    stl::String m_stationId;
    uint16_t m_announcedPort = 25433;
    uint64_t m_topologicalGroupId = 0;
    uint64_t m_energyGroupId = 0;
    bool m_isMaster = false;
    bool m_discoveryEnabled = true;
    SyncHandler m_syncRequestHandler;
    SyncHandler m_syncDataHandler;
    stl::Function<void(const ConnectedStation&)> m_onStationDiscovered;
    stl::Function<void(const stl::String&)> m_onStationLost;
    stl::Function<void(const CurrentAllocationMessage&)> m_onCurrentAllocation;
    stl::Function<void(const DisplayStateUpdateMessage&)> m_onDisplayStateUpdate;
    GroupMessageHandler* m_groupLimit = nullptr;
    SyncSessionManager* m_syncSessions = nullptr;
    bool m_allowUnsigned = false;
    GroupKeyStore m_keyStore;
    std::map<std::string, ConnectedStation> m_stations;  // station id -> entry, at most kMaxStations
    CoordinationAuth m_auth;
    RefusedMessageLog m_refusals;  // its own lock, a leaf
};

}  // namespace zarn::coordination
