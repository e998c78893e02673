// Bytes received on the cloud link as the connection takes them: cut into frames (header decode
// and CRC check, resynchronisation on bad bytes, the payload bound), routed through the request
// layer (server requests, notifications, multi-frame reassembly with inflate) and, for the frames
// of the first stream seen, reassembled by one stream as a response would be.
//
// Input: the first byte's low seven bits give the size of the pieces the rest is fed in (1 to
// 128 bytes); with its top bit set, the CRC of every header is written in first, so that the
// fuzzer reaches the frame fields behind the check.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "zarn/ws/cloud_stream_websocket.h"
#include "zarn/ws/crc32c.h"
#include "zarn/ws/frame_cutter.h"
#include "zarn/ws/message_header.h"
#include "zarn/ws/ws_stream.h"

namespace {

uint32_t readBe32(const uint8_t* at)
{
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

void repairCrcs(std::vector<uint8_t>& bytes)
{
    size_t at = 0;
    while (bytes.size() - at >= zarn::ws::kHeaderSize) {
        const uint32_t crc = zarn::ws::crc32c(bytes.data() + at, zarn::ws::kHeaderCrcOffset);
        for (int i = 0; i < 4; ++i) {
            bytes[at + zarn::ws::kHeaderCrcOffset + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        }
        const uint32_t chunkLen = readBe32(bytes.data() + at + 20);
        at += zarn::ws::kHeaderSize + std::min<size_t>(chunkLen, bytes.size() - at - zarn::ws::kHeaderSize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const size_t piece = static_cast<size_t>(data[0] & 0x7F) + 1;
    std::vector<uint8_t> bytes = zarn::fuzz::inputBytes(data + 1, size - 1);
    if ((data[0] & 0x80) != 0) {
        repairCrcs(bytes);
    }

    zarn::ws::CloudStreamWebSocket link;
    link.setOnNotification([](const nlohmann::json& document) { (void)document.dump(); });
    zarn::ws::FrameCutter cutter;
    std::unique_ptr<zarn::ws::WSStream> response;
    const auto onFrame = [&](const uint8_t* frame, size_t len) {
        link.handleMessage(frame, len);
        zarn::ws::WSMessageHeader header;
        if (!zarn::ws::util::deserializeHeader(frame, header)) {
            return;
        }
        if (!response) {
            response = std::make_unique<zarn::ws::WSStream>(header.streamId);
        }
        response->processChunk(header, frame + zarn::ws::kHeaderSize);
    };
    for (size_t at = 0; at < bytes.size(); at += piece) {
        cutter.feed(bytes.data() + at, std::min(piece, bytes.size() - at), onFrame);
    }

    nlohmann::json body;
    std::vector<uint8_t> binary;
    bool hasBinary = false;
    uint32_t streamId = 0;
    (void)link.recvRequestWithBinary(body, binary, hasBinary, streamId);
    if (response && response->state() == zarn::ws::WSStream::StateE::Complete) {
        nlohmann::json out;
        (void)response->getJSON(out);
        (void)response->getBinaryData();
    }
    return 0;
}
