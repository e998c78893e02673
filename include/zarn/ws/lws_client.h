// The station's WebSocket client layer on libwebsockets: one connection per object, its own
// library context (TLS settings are context-wide), and one service thread that makes every
// library call except lws_cancel_service. Outgoing messages wait in a bounded queue ordered by
// priority (first in, first out within one priority) and are written from the writable callback,
// a limited number per callback so that a busy queue cannot starve the receive side.
//
// Keepalive: the client sends its own pings (from its own buffer, in the writable callback) and
// keeps the library's keepalive off: the library writes its keepalive ping's payload into the
// buffer that holds a received ping's payload until the pong leaves, so a pong that waits while
// that ping is issued carries the wrong payload, and a strict peer closes the link.
//
// Lock: m_queueMutex guards the outgoing queue; m_callbackMutex guards the callbacks, which are
// copied under it and called after it is released (a callback may send or replace callbacks);
// m_stateMutex guards the state changes that connect() and sendWait() wait for; m_contextMutex
// guards the context pointer that send() wakes. None is held while another is taken, except
// m_contextMutex, taken last and briefly. m_ownerMutex comes before all of them: it serialises
// who starts and joins the service thread, so connect() and close() may be called from any
// threads at once (one of them joins, a close() first only signals a waiting connect(), which
// then fails). Neither may be called from a callback (close() joins the service thread).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stl/error.h"

struct lws;
struct lws_context;
struct lws_sorted_usec_list;

namespace zarn::ws::lws {

// Receives the library's log lines (trailing line breaks removed) with the level 3 error,
// 2 warning, 1 notice, 0 anything else. Installed once per process; null drops them.
using LogSink = void (*)(int level, const char* line);
void setLogSink(LogSink sink);

struct ClientConfig {
    std::string address;  // where to connect (name or IP address)
    int port = 80;
    std::string path = "/";
    std::string host;    // Host header, TLS server name and certificate-name check; address if empty
    std::string origin;  // Origin header; host if empty
    std::string subProtocol;
    bool useTls = false;
    std::string caFile;          // verify the server against this chain (empty: none loaded)
    bool caFileOnly = false;     // with a caFile, trust it alone and leave the system CA store out
    std::string clientCertFile;  // the station's certificate and key (empty: none)
    std::string clientKeyFile;
    bool verifyServer = true;        // false: self-signed, untrusted and expired certificates, no name check
    bool skipHostnameCheck = false;  // with verification on, do not match the name
    std::string tlsGroups;           // OpenSSL key-exchange groups, ":"-separated; empty: default
    std::vector<std::pair<std::string, std::string>> extraHeaders;  // added to the handshake
    size_t queueCapacity = 1024;                                    // outgoing messages waiting at most
    unsigned writesPerCallback = 16;                                // messages written per writable callback at most
    size_t rxBufferSize = 65592;                                    // library receive buffer
    bool textMessages = false;                                      // send text messages instead of binary ones
    bool requireSubProtocol = false;  // refuse a handshake whose answer names another sub-protocol
    uint16_t pingIntervalSec = 0;     // a ping after this much silence (0: none)
    uint16_t pongWaitSec = 0;         // then the peer must be heard within this long (0: one interval)
};

// Bytes of one received fragment, with whether it starts and whether it ends a message.
using ReceiveFn = std::function<void(const uint8_t* data, size_t len, bool first, bool final)>;
using ClosedFn = std::function<void()>;
using ErrorFn = std::function<void(const std::string& message)>;

class Client {
public:
    enum class State : uint8_t { Disconnected = 0, Connecting = 1, Connected = 2, Closing = 3, Error = 4 };

    Client() = default;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Opens the connection and waits until it is open or `timeout` has passed. Ok when open;
    // InvalidState unless disconnected; NotInitialized when no library context can be made;
    // ConnectionError when the connection cannot be started, fails or does not open in time;
    // OperationCanceled when `cancel` (may be null) is true on entry or becomes true and close()
    // follows, or when close() is called meanwhile from another thread (everything is closed
    // again in every failing case).
    stl::ErrorE connect(const ClientConfig& config, std::chrono::milliseconds timeout,
                        const std::atomic<bool>* cancel = nullptr);
    // Closes the connection, stops and joins the service thread, drops queued messages. Safe in
    // any state and from any thread; a connect() waiting meanwhile ends at once. Returns once
    // the service thread has ended.
    void close();

    State state() const { return m_state.load(); }
    bool isConnected() const { return m_state.load() == State::Connected; }
    // When the peer was last heard: a message fragment or a pong (the epoch before any).
    std::chrono::steady_clock::time_point lastHeard() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_heard.load()));
    }

    // Queues one binary message. ConnectionError when not connected, OpWouldBlock when the queue
    // is full (the message is dropped).
    stl::ErrorE send(std::vector<uint8_t> message, uint8_t priority);
    // As send(), but waits for room until `deadline` or until `cancel` (may be null) becomes true
    // or the connection ends: OpWouldBlock when the deadline passes, OperationCanceled when cut
    // short.
    stl::ErrorE sendWait(std::vector<uint8_t> message, uint8_t priority, std::chrono::steady_clock::time_point deadline,
                         const std::atomic<bool>* cancel);
    // As sendWait(), but waits until fewer than `limit` messages are queued, so that a long
    // series of messages from one sender never holds more than `limit` places.
    stl::ErrorE sendWaitBelow(std::vector<uint8_t> message, uint8_t priority, size_t limit,
                              std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel);
    size_t queued() const;

    void setOnReceive(ReceiveFn fn);
    void setOnClosed(ClosedFn fn);
    void setOnError(ErrorFn fn);

    // Wakes sendWait() callers so that they can see a cancel flag that was just set.
    void wakeWaiters();
    // Closes the connection with a WebSocket close status (1009 for a message too big, ...):
    // the service thread sends the close frame and the closed callback follows. Callable from
    // any thread, the receive callback included.
    void requestClose(uint16_t status);

    // Called from the library on the service thread.
    int handleCallback(struct ::lws* wsi, int reason, void* in, size_t len);

private:
    struct Outgoing {
        uint8_t priority;
        std::vector<uint8_t> bytes;
    };

    void serviceLoop();
    void setState(State state);
    void writeQueued(struct ::lws* wsi);
    void wake();
    stl::ErrorE enqueueLocked(std::vector<uint8_t>& message, uint8_t priority);
    void joinServiceLocked();
    static void keepaliveFired(struct lws_sorted_usec_list* sul);
    void onKeepaliveTimer();
    void armKeepalive(std::chrono::steady_clock::duration delay);
    bool writePing(struct ::lws* wsi);

    ClientConfig m_config;
    std::atomic<State> m_state{State::Disconnected};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_wantWrite{false};
    std::atomic<uint16_t> m_closeStatus{0};  // a close requested by requestClose, 0: none
    std::atomic<uint64_t> m_closes{0};       // close() calls so far: a connect() that sees it move gives up
    std::atomic<std::chrono::steady_clock::rep> m_heard{0};  // lastHeard(), in steady clock ticks
    std::mutex m_ownerMutex;                                 // starting and joining m_thread
    std::thread m_thread;
    std::string m_failure;  // why the service thread could not start the connection

    mutable std::mutex m_queueMutex;
    std::condition_variable m_roomCv;
    std::deque<Outgoing> m_queue;
    std::vector<uint8_t> m_writeBuffer;  // headroom plus one message, reused; service thread only

    std::mutex m_callbackMutex;
    ReceiveFn m_onReceive;
    ClosedFn m_onClosed;
    ErrorFn m_onError;

    std::mutex m_stateMutex;
    std::condition_variable m_stateCv;
    stl::ErrorE m_startResult = stl::ErrorE::Ok;
    bool m_started = false;  // the service thread has made (or failed to make) its context

    std::mutex m_contextMutex;
    lws_context* m_context = nullptr;
    struct ::lws* m_wsi = nullptr;  // service thread only

    // The keepalive, service thread only: the timer lives in the service loop's frame.
    struct KeepaliveTimer;
    KeepaliveTimer* m_keepalive = nullptr;
    std::chrono::steady_clock::time_point m_opened;      // when the connection opened
    std::chrono::steady_clock::time_point m_pingSentAt;  // the last keepalive ping asked for
    bool m_pingDue = false;                              // a ping waits for the writable callback
    bool m_pingOutstanding = false;                      // nothing heard since that ping
};

}  // namespace zarn::ws::lws
