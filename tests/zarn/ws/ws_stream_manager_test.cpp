#include "zarn/ws/ws_stream_manager.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/wire_log_capture.h"

namespace {

using zarn::ws::WSMessageHeader;
using zarn::ws::WSStreamManager;

std::vector<uint8_t> frame(uint32_t streamId, uint16_t flags, const std::string& payload)
{
    WSMessageHeader h;
    h.streamId = streamId;
    h.totalChunks = 1;
    h.chunkLen = static_cast<uint32_t>(payload.size());
    h.totalLen = h.chunkLen;
    h.flags = static_cast<uint16_t>(flags | zarn::ws::kFlagChunk | zarn::ws::kFlagLast);
    h.dataType = 1;
    std::vector<uint8_t> out(zarn::ws::kHeaderSize);
    zarn::ws::util::serializeHeader(h, out.data());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(WSStreamManager, RoutesResponsesToOpenStreamsAndRequestsToTheServerPath)
{
    WSStreamManager manager;
    std::vector<uint32_t> unmatched;
    manager.setOnUnmatchedMessage(
        [&](const WSMessageHeader& h, const uint8_t*, size_t) { unmatched.push_back(h.streamId); });
    auto stream = manager.createStream();
    ASSERT_TRUE(stream);
    const uint32_t id = stream->streamId();

    // The server's request on the same identifier is a request, not the station's response.
    const auto request = frame(id, zarn::ws::kFlagRequest, "{}");
    manager.processMessage(request.data(), request.size());
    EXPECT_EQ(stream->state(), zarn::ws::WSStream::StateE::New);
    ASSERT_EQ(unmatched.size(), 1u);

    const auto response = frame(id, zarn::ws::kFlagResponse, "{}");
    manager.processMessage(response.data(), response.size());
    EXPECT_EQ(stream->state(), zarn::ws::WSStream::StateE::Complete);

    const auto other = frame(id + 1000, zarn::ws::kFlagResponse, "{}");
    manager.processMessage(other.data(), other.size());
    EXPECT_EQ(unmatched.size(), 2u);

    zarn::test::WireLogCapture log;
    auto bad = response;
    bad[5] ^= 1;
    manager.processMessage(bad.data(), bad.size());
    manager.processMessage(response.data(), 39);
    manager.processMessage(response.data(), response.size() - 1);
    EXPECT_EQ(log.count("Invalid message header CRC"), 1u);
    EXPECT_EQ(log.count("Message too small for header"), 1u);
    EXPECT_EQ(log.count("Payload size mismatch"), 1u);
    EXPECT_EQ(unmatched.size(), 2u);

    manager.cleanupStreams();
    EXPECT_FALSE(manager.getStream(id));
    EXPECT_TRUE(stream);  // a removed stream stays valid for its holder
}

TEST(WSStreamManager, RefusesThe257thStreamAndNumbersInOrder)
{
    WSStreamManager manager;
    std::vector<std::shared_ptr<zarn::ws::WSStream>> held;
    for (size_t i = 0; i < WSStreamManager::kMaxStreams; ++i) {
        held.push_back(manager.createStream());
        ASSERT_TRUE(held.back());
        if (i > 0) {
            EXPECT_EQ(held[i]->streamId(), held[i - 1]->streamId() + 1);
        }
    }
    zarn::test::WireLogCapture log;
    EXPECT_FALSE(manager.createStream());
    EXPECT_EQ(log.count("Maximum concurrent streams reached (256)"), 1u);
    manager.clearAllStreams();
    EXPECT_EQ(manager.size(), 0u);
    EXPECT_TRUE(manager.createStream());
}

}  // namespace
