#include "zarn/ws/ws_stream.h"

#include <algorithm>
#include <string>

#include "zarn/wire/wire_log.h"

namespace zarn::ws {

WSStream::WSStream(uint32_t streamId) : m_streamId(streamId), m_lastActivity(std::chrono::steady_clock::now())
{
}

uint32_t WSStream::status() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

void WSStream::setTimeoutMs(uint64_t ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeoutMs = ms;
}

void WSStream::setLimits(uint64_t maxJsonBytes, uint64_t maxBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxJsonBytes = maxJsonBytes;
    m_maxBytes = maxBytes;
}

uint64_t WSStream::heldBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state.load() == StateE::Complete ? 0 : m_data.size() + m_bufferedBytes;
}

bool WSStream::withinLimitsLocked(size_t len, uint8_t dataType)
{
    const bool json = dataType == static_cast<uint8_t>(DataTypeE::Json);
    const bool jsonOver = json && m_maxJsonBytes != 0 && m_jsonBytes + len > m_maxJsonBytes;
    const bool totalOver = m_maxBytes != 0 && m_data.size() + m_bufferedBytes + len > m_maxBytes;
    if (!jsonOver && !totalOver) {
        if (json) {
            m_jsonBytes += len;
        }
        return true;
    }
    wire::logMessage(wire::LogLevel::Warning, "Stream %u: message over its size limit (%llu bytes), dropped",
                     m_streamId, static_cast<unsigned long long>(jsonOver ? m_maxJsonBytes : m_maxBytes));
    std::vector<uint8_t>().swap(m_data);
    m_reorder.clear();
    m_bufferedBytes = 0;
    m_overLimit.store(true);
    m_state.store(StateE::Failed);
    m_cv.notify_all();
    return false;
}

void WSStream::appendLocked(const uint8_t* data, size_t len, uint8_t dataType)
{
    if (m_lastDataType == static_cast<uint8_t>(DataTypeE::Json) &&
        dataType == static_cast<uint8_t>(DataTypeE::Binary) && m_binaryOffset == 0) {
        m_binaryOffset = m_data.size();
        wire::logMessage(wire::LogLevel::Debug, "Stream %u: Detected JSON->Binary transition at offset %zu", m_streamId,
                         m_binaryOffset);
    }
    m_lastDataType = dataType;
    m_data.insert(m_data.end(), data, data + len);
}

void WSStream::applyStatusLocked(const WSMessageHeader& header)
{
    if (header.seq == 0) {
        m_status = header.status;
    } else if (header.status != 0 && m_status == 0) {
        m_status = header.status;
    }
}

bool WSStream::completeLocked()
{
    if (m_compressed && !m_data.empty()) {
        std::vector<uint8_t> inflated = compress::inflate(m_data.data(), m_data.size());
        if (inflated.empty()) {
            m_state.store(StateE::Failed);
            m_cv.notify_all();
            return false;
        }
        m_data = std::move(inflated);
        m_compressed = false;
    }
    m_state.store(StateE::Complete);
    m_cv.notify_all();
    return true;
}

bool WSStream::processChunk(const WSMessageHeader& header, const uint8_t* payload)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const StateE state = m_state.load();
    if (state == StateE::Complete || state == StateE::Failed) {
        return false;
    }
    if (header.streamId != m_streamId) {
        wire::logMessage(wire::LogLevel::Error, "Stream ID mismatch: expected %u got %u", m_streamId, header.streamId);
        return false;
    }
    m_lastActivity = std::chrono::steady_clock::now();
    if (state == StateE::New) {
        m_state.store(StateE::Receiving);
        m_totalLen = header.totalLen;
        m_totalChunks = header.totalChunks;
        m_compressed = (header.flags & kFlagCompressed) != 0;
        size_t reserve = std::min<size_t>(m_totalLen, kMaxReserve);
        if (m_maxBytes != 0) {
            reserve = std::min<size_t>(reserve, m_maxBytes);
        }
        m_data.reserve(reserve);
    }
    if (m_seenSeqs.count(header.seq) != 0) {
        wire::logMessage(wire::LogLevel::Debug, "Stream %u: Skipping duplicate sequence %u", m_streamId, header.seq);
        return false;
    }
    // A frame that is appended or held for later counts against the limits.
    const bool placed = header.seq >= m_expectedSeq && header.seq <= m_expectedSeq + kMaxSeqAhead;
    if (placed && !withinLimitsLocked(header.chunkLen, header.dataType)) {
        return false;
    }
    if (header.seq == m_expectedSeq) {
        appendLocked(payload, header.chunkLen, header.dataType);
        m_seenSeqs.insert(header.seq);
        ++m_receivedChunks;
        m_expectedSeq = header.seq + 1;
        applyStatusLocked(header);
        bool last = (header.flags & kFlagLast) != 0;
        while (!m_reorder.empty()) {
            auto it = m_reorder.find(m_expectedSeq);
            if (it == m_reorder.end()) {
                break;
            }
            const bool bufferedLast = (it->second.flags & kFlagLast) != 0;
            appendLocked(it->second.data.data(), it->second.data.size(), it->second.dataType);
            m_bufferedBytes -= it->second.data.size();
            wire::logMessage(wire::LogLevel::Debug, "Stream %u: Processing buffered chunk %u%s", m_streamId,
                             m_expectedSeq, bufferedLast ? " (Final)" : "");
            m_reorder.erase(it);
            ++m_expectedSeq;
            if (bufferedLast) {
                last = true;
                break;
            }
        }
        const bool complete = (m_totalChunks != 0 && m_receivedChunks >= m_totalChunks) || last;
        return complete && completeLocked();
    }
    if (header.seq < m_expectedSeq) {
        return false;  // before the appended part yet unseen: cannot be placed
    }
    if (header.seq > m_expectedSeq + kMaxSeqAhead) {
        wire::logMessage(wire::LogLevel::Error, "Stream %u: Sequence gap too large (%u > %u + %u), aborting",
                         m_streamId, header.seq, m_expectedSeq, kMaxSeqAhead);
        m_state.store(StateE::Failed);
        m_cv.notify_all();
        return false;
    }
    if (m_reorder.size() >= kMaxBufferedChunks || m_bufferedBytes + header.chunkLen > kMaxBufferedBytes) {
        return false;
    }
    wire::logMessage(wire::LogLevel::Debug, "Stream %u: Buffering out-of-order chunk %u (expected %u)", m_streamId,
                     header.seq, m_expectedSeq);
    m_reorder.emplace(header.seq, BufferedChunk{std::vector<uint8_t>(payload, payload + header.chunkLen), header.flags,
                                                header.dataType});
    m_bufferedBytes += header.chunkLen;
    m_seenSeqs.insert(header.seq);
    ++m_receivedChunks;
    applyStatusLocked(header);
    return false;
}

void WSStream::fail()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.load() != StateE::Complete) {
        m_state.store(StateE::Failed);
    }
    m_cv.notify_all();
}

stl::ErrorE WSStream::waitForCompletion(uint64_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    m_cv.wait_until(lock, deadline, [this] {
        const StateE s = m_state.load();
        return s == StateE::Complete || s == StateE::Failed;
    });
    switch (m_state.load()) {
    case StateE::Complete:
        return stl::ErrorE::Ok;
    case StateE::Failed:
        return stl::ErrorE::ConnectionError;
    default:
        return stl::ErrorE::OperationTimedOut;
    }
}

stl::ErrorE WSStream::getJSON(nlohmann::json& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.load() != StateE::Complete) {
        return stl::ErrorE::InvalidState;
    }
    if (m_data.empty()) {
        out = nlohmann::json::object();
        return stl::ErrorE::Ok;
    }
    const size_t end = m_binaryOffset != 0 ? m_binaryOffset : m_data.size();
    try {
        out = nlohmann::json::parse(m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(end));
    } catch (const nlohmann::json::exception& e) {
        wire::logMessage(wire::LogLevel::Error, "Stream %u: JSON parse error: %s", m_streamId, e.what());
        return stl::ErrorE::FormatError;
    }
    return stl::ErrorE::Ok;
}

std::vector<uint8_t> WSStream::getBinaryData() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_binaryOffset == 0 || m_binaryOffset >= m_data.size()) {
        return {};
    }
    return std::vector<uint8_t>(m_data.begin() + static_cast<std::ptrdiff_t>(m_binaryOffset), m_data.end());
}

bool WSStream::isTimedOut() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto idle = std::chrono::steady_clock::now() - m_lastActivity;
    return idle >= std::chrono::milliseconds(m_timeoutMs) && m_state.load() != StateE::Complete;
}

}  // namespace zarn::ws
