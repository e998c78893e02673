// The discovery routes at the wire: the list and status (one station heard 40 s ago and one 2 s
// ago), clear, remove with its bad-input table, and the start and stop of the server and the
// client in a network namespace of their own (the server takes the fixed discovery port).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "fakes/fake_clock.h"
#include "support/http_service_fixture.h"
#include "zarn/coordination/discovery_frame.h"
#include "zarn_discovery_client.h"
#include "zarn_discovery_server.h"

namespace zarn::test {
namespace {

using coordination::discovery::encodeFrame;
using coordination::discovery::payloadText;
using nlohmann::json;

class DiscoveryEndpointsTest : public HttpServiceTest {
protected:
    void TearDown() override
    {
        ZARNDiscoveryServer::instance().setOwnGroupsSource({});
        ZARNDiscoveryServer::instance().clearResults();
        HttpServiceTest::TearDown();
    }
    static void hear(const std::string& serial, const std::string& ip)
    {
        const std::vector<uint8_t> frame = encodeFrame(payloadText({{"device", {{"serial_number", serial}}}}));
        ZARNDiscoveryServer::instance().handleDatagram(frame.data(), frame.size(),
                                                       network::NetworkAddress(ip.c_str(), 25400));
    }
};

TEST_F(DiscoveryEndpointsTest, ListStatusClearAndRemove)
{
    FakeClock clock(FakeClock::kDefaultUtcSeconds + 500000);
    ZARNDiscoveryServer::instance().setOwnGroupsSource([] { return ZARNDiscoveryServer::OwnGroups{}; });
    ZARNDiscoveryServer::instance().clearResults();
    loadConfig();
    startApiService();

    EXPECT_EQ(get("/discovery").json, json({{"results", json::array()}}));
    hear("OLD", "127.0.5.1");
    clock.advanceMs(38000);
    hear("NEW", "127.0.5.2");
    clock.advanceMs(2000);
    Reply reply = get("/discovery/status");
    EXPECT_EQ(reply.json["server"], json({{"running", false},
                                          {"messages_received", 2},
                                          {"devices_online", 1},
                                          {"devices_total", 2},
                                          {"last_error", ""}}));
    EXPECT_EQ(reply.json["client"]["running"], false);
    reply = get("/discovery");
    ASSERT_EQ(reply.json["results"].size(), 2u);
    EXPECT_EQ(reply.json["results"][1]["serial_number"], "OLD");
    EXPECT_FALSE(reply.json["results"][1]["online"].get<bool>());

    struct Case {
        const char* body;
        int status;
        json reply;
    };
    const Case cases[] = {
        {"{\"serial_number\":\"X\"}", 404, {{"message", "Device not found"}, {"success", false}}},
        {"{}", 400, {{"message", "Missing serial_number parameter"}, {"success", false}}},
        {"[1]", 400, {{"message", "Missing serial_number parameter"}, {"success", false}}},
        {"{\"serial_number\":5}", 400, {{"message", "Invalid JSON"}, {"success", false}}},
        {"not json", 400, {{"message", "Invalid JSON"}, {"success", false}}},
        {"", 400, {{"message", "Invalid JSON"}, {"success", false}}},
        {"{\"serial_number\":\"OLD\"}", 200, {{"message", "Device removed"}, {"success", true}}},
        {"{\"serial_number\":\"OLD\"}", 404, {{"message", "Device not found"}, {"success", false}}},
    };
    for (const Case& c : cases) {
        reply = postRaw("/discovery/remove", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.json, c.reply) << c.body;
    }
    // A removed station comes back with its next accepted frame.
    clock.advanceMs(3000);
    hear("OLD", "127.0.5.1");
    EXPECT_EQ(get("/discovery/status").json["server"]["devices_total"], 2);

    reply = postRaw("/discovery/clear", "ignored");
    EXPECT_EQ(reply.json, json({{"message", "Discovery results cleared"}, {"success", true}}));
    reply = get("/discovery/status");
    EXPECT_EQ(reply.json["server"]["messages_received"], 0);
    EXPECT_EQ(reply.json["server"]["devices_total"], 0);
}

TEST_F(DiscoveryEndpointsTest, StartAndStopBothWorkers)
{
    const auto r = runInNetworkNamespace(
        {"ip link set lo up", "ip link set lo multicast on", "ip route add 224.0.0.0/4 dev lo"}, [this] {
            ZARNDiscoveryServer::instance().setOwnGroupsSource([] { return ZARNDiscoveryServer::OwnGroups{}; });
            loadConfig();
            startApiService();
            Reply reply = post("/discovery/server/start", json::object());
            EXPECT_EQ(reply.json,
                      json({{"message", "Discovery server started"}, {"running", true}, {"success", true}}));
            hear("KEPT", "127.0.5.9");
            reply = post("/discovery/server/start", json::object());
            EXPECT_EQ(reply.json,
                      json({{"message", "Discovery server already running"}, {"running", true}, {"success", true}}));
            EXPECT_EQ(get("/discovery/status").json["server"]["devices_total"], 1) << "a start while running keeps";

            reply = post("/discovery/client/start", {{"period", 1}});
            EXPECT_EQ(reply.json,
                      json({{"message", "Discovery client started"}, {"running", true}, {"success", true}}));
            EXPECT_EQ(stl::time::Millis(ZARNDiscoveryClient::instance().announcePeriod()).value(), 5000)
                << "the request cannot change the period";
            reply = post("/discovery/client/start", json::object());
            EXPECT_EQ(reply.json["message"], "Discovery client already running");
            reply = post("/discovery/client/stop", json::object());
            EXPECT_EQ(reply.json,
                      json({{"message", "Discovery client stopped"}, {"running", false}, {"success", true}}));

            reply = post("/discovery/server/stop", json::object());
            EXPECT_EQ(reply.json,
                      json({{"message", "Discovery server stopped"}, {"running", false}, {"success", true}}));
            reply = post("/discovery/clear", json::object());
            EXPECT_TRUE(reply.json["success"].get<bool>()) << "also while stopped";
            hear("AGAIN", "127.0.5.10");
            reply = post("/discovery/server/start", json::object());
            EXPECT_EQ(reply.json["message"], "Discovery server started");
            EXPECT_EQ(get("/discovery/status").json["server"]["devices_total"], 0) << "a fresh start empties the list";
            post("/discovery/server/stop", json::object());
            m_service->stop();
            m_service = nullptr;
        });
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

}  // namespace
}  // namespace zarn::test
