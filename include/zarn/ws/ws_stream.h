// Reassembly of one received message (stream) of the cloud link: frames are appended in sequence
// order, duplicates skipped, frames up to 32 ahead buffered (at most 32 frames and 16 MiB), and a
// compressed message inflated once complete. A JSON document may be followed by binary data in
// the same message; the switch is where the first binary frame follows a JSON frame, also when
// that frame arrived early and was buffered.
//
// Lock: m_mutex guards every member; m_state is also atomic so that the stream table's clean-up
// reads it without the mutex. Frames are added on the connection's service thread, waits and
// reads run on the callers' threads. No callback is made.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "zarn/ws/message_header.h"

namespace zarn::ws {

class WSStream {
public:
    enum class StateE : uint8_t { New = 0, Receiving = 2, Complete = 4, Failed = 5 };

    static constexpr uint32_t kMaxSeqAhead = 32;      // sequence numbers a frame may run ahead
    static constexpr size_t kMaxBufferedChunks = 32;  // early frames held at most
    static constexpr uint64_t kMaxBufferedBytes = 16777216;
    static constexpr size_t kMaxReserve = 16777216;       // data reserved up front at most
    static constexpr uint64_t kDefaultTimeoutMs = 30000;  // idle time-out

    explicit WSStream(uint32_t streamId);

    uint32_t streamId() const { return m_streamId; }
    StateE state() const { return m_state.load(); }
    uint32_t status() const;

    // Adds one frame (`payload` holds header.chunkLen bytes); true when the stream completed now.
    bool processChunk(const WSMessageHeader& header, const uint8_t* payload);
    // Ok when complete, ConnectionError when failed, OperationTimedOut when `timeoutMs` passed
    // first (the stream is unchanged and may be waited on again).
    stl::ErrorE waitForCompletion(uint64_t timeoutMs);
    // Fails the stream and wakes its waiters.
    void fail();
    // The JSON part: Ok, InvalidState when not complete, FormatError when it does not parse.
    stl::ErrorE getJSON(nlohmann::json& out) const;
    std::vector<uint8_t> getBinaryData() const;
    bool isTimedOut() const;
    void setTimeoutMs(uint64_t ms);
    // Bounds what the stream may hold before it completes: `maxJsonBytes` of JSON frames and
    // `maxBytes` in all (0: no bound). A frame past either fails the stream, frees what it held
    // and makes overLimit() true.
    void setLimits(uint64_t maxJsonBytes, uint64_t maxBytes);
    bool overLimit() const { return m_overLimit.load(); }
    // Bytes received and held while the stream is not complete.
    uint64_t heldBytes() const;

private:
    struct BufferedChunk {
        std::vector<uint8_t> data;
        uint16_t flags;
        uint8_t dataType;
    };

    void appendLocked(const uint8_t* data, size_t len, uint8_t dataType);
    void applyStatusLocked(const WSMessageHeader& header);
    bool completeLocked();
    // False (the stream failed and emptied) when a frame of `len` bytes would pass a limit.
    bool withinLimitsLocked(size_t len, uint8_t dataType);

    const uint32_t m_streamId;
    std::atomic<StateE> m_state{StateE::New};
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    uint32_t m_status = 0;
    uint32_t m_totalLen = 0;
    uint32_t m_totalChunks = 0;
    uint32_t m_receivedChunks = 0;
    uint32_t m_expectedSeq = 0;
    std::vector<uint8_t> m_data;
    bool m_compressed = false;
    size_t m_binaryOffset = 0;  // 0: no binary part
    uint8_t m_lastDataType = 0;
    std::map<uint32_t, BufferedChunk> m_reorder;
    uint64_t m_bufferedBytes = 0;
    std::set<uint32_t> m_seenSeqs;
    uint64_t m_timeoutMs = kDefaultTimeoutMs;
    uint64_t m_maxJsonBytes = 0;
    uint64_t m_maxBytes = 0;
    uint64_t m_jsonBytes = 0;  // JSON frame bytes received
    std::atomic<bool> m_overLimit{false};
    std::chrono::steady_clock::time_point m_lastActivity;
};

}  // namespace zarn::ws
