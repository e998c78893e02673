// Station coordination: the station's part in its group of stations (announcements, heartbeats,
// current reports, master election, group current allocation, data sync), spoken over the local
// WebSocket server with every message signed with the group key (CoordinationAuth).
// This build holds the service's settings, the group key, its running state, the table of
// stations that announced themselves with a verified signature, the challenge handshake and the
// handler slots of the topological sync messages; the coordination worker and the other
// messages are not built yet.
//
// With the group key, a message is acted on only when its envelope verifies; a verified
// announcement makes its connection a station of the local WebSocket server, and a master then
// challenges the station. Without a key (and without "allow unsigned") nothing changes state:
// announcements and heartbeats are information only, everything else is dropped with a warning.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the settings, the server pointer, the running
// flag, the station table and the handler slots. Lock order: m_lock, then CoordinationAuth's
// lock, then the authenticator's lock. handleMessage runs without the local WebSocket server's
// lock, and calls the server, the handshake and the handlers after releasing m_lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/functional.h"
#include "stl/mutex.h"
#include "stl/string.h"
#include "zarn/coordination/coordination_auth.h"
#include "zarn/coordination/group_key_store.h"

namespace zarn::ws {
class ZARNWebsocketService;
}

namespace zarn::coordination {

class StationCoordinationService {
public:
    // A handler of one kind of topological sync message: the message and the sender's station.
    using SyncHandler = stl::Function<void(const nlohmann::json&, const stl::String&)>;

    static StationCoordinationService& instance();

    StationCoordinationService(const StationCoordinationService&) = delete;
    StationCoordinationService& operator=(const StationCoordinationService&) = delete;

    void setWebSocketService(ws::ZARNWebsocketService& service);
    // The station id under which this station speaks (its serial number).
    void setStationId(const stl::String& stationId);
    void initialize(uint64_t topologicalGroupId, uint64_t energyGroupId, bool isMaster, bool discoveryEnabled);

    // False when it already runs or when discovery is disabled.
    bool start();
    void stop();
    bool running() const;

    // One coordination message received by the local WebSocket server, with the sender's remote
    // address text.
    void handleMessage(const nlohmann::json& message, const stl::String& peer);

    void setTopologicalSyncRequestHandler(SyncHandler handler);
    void setTopologicalSyncDataHandler(SyncHandler handler);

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

    // The signed wire form of a message, and the check of an incoming one.
    nlohmann::json signAndSerialize(const CoordinationMessageBase& message);
    bool verifyIncomingMessage(const nlohmann::json& message);

    // Whether the station announced itself (verified) and passed the handshake.
    bool isStationKnown(const stl::String& stationId) const;
    bool isStationAuthenticated(const stl::String& stationId) const;

    stl::String stationId() const;
    uint64_t topologicalGroupId() const;
    uint64_t energyGroupId() const;
    bool isMaster() const;
    bool discoveryEnabled() const;

    // The service's signing and handshake component (tests reach its seams through it).
    CoordinationAuth& auth() { return m_auth; }

private:
    struct StationEntry {
        stl::String address;
        bool authenticated = false;
        uint64_t lastSeenMs = 0;
    };

    StationCoordinationService();
    void _handleAnnouncement(const nlohmann::json& message, const stl::String& peer);
    bool _markAuthenticated(const stl::String& stationId);
    void _clearAuthenticated();

    mutable stl::Mutex m_lock{stl::String("StationCoordination")};
    ws::ZARNWebsocketService* m_webSocket = nullptr;
    stl::String m_stationId;
    uint64_t m_topologicalGroupId = 0;
    uint64_t m_energyGroupId = 0;
    bool m_isMaster = false;
    bool m_discoveryEnabled = false;
    bool m_running = false;
    SyncHandler m_syncRequestHandler;
    SyncHandler m_syncDataHandler;
    bool m_allowUnsigned = false;
    GroupKeyStore m_keyStore;
    std::map<std::string, StationEntry> m_stations;  // station id -> entry
    CoordinationAuth m_auth;
};

}  // namespace zarn::coordination
