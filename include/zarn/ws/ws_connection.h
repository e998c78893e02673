// The secure WebSocket connection of the cloud link: one connection to the operator's server on
// the station's WebSocket client layer, authenticated by the station's device certificate. Frames
// to send wait in the layer's bounded priority queue (1,024 frames, 16 written per writable
// callback); received bytes are cut into frames that go to one callback on the service thread.
// It knows nothing of streams or requests.
//
// Lock: m_callbackMutex guards the callbacks, which are copied under it and called after it is
// released. m_cutterMutex guards the frame cutter and is held while the frames it cuts are
// delivered (the message callback must not connect or disconnect). The repeat filters' locks are
// leaves. connect() and disconnect() may be called from any threads at once (a disconnect() ends
// a connect() in progress), never from a callback (disconnect() joins the service thread); send()
// may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "log/repeat_filter.h"
#include "stl/error.h"
#include "zarn/wire/wire_log.h"
#include "zarn/ws/frame_cutter.h"
#include "zarn/ws/lws_client.h"

namespace zarn::ws {

struct WSClientConfig {
    std::string url;             // "wss://" or "ws://", host, optional ":" port, optional path
    std::string caChainPath;     // the only CA chain the server certificate is verified against
    std::string clientCertPath;  // the station's client certificate
    std::string clientKeyPath;   // and its private key
    std::string tlsHostName;     // name the server certificate must carry; the URL's host if empty
    uint32_t maxRequestSize = 1048576;
    uint32_t maxResponseSize = 1048576;
    uint32_t maxFileSize = 1073741824;
    uint32_t connectTimeoutSec = 10;
    bool verifyServerCert = true;    // off: any certificate and name are accepted (warned at connect)
    bool skipHostnameCheck = false;  // with verification on, do not match the name
    std::string tlsGroups;           // OpenSSL key-exchange groups, ":"-separated; empty: default
    bool autoReconnect = false;
    uint32_t reconnectDelayMs = 1000;
    uint32_t maxReconnectDelayMs = 30000;
    uint32_t maxReconnectAttempts = 0;  // 0: no limit
};

// Where a URL leads: TLS or not, host, port and path.
struct WSEndpoint {
    bool tls = false;
    std::string host;
    int port = 80;
    std::string path = "/";
};

// Parses a connection URL. InvalidArgument (with the reason logged) for a port that is no number,
// does not fit a signed 32-bit integer, or lies outside 0 to 65535.
stl::ErrorE parseUrl(const std::string& url, WSEndpoint& out);

class WSConnection {
public:
    static constexpr size_t kSendQueueFrames = 1024;
    static constexpr unsigned kFramesPerWritable = 16;
    static constexpr const char* kSubProtocol = "zarn-cloud-stream";

    enum class State : uint8_t { Disconnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3, Error = 4 };

    using MessageFn = std::function<void(const uint8_t* frame, size_t len)>;
    using DisconnectedFn = std::function<void()>;
    using ErrorFn = std::function<void(const std::string& message)>;

    WSConnection();
    ~WSConnection();
    WSConnection(const WSConnection&) = delete;
    WSConnection& operator=(const WSConnection&) = delete;

    // Ok when open; InvalidState unless disconnected; InvalidArgument for a bad URL port, a
    // missing CA chain with verification on, or a named TLS file that cannot be read; NotInitialized when the library context cannot be
    // made; ConnectionError when the connection does not open within connectTimeoutSec;
    // OperationCanceled when `cancel` (may be null) is set, or disconnect() is called, before it
    // is open.
    stl::ErrorE connect(const WSClientConfig& config, const std::atomic<bool>* cancel = nullptr);
    void disconnect();
    bool isConnected() const { return m_client.isConnected(); }
    State state() const;

    // Queues one complete frame. ConnectionError when not connected, OpWouldBlock when 1,024 frames
    // wait (the frame is dropped).
    stl::ErrorE send(const uint8_t* data, size_t len, uint8_t priority);
    // As send(), but waits for room until `deadline`, cut short by `cancel` or a lost connection.
    stl::ErrorE sendWait(const uint8_t* data, size_t len, uint8_t priority,
                         std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel);
    // As sendWait(), but waits until fewer than `limit` frames are queued.
    stl::ErrorE sendWaitBelow(const uint8_t* data, size_t len, uint8_t priority, size_t limit,
                              std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel);
    size_t queuedFrames() const { return m_client.queued(); }
    void wakeWaiters() { m_client.wakeWaiters(); }

    void setOnMessage(MessageFn fn);
    void setOnDisconnected(DisconnectedFn fn);
    void setOnError(ErrorFn fn);

private:
    void handleReceive(const uint8_t* data, size_t len);
    void handleError(const std::string& message);
    // A failure of the link: at `level` when it is news, at debug level when it repeats the one
    // before (the client retries every few seconds while the server is away).
    void logConnectFailure(wire::LogLevel level, const std::string& text);

    lws::Client m_client;
    std::mutex m_cutterMutex;
    FrameCutter m_cutter;
    std::string m_endpoint;
    std::mutex m_callbackMutex;
    MessageFn m_onMessage;
    DisconnectedFn m_onDisconnected;
    ErrorFn m_onError;
    // Since the link was last established: the failures of connect() and the library's error
    // reports; and the remarks on the settings, made at every attempt.
    logging::RepeatFilter m_connectFailures;
    logging::RepeatFilter m_linkErrors;
    logging::RepeatFilter m_settingsRemarks;
};

}  // namespace zarn::ws
