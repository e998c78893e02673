#include "zarn/ws/ws_stream.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zarn::ws::WSMessageHeader;
using zarn::ws::WSStream;

struct In {
    uint32_t seq;
    std::string payload;
    bool last = false;
    uint8_t dataType = 1;
    uint32_t totalChunks = 0;
    uint32_t status = 0;
};

WSMessageHeader headerOf(const In& in, uint32_t streamId = 5)
{
    WSMessageHeader h;
    h.streamId = streamId;
    h.seq = in.seq;
    h.chunkIndex = in.seq;
    h.totalChunks = in.totalChunks;
    h.chunkLen = static_cast<uint32_t>(in.payload.size());
    h.flags =
        static_cast<uint16_t>(zarn::ws::kFlagResponse | zarn::ws::kFlagChunk | (in.last ? zarn::ws::kFlagLast : 0));
    h.dataType = in.dataType;
    h.status = in.status;
    return h;
}

TEST(WSStream, EdgeCases)
{
    struct Case {
        const char* what;
        std::vector<In> frames;
        WSStream::StateE state;
        std::string json;    // expected JSON part (dumped), empty: not checked
        std::string binary;  // expected binary part
        uint32_t status = 0;
    };
    const Case cases[] = {
        {"seq 0, 2, 1 completes in the order 0, 1, 2",
         {{0, "[1,"}, {2, "3]", true}, {1, "2,"}},
         WSStream::StateE::Complete,
         "[1,2,3]",
         ""},
        {"a repeated frame counts once towards totalChunks",
         {{0, "[1,", false, 1, 3}, {0, "[1,", false, 1, 3}, {1, "2,", false, 1, 3}},
         WSStream::StateE::Receiving,
         "",
         ""},
        {"totalChunks 3 without the last flag completes after three distinct frames",
         {{0, "[1,", false, 1, 3}, {1, "2,", false, 1, 3}, {2, "3]", false, 1, 3}},
         WSStream::StateE::Complete,
         "[1,2,3]",
         ""},
        {"seq 33 while 0 is expected fails the stream", {{33, "x"}}, WSStream::StateE::Failed, "", ""},
        {"seq 32 while 0 is expected is buffered", {{32, "x"}}, WSStream::StateE::Receiving, "", ""},
        {"32 early frames wait and drain behind the first",
         {{1, "a"},  {2, "b"},  {3, "c"},  {4, "d"},  {5, "e"},  {6, "f"},       {7, "g"},  {8, "h"},  {9, "i"},
          {10, "j"}, {11, "k"}, {12, "l"}, {13, "m"}, {14, "n"}, {15, "o"},      {16, "p"}, {17, "q"}, {18, "r"},
          {19, "s"}, {20, "t"}, {21, "u"}, {22, "v"}, {23, "w"}, {24, "x"},      {25, "y"}, {26, "z"}, {27, "A"},
          {28, "B"}, {29, "C"}, {30, "D"}, {31, "E"}, {32, "F"}, {0, "[", false}},
         WSStream::StateE::Receiving,
         "",
         ""},
        {"JSON frames then a binary frame split into the two parts",
         {{0, "{\"a\":"}, {1, "1}"}, {2, "\x01\x02", true, 2}},
         WSStream::StateE::Complete,
         "{\"a\":1}",
         "\x01\x02"},
        {"an early first binary frame keeps its type and still starts the binary part",
         {{0, "{\"a\":"}, {2, "\x01\x02", true, 2}, {1, "1}"}},
         WSStream::StateE::Complete,
         "{\"a\":1}",
         "\x01\x02"},
        {"the first frame's status holds; a later one fills only a zero",
         {{0, "[1,", false, 1, 0, 0}, {1, "2]", true, 1, 0, 47}},
         WSStream::StateE::Complete,
         "[1,2]",
         "",
         47},
        {"the first frame's status is not replaced",
         {{0, "[1,", false, 1, 0, 1}, {1, "2]", true, 1, 0, 47}},
         WSStream::StateE::Complete,
         "[1,2]",
         "",
         1},
    };
    for (const Case& c : cases) {
        WSStream stream(5);
        for (const In& in : c.frames) {
            stream.processChunk(headerOf(in), reinterpret_cast<const uint8_t*>(in.payload.data()));
        }
        EXPECT_EQ(stream.state(), c.state) << c.what;
        if (!c.json.empty()) {
            nlohmann::json json;
            ASSERT_EQ(stream.getJSON(json), stl::ErrorE::Ok) << c.what;
            EXPECT_EQ(json.dump(), c.json) << c.what;
            const std::vector<uint8_t> binary = stream.getBinaryData();
            EXPECT_EQ(std::string(binary.begin(), binary.end()), c.binary) << c.what;
            EXPECT_EQ(stream.status(), c.status) << c.what;
        }
    }
}

TEST(WSStream, WaitsReadsAndFailures)
{
    {
        WSStream stream(5);
        nlohmann::json json;
        EXPECT_EQ(stream.getJSON(json), stl::ErrorE::InvalidState);
        EXPECT_EQ(stream.waitForCompletion(10), stl::ErrorE::OperationTimedOut);
        stream.processChunk(headerOf({0, "", true}), nullptr);
        EXPECT_EQ(stream.waitForCompletion(10), stl::ErrorE::Ok);
        ASSERT_EQ(stream.getJSON(json), stl::ErrorE::Ok);
        EXPECT_EQ(json, nlohmann::json::object());
    }
    {
        WSStream stream(5);
        const In in{0, "{not json", true};
        stream.processChunk(headerOf(in), reinterpret_cast<const uint8_t*>(in.payload.data()));
        nlohmann::json json;
        EXPECT_EQ(stream.getJSON(json), stl::ErrorE::FormatError);
        EXPECT_EQ(stream.state(), WSStream::StateE::Complete);
    }
    {
        WSStream stream(5);
        const In in{0, "[1]", true};
        EXPECT_FALSE(stream.processChunk(headerOf(in, 6), reinterpret_cast<const uint8_t*>(in.payload.data())));
        EXPECT_EQ(stream.state(), WSStream::StateE::New);
    }
    {
        // A compressed message whose inflated size differs from the declared one fails.
        const std::string text(1000, 'a');
        std::vector<uint8_t> packed =
            zarn::ws::compress::deflate(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        ASSERT_FALSE(packed.empty());
        packed[0] = 0xE9;  // declares 1001 bytes
        WSStream stream(5);
        WSMessageHeader h = headerOf({0, std::string(packed.begin(), packed.end()), true});
        h.flags |= zarn::ws::kFlagCompressed;
        stream.processChunk(h, packed.data());
        EXPECT_EQ(stream.state(), WSStream::StateE::Failed);
        EXPECT_EQ(stream.waitForCompletion(10), stl::ErrorE::ConnectionError);
    }
    {
        WSStream stream(5);
        stream.setTimeoutMs(0);
        EXPECT_TRUE(stream.isTimedOut());
        stream.processChunk(headerOf({0, "", true}), nullptr);
        EXPECT_FALSE(stream.isTimedOut());
    }
}

}  // namespace
