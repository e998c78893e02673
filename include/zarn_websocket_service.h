// The local WebSocket server: the station's push channel to clients on the local network and the
// carrier of station coordination messages. It accepts plain WebSocket connections on one TCP
// port ("services"/"websocket"/"port", default 25433, IPv6 wildcard), sends every event handed
// to `emit` and the periodic "charge_point_event" to all clients as compact JSON with sorted
// keys, gives each new client the kept (persistent) events first, passes client messages to the
// subscribers of its message channel, and routes coordination messages to the coordination
// handler. It never answers a client by itself.
//
// Who gets what is decided from the upgrade request as the REST API decides it
// (zarn/http/api_access.h): the station's own clients (loopback, no page of another site) and
// clients that present the API key in "X-Key" get everything; another host without the key is
// served coordination messages only (it joins as a station by its signed announcement) and its
// other messages are dropped; a wrong key, and a page of another site without the key, are
// refused during the handshake (403).
//
// Threads: the "WebSocket" I/O thread runs every connection handler and performs every send (a
// send from another thread is posted to it); the publish thread takes one event per 100 ms cycle
// and runs the periodic duties (zarn/ws/publish_duties.h) and the status push. With nothing to
// send it sleeps until an event, a status push request or the next idle duty pass.
//
// Lock: m_mutex (stl::Mutex, not recursive) guards the connection tables, the status message
// state and the coordination handler. It is taken before the event source's lock (emit) and is
// never held while another manager is called: the status message's data is gathered before it
// is taken, and the coordination handler runs without it because the coordination service
// answers through this server from inside the handler. Callers may hold their own locks (the
// button manager's, the RFID manager's) when they emit. The status-push request is an atomic
// and is set without any lock. m_publishWakeLock is a leaf lock that only wakes the publish
// thread: emit takes it after releasing m_mutex, a status push request under the caller's locks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "stl/functional.h"
#include "stl/memory.h"
#include "stl/mutex.h"
#include "stl/runnable.h"
#include "stl/string.h"
#include "stl/thread.h"
#include "zarn/event/event_channel.h"
#include "zarn/event/event_queue.h"
#include "zarn/ws/client_message_relay.h"
#include "zarn/ws/cp_status_message.h"
#include "zarn/ws/websocket_message_event.h"

namespace zarn::ws {

class ZARNWebsocketService;
using WebsocketWorkerFn = void (*)(const stl::RunnableBase::Params*, ZARNWebsocketService*);

class ZARNWebsocketService : public stl::Runnable<WebsocketWorkerFn, ZARNWebsocketService*> {
public:
    static constexpr uint16_t kDefaultPort = 25433;
    // Open connections at most; further clients are refused during the handshake.
    static constexpr size_t kMaxConnections = 32;
    // Largest client message accepted; a larger one closes the connection (1009).
    static constexpr size_t kMaxMessageBytes = 4U * 1024U * 1024U;
    // Bytes that may wait to be written to one client; a client that stops reading is
    // disconnected when its backlog grows beyond this, so it can neither hold up the others nor
    // grow the process.
    static constexpr size_t kMaxSendBacklogBytes = 8U * 1024U * 1024U;
    // Publish worker cycle, ms (the shortest time between two cycles that sent or did something),
    // and the cycles between duty passes of an idle server. An idle worker sleeps through the
    // cycles in which nothing is due: an event, a status push request or a stop wakes it.
    static constexpr long kPublishCycleMs = 100;
    static constexpr uint32_t kIdleDutyCycles = 50;
    static constexpr long kIdleDutyPeriodMs = (kIdleDutyCycles + 1) * kPublishCycleMs;

    // Per-connection peer information, keyed by the remote address text ("[addr]:port").
    struct ConnectionInfo {
        std::weak_ptr<void> hdl;  // the connection
        stl::String ip;           // the remote address text
        uint64_t energyGroupId = 0;
        uint64_t topologicalGroupId = 0;
        stl::String stationId;
        bool isStation = false;       // set once the coordination service verified its announcement
        bool receivesEvents = false;  // the station's own client, or one that presented the key
    };

    // Receives every coordination message with the sender's remote address text.
    using CoordinationHandler = stl::Function<void(const nlohmann::json&, const stl::String&)>;

    static ZARNWebsocketService& instance();

    ZARNWebsocketService(const ZARNWebsocketService&) = delete;
    ZARNWebsocketService& operator=(const ZARNWebsocketService&) = delete;
    ~ZARNWebsocketService() override;

    // ----- life cycle ------------------------------------------------------------------
    // Binds the port and starts the I/O and publish threads. False when already running, when the
    // port cannot be bound or when a thread cannot be started (logged at critical).
    bool start();
    // Stops listening, the I/O loop and both threads. Open connections get no close frame.
    void stop();
    // The port listened on (the bound one once started, which differs from the configured one
    // only when the configuration asks for port 0).
    uint16_t port() const { return m_port.load(); }
    // The port that a "services" section asks for: "websocket"/"port" when it is an unsigned
    // number up to 65535 (a larger one is refused with a warning), else `fallback`.
    static uint16_t portFromConfig(const nlohmann::json& services, uint16_t fallback);

    // ----- events to clients -----------------------------------------------------------
    // Hands a copy of the event to the server; the caller keeps its event. False for a null
    // pointer. Serializable events reach every client, persistent ones also clients that connect
    // later.
    template <typename EventT>
    bool emit(const stl::UniquePtr<EventT>& event)
    {
        if (!event) {
            LOG_WARN("Cannot emit null event");
            return false;
        }
        LOG_DEBUG("Emitting websocket event: {}", event->id);
        bool emitted = false;
        {
            stl::LockGuard<stl::Mutex> guard(m_mutex);
            LOG_DEBUG("Event is serializable: {}", event->serializable);
            emitted = m_eventSource.emit(event->clone());
        }
        wakePublisher();
        return emitted;
    }

    // Asks for a charge-point status push on the publish thread's next cycle.
    void requestCPStatusPush()
    {
        m_cpStatusPending.store(1);
        wakePublisher();
    }
    // Reads and clears the request (the publish thread's step at the start of each cycle).
    bool takeCPStatusPush() { return m_cpStatusPending.exchange(0) != 0; }

    // ----- client messages -------------------------------------------------------------
    // Subscribes a receiver to the client messages (WebsocketMessageEvent, id 30).
    void subscribe(stl::event::channel::EventReceiver& receiver,
                   stl::event::EventFilter filter = stl::event::EventFilter());
    const ClientMessageRelay& messageRelay() const { return m_relay; }

    // ----- station coordination --------------------------------------------------------
    void setCoordinationHandler(CoordinationHandler handler);
    // An object whose "type" is the name of a coordination message (exact case).
    static bool isCoordinationMessage(const nlohmann::json& json);
    // Makes the connection under `address` a station peer with the announcement's station id
    // and group ids. For the coordination service, once it has verified the signed announcement
    // received from that address; nothing else marks a connection as a station.
    void updateConnectionInfo(const stl::String& address, const nlohmann::json& announcement);
    // Sends to the one connection under `address`; false when there is none.
    bool sendCoordinationMessage(const stl::String& address, const nlohmann::json& json);
    // The same for a message already in its wire text (a sealed sync session message).
    bool sendCoordinationText(const stl::String& address, std::string text);
    // Sends to every station peer, or to those of one topological or energy group.
    void broadcastCoordinationMessage(const nlohmann::json& json);
    void broadcastToTopologicalGroup(uint64_t group, const nlohmann::json& json);
    void broadcastToEnergyGroup(uint64_t group, const nlohmann::json& json);

    // A copy of the per-connection information, in address order.
    std::vector<ConnectionInfo> connections() const;

private:
    struct Impl;
    friend struct Impl;

    ZARNWebsocketService();

    void loadConfig();
    // The API key and the station's origins from the "services" section ("http" object).
    void loadAccess(const nlohmann::json& services);
    static void worker(const stl::RunnableBase::Params* params, ZARNWebsocketService* self);
    void worker(const stl::RunnableBase::Params* params);
    static void publishWorker(ZARNWebsocketService* self);
    void publishLoop();
    // Waits one publish cycle; returns early when the stop is requested.
    void publishPause();
    // Sleeps until an event or a status push request arrives, the stop is requested or the
    // deadline (the next idle duty pass) is reached.
    void publishIdleWait(std::chrono::steady_clock::time_point deadline);
    // Wakes an idle publish thread: there is something to send.
    void wakePublisher();
    void publishEvent(stl::event::EventBase& event);
    void emitChargePointStatus();
    void handleCoordinationMessage(const std::weak_ptr<void>& hdl, const nlohmann::json& json);
    // Sends the text to every open connection; the caller holds m_mutex.
    void _sendToClients(const std::string& text);

    std::atomic<bool> m_publishStop{false};
    mutable stl::Mutex m_mutex{stl::String("ZARNWebsocketService")};
    std::atomic<uint16_t> m_port{kDefaultPort};
    stl::event::EventSource m_eventSource;
    stl::UniquePtr<stl::event::EventReceiver> m_publishReceiver;
    ClientMessageRelay m_relay;
    stl::Thread m_publishThread;
    // Wakes the publish thread for a stop or for work; a leaf lock of its own, taken after m_mutex.
    std::mutex m_publishWakeLock;
    std::condition_variable m_publishWake;
    bool m_publishWork = false;  // guarded by m_publishWakeLock: something arrived to send
    CoordinationHandler m_coordinationHandler;
    std::atomic<uint8_t> m_cpStatusPending{0};
    ChargePointStatusMessage m_statusMessage;
    // The WebSocket endpoint and the connection tables (websocketpp types stay in the source).
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zarn::ws
