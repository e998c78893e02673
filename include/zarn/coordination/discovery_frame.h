// The station discovery frame, one UDP datagram: the payload length L (unsigned 32-bit,
// big-endian) in the first 4 bytes, 252 zero bytes, L bytes of UTF-8 JSON from offset 256 and the
// CRC-32C (seed 0) of everything before it, big-endian, in the last 4 bytes. The discovery client
// writes it, the discovery server reads it; the reader takes the CRC from the last four bytes of
// what arrived, so extra bytes between the payload and the trailer are covered by the CRC and
// otherwise ignored.
//
// Lock: none; plain functions over their arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarn::coordination::discovery {

inline constexpr uint16_t kPort = 25400;
inline constexpr const char* kMulticastGroup = "239.255.0.1";
inline constexpr size_t kPayloadOffset = 256;
inline constexpr size_t kTrailerSize = 4;
// The smallest frame (L = 0).
inline constexpr size_t kMinFrameSize = kPayloadOffset + kTrailerSize;
// The largest datagram the server takes; longer ones arrive cut to this size.
inline constexpr size_t kMaxDatagramSize = 4096;

enum class FrameCheckE {
    Ok,
    TooShort,        // fewer than 260 bytes
    LengthTooLarge,  // L above the received count minus 260
    CrcMismatch,
};

struct FrameCheck {
    FrameCheckE result = FrameCheckE::TooShort;
    uint32_t length = 0;       // L
    uint32_t trailerCrc = 0;   // the CRC the frame carries
    uint32_t computedCrc = 0;  // the CRC of the bytes before the trailer
};

// What the server reads of a payload.
struct DiscoveryPayload {
    std::string serial_number;
    std::string name;   // "config"."custom_name", else "config"."name"; empty when neither
    std::string state;  // "status"."status"; empty when absent
    uint64_t topological_group_id = 0;
    uint64_t energy_group_id = 0;
};

// The frame around `payload`: L + 260 bytes.
std::vector<uint8_t> encodeFrame(const std::string& payload);

// The length and CRC checks of a received datagram, in that order.
FrameCheck checkFrame(const uint8_t* data, size_t size);

// Reads the payload of a checked frame (`length` bytes at `data`). False when the payload holds
// no serial number ("device"."serial_number", else a top-level "serial_number"); an empty one is
// read as it is (the station table, keyed by it, takes no such entry). Throws
// nlohmann::json::exception for text that is no JSON or a member of the wrong kind (a numeric
// serial number, a group id that is no unsigned number).
bool readPayload(const uint8_t* data, size_t length, DiscoveryPayload& out);

// Whether a payload carries a serial number the server can list it under (a non-empty text where
// readPayload looks for it).
bool carriesSerialNumber(const nlohmann::json& payload);

// The payload text as the client sends it: one member per line, no indent.
std::string payloadText(const nlohmann::json& payload);

}  // namespace zarn::coordination::discovery
