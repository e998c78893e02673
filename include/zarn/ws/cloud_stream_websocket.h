// The request and response layer of the cloud link over one connection and its stream table:
// the station's own requests (one awaited response at a time), the server's requests (queued for
// the owner's worker) and notifications (handed to a callback), and the station's responses,
// files included. It can reconnect by itself with a doubling delay when asked to.
//
// Incoming multi-frame requests wait in a table of at most 256 entries; an entry whose stream
// failed or has been idle for 30 s is evicted, and reset() and every reconnect empty the table,
// so broken requests never block later ones. An unfinished incoming request holds at most the
// configured request size of JSON and 64 MiB in all, and all of them together at most 64 MiB: a
// frame past that refuses its request with an error reply (status TooLarge), frees what it held
// and drops its later frames. The reply to one of the station's requests is bounded likewise by
// the configured response size. A file response keeps at most 16 of its frames in
// the send queue and waits for room (bounded by the idle time-out, cut short by stop() or a lost
// connection), so a file of any size goes out whole.
//
// Lock: m_requestMutex (pendingResponse, the whole of sendRequest() and reset()), then
// m_incomingMutex (incoming queue and table, the wake-up flag; m_incomingCv waits on it), then the stream manager's lock, a stream's mutex
// and the connection's locks, in that order. m_callbackMutex guards the notification callback,
// which is copied under it and called after it is released; it is never held with another.
// m_reconnectMutex guards the reconnect thread's handle. m_configMutex (the settings) is a leaf,
// taken last, also under m_requestMutex and m_incomingMutex for the size limits. Frames arrive on the connection's
// service thread; everything else runs on the owner's threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/stream.h"
#include "zarn/ws/message_header.h"
#include "zarn/ws/ws_connection.h"
#include "zarn/ws/ws_stream.h"
#include "zarn/ws/ws_stream_manager.h"

namespace zarn::ws {

struct IncomingRequest {
    uint32_t streamId = 0;
    nlohmann::json body;  // null when a multi-frame request's JSON part was not valid
    std::vector<uint8_t> binary;
    bool hasBinary = false;
};

class CloudStreamWebSocket {
public:
    static constexpr size_t kMaxIncomingQueue = 128;
    static constexpr size_t kMaxPendingIncoming = 256;
    static constexpr uint64_t kIncomingIdleMs = 30000;  // an unfinished incoming request is evicted after
    static constexpr size_t kMaxFileFramesQueued = 16;  // frames of one file response in the send queue
    static constexpr uint64_t kFileIdleMs = 30000;      // a file response waits this long for room at most
    static constexpr uint64_t kWaitSliceMs = 500;
    static constexpr uint64_t kMaxMessageBytes = kMaxInflatedSize;          // one unfinished message at most
    static constexpr uint64_t kMaxPendingIncomingBytes = kMaxInflatedSize;  // all unfinished requests at most
    static constexpr size_t kMaxRefusedRemembered = 64;  // refused requests whose later frames are dropped

    using NotificationFn = std::function<void(const nlohmann::json& document)>;

    CloudStreamWebSocket();
    ~CloudStreamWebSocket();
    CloudStreamWebSocket(const CloudStreamWebSocket&) = delete;
    CloudStreamWebSocket& operator=(const CloudStreamWebSocket&) = delete;

    void setConfig(const WSClientConfig& config);
    // The connection's connect with the stored settings; OperationCanceled while stop() is in
    // force (until reset()), also when stop() comes during the attempt.
    stl::ErrorE connect();
    void disconnect();
    bool isConnected() const { return m_connection.isConnected(); }
    void stop();
    void reset();

    // Ok; ConnectionError when not connected; AllocError when 256 streams are open; OpWouldBlock
    // when the send queue is full.
    stl::ErrorE sendRequest(const nlohmann::json& json);
    // Ok with `out` and `status`; FormatError (response not JSON); TooLarge (the response passed
    // its size limit and was dropped); OperationTimedOut;
    // ConnectionError (disconnected or the stream failed); OperationCanceled (stop()); Repeat
    // (`timeoutMs` 0); InvalidState (no request pending).
    stl::ErrorE recvResponseWait(nlohmann::json& out, uint32_t& status, uint64_t timeoutMs);

    stl::ErrorE sendResponse(uint32_t streamId, const nlohmann::json& json, uint32_t status);
    stl::ErrorE sendOkResponse(uint32_t streamId);
    stl::ErrorE sendErrorResponse(uint32_t streamId, const std::string& message, uint32_t status);
    // Ok; ConnectionError (not connected or the transfer failed); FileNotOpen; InvalidArgument
    // (over 4 GiB - 1); OperationCanceled (stop()); OpWouldBlock (no room for the idle time-out).
    stl::ErrorE sendFileResponse(uint32_t streamId, stl::stream::IStreamBase* source, uint64_t maxSize,
                                 uint32_t status);

    // Ok with the oldest queued request moved out; Repeat when none; ConnectionError when not
    // connected.
    stl::ErrorE recvRequestWithBinary(nlohmann::json& body, std::vector<uint8_t>& binary, bool& hasBinary,
                                      uint32_t& streamId);

    // Waits until a server request is queued, the connection is down, stop() or wake() was
    // called, or `timeoutMs` passed, whichever comes first; a wake() made before the call ends it
    // at once. True when woken, false on the time-out.
    bool waitForActivity(uint64_t timeoutMs);
    // Ends the current or the next waitForActivity() at once. Any thread.
    void wake();

    void setOnNotification(NotificationFn fn);

    // Frames of this process waiting in the connection's send queue.
    size_t queuedFrames() const { return m_connection.queuedFrames(); }
    size_t pendingIncomingCount() const;
    bool reconnectRunning() const { return m_reconnectRunning.load(); }

    // Where the connection's frames enter; public so that the frame path can be driven without a
    // socket.
    void handleMessage(const uint8_t* data, size_t len);

private:
    void handleUnmatchedMessage(const WSMessageHeader& header, const uint8_t* payload, size_t len);
    void evictPendingIncomingLocked();
    // Whether the frame of `len` bytes for `stream` keeps the unfinished requests within their
    // bounds; false when the request must be refused.
    bool pendingWithinLimitLocked(const WSStream& stream, size_t len) const;
    void refuseIncomingLocked(uint32_t streamId);
    void clearIncoming();
    stl::ErrorE sendFrames(uint32_t streamId, const nlohmann::json& json, uint16_t flags, uint32_t status);
    void deliverNotification(const nlohmann::json& document);
    void startReconnectThread();
    void stopReconnectThread();
    void reconnectLoop();

    WSClientConfig m_config;  // owner's threads and the reconnect thread; set before connect()
    std::mutex m_configMutex;
    WSConnection m_connection;
    WSStreamManager m_streams;
    std::atomic<bool> m_stopping{false};

    std::mutex m_requestMutex;
    std::shared_ptr<WSStream> m_pendingResponse;

    mutable std::mutex m_incomingMutex;
    std::deque<IncomingRequest> m_incomingQueue;
    std::map<uint32_t, std::shared_ptr<WSStream>> m_pendingIncoming;
    std::deque<uint32_t> m_refusedIncoming;  // refused requests, newest last
    std::condition_variable m_incomingCv;
    bool m_wakeRequested = false;

    std::mutex m_callbackMutex;
    NotificationFn m_onNotification;

    std::atomic<bool> m_autoReconnect{false};
    std::atomic<uint32_t> m_reconnectDelayMs{1000};
    std::atomic<uint32_t> m_maxReconnectDelayMs{30000};
    std::atomic<uint32_t> m_maxReconnectAttempts{0};
    std::mutex m_reconnectMutex;
    std::condition_variable m_reconnectCv;
    std::thread m_reconnectThread;
    std::atomic<bool> m_reconnectRunning{false};
};

}  // namespace zarn::ws
