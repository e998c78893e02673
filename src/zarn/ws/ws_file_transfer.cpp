#include "zarn/ws/ws_file_transfer.h"

#include <algorithm>
#include <limits>

#include "zarn/wire/wire_log.h"
#include "zarn/ws/message_header.h"

namespace zarn::ws {

std::string WSFileTransfer::lastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

void WSFileTransfer::failLocked(const std::string& error)
{
    m_failed.store(true);
    m_lastError = error;
    wire::logMessage(wire::LogLevel::Error, "File upload error: %s", error.c_str());
}

stl::ErrorE WSFileTransfer::startUpload(uint32_t streamId, stl::stream::IStreamBase* source, uint64_t maxSize,
                                        uint32_t seqStart, bool isRequest, uint32_t status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_direction != DirectionE::Upload) {
        return stl::ErrorE::InvalidState;
    }
    if (source == nullptr || !source->isOpen()) {
        return stl::ErrorE::FileNotOpen;
    }
    m_isRequest = isRequest;
    m_streamId = streamId;
    m_source = source;
    m_status = status;
    m_done.store(false);
    m_failed.store(false);
    m_lastError.clear();
    m_fileSize = std::min<uint64_t>(maxSize, source->size());
    if (m_fileSize > std::numeric_limits<uint32_t>::max()) {
        failLocked("File size exceeds uint32_t maximum");
        return stl::ErrorE::InvalidArgument;
    }
    m_totalChunks = util::calculateChunkCount(m_fileSize);
    m_chunkIndex = 0;
    m_seq = seqStart;
    m_bytesSent.store(0);
    return stl::ErrorE::Ok;
}

std::vector<uint8_t> WSFileTransfer::getNextUploadChunk()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_done.load() || m_failed.load()) {
        return {};
    }
    if (m_direction != DirectionE::Upload || m_source == nullptr || !m_source->isOpen()) {
        failLocked("Invalid upload state");
        return {};
    }
    const uint64_t remaining = m_fileSize - m_bytesSent.load();
    if (remaining == 0 && m_chunkIndex != 0) {
        m_done.store(true);
        return {};
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kMaxSendChunk));
    std::vector<uint8_t> frame(kHeaderSize + want);
    size_t got = 0;
    while (got < want) {
        const unsigned long n = m_source->read(frame.data() + kHeaderSize + got, want - got);
        if (n == 0) {
            break;
        }
        got += n;
    }
    if (got < want) {
        failLocked("source ended after " + std::to_string(m_bytesSent.load() + got) + " of " +
                   std::to_string(m_fileSize) + " bytes");
        return {};
    }
    const bool last = remaining <= kMaxSendChunk;
    WSMessageHeader h;
    h.streamId = m_streamId;
    h.seq = m_seq;
    h.totalChunks = m_totalChunks;
    h.chunkIndex = m_chunkIndex;
    h.chunkLen = static_cast<uint32_t>(got);
    h.totalLen = static_cast<uint32_t>(m_fileSize);
    h.flags = static_cast<uint16_t>((m_isRequest ? kFlagRequest : kFlagResponse) | kFlagChunk | kFlagFileData |
                                    (last ? kFlagLast : 0));
    h.dataType = static_cast<uint8_t>(DataTypeE::Binary);
    h.priority = kPriorityFile;
    h.status = m_chunkIndex == 0 ? m_status : 0;
    util::serializeHeader(h, frame.data());
    m_bytesSent.fetch_add(got);
    ++m_chunkIndex;
    ++m_seq;
    if (last) {
        m_done.store(true);
    }
    return frame;
}

}  // namespace zarn::ws
