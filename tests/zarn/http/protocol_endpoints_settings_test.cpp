// The protocol settings endpoints over the API with the five protocol services as fakes: the key
// checks of both writers, the write-only password, the services each change brings in line and
// the OCPP version switch, which ends the process in order.
#include "zarn/http/protocol_endpoints.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_protocol_service.h"
#include "support/child_run.h"
#include "support/cp_api_fixture.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "zarn/config_manager.h"
#include "zarn/http/protocols_apply.h"
#include "zarn/process/process_entry.h"
#include "zarn/protocol/protocol_proxy_manager.h"

namespace zarn::test {
namespace {

using http::ProtocolsApplier;
using nlohmann::json;
using protocol::ProtocolTypeE;

constexpr long kApplyWaitMs = 5000;

class ProtocolSettingsTest : public CPApiTest {
protected:
    void SetUp() override
    {
        CPApiTest::SetUp();
        m_fakes = registerFakeProtocolServices();
    }
    json storedSection() const { return json::parse(readFile(m_dir.file("config.json"))).value("protocols", json()); }
    FakeProtocolService& fake(ProtocolTypeE type) { return *m_fakes.at(type); }

    std::map<ProtocolTypeE, FakeProtocolService*> m_fakes;
};

TEST_F(ProtocolSettingsTest, AKnownKeyOfTheWrongKindIsRefusedAndNothingIsSaved)
{
    ConfigManager::instance().setSection("protocols", {{"mqtt", {{"port", 1883}}}});
    ASSERT_EQ(ConfigManager::instance().save(), stl::ErrorE::Ok);
    const std::string before = readFile(m_dir.file("config.json"));
    struct Case {
        const char* path;
        json body;
        const char* key;  // the place the refusal names
    };
    const Case cases[] = {
        {"/protocols/config", {{"mqtt", {{"port", "1883"}}}}, "mqtt.port"},
        {"/protocols/config", {{"mqtt", {{"port", 0}}}}, "mqtt.port"},
        {"/protocols/config", {{"mqtt", {{"port", 65536}}}}, "mqtt.port"},
        {"/protocols/config", {{"mqtt", {{"port", 1883.5}}}}, "mqtt.port"},
        {"/protocols/config", {{"mqtt", {{"enabled", "true"}}}}, "mqtt.enabled"},
        {"/protocols/config", {{"mqtt", {{"password", 1234}}}}, "mqtt.password"},
        {"/protocols/config", {{"mqtt", {{"broker_address", nullptr}}}}, "mqtt.broker_address"},
        {"/protocols/config", {{"mqtt", "on"}}, "mqtt"},
        {"/protocols/config", {{"modbus_tcp", {{"enabled", 1}}}}, "modbus_tcp.enabled"},
        {"/protocols/developer", {{"user_access", {{"ocpp", "yes"}}}}, "user_access.ocpp"},
        {"/protocols/developer", {{"ocpp", {{"heartbeat_interval", -1}}}}, "ocpp.heartbeat_interval"},
        {"/protocols/developer", {{"ocpp", {{"heartbeat_interval", 2147483648LL}}}}, "ocpp.heartbeat_interval"},
        {"/protocols/developer", {{"ocpp", {{"heartbeat_interval", "30"}}}}, "ocpp.heartbeat_interval"},
        {"/protocols/developer", {{"ocpp", {{"version", 2.0}}}}, "ocpp.version"},
        {"/protocols/developer", {{"ocpp", {{"ocpp16", {{"server_url", 5}}}}}}, "ocpp.ocpp16.server_url"},
        {"/protocols/developer",
         {{"ocpp", {{"ocpp16", {{"websocket_ping_interval", 4294967296LL}}}}}},
         "ocpp.ocpp16.websocket_ping_interval"},
        {"/protocols/developer", {{"ocpp", {{"ocpp20", {{"use_ssl", "false"}}}}}}, "ocpp.ocpp20.use_ssl"},
        {"/protocols/developer", {{"ocpp", {{"ocpp16", "ws://x"}}}}, "ocpp.ocpp16"},
        {"/protocols/developer", {{"mqtt", {{"enabled", true}, {"port", -5}}}}, "mqtt.port"},
    };
    for (const Case& c : cases) {
        const Reply reply = post(c.path, c.body);
        EXPECT_EQ(reply.status, 400) << c.path << " " << c.body.dump();
        EXPECT_EQ(reply.json.value("status", ""), "invalid_arguments") << c.body.dump();
        EXPECT_EQ(reply.json.value("key", ""), c.key) << c.body.dump() << " " << reply.body;
        EXPECT_EQ(readFile(m_dir.file("config.json")), before) << c.body.dump();
    }
    // A body that is not an object is refused as a whole.
    const Reply array = post("/protocols/config", json::array({1}));
    EXPECT_EQ(array.status, 400);
    EXPECT_EQ(array.json.value("status", ""), "invalid_arguments");
    EXPECT_EQ(readFile(m_dir.file("config.json")), before);
    EXPECT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs));
    EXPECT_EQ(fake(ProtocolTypeE::Mqtt).calls().starts, 0);
    // The same keys with their kinds are taken.
    EXPECT_EQ(post("/protocols/config", {{"mqtt", {{"port", 65535}, {"enabled", false}}}}).status, 200);
    EXPECT_EQ(storedSection()["mqtt"]["port"], 65535);
    EXPECT_EQ(post("/protocols/developer", {{"ocpp", {{"heartbeat_interval", 0}}}}).status, 200);
    EXPECT_EQ(storedSection()["ocpp"]["heartbeat_interval"], 0);
}

TEST_F(ProtocolSettingsTest, OcppSettingsTheStationCannotRunAreRefusedNamingTheKey)
{
    ConfigManager::instance().setSection("protocols", {{"ocpp", {{"version", "1.6"}}}});
    ASSERT_EQ(ConfigManager::instance().save(), stl::ErrorE::Ok);
    const std::string before = readFile(m_dir.file("config.json"));
    const std::string badVersion = "ocpp.version: unsupported OCPP version ";
    const std::string badUrl = ": server_url must begin with ws:// or wss://";
    const struct {
        json ocpp;
        const char* key;
        std::string error;
    } refused[] = {
        {{{"version", "2.1"}}, "ocpp.version", badVersion + "\"2.1\" (1.6, 2.0 or 2.0.1)"},
        {{{"version", "2.0.2"}}, "ocpp.version", badVersion + "\"2.0.2\" (1.6, 2.0 or 2.0.1)"},
        {{{"version", ""}}, "ocpp.version", badVersion + "\"\" (1.6, 2.0 or 2.0.1)"},
        {{{"enabled", true}, {"version", "1.6 "}}, "ocpp.version", badVersion + "\"1.6 \" (1.6, 2.0 or 2.0.1)"},
        {{{"ocpp16", {{"server_url", "http://cs.example/ocpp"}}}},
         "ocpp.ocpp16.server_url",
         "ocpp.ocpp16.server_url" + badUrl},
        {{{"ocpp16", {{"server_url", "cs.example:9000"}}}},
         "ocpp.ocpp16.server_url",
         "ocpp.ocpp16.server_url" + badUrl},
        {{{"ocpp20", {{"server_url", "ws://"}}}}, "ocpp.ocpp20.server_url", "ocpp.ocpp20.server_url" + badUrl},
        {{{"version", "2.0.1"}, {"ocpp20", {{"server_url", "ftp://cs"}}}},
         "ocpp.ocpp20.server_url",
         "ocpp.ocpp20.server_url" + badUrl},
    };
    for (const auto& c : refused) {
        const Reply reply = post("/protocols/developer", {{"ocpp", c.ocpp}});
        EXPECT_EQ(reply.status, 400) << c.ocpp.dump();
        EXPECT_EQ(reply.json, (json{{"status", "invalid_arguments"}, {"key", c.key}, {"error", c.error}}))
            << c.ocpp.dump();
        EXPECT_EQ(readFile(m_dir.file("config.json")), before) << c.ocpp.dump();
    }
    EXPECT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs));
    EXPECT_EQ(fake(ProtocolTypeE::Ocpp16).calls().starts, 0);
    EXPECT_EQ(fake(ProtocolTypeE::Ocpp201).calls().starts, 0);

    for (const json& ocpp :
         {json{{"version", "2.0.1"}}, json{{"version", "1.6"}},
          json{{"ocpp16", {{"server_url", "ws://cs.example:9000/ocpp"}}}},
          json{{"ocpp20", {{"server_url", "WSS://cs.example"}}}}, json{{"ocpp16", {{"server_url", ""}}}}}) {
        EXPECT_EQ(post("/protocols/developer", {{"ocpp", ocpp}}).status, 200) << ocpp.dump();
    }
    EXPECT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs));
}

TEST_F(ProtocolSettingsTest, ThePasswordIsStoredButNeverShownAndKeptWhenOmitted)
{
    logging::setLevel(logging::LvlE::Debug);  // the request banners show bodies
    LogCapture log;
    const json mqtt = {{"broker_address", "127.0.0.1"}, {"username", "station"}, {"password", "s3cret-pw"}};
    ASSERT_EQ(post("/protocols/config", {{"mqtt", mqtt}}).status, 200);
    EXPECT_EQ(storedSection()["mqtt"]["password"], "s3cret-pw");
    const Reply shown = get("/protocols");
    EXPECT_FALSE(shown.json["mqtt"].contains("password")) << shown.body;
    EXPECT_EQ(shown.json["mqtt"]["username"], "station");
    EXPECT_EQ(shown.body.find("s3cret-pw"), std::string::npos);

    // A client that sends back what it was shown keeps the stored password.
    json again = shown.json;
    again["mqtt"]["topic"] = "station/cmd";
    ASSERT_EQ(post("/protocols/developer", again).status, 200);
    ASSERT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs));
    EXPECT_EQ(storedSection()["mqtt"]["password"], "s3cret-pw");
    EXPECT_EQ(storedSection()["mqtt"]["topic"], "station/cmd");
    EXPECT_NE(log.text().find("Body: "), std::string::npos);
    EXPECT_EQ(log.text().find("s3cret-pw"), std::string::npos);
}

TEST_F(ProtocolSettingsTest, TheOcppSecretsAreStoredButNeverShownAndKeptWhenOmitted)
{
    logging::setLevel(logging::LvlE::Debug);  // the request banners show bodies
    LogCapture log;
    for (const json& wrong :
         {json{{"ocpp16", {{"authorization_key", 123456}}}}, json{{"ocpp20", {{"basic_auth_password", true}}}}}) {
        EXPECT_EQ(post("/protocols/developer", {{"ocpp", wrong}}).status, 400) << wrong.dump();
    }
    const json ocpp = {{"ocpp16", {{"authorization_key", "0a1b2c"}, {"server_url", "ws://csms/ocpp"}}},
                       {"ocpp20", {{"basic_auth_password", "pw-two-oh-one"}}}};
    ASSERT_EQ(post("/protocols/developer", {{"ocpp", ocpp}}).status, 200);
    ASSERT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs));
    EXPECT_EQ(storedSection()["ocpp"]["ocpp16"]["authorization_key"], "0a1b2c");
    EXPECT_EQ(storedSection()["ocpp"]["ocpp20"]["basic_auth_password"], "pw-two-oh-one");
    const Reply shown = get("/protocols");
    EXPECT_FALSE(shown.json["ocpp"]["ocpp16"].contains("authorization_key")) << shown.body;
    EXPECT_FALSE(shown.json["ocpp"]["ocpp20"].contains("basic_auth_password")) << shown.body;
    EXPECT_EQ(shown.json["ocpp"]["ocpp16"]["server_url"], "ws://csms/ocpp");
    ASSERT_EQ(post("/protocols/developer", shown.json).status, 200);
    ASSERT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs));
    EXPECT_EQ(storedSection()["ocpp"]["ocpp16"]["authorization_key"], "0a1b2c");
    EXPECT_EQ(storedSection()["ocpp"]["ocpp20"]["basic_auth_password"], "pw-two-oh-one");
    EXPECT_EQ(log.text().find("0a1b2c"), std::string::npos);
    EXPECT_EQ(log.text().find("pw-two-oh-one"), std::string::npos);
}

TEST_F(ProtocolSettingsTest, TheOcpp16SecurityProfileIsAWholeNumberFromZeroToThree)
{
    for (const json& wrong : {json(4), json(-1), json("1"), json(1.5), json(true)}) {
        EXPECT_EQ(post("/protocols/developer", {{"ocpp", {{"ocpp16", {{"security_profile", wrong}}}}}}).status, 400)
            << wrong.dump();
    }
    ASSERT_EQ(post("/protocols/developer", {{"ocpp", {{"ocpp16", {{"security_profile", 2}}}}}}).status, 200);
    ASSERT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs));
    EXPECT_EQ(storedSection()["ocpp"]["ocpp16"]["security_profile"], 2);
    EXPECT_EQ(get("/protocols").json["ocpp"]["ocpp16"]["security_profile"], 2);
}

TEST_F(ProtocolSettingsTest, ConfigSetCopiesOnlyTheMqttAndModbusKeysAndReappliesThem)
{
    ConfigManager::instance().setSection("protocols", {{"modbus_tcp", {{"enabled", false}, {"port", 1502}}}});
    const json body = {{"modbus_tcp", {{"enabled", true}, {"port", 7}}},
                       {"mqtt", {{"enabled", true}, {"ca_cert", "/etc/x.pem"}, {"topic", "t"}}},
                       {"ocpp", {{"enabled", true}}},
                       {"user_access", {{"mqtt", true}}}};
    const Reply reply = post("/protocols/config", body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json, (json{{"success", true}}));
    const json stored = storedSection();
    EXPECT_EQ(stored["modbus_tcp"], (json{{"enabled", true}}));
    EXPECT_EQ(stored["mqtt"]["topic"], "t");
    EXPECT_EQ(stored["mqtt"]["ca_cert"], "");
    EXPECT_EQ(stored["ocpp"]["enabled"], false);
    EXPECT_EQ(stored["user_access"]["mqtt"], false);
    // Both services were enabled: they run now; OCPP is not this route's.
    ASSERT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs));
    EXPECT_TRUE(fake(ProtocolTypeE::Mqtt).running());
    EXPECT_TRUE(fake(ProtocolTypeE::ModbusTcp).running());
    EXPECT_EQ(fake(ProtocolTypeE::Ocpp16).calls().starts, 0);

    // A changed topic re-applies the running client.
    ASSERT_EQ(post("/protocols/config", {{"mqtt", {{"topic", "u"}}}}).status, 200);
    ASSERT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs));
    EXPECT_EQ(fake(ProtocolTypeE::Mqtt).calls().applies, 1);
    EXPECT_EQ(fake(ProtocolTypeE::Mqtt).applied()["topic"], "u");

    // An empty body saves the section with its defaults and applies nothing.
    const FakeProtocolService::Calls before = fake(ProtocolTypeE::Mqtt).calls();
    ASSERT_EQ(post("/protocols/config", json::object()).status, 200);
    ASSERT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs));
    const FakeProtocolService::Calls after = fake(ProtocolTypeE::Mqtt).calls();
    EXPECT_EQ(after.starts + after.stops + after.applies, before.starts + before.stops + before.applies);
}

TEST_F(ProtocolSettingsTest, AFailedSaveAnswersGeneralErrorAndAppliesNothing)
{
    breakConfigSaves();
    for (const char* path : {"/protocols/config", "/protocols/developer"}) {
        const Reply reply = post(path, {{"mqtt", {{"enabled", true}, {"topic", "t"}}}});
        EXPECT_EQ(reply.status, 500) << path;
        EXPECT_EQ(reply.json, (json{{"status", "general_error"}})) << path;
    }
    repairConfigSaves();
    EXPECT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs));
    const FakeProtocolService::Calls calls = fake(ProtocolTypeE::Mqtt).calls();
    EXPECT_EQ(calls.starts + calls.applies, 0);
}

TEST_F(ProtocolSettingsTest, SettingsBringTheServicesInLine)
{
    struct Case {
        const char* what;
        json stored;                         // the section before the request
        std::vector<ProtocolTypeE> running;  // services running before it
        json body;
        ProtocolTypeE service;  // the service looked at
        int starts, stops, applies;
        bool runsAfter;
    };
    using T = ProtocolTypeE;
    const json mqttOn = {{"mqtt", {{"enabled", true}}}};
    const json ocpp16On = {{"ocpp", {{"enabled", true}, {"version", "1.6"}}}};
    const Case cases[] = {
        {"switch only, running",
         mqttOn,
         {T::Mqtt},
         {{"mqtt", {{"enabled", true}, {"connected", true}}}},
         T::Mqtt,
         0,
         0,
         0,
         true},
        {"disabled while running", mqttOn, {T::Mqtt}, {{"mqtt", {{"enabled", false}}}}, T::Mqtt, 0, 1, 0, false},
        {"enabled while stopped",
         json::object(),
         {},
         {{"modbus_tcp", {{"enabled", true}}}},
         T::ModbusTcp,
         1,
         1,
         0,
         true},
        {"changed while running",
         mqttOn,
         {T::Mqtt},
         {{"mqtt", {{"broker_address", "10.0.0.9"}}}},
         T::Mqtt,
         0,
         0,
         1,
         true},
        {"changed while disabled", json::object(), {}, {{"mqtt", {{"port", 1884}}}}, T::Mqtt, 0, 0, 0, false},
        {"not named in the body",
         json::object(),
         {T::Mqtt},
         {{"modbus_tcp", {{"enabled", false}}}},
         T::Mqtt,
         0,
         0,
         0,
         true},
        {"ocpp enabled", json::object(), {}, {{"ocpp", {{"enabled", true}}}}, T::Ocpp16, 1, 1, 0, true},
        {"ocpp 2.0 enabled",
         json::object(),
         {},
         {{"ocpp", {{"enabled", true}, {"version", "2.0"}}}},
         T::Ocpp201,
         1,
         1,
         0,
         true},
        {"ocpp server changed",
         ocpp16On,
         {T::Ocpp16},
         {{"ocpp", {{"ocpp16", {{"server_url", "ws://cs/ocpp"}}}}}},
         T::Ocpp16,
         0,
         0,
         1,
         true},
        {"ocpp disabled", ocpp16On, {T::Ocpp16}, {{"ocpp", {{"enabled", false}}}}, T::Ocpp16, 0, 1, 0, false},
        {"ocpp left alone", ocpp16On, {}, {{"user_access", {{"ocpp", true}}}}, T::Ocpp16, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        // The user's settings route takes the MQTT and Modbus TCP settings alike; OCPP is the
        // developer settings' alone.
        const bool ocpp = c.service == T::Ocpp16 || c.service == T::Ocpp201;
        for (const char* path : {"/protocols/developer", "/protocols/config"}) {
            if (ocpp && std::string(path) == "/protocols/config") {
                continue;
            }
            m_fakes = registerFakeProtocolServices();
            for (ProtocolTypeE type : c.running) {
                fake(type).setRunning(true);
            }
            ConfigManager::instance().setSection("protocols", c.stored);
            const Reply reply = post(path, c.body);
            ASSERT_EQ(reply.status, 200) << path << " " << c.what << " " << reply.body;
            EXPECT_EQ(reply.json, (json{{"success", true}})) << c.what;
            ASSERT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs)) << c.what;
            const FakeProtocolService::Calls calls = fake(c.service).calls();
            EXPECT_EQ(calls.starts, c.starts) << path << " " << c.what;
            EXPECT_EQ(calls.stops, c.stops) << path << " " << c.what;
            EXPECT_EQ(calls.applies, c.applies) << path << " " << c.what;
            EXPECT_EQ(fake(c.service).running(), c.runsAfter) << path << " " << c.what;
        }
    }
    // The user's route leaves OCPP alone even when its body names it.
    m_fakes = registerFakeProtocolServices();
    ConfigManager::instance().setSection("protocols", json::object());
    ASSERT_EQ(post("/protocols/config", {{"ocpp", {{"enabled", true}}}}).status, 200);
    ASSERT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs));
    EXPECT_EQ(fake(T::Ocpp16).calls().starts, 0);
}

TEST_F(ProtocolSettingsTest, DeveloperSettingsMergeTheVersionBlocksKeyByKey)
{
    ConfigManager::instance().setSection(
        "protocols",
        {{"ocpp", {{"ocpp16", {{"server_url", "ws://old"}, {"ca_cert", "./certs/protocols/ocpp16_ca.pem"}}}}}});
    ASSERT_EQ(
        post("/protocols/developer",
             {{"ocpp",
               {{"station_id", "ST-1"}, {"ocpp16", {{"server_url", "wss://new"}}}, {"ocpp20", {{"use_ssl", true}}}}},
              {"user_access", {{"ocpp", true}}}})
            .status,
        200);
    ASSERT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs));
    const json stored = storedSection();
    EXPECT_EQ(stored["ocpp"]["ocpp16"],
              (json{{"server_url", "wss://new"}, {"ca_cert", "./certs/protocols/ocpp16_ca.pem"}}));
    EXPECT_EQ(stored["ocpp"]["ocpp20"], (json{{"use_ssl", true}}));
    EXPECT_EQ(stored["ocpp"]["station_id"], "ST-1");
    EXPECT_EQ(stored["user_access"], (json{{"modbus_tcp", false}, {"mqtt", false}, {"ocpp", true}}));
}

TEST_F(ProtocolSettingsTest, AVersionSwitchRaisesTheStopRequestAfterTheDelay)
{
    std::atomic<bool> requested{false};
    std::atomic<long> requestedAfterMs{0};
    const auto start = SteadyClock::now();
    ProtocolsApplier::instance().setStopRequest([&] {
        requestedAfterMs.store(msSince(start));
        requested.store(true);
    });
    ConfigManager::instance().setSection("protocols", {{"ocpp", {{"enabled", true}, {"version", "1.6"}}}});
    fake(ProtocolTypeE::Ocpp16).setRunning(true);
    LogCapture log;
    const Reply reply = post("/protocols/developer", {{"ocpp", {{"version", "2.0.1"}}}});
    EXPECT_EQ(reply.json, (json{{"success", true}}));
    EXPECT_EQ(storedSection()["ocpp"]["version"], "2.0.1");
    ASSERT_TRUE(waitFor(requested, 5000));
    EXPECT_GE(requestedAfterMs.load(), ProtocolsApplier::kVersionSwitchDelayMs);
    EXPECT_TRUE(log.contains("warning", "[Protocols] OCPP version switch requires restart (shared LWS context)"));
    EXPECT_TRUE(log.contains("warning", "[Protocols] Restarting for OCPP version switch"));
    // Neither service was touched: the restart of the process brings the new version up.
    EXPECT_EQ(fake(ProtocolTypeE::Ocpp201).calls().starts, 0);
    EXPECT_EQ(fake(ProtocolTypeE::Ocpp16).calls().stops, 0);
    ASSERT_TRUE(ProtocolsApplier::instance().waitIdle(kApplyWaitMs));
    ProtocolsApplier::instance().setStopRequest([] {});
}

// A station in a child process: the API with fake services, stopped in order when the stop request
// is raised, as the process entry does. The child writes its port and, after its stop, a mark.
void runStation(const std::string& dir)
{
    ScopedCwd cwd(dir);
    writeFile("config.json", json{{"version", "1.0"},
                                  {"services", {{"http", {{"port", 0}}}}},
                                  {"protocols", {{"ocpp", {{"enabled", true}, {"version", "1.6"}}}}}}
                                 .dump());
    if (ConfigManager::instance().init("./config.json") != stl::ErrorE::Ok) {
        std::_Exit(3);
    }
    auto fakes = registerFakeProtocolServices();
    fakes[ProtocolTypeE::Ocpp16]->setRunning(true);
    http::ZARNHTTPService& service = http::ZARNHTTPService::instance();
    if (!service.start(DeviceManager::instance())) {
        std::_Exit(4);
    }
    // Written whole and then renamed, so the client never reads a half-written port.
    writeFile("port.tmp", std::to_string(service.port()));
    std::rename("port.tmp", "port");
    process::waitForStopRequest(20);
    protocol::ProtocolProxyManager::instance().stopAll();
    service.stop();
    writeFile("stopped", fakes[ProtocolTypeE::Ocpp16]->running() ? "ocpp16 still running" : "in order");
}

TEST(ProtocolVersionSwitch, TheStationStopsInOrderAndExitsZeroAboutTwoSecondsLater)
{
    TempDir dir;
    std::atomic<long> elapsedMs{0};
    std::atomic<bool> answered{false};
    json answer;
    // The client in this process waits for the child's port, asks for the switch and times it;
    // it starts once the child exists.
    std::thread client;
    const auto runClient = [&] {
        const auto deadline = SteadyClock::now() + std::chrono::seconds(20);
        while (!fileExists(dir.file("port")) && SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        httplib::Client http("127.0.0.1", std::stoi(readFile(dir.file("port"))));
        http.set_read_timeout(5, 0);
        const auto sent = SteadyClock::now();
        const auto result = http.Post("/protocols/developer", R"({"ocpp":{"version":"2.0.1"}})", "application/json");
        if (result) {
            answer = json::parse(result->body, nullptr, false);
        }
        answered.store(true);
        while (!fileExists(dir.file("stopped")) && SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        elapsedMs.store(msSince(sent));
    };
    const ChildResult child =
        runInChildBeside([&] { runStation(dir.path()); }, [&] { client = std::thread(runClient); });
    client.join();
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(answer, (json{{"success", true}}));
    EXPECT_EQ(readFile(dir.file("stopped")), "in order");
    EXPECT_GE(elapsedMs.load(), ProtocolsApplier::kVersionSwitchDelayMs);
    EXPECT_LT(elapsedMs.load(), ProtocolsApplier::kVersionSwitchDelayMs + 3000);
    EXPECT_EQ(json::parse(readFile(dir.file("config.json")))["protocols"]["ocpp"]["version"], "2.0.1");
}

}  // namespace
}  // namespace zarn::test
