#include "zarn/ws/ws_chunked_sender.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zarn/ws/ws_stream.h"

namespace {

using zarn::ws::WSChunkedSender;
using zarn::ws::WSMessageHeader;

std::vector<std::vector<uint8_t>> allFrames(WSChunkedSender& sender)
{
    std::vector<std::vector<uint8_t>> out;
    for (auto f = sender.getNextChunk(); !f.empty(); f = sender.getNextChunk())
        out.push_back(f);
    return out;
}

std::string randomJsonText(size_t len)
{
    // A JSON string of random letters and digits.
    std::mt19937 gen(7);
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
    std::string text = "\"";
    while (text.size() < len - 1)
        text += alphabet[gen() % 64];
    return text + "\"";
}

TEST(WSChunkedSender, FrameCountsAndFlags)
{
    struct Case {
        const char* what;
        std::string payload;
        size_t frames;
        bool compressed;
        bool compress = true;
    };
    const Case cases[] = {
        {"65,536 uncompressed bytes are one frame", randomJsonText(65536), 1, false, false},
        {"65,537 uncompressed bytes are two", randomJsonText(65537), 2, false, false},
        {"a compressible 200 KB payload goes compressed", "\"" + std::string(200000, 'a') + "\"", 1, true},
        {"an empty payload is one empty frame", "", 1, false},
        {"63 bytes are never compressed", "\"" + std::string(61, 'a') + "\"", 1, false},
    };
    for (const Case& c : cases) {
        WSChunkedSender sender;
        sender.prepare(9, zarn::DataTypeE::Json, reinterpret_cast<const uint8_t*>(c.payload.data()), c.payload.size(),
                       zarn::ws::kFlagRequest, 128, c.compress);
        sender.setStatus(47);
        const auto frames = allFrames(sender);
        ASSERT_EQ(frames.size(), c.frames) << c.what;
        zarn::ws::WSStream stream(9);
        for (size_t i = 0; i < frames.size(); ++i) {
            WSMessageHeader h;
            ASSERT_TRUE(zarn::ws::util::deserializeHeader(frames[i].data(), h)) << c.what;
            EXPECT_EQ(h.seq, i);
            EXPECT_EQ(h.chunkIndex, i);
            EXPECT_EQ(h.totalChunks, frames.size());
            EXPECT_EQ(h.status, i == 0 ? 47u : 0u) << c.what;
            EXPECT_EQ((h.flags & zarn::ws::kFlagCompressed) != 0, c.compressed) << c.what;
            EXPECT_EQ((h.flags & zarn::ws::kFlagLast) != 0, i + 1 == frames.size()) << c.what;
            EXPECT_TRUE(h.flags & zarn::ws::kFlagChunk);
            EXPECT_TRUE(h.flags & zarn::ws::kFlagRequest);
            EXPECT_LE(h.chunkLen, 65536u);
            EXPECT_EQ(frames[i].size(), 40u + h.chunkLen);
            stream.processChunk(h, frames[i].data() + 40);
        }
        // What the frames carry reassembles to the payload.
        ASSERT_EQ(stream.state(), zarn::ws::WSStream::StateE::Complete) << c.what;
        nlohmann::json json;
        if (!c.payload.empty()) {
            ASSERT_EQ(stream.getJSON(json), stl::ErrorE::Ok) << c.what;
            EXPECT_EQ(json, nlohmann::json::parse(c.payload)) << c.what;
        }
    }
}

TEST(WSChunkedSender, JsonTextIsPrettyWithoutIndent)
{
    const auto text = zarn::ws::jsonPayload({{"b", {1, 2}}, {"a", "é"}});
    EXPECT_EQ(std::string(text.begin(), text.end()), "{\n\"a\": \"é\",\n\"b\": [\n1,\n2\n]\n}");
}

}  // namespace

namespace {

TEST(WSChunkedSender, CompressionIsKeptOnlyWhenItShrinks)
{
    // Random bytes as a binary message are never compressed; a JSON text is compressed.
    std::mt19937 gen(3);
    std::vector<uint8_t> noise(70000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(gen());
    WSChunkedSender sender;
    sender.prepare(1, zarn::DataTypeE::Binary, noise.data(), noise.size(), 0, 128, true);
    EXPECT_EQ(sender.totalChunks(), 2u);
    const auto first = sender.getNextChunk();
    WSMessageHeader h;
    ASSERT_TRUE(zarn::ws::util::deserializeHeader(first.data(), h));
    EXPECT_EQ(h.flags & zarn::ws::kFlagCompressed, 0);
}

}  // namespace
