#include "zarn/ws/cloud_stream_websocket.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "zarn/wire/wire_log.h"
#include "zarn/ws/ws_chunked_sender.h"
#include "zarn/ws/ws_file_transfer.h"

namespace zarn::ws {

namespace {

// Slice of a response wait: the stop flag is seen within it.
constexpr uint64_t kStopCheckMs = 100;

}  // namespace

CloudStreamWebSocket::CloudStreamWebSocket()
{
    m_connection.setOnMessage([this](const uint8_t* data, size_t len) { handleMessage(data, len); });
    m_connection.setOnDisconnected([this] {
        wire::logMessage(wire::LogLevel::Warning, "WebSocket disconnected");
        wake();
        if (m_autoReconnect.load() && !m_stopping.load()) {
            startReconnectThread();
        }
    });
    m_connection.setOnError([](const std::string& message) {
        wire::logMessage(wire::LogLevel::Error, "WebSocket error: %s", message.c_str());
    });
    m_streams.setOnUnmatchedMessage([this](const WSMessageHeader& header, const uint8_t* payload, size_t len) {
        handleUnmatchedMessage(header, payload, len);
    });
}

CloudStreamWebSocket::~CloudStreamWebSocket()
{
    stopReconnectThread();
    stop();
    m_connection.disconnect();
}

void CloudStreamWebSocket::setConfig(const WSClientConfig& config)
{
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        m_config = config;
    }
    m_autoReconnect.store(config.autoReconnect);
    m_reconnectDelayMs.store(config.reconnectDelayMs);
    m_maxReconnectDelayMs.store(config.maxReconnectDelayMs);
    m_maxReconnectAttempts.store(config.maxReconnectAttempts);
}

stl::ErrorE CloudStreamWebSocket::connect()
{
    WSClientConfig config;
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        config = m_config;
    }
    if (m_stopping.load()) {
        return stl::ErrorE::OperationCanceled;
    }
    // stop() sets the flag before it disconnects, so a connect in progress or starting now ends.
    const stl::ErrorE result = m_connection.connect(config, &m_stopping);
    if (result != stl::ErrorE::Ok && m_autoReconnect.load() && !m_stopping.load()) {
        startReconnectThread();
    }
    return result;
}

void CloudStreamWebSocket::disconnect()
{
    m_connection.disconnect();
}

void CloudStreamWebSocket::stop()
{
    wire::logMessage(wire::LogLevel::Debug, "CloudStreamWebSocket::stop() called");
    m_stopping.store(true);
    m_connection.wakeWaiters();
    wake();
    stopReconnectThread();
    m_connection.disconnect();
}

void CloudStreamWebSocket::clearIncoming()
{
    std::lock_guard<std::mutex> lock(m_incomingMutex);
    m_incomingQueue.clear();
    m_pendingIncoming.clear();
    m_refusedIncoming.clear();
}

void CloudStreamWebSocket::reset()
{
    m_connection.disconnect();
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_pendingResponse.reset();
    m_stopping.store(false);
    clearIncoming();
    m_streams.clearAllStreams();
}

stl::ErrorE CloudStreamWebSocket::sendRequest(const nlohmann::json& json)
{
    if (!isConnected()) {
        return stl::ErrorE::ConnectionError;
    }
    std::lock_guard<std::mutex> lock(m_requestMutex);
    if (m_pendingResponse) {
        m_streams.removeStream(m_pendingResponse->streamId());
        m_pendingResponse.reset();
    }
    std::shared_ptr<WSStream> stream = m_streams.createStream();
    if (!stream) {
        return stl::ErrorE::AllocError;
    }
    {
        std::lock_guard<std::mutex> config(m_configMutex);
        stream->setLimits(m_config.maxResponseSize, kMaxMessageBytes);
    }
    m_pendingResponse = stream;
    WSChunkedSender sender;
    sender.prepareJSON(stream->streamId(), json, kFlagRequest, kPriorityJson, true);
    for (std::vector<uint8_t> frame = sender.getNextChunk(); !frame.empty(); frame = sender.getNextChunk()) {
        const stl::ErrorE result = m_connection.send(frame.data(), frame.size(), kPriorityJson);
        if (result != stl::ErrorE::Ok) {
            m_streams.removeStream(stream->streamId());
            m_pendingResponse.reset();
            return result;
        }
    }
    wire::logMessage(wire::LogLevel::Debug, "Sent request on stream %u", stream->streamId());
    return stl::ErrorE::Ok;
}

stl::ErrorE CloudStreamWebSocket::recvResponseWait(nlohmann::json& out, uint32_t& status, uint64_t timeoutMs)
{
    std::shared_ptr<WSStream> stream;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        stream = m_pendingResponse;
    }
    if (!stream) {
        return stl::ErrorE::InvalidState;
    }
    // Whatever ends the wait also takes the stream out of the table: a reply that comes later is
    // an unmatched one, and unanswered requests never use up the table's places.
    const auto dropPending = [this, &stream] {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        if (m_pendingResponse == stream) {
            m_pendingResponse.reset();
        }
        m_streams.removeStream(stream->streamId());
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_stopping.load()) {
            wire::logMessage(wire::LogLevel::Debug, "recvResponseWait interrupted by stop flag");
            dropPending();
            return stl::ErrorE::OperationCanceled;
        }
        if (!isConnected()) {
            wire::logMessage(wire::LogLevel::Debug, "recvResponseWait interrupted by disconnect");
            dropPending();
            return stl::ErrorE::ConnectionError;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        const uint64_t slice = std::min<uint64_t>(kStopCheckMs, static_cast<uint64_t>(std::max<long long>(left, 1)));
        const stl::ErrorE waited = stream->waitForCompletion(slice);
        if (waited == stl::ErrorE::Ok) {
            status = stream->status();
            const stl::ErrorE parsed = stream->getJSON(out);
            dropPending();
            m_streams.cleanupStreams();
            return parsed;
        }
        if (waited == stl::ErrorE::ConnectionError) {
            dropPending();
            return stream->overLimit() ? stl::ErrorE::TooLarge : stl::ErrorE::ConnectionError;
        }
    }
    dropPending();
    return timeoutMs == 0 ? stl::ErrorE::Repeat : stl::ErrorE::OperationTimedOut;
}

stl::ErrorE CloudStreamWebSocket::sendFrames(uint32_t streamId, const nlohmann::json& json, uint16_t flags,
                                             uint32_t status)
{
    if (!isConnected()) {
        return stl::ErrorE::ConnectionError;
    }
    WSChunkedSender sender;
    sender.prepareJSON(streamId, json, flags, kPriorityJson, true);
    sender.setStatus(status);
    for (std::vector<uint8_t> frame = sender.getNextChunk(); !frame.empty(); frame = sender.getNextChunk()) {
        const stl::ErrorE result = m_connection.send(frame.data(), frame.size(), kPriorityJson);
        if (result != stl::ErrorE::Ok) {
            return result;
        }
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE CloudStreamWebSocket::sendResponse(uint32_t streamId, const nlohmann::json& json, uint32_t status)
{
    return sendFrames(streamId, json, kFlagResponse, status);
}

stl::ErrorE CloudStreamWebSocket::sendOkResponse(uint32_t streamId)
{
    return sendResponse(streamId, nlohmann::json::object(), 0);
}

stl::ErrorE CloudStreamWebSocket::sendErrorResponse(uint32_t streamId, const std::string& message, uint32_t status)
{
    return sendResponse(streamId, nlohmann::json{{"error", message}}, status);
}

stl::ErrorE CloudStreamWebSocket::sendFileResponse(uint32_t streamId, stl::stream::IStreamBase* source,
                                                   uint64_t maxSize, uint32_t status)
{
    if (!isConnected()) {
        return stl::ErrorE::ConnectionError;
    }
    if (source == nullptr || !source->isOpen()) {
        return stl::ErrorE::FileNotOpen;
    }
    WSFileTransfer transfer;
    const stl::ErrorE started = transfer.startUpload(streamId, source, maxSize, 0, false, status);
    if (started != stl::ErrorE::Ok) {
        return started;
    }
    while (!transfer.done() && !transfer.failed()) {
        if (m_stopping.load()) {
            return stl::ErrorE::OperationCanceled;
        }
        const std::vector<uint8_t> frame = transfer.getNextUploadChunk();
        if (frame.empty()) {
            break;
        }
        // Room for the frame is awaited while the socket drains; a receiver that takes nothing
        // for the idle time-out ends the transfer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFileIdleMs);
        const stl::ErrorE result = m_connection.sendWaitBelow(frame.data(), frame.size(), kPriorityFile,
                                                              kMaxFileFramesQueued, deadline, &m_stopping);
        if (result != stl::ErrorE::Ok) {
            if (result == stl::ErrorE::OpWouldBlock) {
                wire::logMessage(wire::LogLevel::Error, "File upload stalled: no room in the send queue for %llu ms",
                                 static_cast<unsigned long long>(kFileIdleMs));
            }
            return result;
        }
    }
    if (transfer.failed()) {
        // The transfer has logged "File upload error: ..." with its reason.
        return stl::ErrorE::ConnectionError;
    }
    wire::logMessage(wire::LogLevel::Info, "File sent successfully");
    return stl::ErrorE::Ok;
}

stl::ErrorE CloudStreamWebSocket::recvRequestWithBinary(nlohmann::json& body, std::vector<uint8_t>& binary,
                                                        bool& hasBinary, uint32_t& streamId)
{
    if (!isConnected()) {
        return stl::ErrorE::ConnectionError;
    }
    std::lock_guard<std::mutex> lock(m_incomingMutex);
    if (m_incomingQueue.empty()) {
        return stl::ErrorE::Repeat;
    }
    IncomingRequest& request = m_incomingQueue.front();
    streamId = request.streamId;
    body = std::move(request.body);
    binary = std::move(request.binary);
    hasBinary = request.hasBinary;
    m_incomingQueue.pop_front();
    return stl::ErrorE::Ok;
}

bool CloudStreamWebSocket::waitForActivity(uint64_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_incomingMutex);
    const bool woken = m_incomingCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return m_wakeRequested || !m_incomingQueue.empty() || m_stopping.load() || !isConnected();
    });
    m_wakeRequested = false;
    return woken;
}

void CloudStreamWebSocket::wake()
{
    {
        std::lock_guard<std::mutex> lock(m_incomingMutex);
        m_wakeRequested = true;
    }
    m_incomingCv.notify_all();
}

void CloudStreamWebSocket::setOnNotification(NotificationFn fn)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_onNotification = std::move(fn);
}

size_t CloudStreamWebSocket::pendingIncomingCount() const
{
    std::lock_guard<std::mutex> lock(m_incomingMutex);
    return m_pendingIncoming.size();
}

void CloudStreamWebSocket::handleMessage(const uint8_t* data, size_t len)
{
    if (len < kHeaderSize) {
        wire::logMessage(wire::LogLevel::Error, "Received message too small");
        return;
    }
    m_streams.processMessage(data, len);
}

void CloudStreamWebSocket::evictPendingIncomingLocked()
{
    for (auto it = m_pendingIncoming.begin(); it != m_pendingIncoming.end();) {
        const bool failed = it->second->state() == WSStream::StateE::Failed;
        if (failed || it->second->isTimedOut()) {
            wire::logMessage(wire::LogLevel::Warning, "Dropping %s incoming request on stream %u",
                             failed ? "failed" : "idle", it->first);
            it = m_pendingIncoming.erase(it);
        } else {
            ++it;
        }
    }
}

bool CloudStreamWebSocket::pendingWithinLimitLocked(const WSStream& stream, size_t len) const
{
    uint64_t held = len;
    for (const auto& entry : m_pendingIncoming) {
        held += entry.second->heldBytes();
    }
    if (held <= kMaxPendingIncomingBytes) {
        return true;
    }
    wire::logMessage(wire::LogLevel::Warning, "Unfinished incoming requests over %llu bytes, refusing stream %u",
                     static_cast<unsigned long long>(kMaxPendingIncomingBytes), stream.streamId());
    return false;
}

void CloudStreamWebSocket::refuseIncomingLocked(uint32_t streamId)
{
    m_pendingIncoming.erase(streamId);
    m_refusedIncoming.push_back(streamId);
    if (m_refusedIncoming.size() > kMaxRefusedRemembered) {
        m_refusedIncoming.pop_front();
    }
}

void CloudStreamWebSocket::handleUnmatchedMessage(const WSMessageHeader& header, const uint8_t* payload, size_t len)
{
    if ((header.flags & kFlagRequest) == 0) {
        wire::logMessage(wire::LogLevel::Warning, "Received unmatched response for stream %u", header.streamId);
        return;
    }
    const bool notification = (header.flags & kFlagNotification) != 0;
    nlohmann::json document;
    bool deliver = false;
    bool queued = false;
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(m_incomingMutex);
        const auto wasRefused = std::find(m_refusedIncoming.begin(), m_refusedIncoming.end(), header.streamId);
        if (wasRefused != m_refusedIncoming.end()) {
            // The rest of a refused request: dropped, and forgotten with its last frame.
            if ((header.flags & kFlagLast) != 0) {
                m_refusedIncoming.erase(wasRefused);
            }
            return;
        }
        auto pending = m_pendingIncoming.find(header.streamId);
        if (pending == m_pendingIncoming.end()) {
            const bool single = (header.flags & kFlagLast) != 0 && header.totalChunks == 1 &&
                                header.dataType == static_cast<uint8_t>(DataTypeE::Json) && len > 0;
            if (single) {
                std::vector<uint8_t> inflated;
                const uint8_t* text = payload;
                size_t textLen = len;
                if ((header.flags & kFlagCompressed) != 0) {
                    inflated = compress::inflate(payload, len);
                    if (inflated.empty()) {
                        wire::logMessage(wire::LogLevel::Error,
                                         "Failed to decompress single-chunk request on stream %u", header.streamId);
                        return;
                    }
                    text = inflated.data();
                    textLen = inflated.size();
                }
                try {
                    document = nlohmann::json::parse(text, text + textLen);
                } catch (const nlohmann::json::exception& e) {
                    wire::logMessage(wire::LogLevel::Error, "Failed to parse single-chunk JSON: %s", e.what());
                    return;
                }
                if (notification) {
                    deliver = true;
                } else if (m_incomingQueue.size() >= kMaxIncomingQueue) {
                    wire::logMessage(wire::LogLevel::Warning, "Incoming request queue full (%u), dropping request",
                                     static_cast<unsigned>(kMaxIncomingQueue));
                    return;
                } else {
                    IncomingRequest request;
                    request.streamId = header.streamId;
                    request.body = std::move(document);
                    m_incomingQueue.push_back(std::move(request));
                    queued = true;
                }
            } else {
                if (m_pendingIncoming.size() >= kMaxPendingIncoming) {
                    evictPendingIncomingLocked();
                }
                if (m_pendingIncoming.size() >= kMaxPendingIncoming) {
                    wire::logMessage(wire::LogLevel::Warning,
                                     "Pending incoming requests map full (%u), dropping request",
                                     static_cast<unsigned>(kMaxPendingIncoming));
                    return;
                }
                auto stream = std::make_shared<WSStream>(header.streamId);
                stream->setTimeoutMs(kIncomingIdleMs);
                {
                    std::lock_guard<std::mutex> config(m_configMutex);
                    stream->setLimits(m_config.maxRequestSize, kMaxMessageBytes);
                }
                pending = m_pendingIncoming.emplace(header.streamId, std::move(stream)).first;
                wire::logMessage(wire::LogLevel::Debug, "Created stream for incoming multi-chunk request %u",
                                 header.streamId);
            }
        }
        if (pending != m_pendingIncoming.end()) {
            const std::shared_ptr<WSStream> stream = pending->second;
            const bool fits = pendingWithinLimitLocked(*stream, header.chunkLen);
            const bool completed = fits && stream->processChunk(header, payload);
            if (!fits || stream->overLimit()) {
                refused = true;
                if ((header.flags & kFlagLast) == 0) {
                    refuseIncomingLocked(header.streamId);
                } else {
                    m_pendingIncoming.erase(pending);
                }
            } else if (!completed) {
                if (stream->state() == WSStream::StateE::Failed) {
                    wire::logMessage(wire::LogLevel::Warning, "Dropping failed incoming request on stream %u",
                                     header.streamId);
                    m_pendingIncoming.erase(pending);
                }
                return;
            }
        }
        if (pending != m_pendingIncoming.end() && !refused) {
            const std::shared_ptr<WSStream> stream = pending->second;
            IncomingRequest request;
            request.streamId = header.streamId;
            const stl::ErrorE parsed = stream->getJSON(request.body);
            if (parsed != stl::ErrorE::Ok) {
                wire::logMessage(wire::LogLevel::Error, "Failed to extract JSON from completed stream %u: %d",
                                 header.streamId, static_cast<int>(parsed));
                request.body = nullptr;
            }
            request.binary = stream->getBinaryData();
            if (!request.binary.empty()) {
                request.hasBinary = true;
                wire::logMessage(wire::LogLevel::Debug, "Stream %u completed with %zu bytes of binary data",
                                 header.streamId, request.binary.size());
            }
            m_pendingIncoming.erase(pending);
            if (notification) {
                document = std::move(request.body);
                deliver = true;
            } else if (m_incomingQueue.size() >= kMaxIncomingQueue) {
                wire::logMessage(wire::LogLevel::Warning,
                                 "Incoming request queue full (%u), dropping completed request",
                                 static_cast<unsigned>(kMaxIncomingQueue));
            } else {
                m_incomingQueue.push_back(std::move(request));
                queued = true;
            }
        }
    }
    if (queued) {
        m_incomingCv.notify_all();
    }
    if (deliver) {
        deliverNotification(document);
    }
    if (refused && !notification) {
        sendErrorResponse(header.streamId, "Request too large", static_cast<uint32_t>(stl::ErrorE::TooLarge));
    }
}

void CloudStreamWebSocket::deliverNotification(const nlohmann::json& document)
{
    NotificationFn fn;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        fn = m_onNotification;
    }
    if (fn) {
        fn(document);
    }
}

void CloudStreamWebSocket::startReconnectThread()
{
    std::lock_guard<std::mutex> lock(m_reconnectMutex);
    if (m_reconnectRunning.load() || m_stopping.load()) {
        return;
    }
    if (m_reconnectThread.joinable()) {
        m_reconnectThread.join();  // an earlier run that has ended
    }
    m_reconnectRunning.store(true);
    m_reconnectThread = std::thread([this] { reconnectLoop(); });
}

void CloudStreamWebSocket::stopReconnectThread()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_reconnectMutex);
        m_reconnectRunning.store(false);
        m_reconnectCv.notify_all();
        thread = std::move(m_reconnectThread);
    }
    if (thread.joinable()) {
        thread.join();
    }
}

void CloudStreamWebSocket::reconnectLoop()
{
    wire::logMessage(wire::LogLevel::Info, "Auto-reconnect thread started");
    uint32_t delay = m_reconnectDelayMs.load();
    uint32_t attempts = 0;
    while (m_reconnectRunning.load() && !m_stopping.load()) {
        const uint32_t limit = m_maxReconnectAttempts.load();
        if (limit != 0 && attempts >= limit) {
            wire::logMessage(wire::LogLevel::Warning, "Auto-reconnect: max attempts (%u) reached, giving up", limit);
            break;
        }
        if (isConnected()) {
            wire::logMessage(wire::LogLevel::Info, "Auto-reconnect: already connected, stopping");
            break;
        }
        ++attempts;
        wire::logMessage(wire::LogLevel::Info, "Auto-reconnect: attempt %u in %u ms", attempts, delay);
        {
            std::unique_lock<std::mutex> lock(m_reconnectMutex);
            if (m_reconnectCv.wait_for(lock, std::chrono::milliseconds(delay),
                                       [this] { return !m_reconnectRunning.load() || m_stopping.load(); })) {
                break;
            }
        }
        m_connection.disconnect();
        {
            std::lock_guard<std::mutex> lock(m_requestMutex);
            m_pendingResponse.reset();
        }
        clearIncoming();
        m_streams.clearAllStreams();
        WSClientConfig config;
        {
            std::lock_guard<std::mutex> lock(m_configMutex);
            config = m_config;
        }
        const stl::ErrorE result = m_connection.connect(config, &m_stopping);
        if (result == stl::ErrorE::Ok) {
            wire::logMessage(wire::LogLevel::Info, "Auto-reconnect: connected successfully after %u attempts",
                             attempts);
            break;
        }
        wire::logMessage(wire::LogLevel::Warning, "Auto-reconnect: attempt %u failed (error %d)", attempts,
                         static_cast<int>(result));
        delay = std::min(delay * 2, m_maxReconnectDelayMs.load());
    }
    m_reconnectRunning.store(false);
    wire::logMessage(wire::LogLevel::Info, "Auto-reconnect thread stopped");
}

}  // namespace zarn::ws
