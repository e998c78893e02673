// ctest-cost: 32
// ctest-timeout: 300
// The cloud link client against the Node cloud peer with mutual TLS: identify with the station's
// serial number, the keep-alive rhythm, refusals and the pause before the next identify, a
// keep-alive answered "not synced", the answer to a server request, a dropped connection and a
// stop during a reply wait.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/https_test_server.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "system/cloud_peer.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_cloud_stream_client.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_identity_files.h"
#include "zarn/zarn_paths.h"

namespace zarn {
namespace {

using nlohmann::json;
using test::CloudPeer;
using Clock = std::chrono::steady_clock;

const json kAccepted = {{"data", {{"accepted", true}}}};

std::string toHex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

class CloudStreamClientPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CloudPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing: run scripts/setup.sh";
        }
        ASSERT_TRUE(certs.ok());
        ASSERT_TRUE(certs.addClient("station", "ca", "station-AB12"));
        m_cwd = std::make_unique<test::ScopedCwd>(m_dir.path());
        paths::setDataRoot(m_dir.file("data"));
        std::filesystem::create_directories(m_dir.file("data/cert/client"));
        std::filesystem::copy_file(certs.certFile("station"), identity::deviceCertificatePath());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
        DeviceManager::instance().infoLoad();
        serial = DeviceManager::instance().deviceGet().info.serial_number.get().c_str();
        peer = std::make_unique<CloudPeer>(certs.certFile("server"), certs.keyFile("server"), certs.caFile());
        ASSERT_GT(peer->port(), 0);
        ConfigManager::instance().setSection("cloud_stream", {{"address", "127.0.0.1"},
                                                              {"port", peer->port()},
                                                              {"reconnect_timeout_sec", 1},
                                                              {"cert_chain_path", certs.caFile()},
                                                              {"cert_path", certs.certFile("station")},
                                                              {"key_path", certs.keyFile("station")},
                                                              {"verify_cert", true},
                                                              {"skip_hostname_check", false}});
    }
    void TearDown() override { paths::resetDataRoot(); }

    // The station's requests the peer has seen whose "cmd" is `cmd`, with their arrival times.
    std::vector<std::pair<Clock::time_point, json>> requests(const std::string& cmd)
    {
        std::vector<std::pair<Clock::time_point, json>> out;
        const auto messages = peer->events("message");
        for (size_t i = 0; i < messages.size(); ++i) {
            if (i >= m_seenAt.size()) {
                m_seenAt.push_back(Clock::now());
            }
            const json& m = messages[i];
            if ((m.value("flags", 0) & 0x01) != 0 && m.contains("json") && m["json"].value("cmd", "") == cmd) {
                out.emplace_back(m_seenAt[i], m["json"]);
            }
        }
        return out;
    }
    bool waitRequests(const std::string& cmd, size_t n, long timeoutMs)
    {
        return peer->waitFor([&] { return requests(cmd).size() >= n; }, timeoutMs);
    }
    static long msBetween(Clock::time_point a, Clock::time_point b)
    {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
    }

    test::TempDir m_dir;
    std::unique_ptr<test::ScopedCwd> m_cwd;
    test::TestCertificates certs;
    test::LogCapture log;
    std::unique_ptr<CloudPeer> peer;
    std::string serial;
    std::vector<Clock::time_point> m_seenAt;
};

TEST_F(CloudStreamClientPeerTest, IdentifiesThenKeepsTheLinkAlive)
{
    ASSERT_FALSE(serial.empty());
    peer->command({{"cmd", "autoreply"}, {"json", kAccepted}});
    CloudStreamClient client;
    ASSERT_TRUE(client.start(DeviceManager::instance()));
    ASSERT_TRUE(waitRequests("identify", 1, 10000));
    EXPECT_EQ(requests("identify")[0].second, (json{{"cmd", "identify"}, {"args", {{"serial_number", serial}}}}));
    ASSERT_TRUE(
        peer->waitFor([&] { return client.phase() == CloudStreamClient::ConnectionPhaseE::KeepAliveOnly; }, 5000));
    EXPECT_EQ(peer->events("connection")[0].value("cn", ""), "station-AB12");

    // The first keep-alive comes when the update timer of the start runs out (10 s), the next
    // 20 s later; nothing else is sent.
    ASSERT_TRUE(waitRequests("device.keep_alive", 2, 35000));
    const auto keepAlives = requests("device.keep_alive");
    const long gap = msBetween(keepAlives[0].first, keepAlives[1].first);
    EXPECT_GE(gap, 19000);
    EXPECT_LE(gap, 21000);
    EXPECT_EQ(peer->count("message"), 3U);
    EXPECT_EQ(client.connectionStatus(), static_cast<int>(CloudStreamClient::ConnectionStatusE::Connected));

    // A server request is answered on its stream.
    peer->command({{"cmd", "frame"}, {"streamId", 77}, {"payload", toHex(R"({"cmd":"device.device.reboot"})")}});
    ASSERT_TRUE(peer->waitFor([&] { return peer->count("message") == 4; }, 5000));
    const json answer = peer->events("message").back();
    EXPECT_EQ(answer.value("streamId", 0), 77);
    EXPECT_EQ(answer.value("status", 0), 50);
    EXPECT_EQ(answer["json"].value("error", ""), "Unknown command: device.reboot");

    // A dropped connection: the next identify follows after the pause.
    peer->command({{"cmd", "drop"}});
    ASSERT_TRUE(waitRequests("identify", 2, 1000 + 1000 + 3000));
    client.stop();
    EXPECT_FALSE(client.running());
}

TEST_F(CloudStreamClientPeerTest, RefusedIdentifyPausesBeforeTheNext)
{
    struct Case {
        const char* what;
        json reply;
        int status;
    };
    const Case cases[] = {
        {"status 1", kAccepted, 1},
        {"not accepted", json{{"data", {{"accepted", false}}}}, 0},
        {"no data", json::object(), 0},
    };
    for (const Case& c : cases) {
        peer->command({{"cmd", "autoreply"}, {"json", c.reply}, {"status", c.status}});
        const size_t before = requests("identify").size();
        CloudStreamClient client;
        ASSERT_TRUE(client.start(DeviceManager::instance())) << c.what;
        ASSERT_TRUE(waitRequests("identify", before + 2, 8000)) << c.what;
        const auto identifies = requests("identify");
        EXPECT_GE(msBetween(identifies[before].first, identifies[before + 1].first), 900) << c.what;
        EXPECT_NE(client.phase(), CloudStreamClient::ConnectionPhaseE::KeepAliveOnly) << c.what;
        client.stop();
        EXPECT_TRUE(log.contains("warning", "Reconnecting in 1 seconds...")) << c.what;
    }
}

TEST_F(CloudStreamClientPeerTest, NotSyncedKeepAliveIsFollowedAtOnce)
{
    peer->command({{"cmd", "autoreply"},
                   {"json", kAccepted},
                   {"byCmd", {{"device.keep_alive", {{"json", json::object()}, {"status", 87}}}}}});
    CloudStreamClient client;
    ASSERT_TRUE(client.start(DeviceManager::instance()));
    ASSERT_TRUE(waitRequests("device.keep_alive", 3, 20000));
    const auto keepAlives = requests("device.keep_alive");
    EXPECT_LT(msBetween(keepAlives[0].first, keepAlives[2].first), 2000);
    EXPECT_EQ(client.phase(), CloudStreamClient::ConnectionPhaseE::KeepAliveOnly);
    EXPECT_TRUE(log.contains("warning", "[CLOUD] server returned NotConfigSynced (87) on keep-alive"));
    client.stop();
}

TEST_F(CloudStreamClientPeerTest, StopDuringAReplyWaitReturnsPromptly)
{
    CloudStreamClient client;  // the peer answers nothing: the identify wait runs
    ASSERT_TRUE(client.start(DeviceManager::instance()));
    ASSERT_TRUE(waitRequests("identify", 1, 10000));
    peer->drainFor(300);
    const auto start = Clock::now();
    client.stop();
    EXPECT_LT(msBetween(start, Clock::now()), 500);
    EXPECT_FALSE(client.running());
    EXPECT_TRUE(log.contains("warning", "CloudStreamClient worker exiting"));
}

TEST_F(CloudStreamClientPeerTest, AFullUpdateRequestRestartsTheUpdateTimer)
{
    // Before any sync the update timer's run-out brings the first keep-alive, 10 s after the
    // client was made. A request for a full update restarts that timer; it may come from any
    // thread while the worker runs.
    peer->command({{"cmd", "autoreply"}, {"json", kAccepted}});
    const auto made = Clock::now();
    CloudStreamClient client;
    ASSERT_TRUE(client.start(DeviceManager::instance()));
    ASSERT_TRUE(
        peer->waitFor([&] { return client.phase() == CloudStreamClient::ConnectionPhaseE::KeepAliveOnly; }, 5000));
    peer->waitFor([&] { return msBetween(made, Clock::now()) >= 4000; }, 5000);
    const auto requested = Clock::now();
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&client] { client.requestFullUpdate(); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    ASSERT_TRUE(waitRequests("device.keep_alive", 1, 15000));
    EXPECT_GE(msBetween(requested, requests("device.keep_alive")[0].first), 9500);
    EXPECT_EQ(requests("update").size(), 0U) << "no update before the server's sync";
    client.stop();
}

TEST_F(CloudStreamClientPeerTest, AServerNamedByAHostNameMustShowThatName)
{
    // The connection goes to the resolved 127.0.0.1 in every case; the name checked is the
    // address's host name, or the IP for an IP-literal address.
    ASSERT_TRUE(certs.addServer("localhost-only", "ca", "DNS:localhost"));
    struct Case {
        const char* what;
        const char* address;
        const char* server;
        bool skipHostnameCheck;
        bool connects;
    };
    const Case cases[] = {
        {"a certificate for the name alone", "localhost", "localhost-only", false, true},
        {"a certificate for another name", "localhost", "wrong-name", false, false},
        {"another name with the check skipped", "localhost", "wrong-name", true, true},
        {"an IP literal needs the IP among the names", "127.0.0.1", "localhost-only", false, false},
        {"unless the check is skipped", "127.0.0.1", "localhost-only", true, true},
    };
    for (const Case& c : cases) {
        CloudPeer other(certs.certFile(c.server), certs.keyFile(c.server), certs.caFile());
        ASSERT_GT(other.port(), 0);
        other.command({{"cmd", "autoreply"}, {"json", kAccepted}});
        json section = ConfigManager::instance().getSection("cloud_stream");
        section["address"] = c.address;
        section["port"] = other.port();
        section["skip_hostname_check"] = c.skipHostnameCheck;
        ConfigManager::instance().setSection("cloud_stream", section);
        test::LogCapture attempt;
        CloudStreamClient client;
        ASSERT_TRUE(client.start(DeviceManager::instance())) << c.what;
        if (c.connects) {
            EXPECT_TRUE(other.waitFor([&] { return other.count("message") >= 1; }, 10000)) << c.what;
        } else {
            EXPECT_TRUE(other.waitFor([&] { return attempt.contains("error", "Failed to connect"); }, 10000)) << c.what;
            EXPECT_EQ(other.count("connection"), 0U) << c.what;
        }
        client.stop();
    }
}

TEST_F(CloudStreamClientPeerTest, AnUnusableSectionGoesToTheErrorState)
{
    json section = ConfigManager::instance().getSection("cloud_stream");
    section["address"] = "down.example.invalid";
    ConfigManager::instance().setSection("cloud_stream", section);
    std::remove("SERVER_IP");
    test::writeFile("SERVER_IP", "cloud.example.test");
    CloudStreamClient client;
    ASSERT_TRUE(client.start(DeviceManager::instance()));
    ASSERT_TRUE(peer->waitFor(
        [&] {
            return client.connectionStatus() == static_cast<int>(CloudStreamClient::ConnectionStatusE::UnknownError);
        },
        5000));
    EXPECT_TRUE(log.contains("error", "Failed to load config"));
    client.stop();
    EXPECT_EQ(peer->count("connection"), 0U);
}

}  // namespace
}  // namespace zarn
