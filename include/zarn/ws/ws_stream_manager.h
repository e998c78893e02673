// The streams that the station opened for its own requests on the cloud link, at most 256, and
// the routing of received frames to them; a frame of no open stream goes to the unmatched-message
// callback (server requests and notifications). Stream identifiers count 1, 2, 3 ... per process.
//
// Lock: m_mutex (reader-writer) guards the table and the callback; routing and lookup take it
// shared, changes exclusive. The callback is copied under it and called after it is released.
// A stream's own mutex is taken after m_mutex is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>

#include "zarn/ws/message_header.h"
#include "zarn/ws/ws_stream.h"

namespace zarn::ws {

namespace util {
// The next stream identifier of this process: 1, 2, 3 ..., wrapping after 4,294,967,295.
uint32_t generateStreamId();
}  // namespace util

class WSStreamManager {
public:
    static constexpr size_t kMaxStreams = 256;

    using UnmatchedFn = std::function<void(const WSMessageHeader& header, const uint8_t* payload, size_t len)>;

    // A new stream, or null (with an error logged) when 256 streams are open.
    std::shared_ptr<WSStream> createStream();
    std::shared_ptr<WSStream> getStream(uint32_t streamId) const;
    // Routes one received frame (header and payload). A frame with the request flag never goes to
    // an open stream of the station: it is the server's own request and takes the unmatched path.
    void processMessage(const uint8_t* data, size_t len);
    void setOnUnmatchedMessage(UnmatchedFn fn);
    void removeStream(uint32_t streamId);
    void clearAllStreams();
    // Removes complete streams and those idle past their time-out.
    void cleanupStreams();
    size_t size() const;

private:
    mutable std::shared_mutex m_mutex;
    std::map<uint32_t, std::shared_ptr<WSStream>> m_streams;
    UnmatchedFn m_onUnmatched;
};

}  // namespace zarn::ws
