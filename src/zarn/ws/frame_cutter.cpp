#include "zarn/ws/frame_cutter.h"

#include "zarn/wire/wire_log.h"
#include "zarn/ws/message_header.h"

namespace zarn::ws {

void FrameCutter::clear()
{
    m_buffer.clear();
    m_start = 0;
}

FrameCutter::Result FrameCutter::feed(const uint8_t* data, size_t len, const FrameFn& onFrame)
{
    const size_t waiting = buffered();
    if (len > kMaxBuffered || waiting + len > kMaxBuffered) {
        wire::logMessage(wire::LogLevel::Error, "Receive buffer overflow: %zu + %zu > %zu bytes", waiting, len,
                         kMaxBuffered);
        clear();
        return Result::Overflow;
    }
    // Consumed bytes are dropped only when they are at least half of the buffer, so that cutting
    // many small frames costs linear time in all.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + len);

    while (buffered() >= kHeaderSize) {
        const uint8_t* at = m_buffer.data() + m_start;
        WSMessageHeader header;
        if (!util::deserializeHeader(at, header)) {
            wire::logMessage(wire::LogLevel::Error, "Invalid message header CRC, skipping byte");
            ++m_start;
            continue;
        }
        if (header.chunkLen > kMaxReceiveChunk) {
            wire::logMessage(wire::LogLevel::Error, "Payload size exceeds maximum: %u", header.chunkLen);
            clear();
            return Result::Ok;
        }
        const size_t frameLen = kHeaderSize + header.chunkLen;
        if (buffered() < frameLen) {
            break;
        }
        m_start += frameLen;
        onFrame(at, frameLen);
    }
    if (m_start == m_buffer.size()) {
        clear();
    }
    return Result::Ok;
}

}  // namespace zarn::ws
