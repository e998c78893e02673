// ctest-timeout: 300
#include "zarn/ws/ws_connection.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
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
using zarn::ws::WSMessageHeader;

std::vector<uint8_t> frame(uint32_t streamId, size_t payloadLen, uint8_t priority = 128)
{
    WSMessageHeader h;
    h.streamId = streamId;
    h.totalChunks = 1;
    h.chunkLen = static_cast<uint32_t>(payloadLen);
    h.totalLen = h.chunkLen;
    h.flags = zarn::ws::kFlagRequest | zarn::ws::kFlagChunk | zarn::ws::kFlagLast;
    h.dataType = 2;
    h.priority = priority;
    std::vector<uint8_t> out(zarn::ws::kHeaderSize + payloadLen, 0x5A);
    zarn::ws::util::serializeHeader(h, out.data());
    return out;
}

class WSConnectionTest : public ::testing::Test {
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
    }

    std::unique_ptr<CloudPeer> startPeer(const std::string& server = "server")
    {
        auto peer = std::make_unique<CloudPeer>(certs->certFile(server), certs->keyFile(server), certs->caFile());
        EXPECT_GT(peer->port(), 0);
        return peer;
    }

    WSClientConfig config(int port, const std::string& host = "127.0.0.1") const
    {
        WSClientConfig c;
        c.url = "wss://" + host + ":" + std::to_string(port) + "/link";
        c.caChainPath = certs->caFile();
        c.clientCertPath = certs->certFile("station");
        c.clientKeyPath = certs->keyFile("station");
        c.connectTimeoutSec = 5;
        return c;
    }

    static zarn::test::TestCertificates* certs;
    static bool clientOk;
    zarn::test::WireLogCapture log;
};

zarn::test::TestCertificates* WSConnectionTest::certs = nullptr;
bool WSConnectionTest::clientOk = false;

TEST_F(WSConnectionTest, PeerSeesTheStationCertificateAndSubProtocol)
{
    auto peer = startPeer();
    WSConnection connection;
    ASSERT_EQ(connection.connect(config(peer->port())), stl::ErrorE::Ok);
    EXPECT_TRUE(connection.isConnected());
    ASSERT_TRUE(peer->waitFor([&] { return peer->count("connection") == 1; }, 5000));
    const auto event = peer->events("connection")[0];
    EXPECT_EQ(event.value("cn", ""), "station-AB12");
    EXPECT_EQ(event.value("protocol", ""), "zarn-cloud-stream");
    EXPECT_EQ(connection.connect(config(peer->port())), stl::ErrorE::InvalidState);
    EXPECT_TRUE(connection.isConnected());
    connection.disconnect();
    EXPECT_FALSE(connection.isConnected());
}

TEST_F(WSConnectionTest, ServerCertificateChecks)
{
    struct Case {
        const char* what;
        const char* server;
        const char* tlsHostName;
        bool skipHostnameCheck;
        bool verify;
        stl::ErrorE expected;
    };
    const Case cases[] = {
        {"a server of another authority is refused", "untrusted", "", false, true, stl::ErrorE::ConnectionError},
        {"a certificate for another name is refused", "wrong-name", "", false, true, stl::ErrorE::ConnectionError},
        {"another name passes when the name check is skipped", "wrong-name", "", true, true, stl::ErrorE::Ok},
        {"the TLS host name set to the certificate's name passes", "wrong-name", "other.example", false, true,
         stl::ErrorE::Ok},
        {"the TLS host name must match too", "server", "other.example", false, true, stl::ErrorE::ConnectionError},
        {"verification off accepts another authority", "untrusted", "", false, false, stl::ErrorE::Ok},
    };
    for (const Case& c : cases) {
        auto peer = startPeer(c.server);
        WSClientConfig cfg = config(peer->port());
        cfg.tlsHostName = c.tlsHostName;
        cfg.skipHostnameCheck = c.skipHostnameCheck;
        cfg.verifyServerCert = c.verify;
        log.clear();
        WSConnection connection;
        EXPECT_EQ(connection.connect(cfg), c.expected) << c.what;
        EXPECT_EQ(connection.isConnected(), c.expected == stl::ErrorE::Ok) << c.what;
        EXPECT_EQ(log.count("Server certificate verification is off"), c.verify ? 0u : 1u) << c.what;
        connection.disconnect();
    }
}

TEST_F(WSConnectionTest, AuthorityOnlyInTheSystemStoreIsNotTrusted)
{
    auto peer = startPeer("untrusted");
    // OpenSSL's system store is the file SSL_CERT_FILE names: there it holds the authority that
    // signed the server, while the configured chain is another one.
    ASSERT_EQ(::setenv("SSL_CERT_FILE", certs->certFile("other-ca").c_str(), 1), 0);
    WSConnection connection;
    const stl::ErrorE refused = connection.connect(config(peer->port()));
    const bool connected = connection.isConnected();
    connection.disconnect();
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(refused, stl::ErrorE::ConnectionError);
    EXPECT_FALSE(connected);
}

TEST_F(WSConnectionTest, MissingTlsFilesFailBeforeAnyNetworkActivity)
{
    struct Case {
        const char* what;
        std::string WSClientConfig::*field;
        const char* value;
        const char* logged;
    };
    const Case cases[] = {
        {"verification without a CA path", &WSClientConfig::caChainPath, "",
         "Server certificate verification enabled but no CA chain path provided"},
        {"a CA file that is not there", &WSClientConfig::caChainPath, "/nonexistent/ca.pem",
         "TLS file not readable: /nonexistent/ca.pem"},
        {"a client certificate that is not there", &WSClientConfig::clientCertPath, "/nonexistent/c.pem",
         "TLS file not readable: /nonexistent/c.pem"},
        {"a key that is not there", &WSClientConfig::clientKeyPath, "/nonexistent/k.pem",
         "TLS file not readable: /nonexistent/k.pem"},
    };
    auto peer = startPeer();
    for (const Case& c : cases) {
        WSClientConfig cfg = config(peer->port());
        cfg.*c.field = c.value;
        log.clear();
        WSConnection connection;
        EXPECT_EQ(connection.connect(cfg), stl::ErrorE::InvalidArgument) << c.what;
        EXPECT_EQ(log.count(c.logged), 1u) << c.what;
        EXPECT_EQ(connection.state(), WSConnection::State::Disconnected) << c.what;
    }
    peer->drainFor(300);
    EXPECT_EQ(peer->count("connection"), 0u);
    EXPECT_EQ(peer->count("tlsError"), 0u);
}

TEST(WSUrl, Table)
{
    struct Case {
        const char* url;
        stl::ErrorE result;
        bool tls;
        const char* host;
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"wss://cloud.example/api/v1", stl::ErrorE::Ok, true, "cloud.example", 443, "/api/v1"},
        {"ws://cloud.example:8080", stl::ErrorE::Ok, false, "cloud.example", 8080, "/"},
        {"cloud.example", stl::ErrorE::Ok, false, "cloud.example", 80, "/"},
        {"wss://h:0/", stl::ErrorE::Ok, true, "h", 0, "/"},
        {"wss://h:443abc/x", stl::ErrorE::Ok, true, "h", 443, "/x"},
        {"wss://h: 8443", stl::ErrorE::Ok, true, "h", 8443, "/"},
        {"wss://h:abc", stl::ErrorE::InvalidArgument, false, "", 0, ""},
        {"wss://h:99999999999", stl::ErrorE::InvalidArgument, false, "", 0, ""},
        {"wss://h:70000", stl::ErrorE::InvalidArgument, false, "", 0, ""},
        {"wss://h:-1", stl::ErrorE::InvalidArgument, false, "", 0, ""},
        {"wss://[::1]:8443/cloud", stl::ErrorE::Ok, true, "::1", 8443, "/cloud"},
        {"wss://[fd00::5]", stl::ErrorE::Ok, true, "fd00::5", 443, "/"},
        {"ws://[::1]/", stl::ErrorE::Ok, false, "::1", 80, "/"},
        {"wss://[::1", stl::ErrorE::InvalidArgument, false, "", 0, ""},
        {"wss://[::1]8443", stl::ErrorE::InvalidArgument, false, "", 0, ""},
    };
    zarn::test::WireLogCapture log;
    for (const Case& c : cases) {
        zarn::ws::WSEndpoint endpoint;
        ASSERT_EQ(zarn::ws::parseUrl(c.url, endpoint), c.result) << c.url;
        if (c.result == stl::ErrorE::Ok) {
            EXPECT_EQ(endpoint.tls, c.tls) << c.url;
            EXPECT_EQ(endpoint.host, c.host) << c.url;
            EXPECT_EQ(endpoint.port, c.port) << c.url;
            EXPECT_EQ(endpoint.path, c.path) << c.url;
        }
    }
    EXPECT_EQ(log.count("Invalid port in URL: h:abc"), 1u);
    EXPECT_EQ(log.count("Invalid port in URL: h:99999999999"), 1u);
    EXPECT_EQ(log.count("Port out of range (0-65535): 70000"), 1u);
    EXPECT_EQ(log.count("Port out of range (0-65535): -1"), 1u);
    // A bad port leaves the connection disconnected, with nothing started.
    WSConnection connection;
    WSClientConfig cfg;
    cfg.url = "wss://h:abc";
    EXPECT_EQ(connection.connect(cfg), stl::ErrorE::InvalidArgument);
    EXPECT_EQ(connection.state(), WSConnection::State::Disconnected);
}

struct Received {
    std::mutex mutex;
    std::vector<std::pair<uint32_t, std::string>> frames;
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
};

TEST_F(WSConnectionTest, FramesSplitAtEveryByteOrJoinedWithGarbageArriveOnceInOrder)
{
    auto peer = startPeer();
    WSConnection connection;
    Received received;
    connection.setOnMessage([&](const uint8_t* data, size_t len) {
        WSMessageHeader h;
        ASSERT_TRUE(zarn::ws::util::deserializeHeader(data, h));
        std::lock_guard<std::mutex> lock(received.mutex);
        received.frames.emplace_back(h.streamId, std::string(data + 40, data + len));
    });
    ASSERT_EQ(connection.connect(config(peer->port())), stl::ErrorE::Ok);
    ASSERT_TRUE(peer->waitFor([&] { return peer->count("connection") == 1; }, 5000));

    const std::string payload = "{\n\"cmd\": \"ping\"\n}";
    std::string hex;
    for (unsigned char ch : payload) {
        char b[3];
        std::snprintf(b, sizeof(b), "%02x", ch);
        hex += b;
    }
    std::vector<int> everyByte;
    for (size_t i = 1; i < 40 + payload.size(); ++i) {
        everyByte.push_back(static_cast<int>(i));
    }
    peer->command({{"cmd", "frame"}, {"streamId", 7}, {"payload", hex}, {"split", everyByte}});
    peer->command({{"cmd", "frame"},
                   {"garbage", "a5"},
                   {"frames", {{{"streamId", 8}, {"payload", hex}}, {{"streamId", 9}, {"payload", hex}}}}});
    ASSERT_TRUE(peer->waitFor([&] { return received.size() >= 3; }, 5000));
    peer->drainFor(200);
    std::lock_guard<std::mutex> lock(received.mutex);
    ASSERT_EQ(received.frames.size(), 3u);
    EXPECT_EQ(received.frames[0], std::make_pair(7u, payload));
    EXPECT_EQ(received.frames[1], std::make_pair(8u, payload));
    EXPECT_EQ(received.frames[2], std::make_pair(9u, payload));
    EXPECT_GE(log.count("Invalid message header CRC, skipping byte"), 1u);
}

// Fills the queue while the peer does not read: the writer stops once the socket is choked.
TEST_F(WSConnectionTest, FullQueueRefusesThe1025thFrameAndPriorityOvertakes)
{
    auto peer = startPeer();
    WSConnection connection;
    ASSERT_EQ(connection.connect(config(peer->port())), stl::ErrorE::Ok);
    ASSERT_TRUE(peer->waitFor([&] { return peer->count("connection") == 1; }, 5000));
    peer->command({{"cmd", "pause"}});
    peer->drainFor(100);

    const std::vector<uint8_t> filler = frame(1, 32768, 0);
    // Top the queue up until the writer has stopped on the full socket and a send still fails.
    bool settled = false;
    for (int round = 0; round < 50 && !settled; ++round) {
        stl::ErrorE result = stl::ErrorE::Ok;
        for (int i = 0; i < 20000 && result == stl::ErrorE::Ok; ++i) {
            result = connection.send(filler.data(), filler.size(), 0);
        }
        ASSERT_EQ(result, stl::ErrorE::OpWouldBlock);
        peer->drainFor(200);
        settled = connection.send(filler.data(), filler.size(), 0) == stl::ErrorE::OpWouldBlock;
    }
    ASSERT_TRUE(settled);
    EXPECT_EQ(connection.queuedFrames(), WSConnection::kSendQueueFrames);
    EXPECT_GE(log.count("Send queue full (1024), dropping message"), 1u);
    connection.disconnect();

    // Ten priority-0 frames wait; a priority-128 frame queued after them is written first.
    auto peer2 = startPeer();
    ASSERT_EQ(connection.connect(config(peer2->port())), stl::ErrorE::Ok);
    ASSERT_TRUE(peer2->waitFor([&] { return peer2->count("connection") == 1; }, 5000));
    peer2->command({{"cmd", "pause"}});
    peer2->drainFor(100);
    // Queue filler frames a hundred at a time until some stay queued because the socket is full.
    size_t before = 0;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(connection.send(filler.data(), filler.size(), 0), stl::ErrorE::Ok);
        }
        peer2->drainFor(200);
        before = connection.queuedFrames();
        peer2->drainFor(200);
        if (before > 0 && connection.queuedFrames() == before) {
            break;
        }
    }
    ASSERT_GT(before, 0u);
    for (uint32_t i = 0; i < 10; ++i) {
        const std::vector<uint8_t> low = frame(1000 + i, 10, 0);
        ASSERT_EQ(connection.send(low.data(), low.size(), 0), stl::ErrorE::Ok);
    }
    const std::vector<uint8_t> high = frame(2000, 10, 128);
    ASSERT_EQ(connection.send(high.data(), high.size(), 128), stl::ErrorE::Ok);
    peer2->command({{"cmd", "resume"}});
    ASSERT_TRUE(peer2->waitFor(
        [&] {
            for (const auto& f : peer2->events("frame")) {
                if (f.value("streamId", 0u) == 1009u)
                    return true;
            }
            return false;
        },
        20000));
    std::vector<uint32_t> order;
    for (const auto& f : peer2->events("frame")) {
        const uint32_t id = f.value("streamId", 0u);
        if (id >= 1000)
            order.push_back(id);
    }
    ASSERT_EQ(order.size(), 11u);
    EXPECT_EQ(order[0], 2000u);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(order[i + 1], 1000 + i);
    }
}

TEST_F(WSConnectionTest, PeerDropIsReportedAndSendFailsAfterwards)
{
    auto peer = startPeer();
    WSConnection connection;
    std::atomic<int> disconnected{0};
    connection.setOnDisconnected([&] { ++disconnected; });
    ASSERT_EQ(connection.connect(config(peer->port())), stl::ErrorE::Ok);
    ASSERT_TRUE(peer->waitFor([&] { return peer->count("connection") == 1; }, 5000));
    peer->command({{"cmd", "drop"}});
    ASSERT_TRUE(peer->waitFor([&] { return disconnected.load() == 1; }, 5000));
    const std::vector<uint8_t> f = frame(1, 10);
    EXPECT_EQ(connection.send(f.data(), f.size(), 128), stl::ErrorE::ConnectionError);
    // A new connect after the peer's drop works without an explicit disconnect first.
    ASSERT_EQ(connection.connect(config(peer->port())), stl::ErrorE::Ok);
    EXPECT_EQ(connection.send(f.data(), f.size(), 128), stl::ErrorE::Ok);
    ASSERT_TRUE(peer->waitFor([&] { return peer->count("frame") == 1; }, 5000));
    connection.disconnect();
    EXPECT_EQ(disconnected.load(), 1);  // our own disconnect does not report a loss
}

}  // namespace
