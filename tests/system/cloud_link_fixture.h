// The built firmware with "cloud_stream" pointing at a cloud server on loopback: certificates
// for the station ("station-CL0007") and the server, the Node cloud peer with mutual TLS, and a
// config.json whose cloud address and port a test may point elsewhere (a silent listener).
// Header-only.
#pragma once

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

// Generous limits: sanitizer builds start slowly on a loaded machine.
constexpr long kCloudStartMs = 60000;

class CloudLinkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CloudPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing: run scripts/setup.sh";
        }
        ASSERT_TRUE(m_certs.ok());
        ASSERT_TRUE(m_certs.addClient("station", "ca", "station-CL0007"));
        m_certDir = m_dir.file("data/cert/client");
        std::filesystem::create_directories(m_certDir);
        std::filesystem::create_directories(m_dir.file("data/cert/ca"));
        std::filesystem::copy_file(m_certs.certFile("station"), m_certDir + "/device.crt");
        std::filesystem::copy_file(m_certs.keyFile("station"), m_certDir + "/device.key");
        std::filesystem::copy_file(m_certs.caFile(), m_dir.file("data/cert/ca/server-ca-chain.cert.pem"));
        m_peer = std::make_unique<CloudPeer>(m_certs.certFile("server"), m_certs.keyFile("server"), m_certs.caFile());
        ASSERT_GT(m_peer->port(), 0);
        m_httpPort = freeTcpPort();
        writeConfig("127.0.0.1", m_peer->port());
    }
    void TearDown() override
    {
        if (m_firmware != nullptr) {
            EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
        }
    }

    // config.json with the cloud server at `address`:`port`; `extra` is merged into the
    // "cloud_stream" section.
    void writeConfig(const std::string& address, int port, const nlohmann::json& extra = nlohmann::json::object())
    {
        nlohmann::json cloud = {{"address", address},
                                {"port", port},
                                {"reconnect_timeout_sec", 1},
                                {"cert_chain_path", m_dir.file("data/cert/ca/server-ca-chain.cert.pem")},
                                {"cert_path", m_certDir + "/device.crt"},
                                {"key_path", m_certDir + "/device.key"},
                                {"verify_cert", true},
                                {"skip_hostname_check", false}};
        cloud.update(extra);
        const nlohmann::json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_httpPort}}}, {"websocket", {{"port", freeTcpPort()}}}}},
            {"cloud_stream", cloud},
        };
        writeFile(m_dir.file("config.json"), config.dump());
    }

    // Starts the firmware and waits for its REST port.
    void startFirmware()
    {
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(waitForListener(m_httpPort, kCloudStartMs)) << m_firmware->output();
    }

    // The peer accepts the station's identify; returns once the station took the answer.
    void acceptStation()
    {
        ASSERT_TRUE(m_peer->waitFor([&] { return !m_peer->requests("identify").empty(); }, kCloudStartMs))
            << m_firmware->output();
        ASSERT_TRUE(m_firmware->waitForOutput("[CLOUD] Device accepted by server", 10000)) << m_firmware->output();
    }

    HttpReply post(const std::string& path, const nlohmann::json& body = nlohmann::json::object()) const
    {
        httplib::Client client("127.0.0.1", m_httpPort);
        client.set_connection_timeout(5, 0);
        client.set_read_timeout(20, 0);
        return toHttpReply(client.Post(path.c_str(), body.dump(), "application/json"), path);
    }

    nlohmann::json ok(const std::string& path, const nlohmann::json& body) const
    {
        const HttpReply reply = post(path, body);
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
        return reply.json;
    }

    TempDir m_dir;
    TestCertificates m_certs;
    std::string m_certDir;
    std::unique_ptr<CloudPeer> m_peer;
    std::unique_ptr<FirmwareProcess> m_firmware;
    uint16_t m_httpPort = 0;
};

}  // namespace zarn::test
