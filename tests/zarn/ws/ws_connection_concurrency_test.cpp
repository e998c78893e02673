// ctest-labels: concurrency
// ctest-timeout: 300
#include "zarn/ws/ws_connection.h"

#include <atomic>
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
using zarn::ws::WSClientConfig;
using zarn::ws::WSConnection;

std::vector<uint8_t> frame(uint32_t streamId, size_t payloadLen)
{
    zarn::ws::WSMessageHeader h;
    h.streamId = streamId;
    h.totalChunks = 1;
    h.chunkLen = static_cast<uint32_t>(payloadLen);
    h.totalLen = h.chunkLen;
    h.flags = zarn::ws::kFlagRequest | zarn::ws::kFlagChunk | zarn::ws::kFlagLast;
    h.dataType = 2;
    std::vector<uint8_t> out(zarn::ws::kHeaderSize + payloadLen, 0x33);
    zarn::ws::util::serializeHeader(h, out.data());
    return out;
}

class WSConnectionConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CloudPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing: run scripts/setup.sh";
        }
        ASSERT_TRUE(certs.ok());
        ASSERT_TRUE(certs.addClient("station", "ca", "station-AB12"));
        peer = std::make_unique<CloudPeer>(certs.certFile("server"), certs.keyFile("server"), certs.caFile());
        ASSERT_GT(peer->port(), 0);
    }
    WSClientConfig config() const
    {
        WSClientConfig c;
        c.url = "wss://127.0.0.1:" + std::to_string(peer->port());
        c.caChainPath = certs.caFile();
        c.clientCertPath = certs.certFile("station");
        c.clientKeyPath = certs.keyFile("station");
        c.connectTimeoutSec = 5;
        return c;
    }
    zarn::test::WireLogCapture log;
    zarn::test::TestCertificates certs;
    std::unique_ptr<CloudPeer> peer;
};

TEST_F(WSConnectionConcurrencyTest, FourSendersWhileFramesArrive)
{
    WSConnection connection;
    std::atomic<size_t> received{0};
    connection.setOnMessage([&](const uint8_t*, size_t) { ++received; });
    ASSERT_EQ(connection.connect(config()), stl::ErrorE::Ok);
    ASSERT_TRUE(peer->waitFor([&] { return peer->count("connection") == 1; }, 5000));

    constexpr int kPerThread = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            const std::vector<uint8_t> f = frame(100 + static_cast<uint32_t>(t), 512);
            for (int i = 0; i < kPerThread; ++i) {
                while (connection.send(f.data(), f.size(), static_cast<uint8_t>(i % 2 ? 128 : 0)) ==
                       stl::ErrorE::OpWouldBlock) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        peer->command({{"cmd", "frame"}, {"streamId", 7}, {"payload", "7b7d"}});
    }
    for (auto& s : senders)
        s.join();
    EXPECT_TRUE(peer->waitFor([&] { return peer->count("frame") == 4 * kPerThread; }, 30000));
    EXPECT_TRUE(peer->waitFor([&] { return received.load() == 50; }, 10000));
    connection.disconnect();
}

TEST_F(WSConnectionConcurrencyTest, ConnectDisconnectLoopsWhileThePeerDrops)
{
    WSConnection connection;
    std::atomic<bool> running{true};
    std::thread sender([&] {
        const std::vector<uint8_t> f = frame(1, 64);
        while (running.load()) {
            connection.send(f.data(), f.size(), 128);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int opened = 0;
    for (int round = 0; round < 10; ++round) {
        if (connection.connect(config()) == stl::ErrorE::Ok) {
            ++opened;
        }
        if (round % 2 == 0) {
            peer->command({{"cmd", "drop"}});
            peer->drainFor(50);
        }
        connection.disconnect();
        EXPECT_EQ(connection.state(), WSConnection::State::Disconnected);
    }
    running.store(false);
    sender.join();
    EXPECT_EQ(opened, 10);
}

}  // namespace
