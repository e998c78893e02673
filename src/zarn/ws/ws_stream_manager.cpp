#include "zarn/ws/ws_stream_manager.h"

#include <atomic>
#include <mutex>

#include "zarn/wire/wire_log.h"

namespace zarn::ws {

namespace util {

uint32_t generateStreamId()
{
    static std::atomic<uint32_t> next{0};
    uint32_t id = next.fetch_add(1) + 1;
    while (id == 0) {  // 0 is never a stream; skip it when the counter wraps
        id = next.fetch_add(1) + 1;
    }
    return id;
}

}  // namespace util

std::shared_ptr<WSStream> WSStreamManager::createStream()
{
    auto stream = std::make_shared<WSStream>(util::generateStreamId());
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    if (m_streams.size() >= kMaxStreams) {
        wire::logMessage(wire::LogLevel::Error, "Maximum concurrent streams reached (%u)",
                         static_cast<unsigned>(kMaxStreams));
        return nullptr;
    }
    m_streams[stream->streamId()] = stream;
    return stream;
}

std::shared_ptr<WSStream> WSStreamManager::getStream(uint32_t streamId) const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    const auto it = m_streams.find(streamId);
    return it == m_streams.end() ? nullptr : it->second;
}

void WSStreamManager::processMessage(const uint8_t* data, size_t len)
{
    if (data == nullptr || len < kHeaderSize) {
        wire::logMessage(wire::LogLevel::Error, "Message too small for header");
        return;
    }
    WSMessageHeader header;
    if (!util::deserializeHeader(data, header)) {
        wire::logMessage(wire::LogLevel::Error, "Invalid message header CRC");
        return;
    }
    if (len - kHeaderSize < header.chunkLen) {
        wire::logMessage(wire::LogLevel::Error, "Payload size mismatch");
        return;
    }
    const uint8_t* payload = data + kHeaderSize;
    std::shared_ptr<WSStream> stream;
    UnmatchedFn fn;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        if ((header.flags & kFlagRequest) == 0) {
            const auto it = m_streams.find(header.streamId);
            if (it != m_streams.end()) {
                stream = it->second;
            }
        }
        if (!stream) {
            fn = m_onUnmatched;
        }
    }
    if (stream) {
        stream->processChunk(header, payload);
    } else if (fn) {
        fn(header, payload, header.chunkLen);
    } else {
        wire::logMessage(wire::LogLevel::Debug, "Received message for unknown stream %u", header.streamId);
    }
}

void WSStreamManager::setOnUnmatchedMessage(UnmatchedFn fn)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_onUnmatched = std::move(fn);
}

void WSStreamManager::removeStream(uint32_t streamId)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_streams.erase(streamId);
}

void WSStreamManager::clearAllStreams()
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_streams.clear();
}

void WSStreamManager::cleanupStreams()
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        if (it->second->state() == WSStream::StateE::Complete || it->second->isTimedOut()) {
            it = m_streams.erase(it);
        } else {
            ++it;
        }
    }
}

size_t WSStreamManager::size() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_streams.size();
}

}  // namespace zarn::ws
