// ctest-cost: 30
// ctest-timeout: 240
// The built firmware with OCPP 1.6 and 2.0.1 against a second, independent central system: the
// strict peer of tests/system/strict_csms.py on python3-websockets. Its keepalive waits for the pong of each
// ping (a wrong payload is no answer: it closes with 1011), it checks the payload of every pong,
// and it aims its pings at the moments the station's own keepalive ping leaves. Its opening
// handshake records the Authorization header that the installer's security profile asks for.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/test_certificates.h"
#include "support/test_support.h"
#include "system/csms_peer.h"

namespace zarn::test {
namespace {

using nlohmann::json;

constexpr long kStartMs = 60000;
constexpr const char* kStation = "ST-16";
constexpr const char* kKey = "0123456789abcdef";

class OcppStrictPeerTest : public ::testing::Test {
protected:
    static bool available() { return fileExists("/usr/lib/python3/dist-packages/websockets/__init__.py"); }

    void SetUp() override
    {
        if (!available()) {
            GTEST_SKIP() << "python3-websockets missing (scripts/setup.sh)";
        }
    }
    void TearDown() override
    {
        if (m_firmware != nullptr) {
            EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
        }
    }

    // Starts the peer (over TLS when `tls`) with its extra arguments; false when it did not listen.
    bool startPeer(bool tls, std::vector<std::string> extra = {})
    {
        std::vector<std::string> command = {"/usr/bin/python3", sourceDir() + "/tests/system/strict_csms.py",
                                            "--version", m_version};
        if (tls) {
            m_certificates = std::make_unique<TestCertificates>();
            if (!m_certificates->ok()) {
                return false;
            }
            command.insert(command.end(),
                           {"--cert", m_certificates->certFile("server"), "--key", m_certificates->keyFile("server")});
        }
        command.insert(command.end(), extra.begin(), extra.end());
        m_peer = std::make_unique<CsmsPeer>(command);
        const json* listening = m_peer->waitEvent("listening", 10000);
        if (listening == nullptr) {
            return false;
        }
        m_port = (*listening)["port"].get<int>();
        m_tls = tls;
        return true;
    }

    // Starts the firmware with the peer's URL and `versionSettings` in the version's subsection.
    void startFirmware(const json& versionSettings)
    {
        const uint16_t httpPort = freeTcpPort();
        json settings = {
            {"server_url", std::string(m_tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(m_port) + "/ocpp"}};
        if (m_tls) {
            settings["use_ssl"] = true;
            settings["ca_cert"] = m_certificates->caFile();
        }
        settings.update(versionSettings);
        const json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", httpPort}}}, {"websocket", {{"port", freeTcpPort()}}}}},
            {"protocols",
             {{"ocpp",
               {{"enabled", true},
                {"version", m_version},
                {"station_id", kStation},
                {m_version == "1.6" ? "ocpp16" : "ocpp20", settings}}}}},
        };
        m_dir = std::make_unique<TempDir>();
        writeFile(m_dir->file("config.json"), config.dump());
        m_firmware = std::make_unique<FirmwareProcess>(m_dir->path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(waitForListener(httpPort, kStartMs)) << m_firmware->output();
    }

    size_t calls(const std::string& action) const
    {
        size_t n = 0;
        for (const json& e : m_peer->events()) {
            n += e.value("ev", "") == "call" && e.value("action", "") == action ? 1 : 0;
        }
        return n;
    }
    // The peer's last events, for a failure's message.
    std::string tail() const
    {
        const std::vector<json> events = m_peer->events();
        std::string text;
        for (size_t i = events.size() > 40 ? events.size() - 40 : 0; i < events.size(); ++i) {
            text += events[i].dump() + "\n";
        }
        return text;
    }
    std::vector<json> eventsNamed(const std::string& ev) const
    {
        std::vector<json> out;
        for (const json& e : m_peer->events()) {
            if (e.value("ev", "") == ev) {
                out.push_back(e);
            }
        }
        return out;
    }

    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<CsmsPeer> m_peer;
    std::unique_ptr<FirmwareProcess> m_firmware;
    std::string m_version = "1.6";
    int m_port = 0;
    bool m_tls = false;
};

struct Link {
    const char* version;
    bool tls;
};

void PrintTo(const Link& link, std::ostream* os)
{
    *os << "OCPP " << link.version << (link.tls ? " over wss://" : " over ws://");
}

class OcppStrictPeerKeepalive : public OcppStrictPeerTest, public ::testing::WithParamInterface<Link> {};

// The station pings after each second of silence; the peer pings every second on its own and,
// around each moment a station ping is due, back to back. Every pong must carry the payload of a
// ping the peer sent, the link must stay up, and the station boots once.
TEST_P(OcppStrictPeerKeepalive, EveryPongCarriesItsPingsPayloadWhenTheKeepalivesMeet)
{
    m_version = GetParam().version;
    ASSERT_TRUE(startPeer(GetParam().tls,
                          {"--meet", "--station-interval", "1", "--ping-interval", "1", "--ping-timeout", "2"}));
    startFirmware({{"websocket_ping_interval", 1}});
    ASSERT_NE(m_peer->waitEvent("call", 30000), nullptr) << m_firmware->output();

    constexpr size_t kMeetings = 25;
    ASSERT_TRUE(m_peer->waitFor([&] { return eventsNamed("burst").size() >= kMeetings; }, 90000))
        << "bursts: " << eventsNamed("burst").size() << "\n"
        << tail() << m_firmware->output();

    size_t pongs = 0;
    for (const json& pong : eventsNamed("pong")) {
        ++pongs;
        EXPECT_TRUE(pong.value("ok", false)) << "a pong whose payload no ping carried: " << pong.dump();
    }
    EXPECT_GT(pongs, kMeetings);
    size_t pingsInBursts = 0;
    for (const json& burst : eventsNamed("burst")) {
        pingsInBursts += burst.value("pings", 0U);
    }
    EXPECT_GT(pingsInBursts, kMeetings) << "the bursts did not ping";
    EXPECT_GE(eventsNamed("stationPing").size(), kMeetings);
    for (const json& closed : eventsNamed("closed")) {
        ADD_FAILURE() << "the link closed: " << closed.dump();
    }
    EXPECT_EQ(calls("BootNotification"), 1U);
    EXPECT_EQ(eventsNamed("upgrade").size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Links, OcppStrictPeerKeepalive,
                         ::testing::Values(Link{"1.6", false}, Link{"1.6", true}, Link{"2.0.1", false}),
                         [](const ::testing::TestParamInfo<Link>& info) {
                             return std::string(info.param.tls ? "Wss" : "Ws") +
                                    (std::string(info.param.version) == "1.6" ? "16" : "201");
                         });

// The installer's road to security profile 1 (ws://) and 2 (wss://): "authorization_key" and
// "security_profile" set; the first upgrade request carries the Basic credentials. Without a
// profile the key alone sends no header, as before.
TEST_F(OcppStrictPeerTest, TheInstallersSecurityProfileSendsBasicAuthOnTheFirstConnection)
{
    struct Case {
        const char* name;
        bool tls;
        std::optional<int> profile;
        std::optional<std::string> header;
    };
    // base64("ST-16:0123456789abcdef")
    const std::string basic = "Basic U1QtMTY6MDEyMzQ1Njc4OWFiY2RlZg==";
    const std::vector<Case> cases = {
        {"profile 1 over ws://", false, 1, basic},
        {"profile 2 over wss://", true, 2, basic},
        {"no profile chosen", false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(startPeer(c.tls, {"--ping-interval", "20"}));
        json ocpp16 = {{"authorization_key", kKey}};
        if (c.profile) {
            ocpp16["security_profile"] = *c.profile;
        }
        startFirmware(ocpp16);
        const json* upgrade = m_peer->waitEvent("upgrade", 30000);
        ASSERT_NE(upgrade, nullptr) << m_firmware->output();
        if (c.header) {
            EXPECT_EQ((*upgrade)["authorization"], *c.header);
        } else {
            EXPECT_TRUE((*upgrade)["authorization"].is_null()) << upgrade->dump();
        }
        ASSERT_NE(m_peer->waitEvent("call", 30000), nullptr) << m_firmware->output();
        EXPECT_EQ(calls("BootNotification"), 1U);
        EXPECT_EQ(m_firmware->output().find(kKey), std::string::npos) << "the key reached the log";
        EXPECT_EQ(m_firmware->output().find(basic.substr(6)), std::string::npos) << "the credentials reached the log";
        EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
        m_firmware.reset();
        m_peer.reset();
    }
}

}  // namespace
}  // namespace zarn::test
