// ctest-timeout: 240
// The built firmware with "cloud_stream" pointing at the Node cloud peer on loopback: the station
// identifies itself with the serial number of its certificate, the server's sync_config brings the
// full update with the device data, and a card added over REST arrives in a delta.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/http_reply.h"
#include "support/test_certificates.h"
#include "support/test_support.h"
#include "system/cloud_peer.h"

namespace zarn::test {
namespace {

using nlohmann::json;

// Generous limits: sanitizer builds start slowly on a loaded machine.
constexpr long kStartMs = 60000;

class CloudLinkSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CloudPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing: run scripts/setup.sh";
        }
        ASSERT_TRUE(m_certs.ok());
        ASSERT_TRUE(m_certs.addClient("station", "ca", "station-CL0007"));
        const std::string certDir = m_dir.file("data/cert/client");
        std::filesystem::create_directories(certDir);
        std::filesystem::create_directories(m_dir.file("data/cert/ca"));
        std::filesystem::copy_file(m_certs.certFile("station"), certDir + "/device.crt");
        std::filesystem::copy_file(m_certs.keyFile("station"), certDir + "/device.key");
        std::filesystem::copy_file(m_certs.caFile(), m_dir.file("data/cert/ca/server-ca-chain.cert.pem"));
        m_peer = std::make_unique<CloudPeer>(m_certs.certFile("server"), m_certs.keyFile("server"), m_certs.caFile());
        ASSERT_GT(m_peer->port(), 0);
        m_httpPort = freeTcpPort();
        const json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_httpPort}}}, {"websocket", {{"port", freeTcpPort()}}}}},
            {"cloud_stream",
             {{"address", "127.0.0.1"},
              {"port", m_peer->port()},
              {"reconnect_timeout_sec", 1},
              {"cert_chain_path", m_dir.file("data/cert/ca/server-ca-chain.cert.pem")},
              {"cert_path", certDir + "/device.crt"},
              {"key_path", certDir + "/device.key"},
              {"verify_cert", true},
              {"skip_hostname_check", false}}},
        };
        writeFile(m_dir.file("config.json"), config.dump());
    }
    void TearDown() override
    {
        if (m_firmware != nullptr) {
            EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
        }
    }

    json ok(const std::string& path, const json& body) const
    {
        httplib::Client client("127.0.0.1", m_httpPort);
        client.set_connection_timeout(5, 0);
        client.set_read_timeout(20, 0);
        const HttpReply reply = toHttpReply(client.Post(path.c_str(), body.dump(), "application/json"), path);
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
        return reply.json;
    }

    TempDir m_dir;
    TestCertificates m_certs;
    std::unique_ptr<CloudPeer> m_peer;
    std::unique_ptr<FirmwareProcess> m_firmware;
    uint16_t m_httpPort = 0;
};

TEST_F(CloudLinkSystemTest, TheStationSyncsItsDataWithTheServer)
{
    m_peer->command({{"cmd", "autoreply"}, {"json", {{"data", {{"accepted", true}}}}}});
    m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
    ASSERT_TRUE(m_firmware->started());
    ASSERT_TRUE(waitForListener(m_httpPort, kStartMs)) << m_firmware->output();

    ASSERT_TRUE(m_peer->waitFor([&] { return !m_peer->requests("identify").empty(); }, kStartMs))
        << m_firmware->output();
    EXPECT_EQ(m_peer->events("connection").at(0).value("cn", ""), "station-CL0007");
    const json identify = m_peer->requests("identify").at(0);
    const std::string serial = identify["args"].value("serial_number", "");
    EXPECT_EQ(serial, "CL0007");
    ASSERT_TRUE(m_firmware->waitForOutput("[CLOUD] Device accepted by server", 10000)) << m_firmware->output();

    // The server's versions: the full update with the station's data.
    m_peer->notify({{"cmd", "server.sync_config"}, {"args", {{"sync_versions", json::object()}}}}, 9001);
    ASSERT_TRUE(m_peer->waitFor([&] { return !m_peer->requests("update").empty(); }, 5000)) << m_firmware->output();
    const json full = m_peer->requests("update").at(0);
    EXPECT_EQ(full.value("serial_number", ""), serial);
    const json& args = full["args"];
    EXPECT_EQ(args.value("update_scope", ""), "full");
    EXPECT_TRUE(args.contains("info") && args.contains("config") && args.contains("status")) << args.dump();
    EXPECT_FALSE(args.contains("rfid_cards") && args["rfid_cards"].dump().find("CAFE77") != std::string::npos);
    ASSERT_TRUE(m_firmware->waitForOutput("[CLOUD] Sync update ACKed", 5000)) << m_firmware->output();

    // A card added over REST: the next delta carries it.
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "CAFE77"}, {"name", "Depot"}}).value("internal_id", 0U), 0U);
    json carrying;
    ASSERT_TRUE(m_peer->waitFor(
        [&] {
            for (const json& update : m_peer->requests("update")) {
                const json& a = update["args"];
                if (a.value("update_scope", "") == "delta" && a.contains("rfid_cards") &&
                    a["rfid_cards"].dump().find("CAFE77") != std::string::npos) {
                    carrying = update;
                    return true;
                }
            }
            return false;
        },
        25000))
        << m_firmware->output();
    EXPECT_EQ(carrying.value("serial_number", ""), serial);
}

}  // namespace
}  // namespace zarn::test
