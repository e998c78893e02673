#include "zarn/ws/server_frame_header.h"

namespace zarn::ws {

namespace {

constexpr uint8_t kFinBit = 0x80;
constexpr uint64_t kMaxShortLength = 125;     // lengths up to this fit the 7-bit field
constexpr uint64_t kMaxMediumLength = 65535;  // lengths up to this fit the 16-bit field
constexpr uint8_t kMediumMarker = 126;        // 7-bit field value: a 16-bit length follows
constexpr uint8_t kLongMarker = 127;          // 7-bit field value: a 64-bit length follows

}  // namespace

std::string serverFrameHeader(uint8_t opcode, uint64_t payloadLength)
{
    std::string header;
    header.push_back(static_cast<char>(kFinBit | (opcode & 0x0f)));
    int lengthBytes = 0;
    if (payloadLength <= kMaxShortLength) {
        header.push_back(static_cast<char>(payloadLength));
    } else if (payloadLength <= kMaxMediumLength) {
        header.push_back(static_cast<char>(kMediumMarker));
        lengthBytes = 2;
    } else {
        header.push_back(static_cast<char>(kLongMarker));
        lengthBytes = 8;
    }
    for (int shift = (lengthBytes - 1) * 8; shift >= 0; shift -= 8) {
        header.push_back(static_cast<char>((payloadLength >> shift) & 0xff));
    }
    return header;
}

}  // namespace zarn::ws
