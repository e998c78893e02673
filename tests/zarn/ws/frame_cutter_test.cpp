#include "zarn/ws/frame_cutter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/wire_log_capture.h"
#include "zarn/ws/message_header.h"

namespace {

using zarn::ws::FrameCutter;
using zarn::ws::WSMessageHeader;

std::vector<uint8_t> frame(uint32_t streamId, const std::string& payload)
{
    WSMessageHeader h;
    h.streamId = streamId;
    h.totalChunks = 1;
    h.chunkLen = static_cast<uint32_t>(payload.size());
    h.totalLen = h.chunkLen;
    h.flags = zarn::ws::kFlagRequest | zarn::ws::kFlagChunk | zarn::ws::kFlagLast;
    h.dataType = 1;
    std::vector<uint8_t> out(zarn::ws::kHeaderSize);
    zarn::ws::util::serializeHeader(h, out.data());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

struct Collector {
    std::vector<std::pair<uint32_t, std::string>> frames;
    FrameCutter::FrameFn fn()
    {
        return [this](const uint8_t* data, size_t len) {
            WSMessageHeader h;
            ASSERT_TRUE(zarn::ws::util::deserializeHeader(data, h));
            ASSERT_EQ(len, zarn::ws::kHeaderSize + h.chunkLen);
            frames.emplace_back(h.streamId, std::string(data + zarn::ws::kHeaderSize, data + len));
        };
    }
};

TEST(FrameCutter, FrameSplitAtEveryByteIsDeliveredOnceAfterItsLastByte)
{
    const std::vector<uint8_t> bytes = frame(1, "{\n\"cmd\": \"x\"\n}");
    for (size_t split = 1; split < bytes.size(); ++split) {
        FrameCutter cutter;
        Collector c;
        cutter.feed(bytes.data(), split, c.fn());
        EXPECT_TRUE(c.frames.empty()) << "split at " << split;
        cutter.feed(bytes.data() + split, bytes.size() - split, c.fn());
        ASSERT_EQ(c.frames.size(), 1u) << "split at " << split;
        EXPECT_EQ(c.frames[0].second, "{\n\"cmd\": \"x\"\n}");
        EXPECT_EQ(cutter.buffered(), 0u);
    }
}

TEST(FrameCutter, JoinedFramesWithGarbageBetweenArriveInOrder)
{
    zarn::test::WireLogCapture log;
    std::vector<uint8_t> bytes = frame(1, "first");
    bytes.push_back(0xA5);
    const std::vector<uint8_t> second = frame(2, "second");
    bytes.insert(bytes.end(), second.begin(), second.end());
    const std::vector<uint8_t> empty = frame(3, "");
    bytes.insert(bytes.end(), empty.begin(), empty.end());
    FrameCutter cutter;
    Collector c;
    cutter.feed(bytes.data(), bytes.size(), c.fn());
    ASSERT_EQ(c.frames.size(), 3u);
    EXPECT_EQ(c.frames[0], std::make_pair(1u, std::string("first")));
    EXPECT_EQ(c.frames[1], std::make_pair(2u, std::string("second")));
    EXPECT_EQ(c.frames[2], std::make_pair(3u, std::string()));
    EXPECT_EQ(log.count("Invalid message header CRC, skipping byte"), 1u);
}

TEST(FrameCutter, OversizedDeclaredPayloadEmptiesTheBuffer)
{
    WSMessageHeader h;
    h.chunkLen = zarn::ws::kMaxReceiveChunk + 1;
    std::vector<uint8_t> bytes(zarn::ws::kHeaderSize);
    zarn::ws::util::serializeHeader(h, bytes.data());
    bytes.resize(1000, 0);
    FrameCutter cutter;
    Collector c;
    cutter.feed(bytes.data(), bytes.size(), c.fn());
    EXPECT_EQ(cutter.buffered(), 0u);
    EXPECT_TRUE(c.frames.empty());
    // The next frame is cut as usual.
    const std::vector<uint8_t> next = frame(9, "ok");
    cutter.feed(next.data(), next.size(), c.fn());
    ASSERT_EQ(c.frames.size(), 1u);
}

TEST(FrameCutter, OverflowEmptiesTheBuffer)
{
    WSMessageHeader h;
    h.chunkLen = zarn::ws::kMaxReceiveChunk;
    std::vector<uint8_t> bytes(zarn::ws::kHeaderSize);
    zarn::ws::util::serializeHeader(h, bytes.data());
    FrameCutter cutter;
    Collector c;
    EXPECT_EQ(cutter.feed(bytes.data(), bytes.size(), c.fn()), FrameCutter::Result::Ok);
    const std::vector<uint8_t> rest(FrameCutter::kMaxBuffered - bytes.size() + 1, 0);
    EXPECT_EQ(cutter.feed(rest.data(), rest.size(), c.fn()), FrameCutter::Result::Overflow);
    EXPECT_EQ(cutter.buffered(), 0u);
}

TEST(FrameCutter, ManySmallFramesInSmallPiecesAllArrive)
{
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < 20000; ++i) {
        const std::vector<uint8_t> f = frame(i, "p");
        stream.insert(stream.end(), f.begin(), f.end());
    }
    FrameCutter cutter;
    Collector c;
    for (size_t at = 0; at < stream.size(); at += 4096) {
        cutter.feed(stream.data() + at, std::min<size_t>(4096, stream.size() - at), c.fn());
    }
    ASSERT_EQ(c.frames.size(), 20000u);
    for (uint32_t i = 0; i < 20000; ++i) {
        ASSERT_EQ(c.frames[i].first, i);
    }
}

}  // namespace
