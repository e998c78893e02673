// Cuts one outgoing message of the cloud link into frames of at most 64 KiB, compressing a JSON
// payload first when that makes it smaller. One sender per message, owned by its caller.
//
// Lock: none; used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "zarn/ws/message_header.h"

namespace zarn::ws {

// The text form of a JSON payload: pretty with an indent of 0, non-ASCII written unescaped, text
// that is not valid UTF-8 replaced rather than failing.
std::vector<uint8_t> jsonPayload(const nlohmann::json& json);

class WSChunkedSender {
public:
    // Prepares the frames of `len` bytes. A payload above 4 GiB - 1 yields no frame.
    void prepare(uint32_t streamId, DataTypeE dataType, const uint8_t* data, size_t len, uint16_t flags,
                 uint8_t priority, bool compress);
    void prepareJSON(uint32_t streamId, const nlohmann::json& json, uint16_t flags, uint8_t priority, bool compress);
    // Sets the status carried by the first frame (a response's result).
    void setStatus(uint32_t status) { m_status = status; }

    // The next frame (header and payload), or empty once every frame was produced.
    std::vector<uint8_t> getNextChunk();
    uint32_t totalChunks() const { return m_totalChunks; }

private:
    uint32_t m_streamId = 0;
    uint8_t m_dataType = 0;
    uint16_t m_flags = 0;
    uint8_t m_priority = kPriorityJson;
    uint32_t m_status = 0;
    std::vector<uint8_t> m_payload;
    uint32_t m_totalChunks = 0;
    uint32_t m_nextIndex = 0;
    uint32_t m_seq = 0;
};

}  // namespace zarn::ws
