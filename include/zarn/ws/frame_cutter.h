// Cuts the received byte stream of the cloud link into frames. Frames are delimited by their
// headers alone, so they may arrive split over or joined in WebSocket messages; a byte that does
// not start a valid header is skipped, which resynchronises on the next header.
//
// Lock: none; used by one thread (the connection's service thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zarn::ws {

class FrameCutter {
public:
    static constexpr size_t kMaxBuffered = 16777216;  // bytes waiting to be cut at most

    enum class Result { Ok, Overflow };

    using FrameFn = std::function<void(const uint8_t* frame, size_t len)>;

    // Appends the bytes and hands every complete frame (header and payload) to `onFrame`, in
    // order. Overflow when the bytes would take more than kMaxBuffered waiting bytes: the buffer
    // is emptied then. A header announcing more than 16 MiB of payload empties the buffer too.
    Result feed(const uint8_t* data, size_t len, const FrameFn& onFrame);

    size_t buffered() const { return m_buffer.size() - m_start; }
    void clear();

private:
    std::vector<uint8_t> m_buffer;
    size_t m_start = 0;  // first byte not yet cut; the bytes before it are consumed
};

}  // namespace zarn::ws
