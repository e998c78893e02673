#include "zarn/ws/message_header.h"

#include <cstring>
#include <limits>

#include <zlib.h>

#include "zarn/ws/crc32c.h"

namespace zarn::ws {

namespace {

void putU32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

uint32_t getU32(const uint8_t* in)
{
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}

}  // namespace

namespace util {

void serializeHeader(const WSMessageHeader& header, uint8_t* out)
{
    putU32(out + 0, header.version);
    putU32(out + 4, header.streamId);
    putU32(out + 8, header.seq);
    putU32(out + 12, header.totalChunks);
    putU32(out + 16, header.chunkIndex);
    putU32(out + 20, header.chunkLen);
    putU32(out + 24, header.totalLen);
    out[28] = static_cast<uint8_t>(header.flags >> 8);
    out[29] = static_cast<uint8_t>(header.flags);
    out[30] = header.dataType;
    out[31] = header.priority;
    putU32(out + 32, header.status);
    putU32(out + kHeaderCrcOffset, crc32c(out, kHeaderCrcOffset));
}

bool deserializeHeader(const uint8_t* in, WSMessageHeader& header)
{
    const uint32_t computed = crc32c(in, kHeaderCrcOffset);
    if (computed != getU32(in + kHeaderCrcOffset)) {
        return false;
    }
    header.version = getU32(in + 0);
    header.streamId = getU32(in + 4);
    header.seq = getU32(in + 8);
    header.totalChunks = getU32(in + 12);
    header.chunkIndex = getU32(in + 16);
    header.chunkLen = getU32(in + 20);
    header.totalLen = getU32(in + 24);
    header.flags = static_cast<uint16_t>((in[28] << 8) | in[29]);
    header.dataType = in[30];
    header.priority = in[31];
    header.status = getU32(in + 32);
    header.crc = computed;
    return true;
}

uint32_t calculateChunkCount(uint64_t totalLen)
{
    if (totalLen == 0) {
        return 1;
    }
    return static_cast<uint32_t>((totalLen + kMaxSendChunk - 1) / kMaxSendChunk);
}

}  // namespace util

namespace compress {

std::vector<uint8_t> deflate(const uint8_t* data, size_t len)
{
    if (data == nullptr || len < kMinCompressSize || len > std::numeric_limits<uint32_t>::max() ||
        len > std::numeric_limits<uLong>::max()) {
        return {};
    }
    uLongf bound = compressBound(static_cast<uLong>(len));
    std::vector<uint8_t> out(4 + bound);
    out[0] = static_cast<uint8_t>(len);
    out[1] = static_cast<uint8_t>(len >> 8);
    out[2] = static_cast<uint8_t>(len >> 16);
    out[3] = static_cast<uint8_t>(len >> 24);
    if (compress2(out.data() + 4, &bound, data, static_cast<uLong>(len), Z_DEFAULT_COMPRESSION) != Z_OK) {
        return {};
    }
    if (4 + static_cast<size_t>(bound) >= len) {
        return {};
    }
    out.resize(4 + bound);
    return out;
}

std::vector<uint8_t> inflate(const uint8_t* data, size_t len)
{
    if (data == nullptr || len < 5) {
        return {};
    }
    const uint32_t declared = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                              (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
    if (declared < 1 || declared > kMaxInflatedSize) {
        return {};
    }
    std::vector<uint8_t> out(declared);
    uLongf produced = declared;
    if (uncompress(out.data(), &produced, data + 4, static_cast<uLong>(len - 4)) != Z_OK || produced != declared) {
        return {};
    }
    return out;
}

}  // namespace compress

}  // namespace zarn::ws
