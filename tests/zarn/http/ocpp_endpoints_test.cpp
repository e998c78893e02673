// The OCPP endpoints at the wire: the form check of POST /ocpp/test through the OCPP services'
// own test, and start, stop and status of the two OCPP versions with the services as fakes, with
// the version texts that select each one.
#include "zarn/http/ocpp_endpoints.h"

#include <gtest/gtest.h>

#include "fakes/fake_protocol_service.h"
#include "support/http_service_fixture.h"
#include "zarn/config_manager.h"
#include "zarn/ocpp/ocpp_protocol_services.h"
#include "zarn/protocol/protocol_proxy_manager.h"

namespace zarn::test {
namespace {

using nlohmann::json;
using protocol::ProtocolConnectionStatusE;
using protocol::ProtocolTypeE;

class OcppEndpointsTest : public HttpServiceTest {
protected:
    void SetUp() override { loadConfig(); }

    void serve()
    {
        http::Router router;
        http::registerOcppRoutes(router);
        startService(std::move(router));
    }

    // The two OCPP services as fakes that run only once started.
    void registerFakes()
    {
        for (const auto& [type, name] : {std::pair<ProtocolTypeE, const char*>{ProtocolTypeE::Ocpp16, "ocpp16"},
                                         {ProtocolTypeE::Ocpp201, "ocpp21"}}) {
            auto fake = stl::makeUnique<FakeProtocolService>(type, name);
            fake->setRunning(false);
            (type == ProtocolTypeE::Ocpp16 ? m_ocpp16 : m_ocpp201) = fake.get();
            protocol::ProtocolProxyManager::instance().registerService(std::move(fake));
        }
    }

    static void selectVersion(const char* version)
    {
        ConfigManager::instance().setSection("protocols", {{"ocpp", {{"enabled", true}, {"version", version}}}});
    }

    FakeProtocolService* m_ocpp16 = nullptr;
    FakeProtocolService* m_ocpp201 = nullptr;
};

TEST_F(OcppEndpointsTest, TestChecksTheFormOfTheTextsThroughTheSelectedService)
{
    protocol::ProtocolProxyManager::instance().registerService(stl::makeUnique<protocol::Ocpp16ProtocolService>());
    serve();
    struct Case {
        const char* body;
        int status;
        json reply;
    };
    const Case cases[] = {
        {R"({"station_id":"st-1","server_url":"http://cs"})",
         200,
         {{"success", false}, {"message", "Invalid server URL. Must start with ws:// or wss://"}, {"version", "1.6"}}},
        {R"({"station_id":"st-1","server_url":"ws://cs","timeout":"soon"})",
         200,
         {{"success", true},
          {"message", "Configuration validated. Server URL and Station ID format are correct."},
          {"server_url", "ws://cs"},
          {"station_id", "st-1"},
          {"version", "1.6"}}},
        {R"({"station_id":"st-1"})", 200, {{"success", false}, {"message", "Server URL is empty"}, {"version", "1.6"}}},
        {R"({"server_url":"wss://cs","station_id":7})",
         200,
         {{"success", false}, {"message", "Station ID is empty"}, {"version", "1.6"}}},
        {R"({"server_url":"wss://cs","station_id":"s","version":"2.0"})",
         200,
         {{"success", true},
          {"message", "Configuration validated. Server URL and Station ID format are correct."},
          {"server_url", "wss://cs"},
          {"station_id", "s"},
          {"version", "2.0"}}},
        // The OCPP 2.0.1 service is not registered here.
        {R"({"server_url":"wss://cs","station_id":"s","version":"2.1"})",
         200,
         {{"success", false}, {"message", "Protocol service not registered"}, {"version", "2.1"}}},
        {"not json", 400, {{"success", false}, {"message", "Invalid request format"}}},
        {"", 400, {{"success", false}, {"message", "Invalid request format"}}},
        {"[1]", 400, {{"success", false}, {"message", "Invalid request format"}}},
    };
    for (const Case& c : cases) {
        const Reply reply = postRaw("/ocpp/test", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.json, c.reply) << c.body;
    }
}

TEST_F(OcppEndpointsTest, StartAndStopReachTheServiceTheirVersionSelects)
{
    registerFakes();
    serve();
    selectVersion("1.6");
    const json started16 = {{"success", true}, {"message", "OCPP service started"}, {"version", "1.6"}};
    EXPECT_EQ(postRaw("/ocpp/start", "").json, started16) << "no body: OCPP 1.6";
    EXPECT_TRUE(m_ocpp16->running());
    EXPECT_EQ(postRaw("/ocpp/start", "{not json").json, started16) << "a bad body is never reported";
    EXPECT_EQ(m_ocpp16->calls().starts, 1) << "a running service is not started again";

    // A version the settings do not select fails, and the running service stays.
    const Reply refused = post("/ocpp/start", {{"version", "2.0.1"}});
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.json,
              (json{{"success", false}, {"message", "Failed to start OCPP service"}, {"version", "2.0.1"}}));
    EXPECT_TRUE(m_ocpp16->running());
    EXPECT_EQ(m_ocpp16->calls().destroys, 0);
    EXPECT_EQ(m_ocpp201->calls().starts, 0);

    selectVersion("2.0.1");
    EXPECT_EQ(post("/ocpp/start", {{"version", "2.1"}}).json,
              (json{{"success", true}, {"message", "OCPP service started"}, {"version", "2.1"}}));
    EXPECT_TRUE(m_ocpp201->running());
    EXPECT_FALSE(m_ocpp16->running()) << "the two versions never run together";

    for (const char* version : {"1.6", "2.0"}) {
        const Reply stopped = post("/ocpp/stop", {{"version", version}});
        EXPECT_EQ(stopped.status, 200);
        EXPECT_EQ(stopped.json, (json{{"success", true}, {"message", "OCPP service stopped"}, {"version", version}}))
            << "a service that does not run still answers success";
    }
    EXPECT_TRUE(m_ocpp201->running());
    EXPECT_EQ(post("/ocpp/stop", {{"version", "2.0.1"}}).status, 200);
    EXPECT_FALSE(m_ocpp201->running());
}

TEST_F(OcppEndpointsTest, StatusReportsTheServiceOfTheQueryVersion)
{
    registerFakes();
    serve();
    m_ocpp16->setRunning(true);
    m_ocpp16->setConnectionStatus(ProtocolConnectionStatusE::Connected);
    m_ocpp201->setConnectionStatus(ProtocolConnectionStatusE::Rejected);
    struct Case {
        const char* path;
        json reply;
    };
    const Case cases[] = {
        {"/ocpp/status",
         {{"running", true}, {"connection_status", "Connected"}, {"connected", true}, {"version", "1.6"}}},
        {"/ocpp/status?version=2.0",
         {{"running", true}, {"connection_status", "Connected"}, {"connected", true}, {"version", "2.0"}}},
        {"/ocpp/status?version=2.1",
         {{"running", false}, {"connection_status", "Rejected"}, {"connected", false}, {"version", "2.1"}}},
        {"/ocpp/status?version=2.0.1",
         {{"running", false}, {"connection_status", "Rejected"}, {"connected", false}, {"version", "2.0.1"}}},
    };
    for (const Case& c : cases) {
        const Reply reply = get(c.path);
        EXPECT_EQ(reply.status, 200) << c.path;
        EXPECT_EQ(reply.json, c.reply) << c.path;
    }
    m_ocpp16->setConnectionStatus(static_cast<ProtocolConnectionStatusE>(9));
    EXPECT_EQ(get("/ocpp/status").json["connection_status"], "Disconnected");
}

TEST_F(OcppEndpointsTest, StatusOfAMissingServiceIsDisconnected)
{
    serve();
    EXPECT_EQ(
        get("/ocpp/status?version=2.1").json,
        (json{{"running", false}, {"connection_status", "Disconnected"}, {"connected", false}, {"version", "2.1"}}));
}

}  // namespace
}  // namespace zarn::test
