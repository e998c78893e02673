// The MQTT service against a real broker: mosquitto started by the test on a claimed loopback
// port with a password file, killed and restarted; with its dynamic-security plugin refusing and
// then granting the subscription; with a TLS listener and certificates made with openssl.
// Commands published with mosquitto_pub.
// ctest-timeout: 180
#include "zarn/protocol/mqtt_protocol_service.h"

#include <glob.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/cp_registry_fixture.h"
#include "support/firmware_process.h"
#include "support/log_capture.h"
#include "support/mosquitto_broker.h"
#include "support/test_certificates.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"

namespace zarn::protocol {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

bool eventually(const std::function<bool()>& done, long ms = 5000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

int run(const std::string& command)
{
    return std::system(command.c_str());
}

// The number of times `what` occurs in `text`.
size_t count(const std::string& text, const std::string& what)
{
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++found;
    }
    return found;
}

// mosquitto's dynamic-security plugin as the package installs it; empty when it is missing.
std::string dynamicSecurityPlugin()
{
    glob_t found{};
    std::string path;
    if (::glob("/usr/lib/*/mosquitto_dynamic_security.so", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
        path = found.gl_pathv[0];
    } else if (test::fileExists("/usr/lib/mosquitto_dynamic_security.so")) {
        path = "/usr/lib/mosquitto_dynamic_security.so";
    }
    ::globfree(&found);
    return path;
}

using Broker = test::MosquittoBroker;

class MqttServiceTest : public test::CPRegistryTest {
protected:
    void SetUp() override
    {
        CPRegistryTest::SetUp();
        m_port = test::freeTcpPort();
        m_broker = std::make_unique<Broker>(m_brokerDir.path(), m_port);
        m_broker->start();
    }
    void TearDown() override
    {
        m_service.reset();
        m_broker.reset();
        CPRegistryTest::TearDown();
    }

    void configure(const std::string& password)
    {
        ConfigManager::instance().setSection("protocols", {{"mqtt",
                                                            {{"enabled", true},
                                                             {"broker_address", "127.0.0.1"},
                                                             {"port", m_port},
                                                             {"topic", "station/#"},
                                                             {"username", "station"},
                                                             {"password", password}}}});
    }

    ProtocolConnectionStatusE status() const { return m_service->connectionStatus(); }

    test::TempDir m_brokerDir;
    uint16_t m_port = 0;
    std::unique_ptr<Broker> m_broker;
    std::unique_ptr<MqttProtocolService> m_service = std::make_unique<MqttProtocolService>();
};

TEST_F(MqttServiceTest, ConnectsWithItsLoginAndTurnsCommandsIntoAuthorizations)
{
    addCP(7);
    addCP(9);
    withCP(7, [](cp::RegisteredCP& record) { record.status.vehicle_state.set(cp::common::VehicleStateE::Connected); });
    withCP(9, [](cp::RegisteredCP& record) {
        record.status.authorized.set(true);
        record.status.authorized_by.set(cp::common::AuthorizedByE::RFID);
        record.authorizedBy = cp::common::AuthorizedByE::RFID;
    });
    configure("s3cret-pass");
    test::LogCapture log;
    ASSERT_TRUE(m_service->start());
    ASSERT_TRUE(eventually([&] { return status() == ProtocolConnectionStatusE::Connected; }));
    EXPECT_TRUE(eventually([&] { return m_broker->log().find("(p5, c0, k3, u'station')") != std::string::npos; }))
        << m_broker->log();
    EXPECT_EQ(m_service->statusJson().dump().find("s3cret"), std::string::npos);
    // The subscription is made once the link is up.
    ASSERT_TRUE(eventually([&] { return m_broker->log().find("station/#") != std::string::npos; }));

    // Messages that are no commands change nothing.
    for (const char* payload : {"not json", R"({"cmd":"authorize"})", R"({"cmd":"authorize","token":""})", "{}",
                                R"({"cmd":"reboot"})", R"({"cmd":"authorize","token":5})"}) {
        m_service->handleMessage("station/cmd", payload);
    }
    EXPECT_FALSE(snapshot(7).status.authorized.get());

    m_broker->publish(R"({"cmd":"authorize","token":"T1","internal_id":7})");
    ASSERT_TRUE(eventually([&] { return snapshot(7).status.authorized.get(); }, 1000));
    EXPECT_EQ(snapshot(7).status.authorized_by.get(), cp::common::AuthorizedByE::MQTT);
    EXPECT_EQ(std::string(snapshot(7).status.token.get().c_str()), "T1");

    m_broker->publish(R"({"cmd":"deauthorize"})");
    ASSERT_TRUE(eventually([&] { return !snapshot(7).status.authorized.get(); }, 1000));
    EXPECT_TRUE(snapshot(9).status.authorized.get()) << "a card's session is not MQTT's to end";
    m_service->stop();
    EXPECT_EQ(log.text().find("s3cret-pass"), std::string::npos) << "no password in a log line";
}

TEST_F(MqttServiceTest, TheStateFollowsTheBrokerLink)
{
    configure("s3cret-pass");
    ASSERT_TRUE(m_service->start());
    ASSERT_TRUE(eventually([&] { return status() == ProtocolConnectionStatusE::Connected; }));
    m_broker->kill();
    EXPECT_TRUE(eventually([&] { return status() == ProtocolConnectionStatusE::Connecting; }));
    EXPECT_EQ(m_service->statusJson()["connected"], false);
    m_broker->start();
    ASSERT_TRUE(eventually([&] { return status() == ProtocolConnectionStatusE::Connected; }, 8000));
    addCP(4);
    withCP(4, [](cp::RegisteredCP& record) { record.status.vehicle_state.set(cp::common::VehicleStateE::Connected); });
    EXPECT_TRUE(eventually([&] {
        m_broker->publish(R"({"cmd":"authorize","token":"T2","internal_id":4})");
        return eventually([&] { return snapshot(4).status.authorized.get(); }, 500);
    }));

    // A stop while a retry waits returns at once.
    m_broker->kill();
    ASSERT_TRUE(eventually([&] { return status() == ProtocolConnectionStatusE::Connecting; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto started = Clock::now();
    m_service->stop();
    const long stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    EXPECT_LT(stopMs, 200);
    EXPECT_EQ(status(), ProtocolConnectionStatusE::Disconnected);
}

TEST_F(MqttServiceTest, AWrongPasswordIsNeverConnected)
{
    configure("wrong");
    ASSERT_TRUE(m_service->start()) << "the service runs and keeps trying";
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < until) {
        ASSERT_NE(status(), ProtocolConnectionStatusE::Connected);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status(), ProtocolConnectionStatusE::Connecting);
}

TEST_F(MqttServiceTest, StartsOnlyWithABrokerAddressAndAppliesSettingsByRestart)
{
    struct Case {
        json mqtt;
        const char* error;
    };
    const Case cases[] = {
        {json::object(), "No MQTT config found in protocols section"},
        {{{"enabled", false}, {"broker_address", "127.0.0.1"}}, "MQTT disabled in config"},
        {{{"enabled", true}}, "MQTT broker address not configured"},
        {{{"enabled", true}, {"broker_address", ""}}, "MQTT broker address not configured"},
    };
    for (const Case& c : cases) {
        ConfigManager::instance().setSection("protocols", {{"mqtt", c.mqtt}});
        EXPECT_FALSE(m_service->start()) << c.mqtt.dump();
        EXPECT_EQ(std::string(m_service->lastError().c_str()), c.error);
        EXPECT_EQ(m_service->statusJson()["last_error"], c.error);
        EXPECT_FALSE(m_service->running());
    }
    EXPECT_TRUE(m_service->applyConfig(json::object())) << "a stopped service stays stopped";
    EXPECT_FALSE(m_service->running());

    configure("wrong");
    ASSERT_TRUE(m_service->start());
    EXPECT_NE(status(), ProtocolConnectionStatusE::Connected);
    configure("s3cret-pass");
    EXPECT_TRUE(m_service->applyConfig(json::object()));
    EXPECT_TRUE(eventually([&] { return status() == ProtocolConnectionStatusE::Connected; }));
    EXPECT_TRUE(m_service->lastError().empty());
}

// A broker whose security plugin refuses the subscription: the service reports an error with the
// broker's reason, asks again on the same link, and is Connected once the broker grants it.
TEST_F(MqttServiceTest, ARefusedSubscriptionIsAnErrorAndIsAskedForAgain)
{
    const std::string plugin = dynamicSecurityPlugin();
    ASSERT_FALSE(plugin.empty()) << "mosquitto's dynamic-security plugin is installed with the mosquitto package";
    m_broker.reset();
    test::TempDir dir;
    ASSERT_EQ(run("mosquitto_ctrl dynsec init " + dir.file("dynsec.json") + " admin admin-pass >/dev/null 2>&1"), 0);
    m_broker =
        std::make_unique<Broker>(dir.path(), m_port,
                                 "listener " + std::to_string(m_port) + " 127.0.0.1\nallow_anonymous false\nplugin " +
                                     plugin + "\nplugin_opt_config_file " + dir.file("dynsec.json") + "\n");
    m_broker->start();
    // The station may publish its commands but not subscribe: the plugin answers its SUBSCRIBE
    // with 0x87 (not authorized).
    ASSERT_EQ(m_broker->dynsec("createClient station -p s3cret-pass"), 0) << m_broker->log();
    ASSERT_EQ(m_broker->dynsec("createRole station"), 0);
    ASSERT_EQ(m_broker->dynsec("addRoleACL station publishClientSend station/# allow"), 0);
    ASSERT_EQ(m_broker->dynsec("addClientRole station station"), 0);

    configure("s3cret-pass");
    ASSERT_TRUE(m_service->start());
    ASSERT_TRUE(eventually([&] { return status() == ProtocolConnectionStatusE::Error; })) << m_broker->log();
    const json refused = m_service->statusJson();
    EXPECT_EQ(refused["connection_status"], "Error");
    EXPECT_EQ(refused["connected"], false);
    EXPECT_EQ(refused.value("last_error", ""),
              "MQTT broker refused the subscription to 'station/#': reason 135 (Not authorized)")
        << refused.dump();
    // Asked for again on the same connection.
    EXPECT_TRUE(eventually([&] { return count(m_broker->log(), "Received SUBSCRIBE from ZARNMqttClient") >= 2; }, 6000))
        << m_broker->log();
    EXPECT_EQ(count(m_broker->log(), "as ZARNMqttClient"), 1U) << "no reconnect: " << m_broker->log();
    EXPECT_EQ(status(), ProtocolConnectionStatusE::Error);

    ASSERT_EQ(m_broker->dynsec("addRoleACL station subscribePattern station/# allow"), 0);
    ASSERT_TRUE(eventually([&] { return status() == ProtocolConnectionStatusE::Connected; }, 8000)) << m_broker->log();
    EXPECT_FALSE(m_service->statusJson().contains("last_error"));
    addCP(3);
    withCP(3, [](cp::RegisteredCP& record) { record.status.vehicle_state.set(cp::common::VehicleStateE::Connected); });
    m_broker->publish(R"({"cmd":"authorize","token":"D1","internal_id":3})");
    EXPECT_TRUE(eventually([&] { return snapshot(3).status.authorized.get(); }, 2000));
}

// TLS against a broker that asks for client certificates: the station's files with the right
// authority connect, and a command on the command topic authorizes; with another authority the
// broker's certificate is refused and the last error says so.
TEST_F(MqttServiceTest, TlsConnectsWithTheRightAuthorityOnly)
{
    test::TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    ASSERT_TRUE(certs.addClient("station", "ca", "station"));
    ASSERT_TRUE(certs.addClient("publisher", "ca", "publisher"));
    m_broker.reset();
    test::TempDir dir;
    m_broker =
        std::make_unique<Broker>(dir.path(), m_port,
                                 "listener " + std::to_string(m_port) + " 127.0.0.1\ncafile " + certs.caFile() +
                                     "\ncertfile " + certs.certFile("server") + "\nkeyfile " + certs.keyFile("server") +
                                     "\nrequire_certificate true\nuse_identity_as_username true\n");
    m_broker->start();
    const auto configureTls = [&](const std::string& ca) {
        ConfigManager::instance().setSection("protocols", {{"mqtt",
                                                            {{"enabled", true},
                                                             {"broker_address", "127.0.0.1"},
                                                             {"port", m_port},
                                                             {"topic", "station/#"},
                                                             {"use_tls", true},
                                                             {"ca_cert", ca},
                                                             {"client_cert", certs.certFile("station")},
                                                             {"client_key", certs.keyFile("station")}}}});
    };

    configureTls(certs.certFile("other-ca"));
    ASSERT_TRUE(m_service->start()) << "the service runs and keeps trying";
    ASSERT_TRUE(eventually([&] { return m_service->statusJson().contains("last_error"); }));
    const json refused = m_service->statusJson();
    EXPECT_EQ(refused["connection_status"], "Connecting");
    const std::string error = refused.value("last_error", "");
    EXPECT_EQ(error.rfind("MQTT connection to mqtts://127.0.0.1:" + std::to_string(m_port) + " failed: ", 0), 0U)
        << error;
    EXPECT_EQ(count(m_broker->log(), "as ZARNMqttClient"), 0U) << m_broker->log();
    m_service->stop();

    configureTls(certs.caFile());
    ASSERT_TRUE(m_service->start());
    ASSERT_TRUE(eventually([&] { return status() == ProtocolConnectionStatusE::Connected; })) << m_broker->log();
    EXPECT_FALSE(m_service->statusJson().contains("last_error"));
    EXPECT_NE(m_broker->log().find("u'station'"), std::string::npos) << "the certificate's name is the login";
    addCP(5);
    withCP(5, [](cp::RegisteredCP& record) { record.status.vehicle_state.set(cp::common::VehicleStateE::Connected); });
    m_broker->publishWith("--cafile " + certs.caFile() + " --cert " + certs.certFile("publisher") + " --key " +
                              certs.keyFile("publisher"),
                          R"({"cmd":"authorize","token":"S1","internal_id":5})");
    EXPECT_TRUE(eventually([&] { return snapshot(5).status.authorized.get(); }, 2000));
    EXPECT_EQ(snapshot(5).status.authorized_by.get(), cp::common::AuthorizedByE::MQTT);
}

TEST(MqttClientSettings, MembersMapToTheClientsNamesAndUnsetOnesTakeDefaults)
{
    EXPECT_EQ(MqttProtocolService::clientSettings(
                  {{"broker_address", "b"}, {"port", 1884}, {"password", "p"}, {"qos", 1}, {"enabled", true}}),
              (json{{"broker_ip", "b"}, {"broker_port", 1884}, {"password", "p"}}));
    mqtt::MqttClientConfig config;
    test::LogCapture log;
    EXPECT_EQ(config.deserialize(json::array()), stl::ErrorE::ParserError);
    EXPECT_EQ(config.deserialize({{"broker_port", "1884"}, {"topic", ""}, {"password", "hunter2"}}), stl::ErrorE::Ok);
    EXPECT_EQ(config.broker_port, 1883);
    EXPECT_TRUE(config.topic.empty());
    EXPECT_EQ(config.serverUri(), "mqtt://127.0.0.1:1883");
    EXPECT_TRUE(log.contains("warning", "MQTT broker port not found in config, using default 1883"));
    EXPECT_EQ(config.deserialize({{"use_tls", true}, {"broker_ip", "h"}, {"broker_port", 8883}}), stl::ErrorE::Ok);
    EXPECT_EQ(config.serverUri(), "mqtts://h:8883");
    EXPECT_EQ(std::string(config.password.c_str()), mqtt::defaultBrokerPassword());
    EXPECT_EQ(log.text().find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace zarn::protocol
