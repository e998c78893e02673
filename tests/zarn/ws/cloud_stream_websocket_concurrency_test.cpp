// ctest-labels: concurrency
// ctest-timeout: 300
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/https_test_server.h"
#include "support/wire_log_capture.h"
#include "system/cloud_peer.h"
#include "zarn/ws/cloud_stream_websocket.h"

namespace {

using zarn::test::CloudPeer;
using zarn::ws::CloudStreamWebSocket;
using zarn::ws::WSClientConfig;

class CloudStreamWebSocketConcurrencyTest : public ::testing::Test {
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
    // Server requests and notifications, single and two-frame, in one burst.
    void burst(uint32_t base)
    {
        nlohmann::json frames = nlohmann::json::array();
        for (uint32_t i = 0; i < 40; ++i) {
            const uint32_t id = base + i;
            if (i % 3 == 0) {
                frames.push_back({{"streamId", id}, {"totalChunks", 2}, {"flags", 0x05}, {"payload", "7b7d"}});
                frames.push_back({{"streamId", id},
                                  {"seq", 1},
                                  {"chunkIndex", 1},
                                  {"totalChunks", 2},
                                  {"dataType", 2},
                                  {"flags", 0x0d},
                                  {"payload", "0102"}});
            } else {
                frames.push_back({{"streamId", id}, {"flags", i % 3 == 1 ? 0x0d : 0x4d}, {"payload", "7b7d"}});
            }
        }
        peer->command({{"cmd", "frame"}, {"frames", frames}});
    }
    zarn::test::WireLogCapture log;
    zarn::test::TestCertificates certs;
    std::unique_ptr<CloudPeer> peer;
};

TEST_F(CloudStreamWebSocketConcurrencyTest, FourRespondersAndARequesterWhileRequestsArrive)
{
    CloudStreamWebSocket link;
    std::atomic<int> notified{0};
    link.setOnNotification([&](const nlohmann::json&) { notified.fetch_add(1); });
    // The peer reads its commands beside its connections: given before the connection is made,
    // they are in force when the first request arrives.
    peer->command({{"cmd", "quiet"}, {"on", true}});
    peer->command({{"cmd", "autoreply"}, {"json", {{"ok", true}}}});
    link.setConfig(config());
    ASSERT_EQ(link.connect(), stl::ErrorE::Ok);
    std::atomic<bool> running{true};
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (running.load()) {
                nlohmann::json body;
                std::vector<uint8_t> binary;
                bool hasBinary = false;
                uint32_t streamId = 0;
                if (link.recvRequestWithBinary(body, binary, hasBinary, streamId) == stl::ErrorE::Ok) {
                    taken.fetch_add(1);
                    link.sendResponse(streamId, {{"echo", body}}, 0);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    std::atomic<int> answered{0};
    threads.emplace_back([&] {
        while (running.load()) {
            if (link.sendRequest({{"cmd", "device.keep_alive"}}) == stl::ErrorE::Ok) {
                nlohmann::json out;
                uint32_t status = 0;
                if (link.recvResponseWait(out, status, 2000) == stl::ErrorE::Ok) {
                    answered.fetch_add(1);
                }
            }
        }
    });
    for (uint32_t round = 0; round < 10; ++round) {
        burst(100000 + round * 100);
        peer->drainFor(50);
    }
    ASSERT_TRUE(peer->waitFor([&] { return taken.load() >= 270; }, 20000)) << taken.load();
    running.store(false);
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(taken.load(), 270);
    EXPECT_EQ(notified.load(), 130);
    EXPECT_GT(answered.load(), 0);
}

TEST_F(CloudStreamWebSocketConcurrencyTest, ResetAndConnectLoopsWhileThePeerDrops)
{
    CloudStreamWebSocket link;
    std::atomic<bool> running{true};
    std::thread responder([&] {
        while (running.load()) {
            link.sendOkResponse(1);
            nlohmann::json body;
            std::vector<uint8_t> binary;
            bool hasBinary = false;
            uint32_t streamId = 0;
            link.recvRequestWithBinary(body, binary, hasBinary, streamId);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread waiter([&] {
        while (running.load()) {
            nlohmann::json out;
            uint32_t status = 0;
            if (link.sendRequest({{"cmd", "x"}}) == stl::ErrorE::Ok) {
                link.recvResponseWait(out, status, 300);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });
    int opened = 0;
    for (uint32_t round = 0; round < 10; ++round) {
        link.reset();
        link.setConfig(config());
        if (link.connect() == stl::ErrorE::Ok) {
            ++opened;
        }
        burst(200000 + round * 100);
        if (round % 2 == 0) {
            peer->command({{"cmd", "drop"}});
        }
        peer->drainFor(50);
        if (round % 3 == 0) {
            link.stop();
        }
    }
    running.store(false);
    responder.join();
    waiter.join();
    EXPECT_EQ(opened, 10);
}

}  // namespace
