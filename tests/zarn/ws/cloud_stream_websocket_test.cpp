// ctest-timeout: 300
#include "zarn/ws/cloud_stream_websocket.h"

#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/https_test_server.h"
#include "support/wire_log_capture.h"
#include "system/cloud_peer.h"
#include "zarn/ws/message_header.h"

namespace {

using zarn::test::CloudPeer;
using zarn::ws::CloudStreamWebSocket;
using zarn::ws::WSClientConfig;
using Clock = std::chrono::steady_clock;

std::string toHex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

long msSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Text of random four-byte characters: JSON that keeps most of its size when compressed.
std::string poorlyCompressibleText(size_t bytes)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> codePoint(0x10000, 0x10FFFF);
    std::string out;
    while (out.size() + 4 <= bytes) {
        const uint32_t c = codePoint(rng);
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

// An input stream over bytes in memory that may claim more bytes than it holds.
class MemoryStream : public stl::stream::IStreamBase {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)), m_size(m_bytes.size()) {}
    MemoryStream(std::vector<uint8_t> bytes, unsigned long claimedSize) : m_bytes(std::move(bytes)), m_size(claimedSize)
    {
    }
    unsigned long read(unsigned char* buffer, unsigned long size) override
    {
        const unsigned long n = std::min<unsigned long>(size, m_bytes.size() - m_pos);
        std::copy(m_bytes.begin() + static_cast<long>(m_pos), m_bytes.begin() + static_cast<long>(m_pos + n), buffer);
        m_pos += n;
        return n;
    }
    void flush() override {}
    bool seek(unsigned long, SeekModeE) override { return false; }
    unsigned long position() const override { return m_pos; }
    unsigned long size() const override { return m_size; }
    bool isOpen() const override { return true; }
    void close() override {}

private:
    std::vector<uint8_t> m_bytes;
    unsigned long m_size;
    unsigned long m_pos = 0;
};

std::string sha256Hex(const std::vector<uint8_t>& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    return toHex(std::string(reinterpret_cast<const char*>(digest), sizeof(digest)));
}

class CloudStreamWebSocketTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certs = new zarn::test::TestCertificates();
        clientOk = certs->ok() && certs->addClient("station", "ca", "station-AB12");
    }
    static void TearDownTestSuite()
    {
        delete certs;
        certs = nullptr;
    }
    void SetUp() override
    {
        if (!CloudPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing: run scripts/setup.sh";
        }
        ASSERT_TRUE(clientOk);
        log.clear();
        peer = std::make_unique<CloudPeer>(certs->certFile("server"), certs->keyFile("server"), certs->caFile());
        ASSERT_GT(peer->port(), 0);
    }

    WSClientConfig config(int port) const
    {
        WSClientConfig c;
        c.url = "wss://127.0.0.1:" + std::to_string(port) + "/";
        c.caChainPath = certs->caFile();
        c.clientCertPath = certs->certFile("station");
        c.clientKeyPath = certs->keyFile("station");
        c.connectTimeoutSec = 5;
        return c;
    }

    // Resets, configures and connects, as the owner does for each attempt.
    void open(CloudStreamWebSocket& link)
    {
        const size_t before = peer->count("connection");
        link.reset();
        link.setConfig(config(peer->port()));
        ASSERT_EQ(link.connect(), stl::ErrorE::Ok);
        ASSERT_TRUE(peer->waitFor([&] { return peer->count("connection") > before; }, 5000));
    }

    // Sends a one-frame request from the server; flags default to request, chunk and last.
    void serverRequest(uint32_t streamId, const nlohmann::json& body, int flags = 0x0d)
    {
        peer->command({{"cmd", "frame"}, {"streamId", streamId}, {"flags", flags}, {"payload", toHex(body.dump())}});
    }

    bool waitQueued(CloudStreamWebSocket& link, std::vector<std::pair<uint32_t, nlohmann::json>>& got, size_t n,
                    long timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < n && Clock::now() < deadline) {
            nlohmann::json body;
            std::vector<uint8_t> binary;
            bool hasBinary = false;
            uint32_t streamId = 0;
            if (link.recvRequestWithBinary(body, binary, hasBinary, streamId) == stl::ErrorE::Ok) {
                got.emplace_back(streamId, body);
            } else {
                peer->drainFor(10);
            }
        }
        return got.size() >= n;
    }

    std::vector<nlohmann::json> messages() const { return peer->events("message"); }

    static zarn::test::TestCertificates* certs;
    static bool clientOk;
    zarn::test::WireLogCapture log;
    std::unique_ptr<CloudPeer> peer;
};

zarn::test::TestCertificates* CloudStreamWebSocketTest::certs = nullptr;
bool CloudStreamWebSocketTest::clientOk = false;

TEST_F(CloudStreamWebSocketTest, ResponseWaitOutcomes)
{
    CloudStreamWebSocket link;
    nlohmann::json out;
    uint32_t status = 0;
    EXPECT_EQ(link.sendRequest({{"cmd", "x"}}), stl::ErrorE::ConnectionError);
    EXPECT_EQ(link.recvResponseWait(out, status, 1000), stl::ErrorE::InvalidState);
    open(link);

    ASSERT_EQ(link.sendRequest({{"cmd", "x"}}), stl::ErrorE::Ok);
    EXPECT_EQ(link.recvResponseWait(out, status, 0), stl::ErrorE::Repeat);
    EXPECT_EQ(link.recvResponseWait(out, status, 1000), stl::ErrorE::InvalidState) << "the pending one was dropped";

    // No reply: the wait runs out.
    ASSERT_EQ(link.sendRequest({{"cmd", "keep_alive"}}), stl::ErrorE::Ok);
    auto start = Clock::now();
    EXPECT_EQ(link.recvResponseWait(out, status, 1500), stl::ErrorE::OperationTimedOut);
    EXPECT_GE(msSince(start), 1400);

    // A reply 2 s later arrives within a long wait, with its status and document.
    peer->command({{"cmd", "autoreply"}, {"delayMs", 2000}, {"status", 87}, {"json", {{"data", {{"ok", true}}}}}});
    ASSERT_EQ(link.sendRequest({{"cmd", "identify"}, {"serial", "AB12"}}), stl::ErrorE::Ok);
    start = Clock::now();
    ASSERT_EQ(link.recvResponseWait(out, status, 30000), stl::ErrorE::Ok);
    EXPECT_GE(msSince(start), 1900);
    EXPECT_LT(msSince(start), 4000);
    EXPECT_EQ(status, 87u);
    EXPECT_EQ(out, (nlohmann::json{{"data", {{"ok", true}}}}));
    ASSERT_TRUE(peer->waitFor([&] { return !messages().empty(); }, 1000));
    EXPECT_EQ(messages().back().value("flags", 0) & 0x01, 0x01);
    EXPECT_EQ(messages().back()["json"], (nlohmann::json{{"cmd", "identify"}, {"serial", "AB12"}}));

    // A reply that is not JSON.
    peer->command({{"cmd", "autoreply"}, {"off", true}});
    const size_t sent = messages().size();
    ASSERT_EQ(link.sendRequest({{"cmd", "x"}}), stl::ErrorE::Ok);
    ASSERT_TRUE(peer->waitFor([&] { return messages().size() == sent + 1; }, 2000));
    const uint32_t stream = messages().back().value("streamId", 0u);
    peer->command({{"cmd", "frame"}, {"streamId", stream}, {"flags", 0x0e}, {"payload", toHex("{not json")}});
    EXPECT_EQ(link.recvResponseWait(out, status, 3000), stl::ErrorE::FormatError);

    // A connection that drops during the wait.
    ASSERT_EQ(link.sendRequest({{"cmd", "x"}}), stl::ErrorE::Ok);
    peer->command({{"cmd", "drop"}});
    EXPECT_EQ(link.recvResponseWait(out, status, 5000), stl::ErrorE::ConnectionError);
}

TEST_F(CloudStreamWebSocketTest, UnansweredRequestsLeaveTheLinkUsable)
{
    CloudStreamWebSocket link;
    open(link);
    peer->command({{"cmd", "quiet"}, {"on", true}});
    nlohmann::json out;
    uint32_t status = 0;
    // Four times the stream table: every wait gives up, and its stream goes with it.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(link.sendRequest({{"cmd", "device.keep_alive"}, {"n", i}}), stl::ErrorE::Ok) << "request " << i;
        ASSERT_EQ(link.recvResponseWait(out, status, 1), stl::ErrorE::OperationTimedOut) << "request " << i;
    }
    ASSERT_TRUE(peer->waitFor([&] { return messages().size() >= 1000; }, 10000));

    // The server answers again: the next request and keep-alive get their replies, and a server
    // request is still taken.
    peer->command({{"cmd", "autoreply"}, {"json", {{"data", {{"accepted", true}}}}}});
    ASSERT_TRUE(peer->waitFor([&] { return peer->count("autoreply") > 0; }, 2000));
    for (const char* cmd : {"identify", "device.keep_alive"}) {
        ASSERT_EQ(link.sendRequest({{"cmd", cmd}}), stl::ErrorE::Ok) << cmd;
        EXPECT_EQ(link.recvResponseWait(out, status, 5000), stl::ErrorE::Ok) << cmd;
        EXPECT_EQ(out, (nlohmann::json{{"data", {{"accepted", true}}}})) << cmd;
    }
    serverRequest(77, {{"cmd", "device.info"}});
    std::vector<std::pair<uint32_t, nlohmann::json>> got;
    ASSERT_TRUE(waitQueued(link, got, 1, 5000));
    EXPECT_EQ(got.at(0).first, 77u);
}

TEST_F(CloudStreamWebSocketTest, AReplyOverTheResponseSizeIsDropped)
{
    CloudStreamWebSocket link;
    link.reset();
    WSClientConfig c = config(peer->port());
    c.maxResponseSize = 512;
    link.setConfig(c);
    ASSERT_EQ(link.connect(), stl::ErrorE::Ok);
    nlohmann::json out;
    uint32_t status = 0;
    peer->command({{"cmd", "autoreply"}, {"json", {{"data", std::string(2000, 'x')}}}});
    ASSERT_TRUE(peer->waitFor([&] { return peer->count("autoreply") > 0; }, 2000));
    ASSERT_EQ(link.sendRequest({{"cmd", "big"}}), stl::ErrorE::Ok);
    EXPECT_EQ(link.recvResponseWait(out, status, 5000), stl::ErrorE::TooLarge);
    peer->command({{"cmd", "autoreply"}, {"json", {{"data", "small"}}}});
    ASSERT_TRUE(peer->waitFor([&] { return peer->count("autoreply") > 1; }, 2000));
    ASSERT_EQ(link.sendRequest({{"cmd", "small"}}), stl::ErrorE::Ok);
    EXPECT_EQ(link.recvResponseWait(out, status, 5000), stl::ErrorE::Ok);
    EXPECT_EQ(out, (nlohmann::json{{"data", "small"}}));
}

TEST_F(CloudStreamWebSocketTest, StopEndsTheWaitAtOnceAndResetClearsIt)
{
    CloudStreamWebSocket link;
    open(link);
    ASSERT_EQ(link.sendRequest({{"cmd", "x"}}), stl::ErrorE::Ok);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        link.stop();
    });
    nlohmann::json out;
    uint32_t status = 0;
    const auto start = Clock::now();
    EXPECT_EQ(link.recvResponseWait(out, status, 30000), stl::ErrorE::OperationCanceled);
    EXPECT_LT(msSince(start), 300 + 500);
    stopper.join();
    EXPECT_EQ(log.count("CloudStreamWebSocket::stop() called"), 1u);

    // Given before the connection is made, the rule is in force when the request arrives.
    peer->command({{"cmd", "autoreply"}, {"json", nlohmann::json::object()}});
    open(link);
    ASSERT_EQ(link.sendRequest({{"cmd", "x"}}), stl::ErrorE::Ok);
    EXPECT_EQ(link.recvResponseWait(out, status, 5000), stl::ErrorE::Ok);
}

TEST_F(CloudStreamWebSocketTest, ResponsesAreFramedCompressedAndCarryTheirStatus)
{
    CloudStreamWebSocket link;
    open(link);
    const std::string big = poorlyCompressibleText(160000);
    const nlohmann::json large = {{"blob", big}};
    nlohmann::json compressible = nlohmann::json::array();
    while (compressible.dump().size() < 200000) {
        compressible.push_back({{"uid", "04A1B2C3D4E5F6"}, {"name", "card"}, {"active", true}});
    }
    struct Case {
        const char* what;
        nlohmann::json body;
        uint32_t status;
        int frames;
        bool compressed;
    };
    const Case cases[] = {
        {"small, too short to compress", {{"ok", 1}}, 0, 1, false},
        {"large and poorly compressible: two frames", large, 44, 2, true},
        {"200 KB that compresses well: one compressed frame", {{"cards", compressible}}, 0, 1, true},
    };
    uint32_t streamId = 100;
    for (const Case& c : cases) {
        const size_t before = messages().size();
        ASSERT_EQ(link.sendResponse(streamId, c.body, c.status), stl::ErrorE::Ok) << c.what;
        ASSERT_TRUE(peer->waitFor([&] { return messages().size() > before; }, 5000)) << c.what;
        const nlohmann::json m = messages().back();
        EXPECT_EQ(m.value("streamId", 0u), streamId) << c.what;
        EXPECT_EQ(m.value("flags", 0) & 0x03, 0x02) << c.what;
        EXPECT_EQ(m.value("frames", 0), c.frames) << c.what;
        EXPECT_EQ((m.value("flags", 0) & 0x80) != 0, c.compressed) << c.what;
        EXPECT_EQ(m["statuses"][0], c.status) << c.what;
        for (size_t i = 1; i < m["statuses"].size(); ++i) {
            EXPECT_EQ(m["statuses"][i], 0) << c.what << ": the status is on the first frame only";
        }
        EXPECT_EQ(m["json"], c.body) << c.what;
        ++streamId;
    }
    ASSERT_EQ(link.sendErrorResponse(7, "Unknown command: x", 50), stl::ErrorE::Ok);
    ASSERT_EQ(link.sendOkResponse(8), stl::ErrorE::Ok);
    ASSERT_TRUE(peer->waitFor([&] { return messages().size() == 5; }, 5000));
    EXPECT_EQ(messages()[3]["json"], (nlohmann::json{{"error", "Unknown command: x"}}));
    EXPECT_EQ(messages()[3].value("status", 0), 50);
    EXPECT_EQ(messages()[4]["json"], nlohmann::json::object());
    EXPECT_EQ(messages()[4].value("status", -1), 0);
}

TEST_F(CloudStreamWebSocketTest, ServerRequestsNotificationsAndTheQueueBound)
{
    CloudStreamWebSocket link;
    std::mutex mutex;
    std::vector<nlohmann::json> notified;
    link.setOnNotification([&](const nlohmann::json& doc) {
        std::lock_guard<std::mutex> lock(mutex);
        notified.push_back(doc);
    });
    open(link);

    // A request split at every byte and two joined with a garbage byte: each once, in order,
    // answered on its own stream.
    const std::string first = nlohmann::json{{"cmd", "a"}}.dump();
    nlohmann::json everyByte = nlohmann::json::array();
    for (size_t i = 1; i < 40 + first.size(); ++i) {
        everyByte.push_back(i);
    }
    peer->command({{"cmd", "frame"}, {"streamId", 21}, {"payload", toHex(first)}, {"split", everyByte}});
    peer->command({{"cmd", "frame"},
                   {"garbage", "a5"},
                   {"frames",
                    {{{"streamId", 22}, {"payload", toHex(R"({"cmd":"b"})")}},
                     {{"streamId", 23}, {"payload", toHex(R"({"cmd":"c"})")}}}}});
    std::vector<std::pair<uint32_t, nlohmann::json>> got;
    ASSERT_TRUE(waitQueued(link, got, 3, 5000));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::make_pair(21u, nlohmann::json{{"cmd", "a"}}));
    EXPECT_EQ(got[1], std::make_pair(22u, nlohmann::json{{"cmd", "b"}}));
    EXPECT_EQ(got[2], std::make_pair(23u, nlohmann::json{{"cmd", "c"}}));
    for (const auto& request : got) {
        ASSERT_EQ(link.sendOkResponse(request.first), stl::ErrorE::Ok);
    }
    ASSERT_TRUE(peer->waitFor([&] { return messages().size() == 3; }, 5000));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(messages()[i].value("streamId", 0u), got[i].first);
        EXPECT_EQ(messages()[i].value("flags", 0) & 0x03, 0x02);
    }

    // Notifications: 0x41 reaches the callback and is not queued; 0x40 alone is dropped.
    serverRequest(30, {{"cmd", "server.sync_config"}}, 0x4d);
    serverRequest(31, {{"cmd", "lost"}}, 0x4c);
    ASSERT_TRUE(peer->waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !notified.empty() && log.count("Received unmatched response for stream 31") == 1;
        },
        3000));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(notified, (std::vector<nlohmann::json>{{{"cmd", "server.sync_config"}}}));
    }
    got.clear();
    EXPECT_FALSE(waitQueued(link, got, 1, 200));

    // 129 requests while none is taken: the last is dropped.
    nlohmann::json frames = nlohmann::json::array();
    for (uint32_t i = 0; i < 129; ++i) {
        frames.push_back({{"streamId", 1000 + i}, {"payload", toHex(R"({"cmd":"q"})")}});
    }
    peer->command({{"cmd", "frame"}, {"frames", frames}});
    ASSERT_TRUE(
        peer->waitFor([&] { return log.count("Incoming request queue full (128), dropping request") == 1; }, 5000));
    got.clear();
    ASSERT_TRUE(waitQueued(link, got, 128, 2000));
    EXPECT_EQ(got.back().first, 1127u);
    EXPECT_FALSE(waitQueued(link, got, 129, 200));
}

TEST_F(CloudStreamWebSocketTest, BrokenMultiFrameRequestsNeverBlockLaterOnes)
{
    CloudStreamWebSocket link;
    open(link);
    const std::string json = R"({"cmd":"upload"})";
    const auto firstFrame = [&](uint32_t streamId) {
        return nlohmann::json{{"streamId", streamId}, {"totalChunks", 2}, {"flags", 0x05}, {"payload", toHex(json)}};
    };
    // 300 requests whose second frame runs too far ahead: each stream fails.
    nlohmann::json frames = nlohmann::json::array();
    for (uint32_t i = 0; i < 300; ++i) {
        frames.push_back(firstFrame(5000 + i));
        frames.push_back({{"streamId", 5000 + i},
                          {"seq", 40},
                          {"chunkIndex", 1},
                          {"totalChunks", 2},
                          {"flags", 0x0d},
                          {"dataType", 2},
                          {"payload", "00"}});
    }
    peer->command({{"cmd", "frame"}, {"frames", frames}});
    ASSERT_TRUE(peer->waitFor([&] { return log.count("Dropping failed incoming request") == 300; }, 10000));
    EXPECT_EQ(link.pendingIncomingCount(), 0u);

    // 256 that never finish fill the table; the next is refused until a reset empties it.
    frames = nlohmann::json::array();
    for (uint32_t i = 0; i < 257; ++i) {
        frames.push_back(firstFrame(6000 + i));
    }
    peer->command({{"cmd", "frame"}, {"frames", frames}});
    ASSERT_TRUE(peer->waitFor(
        [&] { return log.count("Pending incoming requests map full (256), dropping request") == 1; }, 5000));
    EXPECT_EQ(link.pendingIncomingCount(), 256u);
    open(link);
    EXPECT_EQ(link.pendingIncomingCount(), 0u);

    // A valid two-frame request, JSON then binary, is queued with both parts.
    peer->command({{"cmd", "frame"},
                   {"frames",
                    {firstFrame(7000),
                     {{"streamId", 7000},
                      {"seq", 1},
                      {"chunkIndex", 1},
                      {"totalChunks", 2},
                      {"flags", 0x0d},
                      {"dataType", 2},
                      {"payload", "deadbeef"}}}}});
    nlohmann::json body;
    std::vector<uint8_t> binary;
    bool hasBinary = false;
    uint32_t streamId = 0;
    ASSERT_TRUE(peer->waitFor(
        [&] { return link.recvRequestWithBinary(body, binary, hasBinary, streamId) == stl::ErrorE::Ok; }, 5000));
    EXPECT_EQ(streamId, 7000u);
    EXPECT_EQ(body, nlohmann::json::parse(json));
    EXPECT_TRUE(hasBinary);
    EXPECT_EQ(binary, (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
    EXPECT_EQ(link.pendingIncomingCount(), 0u);
}

TEST_F(CloudStreamWebSocketTest, FileResponsesArriveWholeWithBoundedQueueing)
{
    CloudStreamWebSocket link;
    open(link);
    peer->command({{"cmd", "quiet"}, {"on", true}});

    std::vector<uint8_t> bytes(64u * 1024 * 1024);
    std::mt19937 rng(11);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t word = rng();
        std::memcpy(bytes.data() + i, &word, 4);
    }
    const std::string expected = sha256Hex(bytes);
    MemoryStream source(bytes);
    std::atomic<bool> sending{true};
    std::atomic<size_t> maxQueued{0};
    std::thread sampler([&] {
        while (sending.load()) {
            maxQueued.store(std::max(maxQueued.load(), link.queuedFrames()));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const stl::ErrorE sent = link.sendFileResponse(40, &source, bytes.size(), 0);
    sending.store(false);
    sampler.join();
    ASSERT_EQ(sent, stl::ErrorE::Ok);
    EXPECT_LE(maxQueued.load(), CloudStreamWebSocket::kMaxFileFramesQueued);
    ASSERT_TRUE(peer->waitFor([&] { return messages().size() == 1; }, 60000));
    EXPECT_EQ(messages()[0].value("frames", 0), 1024);
    EXPECT_EQ(messages()[0].value("size", 0u), bytes.size());
    EXPECT_EQ(messages()[0].value("sha256", ""), expected);
    EXPECT_EQ(messages()[0].value("flags", 0) & 0x12, 0x12);
    bytes = {};

    // An empty file is one empty last frame; a source that ends early fails.
    MemoryStream empty({});
    ASSERT_EQ(link.sendFileResponse(41, &empty, 1000, 0), stl::ErrorE::Ok);
    ASSERT_TRUE(peer->waitFor([&] { return messages().size() == 2; }, 5000));
    EXPECT_EQ(messages()[1].value("frames", 0), 1);
    EXPECT_EQ(messages()[1].value("size", -1), 0);
    MemoryStream shortSource(std::vector<uint8_t>(100, 1), 200000);
    EXPECT_EQ(link.sendFileResponse(42, &shortSource, 200000, 0), stl::ErrorE::ConnectionError);
    EXPECT_EQ(log.count("File upload error: source ended after"), 1u);
    EXPECT_EQ(link.sendFileResponse(43, nullptr, 10, 0), stl::ErrorE::FileNotOpen);
}

TEST_F(CloudStreamWebSocketTest, FileResponseWaitingForRoomEndsOnStop)
{
    CloudStreamWebSocket link;
    open(link);
    peer->command({{"cmd", "quiet"}, {"on", true}});
    peer->command({{"cmd", "pause"}});
    peer->drainFor(100);
    MemoryStream source(std::vector<uint8_t>(32u * 1024 * 1024, 0x33));
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        link.stop();
    });
    const auto start = Clock::now();
    EXPECT_EQ(link.sendFileResponse(50, &source, source.size(), 0), stl::ErrorE::OperationCanceled);
    EXPECT_LT(msSince(start), 1500 + 1000);
    stopper.join();
}

TEST_F(CloudStreamWebSocketTest, AutomaticReconnectDoublesItsDelayUpToTheCapAndLimit)
{
    CloudStreamWebSocket link;
    WSClientConfig cfg = config(peer->port());
    cfg.autoReconnect = true;
    cfg.reconnectDelayMs = 50;
    cfg.maxReconnectDelayMs = 150;
    cfg.maxReconnectAttempts = 4;
    cfg.url = "wss://127.0.0.1:1/";  // nothing listens there
    cfg.connectTimeoutSec = 1;
    link.setConfig(cfg);
    EXPECT_NE(link.connect(), stl::ErrorE::Ok);
    ASSERT_TRUE(peer->waitFor([&] { return log.count("Auto-reconnect thread stopped") == 1; }, 15000));
    EXPECT_EQ(log.count("Auto-reconnect: attempt 1 in 50 ms"), 1u);
    EXPECT_EQ(log.count("Auto-reconnect: attempt 2 in 100 ms"), 1u);
    EXPECT_EQ(log.count("Auto-reconnect: attempt 3 in 150 ms"), 1u);
    EXPECT_EQ(log.count("Auto-reconnect: attempt 4 in 150 ms"), 1u);
    EXPECT_EQ(log.count("Auto-reconnect: max attempts (4) reached, giving up"), 1u);

    // Against the peer, a dropped connection comes back by itself.
    cfg = config(peer->port());
    cfg.autoReconnect = true;
    cfg.reconnectDelayMs = 100;
    link.reset();
    link.setConfig(cfg);
    ASSERT_EQ(link.connect(), stl::ErrorE::Ok);
    ASSERT_TRUE(peer->waitFor([&] { return peer->count("connection") == 1; }, 5000));
    log.clear();
    peer->command({{"cmd", "drop"}});
    ASSERT_TRUE(peer->waitFor([&] { return peer->count("connection") == 2; }, 5000));
    ASSERT_TRUE(
        peer->waitFor([&] { return log.count("Auto-reconnect: connected successfully after 1 attempts") == 1; }, 5000));
    EXPECT_TRUE(link.isConnected());
    link.stop();
    EXPECT_FALSE(link.reconnectRunning());
}

}  // namespace
