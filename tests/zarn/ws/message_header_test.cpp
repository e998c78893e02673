#include "zarn/ws/message_header.h"

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zarn::ws::WSMessageHeader;
namespace util = zarn::ws::util;
namespace compress = zarn::ws::compress;

// A request of 14 JSON bytes sent as one frame on stream 1.
WSMessageHeader workedRequest()
{
    WSMessageHeader h;
    h.streamId = 1;
    h.totalChunks = 1;
    h.chunkLen = 14;
    h.totalLen = 14;
    h.flags = zarn::ws::kFlagRequest | zarn::ws::kFlagChunk | zarn::ws::kFlagLast;
    h.dataType = static_cast<uint8_t>(zarn::DataTypeE::Json);
    return h;
}

const std::array<uint8_t, 40> kWorkedBytes = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x0D,
                                              0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0xF2, 0x2E, 0xDF, 0x78};

TEST(MessageHeader, DefaultHeaderIsVersionOnePriority128)
{
    WSMessageHeader h;
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.priority, 128u);
    EXPECT_EQ(h.flags, 0u);
    EXPECT_EQ(h.dataType, 0u);
    EXPECT_EQ(h.status, 0u);
}

TEST(MessageHeader, WorkedRequestEncodesByteForByteAndIgnoresGivenCrc)
{
    WSMessageHeader h = workedRequest();
    h.crc = 0xDEADBEEF;
    std::array<uint8_t, 40> out{};
    util::serializeHeader(h, out.data());
    EXPECT_EQ(out, kWorkedBytes);
}

TEST(MessageHeader, DecodesEveryFieldAtItsOffset)
{
    WSMessageHeader h;
    h.version = 0x01020304;
    h.streamId = 0x05060708;
    h.seq = 0x090A0B0C;
    h.totalChunks = 0x0D0E0F10;
    h.chunkIndex = 0x11121314;
    h.chunkLen = 0x15161718;
    h.totalLen = 0x191A1B1C;
    h.flags = 0x1D1E;
    h.dataType = 0x1F;
    h.priority = 0x20;
    h.status = 0x21222324;
    std::array<uint8_t, 40> out{};
    util::serializeHeader(h, out.data());
    for (size_t i = 0; i < 36; ++i) {
        EXPECT_EQ(out[i], i + 1) << "offset " << i;
    }
    WSMessageHeader back;
    ASSERT_TRUE(util::deserializeHeader(out.data(), back));
    EXPECT_EQ(back.version, h.version);
    EXPECT_EQ(back.streamId, h.streamId);
    EXPECT_EQ(back.seq, h.seq);
    EXPECT_EQ(back.totalChunks, h.totalChunks);
    EXPECT_EQ(back.chunkIndex, h.chunkIndex);
    EXPECT_EQ(back.chunkLen, h.chunkLen);
    EXPECT_EQ(back.totalLen, h.totalLen);
    EXPECT_EQ(back.flags, h.flags);
    EXPECT_EQ(back.dataType, h.dataType);
    EXPECT_EQ(back.priority, h.priority);
    EXPECT_EQ(back.status, h.status);
    EXPECT_EQ(back.crc, (uint32_t(out[36]) << 24) | (uint32_t(out[37]) << 16) | (uint32_t(out[38]) << 8) | out[39]);
}

TEST(MessageHeader, AnyChangedByteIsRefusedAndNothingDecoded)
{
    for (size_t offset = 0; offset < 40; ++offset) {
        for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            std::array<uint8_t, 40> bytes = kWorkedBytes;
            bytes[offset] ^= mask;
            WSMessageHeader h;
            h.streamId = 77;
            EXPECT_FALSE(util::deserializeHeader(bytes.data(), h)) << "offset " << offset << " mask " << int(mask);
            EXPECT_EQ(h.streamId, 77u);
            EXPECT_EQ(h.chunkLen, 0u);
        }
    }
}

TEST(MessageHeader, ChunkCount)
{
    const std::pair<uint64_t, uint32_t> cases[] = {
        {0, 1}, {1, 1}, {65536, 1}, {65537, 2}, {131072, 2}, {131073, 3}, {0xFFFFFFFFull, 65536},
    };
    for (const auto& [length, chunks] : cases) {
        EXPECT_EQ(util::calculateChunkCount(length), chunks) << length << " bytes";
    }
}

std::vector<uint8_t> randomBytes(size_t n)
{
    std::mt19937 gen(42);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(gen());
    return v;
}

TEST(Compress, DeflateDecidesWhetherToCompress)
{
    const std::vector<uint8_t> short63(63, 'a');
    EXPECT_TRUE(compress::deflate(short63.data(), short63.size()).empty());
    EXPECT_TRUE(compress::deflate(nullptr, 1000).empty());
    const std::vector<uint8_t> noise = randomBytes(1000);
    EXPECT_TRUE(compress::deflate(noise.data(), noise.size()).empty());

    const std::vector<uint8_t> repetitive(1000, 'x');
    const std::vector<uint8_t> packed = compress::deflate(repetitive.data(), repetitive.size());
    ASSERT_GT(packed.size(), 6u);
    EXPECT_LT(packed.size(), 1000u);
    EXPECT_EQ(packed[0], 0xE8);
    EXPECT_EQ(packed[1], 0x03);
    EXPECT_EQ(packed[2], 0x00);
    EXPECT_EQ(packed[3], 0x00);
    // The rest is a zlib stream: deflate method with a 32 KiB window, header check bits valid.
    EXPECT_EQ(packed[4], 0x78);
    EXPECT_EQ((packed[4] * 256 + packed[5]) % 31, 0);
    EXPECT_EQ(compress::inflate(packed.data(), packed.size()), repetitive);
}

// A compressed payload whose length prefix is replaced by `declared`.
std::vector<uint8_t> withDeclaredLength(std::vector<uint8_t> packed, uint32_t declared)
{
    packed[0] = static_cast<uint8_t>(declared);
    packed[1] = static_cast<uint8_t>(declared >> 8);
    packed[2] = static_cast<uint8_t>(declared >> 16);
    packed[3] = static_cast<uint8_t>(declared >> 24);
    return packed;
}

TEST(Compress, InflateRefusesBadInput)
{
    const std::vector<uint8_t> repetitive(1000, 'x');
    const std::vector<uint8_t> packed = compress::deflate(repetitive.data(), repetitive.size());
    ASSERT_FALSE(packed.empty());
    std::vector<uint8_t> truncated(packed.begin(), packed.end() - 3);
    struct Case {
        const char* what;
        std::vector<uint8_t> input;
    };
    const Case cases[] = {
        {"four bytes", {0xE8, 0x03, 0x00, 0x00}},
        {"declared length 0", withDeclaredLength(packed, 0)},
        {"declared length 64 MiB + 1", withDeclaredLength(packed, 67108865)},
        {"declared shorter than the stream", withDeclaredLength(packed, 999)},
        {"declared longer than the stream", withDeclaredLength(packed, 1001)},
        {"stream cut short", truncated},
        {"not a zlib stream", {0xE8, 0x03, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(compress::inflate(c.input.data(), c.input.size()).empty()) << c.what;
    }
    EXPECT_TRUE(compress::inflate(nullptr, 100).empty());
}

TEST(Compress, InflateAcceptsTheLargestDeclaredLength)
{
    const std::vector<uint8_t> big(zarn::ws::kMaxInflatedSize, 'j');
    const std::vector<uint8_t> packed = compress::deflate(big.data(), big.size());
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(compress::inflate(packed.data(), packed.size()), big);
}

}  // namespace
