#include "zarn/ws/ws_chunked_sender.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "zarn/wire/wire_log.h"

namespace zarn::ws {

std::vector<uint8_t> jsonPayload(const nlohmann::json& json)
{
    const std::string text = json.dump(0, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void WSChunkedSender::prepare(uint32_t streamId, DataTypeE dataType, const uint8_t* data, size_t len, uint16_t flags,
                              uint8_t priority, bool compress)
{
    m_streamId = streamId;
    m_dataType = static_cast<uint8_t>(dataType);
    m_flags = flags;
    m_priority = priority;
    m_totalChunks = 0;
    m_nextIndex = 0;
    m_seq = 0;
    m_payload.clear();
    if (len > std::numeric_limits<uint32_t>::max()) {
        wire::logMessage(wire::LogLevel::Error, "Data size %zu exceeds uint32_t maximum", len);
        return;
    }
    if (compress && dataType == DataTypeE::Json && len >= kMinCompressSize) {
        m_payload = compress::deflate(data, len);
        if (!m_payload.empty()) {
            m_flags |= kFlagCompressed;
        }
    }
    if (m_payload.empty() && len > 0) {
        m_payload.assign(data, data + len);
    }
    m_totalChunks = util::calculateChunkCount(m_payload.size());
}

void WSChunkedSender::prepareJSON(uint32_t streamId, const nlohmann::json& json, uint16_t flags, uint8_t priority,
                                  bool compress)
{
    const std::vector<uint8_t> text = jsonPayload(json);
    prepare(streamId, DataTypeE::Json, text.data(), text.size(), flags, priority, compress);
}

std::vector<uint8_t> WSChunkedSender::getNextChunk()
{
    if (m_nextIndex >= m_totalChunks) {
        return {};
    }
    const size_t offset = static_cast<size_t>(m_nextIndex) * kMaxSendChunk;
    const size_t len = std::min<size_t>(kMaxSendChunk, m_payload.size() - offset);
    WSMessageHeader h;
    h.streamId = m_streamId;
    h.seq = m_seq;
    h.totalChunks = m_totalChunks;
    h.chunkIndex = m_nextIndex;
    h.chunkLen = static_cast<uint32_t>(len);
    h.totalLen = static_cast<uint32_t>(m_payload.size());
    h.flags = static_cast<uint16_t>(m_flags | kFlagChunk | (m_nextIndex + 1 == m_totalChunks ? kFlagLast : 0));
    h.dataType = m_dataType;
    h.priority = m_priority;
    h.status = m_nextIndex == 0 ? m_status : 0;
    std::vector<uint8_t> frame(kHeaderSize + len);
    util::serializeHeader(h, frame.data());
    if (len > 0) {
        std::memcpy(frame.data() + kHeaderSize, m_payload.data() + offset, len);
    }
    ++m_seq;
    ++m_nextIndex;
    return frame;
}

}  // namespace zarn::ws
