// The protocol services' status list and restart over the API, with the station's five services
// registered as the service root registers them (the cloud link and OCPP as fakes).
#include "zarn/http/protocol_endpoints.h"

#include <gtest/gtest.h>

#include "fakes/fake_protocol_service.h"
#include "support/cp_api_fixture.h"
#include "zarn/config_manager.h"
#include "zarn/protocol/modbus_tcp_protocol_adapter.h"
#include "zarn/protocol/mqtt_protocol_service.h"
#include "zarn/protocol/protocol_proxy_manager.h"

namespace zarn::test {
namespace {

using nlohmann::json;
using protocol::ProtocolTypeE;

class ProtocolEndpointsTest : public CPApiTest {
protected:
    void SetUp() override
    {
        CPApiTest::SetUp();
        protocol::ProtocolProxyManager& manager = protocol::ProtocolProxyManager::instance();
        for (const auto& [type, name] :
             {std::pair<ProtocolTypeE, const char*>{ProtocolTypeE::CloudStream, "cloud_stream"},
              {ProtocolTypeE::Ocpp16, "ocpp16"},
              {ProtocolTypeE::Ocpp201, "ocpp21"}}) {
            auto fake = stl::makeUnique<FakeProtocolService>(type, name);
            fake->setRunning(false);
            manager.registerService(std::move(fake));
        }
        manager.registerService(stl::makeUnique<protocol::ModbusTcpProtocolAdapter>());
        manager.registerService(stl::makeUnique<protocol::MqttProtocolService>());
    }
};

TEST_F(ProtocolEndpointsTest, StatusListsTheFiveServicesInTypeOrder)
{
    const Reply reply = get("/protocols/status");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const char* names[] = {"cloud_stream", "ocpp16", "ocpp21", "modbus_tcp", "mqtt"};
    ASSERT_EQ(reply.json["protocols"].size(), 5U);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(reply.json["protocols"][i], (json{{"type", names[i]},
                                                    {"running", false},
                                                    {"enabled", false},
                                                    {"connection_status", "Disconnected"},
                                                    {"last_error", ""},
                                                    {"uptime_sec", 0}}));
    }
}

TEST_F(ProtocolEndpointsTest, SettingsWithoutASectionAreTheDefaultsWithLiveStateAndNoPassword)
{
    const Reply reply = get("/protocols");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json block = {{"server_url", ""}, {"use_ssl", false},  {"insecure_skip_verify", false},
                        {"ca_cert", ""},    {"client_cert", ""}, {"client_key", ""}};
    EXPECT_EQ(reply.json, (json{{"user_access", {{"modbus_tcp", false}, {"mqtt", false}, {"ocpp", false}}},
                                {"modbus_tcp", {{"enabled", false}, {"running", false}}},
                                {"mqtt",
                                 {{"enabled", false},
                                  {"broker_address", ""},
                                  {"port", 1883},
                                  {"username", ""},
                                  {"topic", ""},
                                  {"client_id", ""},
                                  {"use_tls", false},
                                  {"insecure_skip_verify", false},
                                  {"ca_cert", ""},
                                  {"client_cert", ""},
                                  {"client_key", ""},
                                  {"running", false},
                                  {"connection_status", "Disconnected"}}},
                                {"ocpp",
                                 {{"enabled", false},
                                  {"version", "1.6"},
                                  {"station_id", ""},
                                  {"heartbeat_interval", 30},
                                  {"ocpp16", block},
                                  {"ocpp20", block},
                                  {"running", false},
                                  {"connected", false},
                                  {"connection_status", "Disconnected"}}}}));
}

TEST_F(ProtocolEndpointsTest, RestartAnswersEachRefusalWithItsText)
{
    struct Case {
        std::string body;
        int status;
        json reply;
    };
    const Case cases[] = {
        {R"({"type":"ocpp21"})", 400, {{"success", false}, {"message", "Unknown protocol type: ocpp21"}}},
        {R"({"type":""})", 400, {{"success", false}, {"message", "Missing 'type' field"}}},
        {R"({})", 400, {{"success", false}, {"message", "Missing 'type' field"}}},
        {R"({"type":5})", 400, {{"success", false}, {"message", "Invalid JSON request body"}}},
        {R"([1])", 400, {{"success", false}, {"message", "Invalid JSON request body"}}},
        {R"(not json)", 400, {{"success", false}, {"message", "Invalid JSON request body"}}},
        {R"({"type":"ocpp201"})", 200, {{"success", true}, {"message", "Protocol 'ocpp201' restarted successfully"}}},
    };
    ConfigManager::instance().setSection("protocols", {{"ocpp", {{"enabled", true}, {"version", "2.0.1"}}}});
    for (const Case& c : cases) {
        const Reply reply = postRaw("/protocols/restart", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.json, c.reply) << c.body;
    }
}

TEST_F(ProtocolEndpointsTest, RestartWithoutABrokerAddressGivesTheServicesError)
{
    ConfigManager::instance().setSection("protocols", {{"mqtt", {{"enabled", true}}}});
    const Reply reply = post("/protocols/restart", {{"type", "mqtt"}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json, (json{{"success", false},
                                {"message", "Failed to start protocol 'mqtt'"},
                                {"last_error", "MQTT broker address not configured"}}));
    EXPECT_EQ(get("/protocols/status").json["protocols"][4]["last_error"], "MQTT broker address not configured");
}

}  // namespace
}  // namespace zarn::test
