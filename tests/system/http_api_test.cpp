// ctest-timeout: 180
// The REST API of the running firmware, driven with curl: the liveness answer and the CORS
// headers, unknown paths, preflight, the API key for other hosts (curl --interface 127.0.0.2),
// the admission limit, the history count, the audit log under the data root, and a port in use
// ending the firmware with its failure status. Every firmware gets free ports of its own.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/test_support.h"

namespace {

using zarn::test::FirmwareProcess;

constexpr const char* kKey = "station-key-7f3a";
constexpr long kStartMs = 30000;

struct CurlReply {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
};

// Runs curl with `arguments` (the URL included) and splits what -si printed.
CurlReply curl(const std::string& arguments)
{
    CurlReply reply;
    const std::string command = "curl -si --max-time 10 " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return reply;
    }
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, n);
    }
    ::pclose(pipe);
    const size_t split = out.find("\r\n\r\n");
    reply.head = out.substr(0, split);
    reply.body = split == std::string::npos ? std::string() : out.substr(split + 4);
    if (out.rfind("HTTP/", 0) == 0) {
        reply.status = std::atoi(out.c_str() + out.find(' ') + 1);
    }
    return reply;
}

class FirmwareHttpApi : public ::testing::Test {
protected:
    // Writes config.json with free ports and the given HTTP settings and starts the firmware.
    void startFirmware(nlohmann::json http)
    {
        if (!http.contains("port")) {
            http["port"] = zarn::test::freeTcpPort();
        }
        m_port = http["port"].get<uint16_t>();
        const nlohmann::json config = {
            {"version", "1.0"},
            {"services", {{"http", http}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
        };
        zarn::test::writeFile(m_dir.file("config.json"), config.dump());
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
    }

    void startAndWait(const nlohmann::json& http)
    {
        startFirmware(http);
        ASSERT_TRUE(zarn::test::waitForListener(m_port, kStartMs)) << m_firmware->output();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    zarn::test::TempDir m_dir;
    std::unique_ptr<FirmwareProcess> m_firmware;
    uint16_t m_port = 0;
};

TEST_F(FirmwareHttpApi, PingUnknownPathsAndPreflight)
{
    startAndWait({{"api_key", kKey}});
    const CurlReply ping = curl(url("/ping"));
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.body, "{\"message\":\"pong\",\"status\":\"ok\"}");
    for (const char* header :
         {"Access-Control-Allow-Origin: *", "Access-Control-Allow-Credentials: true",
          "Access-Control-Allow-Methods: GET, POST, DELETE, OPTIONS",
          "Access-Control-Allow-Headers: Content-Type, X-Key, Authorization, Access-Control-Allow-Origin, Origin, "
          "X-Requested-With, Access-Control-Allow-Credentials",
          "Content-Type: application/json"}) {
        EXPECT_NE(ping.head.find(header), std::string::npos) << header << "\n" << ping.head;
    }
    for (const std::string& arguments :
         {url("/nonexistent"), url("/ping/"), "-X POST " + url("/ping"), "-X PUT " + url("/ping")}) {
        const CurlReply reply = curl(arguments);
        EXPECT_EQ(reply.status, 500) << arguments;
        EXPECT_EQ(reply.body, "{\"status\":\"general_error\"}") << arguments;
        EXPECT_NE(reply.head.find("Access-Control-Allow-Origin: *"), std::string::npos) << arguments;
    }
    const CurlReply preflight =
        curl("-X OPTIONS -H 'Origin: http://ui' -H 'Access-Control-Request-Headers: x-key' " + url("/history/count"));
    EXPECT_EQ(preflight.status, 204);
    EXPECT_NE(preflight.head.find("Access-Control-Allow-Headers: Content-Type, X-Key"), std::string::npos);
    // The one DELETE route can be called from a web page.
    const CurlReply deletePreflight =
        curl("-X OPTIONS -H 'Origin: http://ui' -H 'Access-Control-Request-Method: DELETE' " + url("/history"));
    EXPECT_EQ(deletePreflight.status, 204);
    EXPECT_NE(deletePreflight.head.find("Access-Control-Allow-Methods: GET, POST, DELETE, OPTIONS"), std::string::npos)
        << deletePreflight.head;
}

TEST_F(FirmwareHttpApi, OtherHostsNeedTheKeyAndMeetTheAdmissionLimit)
{
    startAndWait({{"api_key", kKey}});
    const CurlReply refused = curl("--interface 127.0.0.2 " + url("/history/count"));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "{\"status\":\"unauthorized\"}");
    EXPECT_EQ(curl("--interface 127.0.0.2 -H 'X-Key: wrong' " + url("/history/count")).status, 401);
    const CurlReply served =
        curl("--interface 127.0.0.2 -H 'X-Key: " + std::string(kKey) + "' " + url("/history/count"));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "0");
    EXPECT_EQ(curl("--interface 127.0.0.2 " + url("/ping")).status, 200);

    // Eleven quick requests of another host (one curl on one kept connection, so that no token is
    // earned meanwhile): ten pass, the eleventh is told when to come back.
    std::string urls;
    for (int i = 0; i < 11; ++i) {
        urls += " " + url("/ping");
    }
    FILE* pipe = ::popen(("curl -s --max-time 10 --interface 127.0.0.3 -w '\\n%{http_code}\\n'" + urls).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::pair<std::string, std::string>> replies;  // body, status
    char line[1024];
    std::string body;
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        if (body.empty()) {
            body = text;
        } else {
            replies.emplace_back(body, text);
            body.clear();
        }
    }
    ::pclose(pipe);
    ASSERT_EQ(replies.size(), 11U);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(replies[i].second, "200") << "request " << i + 1;
    }
    ASSERT_EQ(replies[10].second, "429") << replies[10].first;
    const nlohmann::json limited = nlohmann::json::parse(replies[10].first);
    EXPECT_EQ(limited.at("error"), "rate_limit_exceeded");
    EXPECT_GE(limited.at("retry_after_ms").get<int>(), 1);
    EXPECT_LE(limited.at("retry_after_ms").get<int>(), 1000);

    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(curl(url("/history/count")).status, 200) << "the station itself, request " << i + 1;
    }
    EXPECT_EQ(m_firmware->output().find(kKey), std::string::npos) << "the key is never logged";
}

TEST_F(FirmwareHttpApi, AuditLogIsCreatedUnderTheDataRoot)
{
    startAndWait(nlohmann::json::object());
    EXPECT_TRUE(zarn::test::fileExists(m_dir.file("data/logs/audit/audit.log"))) << m_firmware->output();
    EXPECT_EQ(m_firmware->stop(), 0);
}

TEST_F(FirmwareHttpApi, PortInUseEndsTheFirmwareWithItsFailureStatus)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t taken = ntohs(address.sin_port);

    startFirmware({{"port", taken}});
    int status = -1;
    ASSERT_TRUE(m_firmware->waitExit(kStartMs, status)) << m_firmware->output();
    EXPECT_NE(status, 0);
    EXPECT_TRUE(m_firmware->outputContains("HTTP server could not be started on 0.0.0.0:" + std::to_string(taken)));
    EXPECT_TRUE(m_firmware->outputContains("Failed to start HTTP service"));
    ::close(holder);
}

}  // namespace
