// Station coordination: the station's part in its group of stations (announcements, heartbeats,
// current reports, master election, group current allocation, data sync), spoken over the local
// WebSocket server with the security-relevant messages signed by the service's authenticator.
// This build holds the service's settings, its signer, its running state and the handler slots of
// the topological sync messages; the coordination worker and its messages are not built yet, so
// received messages are logged and dropped, and no connection is ever taken for a station.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the settings, the server pointer, the running
// flag and the handler slots. Lock order: m_lock, then the authenticator's lock. handleMessage
// runs without the local WebSocket server's lock and calls the handlers after releasing m_lock.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "stl/functional.h"
#include "stl/mutex.h"
#include "stl/string.h"
#include "zarn/coordination/pq_authenticator.h"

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

    // Whether the authenticator holds a key pair, and its generation; both take m_lock, then the
    // authenticator's lock.
    bool hasKeyPair() const;
    bool generateKeyPair();

    stl::String stationId() const;
    uint64_t topologicalGroupId() const;
    uint64_t energyGroupId() const;
    bool isMaster() const;
    bool discoveryEnabled() const;

private:
    StationCoordinationService() = default;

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
    PQAuthenticator m_authenticator;
};

}  // namespace zarn::coordination
