// Produces the frames of one file sent on the cloud link from an input stream that the caller
// owns and keeps alive: frames of at most 64 KiB flagged as file data, the status on the first
// one, the last flag on the final one. A source that ends before the announced size fails the
// transfer, so that the receiver is never handed a truncated file as complete.
//
// Lock: m_mutex serialises every operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "stl/error.h"
#include "stl/stream.h"

namespace zarn::ws {

class WSFileTransfer {
public:
    enum class DirectionE : uint8_t { Upload = 0 };

    explicit WSFileTransfer(DirectionE direction = DirectionE::Upload) : m_direction(direction) {}

    // Ok; FileNotOpen when the source is not open; InvalidArgument when the size (the smaller of
    // `maxSize` and the source's) exceeds 4 GiB - 1.
    stl::ErrorE startUpload(uint32_t streamId, stl::stream::IStreamBase* source, uint64_t maxSize, uint32_t seqStart,
                            bool isRequest, uint32_t status);
    // The next frame, or empty when done or failed (see done(), failed(), lastError()).
    std::vector<uint8_t> getNextUploadChunk();

    bool done() const { return m_done.load(); }
    bool failed() const { return m_failed.load(); }
    std::string lastError() const;
    uint64_t fileSize() const { return m_fileSize; }
    uint64_t bytesSent() const { return m_bytesSent.load(); }
    uint32_t totalChunks() const { return m_totalChunks; }

private:
    void failLocked(const std::string& error);

    const DirectionE m_direction;
    mutable std::mutex m_mutex;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_failed{false};
    std::string m_lastError;
    uint32_t m_streamId = 0;
    stl::stream::IStreamBase* m_source = nullptr;
    uint64_t m_fileSize = 0;
    std::atomic<uint64_t> m_bytesSent{0};
    uint32_t m_totalChunks = 0;
    uint32_t m_chunkIndex = 0;
    uint32_t m_seq = 0;
    bool m_isRequest = false;
    uint32_t m_status = 0;
};

}  // namespace zarn::ws
