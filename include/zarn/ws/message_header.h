// The frame of the cloud link: a 40-byte header, guarded by a CRC-32C, followed by its payload.
// All multi-byte header fields travel big-endian. A message is cut into frames of at most
// 64 KiB; a JSON payload may travel zlib-compressed.
//
// Lock: none; plain data and functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarn {

// Type of the payload carried by one frame. A message may switch from JSON to binary once, at a
// frame boundary (a command with an attached file).
enum class DataTypeE : uint8_t {
    None = 0,
    Json = 1,
    Binary = 2,
};

}  // namespace zarn

namespace zarn::ws {

constexpr size_t kHeaderSize = 40;               // bytes of a header on the wire
constexpr size_t kHeaderCrcOffset = 36;          // the CRC covers the bytes before it
constexpr uint32_t kMaxSendChunk = 65536;        // payload bytes per frame the station sends
constexpr uint32_t kMaxReceiveChunk = 16777216;  // payload bytes per frame the station accepts
constexpr size_t kMinCompressSize = 64;          // smallest JSON payload worth compressing
constexpr uint32_t kMaxInflatedSize = 67108864;  // largest declared uncompressed length
constexpr uint8_t kPriorityJson = 128;           // queue priority of requests and responses
constexpr uint8_t kPriorityFile = 0;             // queue priority of file-transfer frames

// Bits of WSMessageHeader::flags.
constexpr uint16_t kFlagRequest = 0x01;
constexpr uint16_t kFlagResponse = 0x02;
constexpr uint16_t kFlagChunk = 0x04;
constexpr uint16_t kFlagLast = 0x08;
constexpr uint16_t kFlagFileData = 0x10;
constexpr uint16_t kFlagNotification = 0x40;
constexpr uint16_t kFlagCompressed = 0x80;

// One header in host byte order, its fields in wire order.
struct WSMessageHeader {
    uint32_t version = 1;
    uint32_t streamId = 0;
    uint32_t seq = 0;
    uint32_t totalChunks = 0;  // 0: not stated
    uint32_t chunkIndex = 0;
    uint32_t chunkLen = 0;  // payload bytes following this header
    uint32_t totalLen = 0;  // payload bytes of the whole message as transmitted
    uint16_t flags = 0;
    uint8_t dataType = 0;  // a DataTypeE value
    uint8_t priority = kPriorityJson;
    uint32_t status = 0;  // an stl::ErrorE number on a response's first frame, else 0
    uint32_t crc = 0;
};

namespace util {

// Writes the 40-byte wire form of `header` to `out`, computing and storing the CRC; the `crc`
// member of `header` is not used.
void serializeHeader(const WSMessageHeader& header, uint8_t* out);

// Decodes the 40 bytes at `in` when their CRC matches (then header.crc holds it) and returns
// true; on a mismatch returns false and leaves `header` unchanged.
bool deserializeHeader(const uint8_t* in, WSMessageHeader& header);

// Number of 64 KiB frames a payload of `totalLen` bytes takes; an empty payload is one frame.
uint32_t calculateChunkCount(uint64_t totalLen);

}  // namespace util

namespace compress {

// The compressed form of a payload: its length as u32 little-endian followed by a zlib stream.
// Empty when the payload is under 64 bytes, when compressing does not make it smaller, or when
// zlib fails; the payload then travels uncompressed.
std::vector<uint8_t> deflate(const uint8_t* data, size_t len);

// The uncompressed bytes of a compressed payload; empty when the input is shorter than 5 bytes,
// declares a length outside 1 to 64 MiB, or does not inflate to exactly that length.
std::vector<uint8_t> inflate(const uint8_t* data, size_t len);

}  // namespace compress

}  // namespace zarn::ws
