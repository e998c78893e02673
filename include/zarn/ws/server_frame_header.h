// The header of an unmasked WebSocket data frame as a server sends it (RFC 6455 section 5.2):
// FIN set, no extension bits, the opcode, then the payload length in its shortest form (7 bits,
// 16 bits or 64 bits, network byte order). A server never masks, so no masking key follows.
//
// Lock: none; a plain function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::ws {

constexpr uint8_t kTextOpcode = 0x1;  // RFC 6455 opcode of a text frame

// The 2, 4 or 10 header bytes of a final, unmasked frame of `opcode` carrying `payloadLength`
// bytes.
std::string serverFrameHeader(uint8_t opcode, uint64_t payloadLength);

}  // namespace zarn::ws
