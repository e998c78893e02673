// Station coordination messages through the local WebSocket server, with ws clients as peers:
// which messages go to the coordination handler, which connections count as stations, the
// four ways of sending, and what a client of another address (127.0.0.2) gets with and
// without the API key.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "system/ws_server_fixture.h"
#include "zarn/zarn_device_info.h"

namespace zarn::test {
namespace {

// What reached the coordination handler, with the sender's address.
struct Routed {
    nlohmann::json message;
    std::string address;
};

class LocalWebsocketCoordination : public WebsocketServerTest {
protected:
    void beforeStart() override
    {
        server().setCoordinationHandler([this](const nlohmann::json& message, const stl::String& address) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_routed.push_back({message, address.c_str()});
        });
        server().subscribe(m_subscriber);
    }

    std::vector<Routed> routed()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_routed;
    }
    bool waitRouted(size_t count)
    {
        return peer().waitFor([&] { return routed().size() >= count; }, 3000);
    }
    // Sends a coordination message and returns the address it arrived from.
    std::string sendAndRoute(const std::string& id, const nlohmann::json& message)
    {
        const size_t before = routed().size();
        peer().send(id, message.dump());
        EXPECT_TRUE(waitRouted(before + 1));
        const std::vector<Routed> all = routed();
        return all.size() > before ? all[before].address : std::string();
    }
    // Frames of a client that carry a "type" (coordination messages), in order.
    std::vector<std::string> coordinationTypes(const std::string& id)
    {
        std::vector<std::string> types;
        for (const WsPeer::Frame& frame : peer().frames(id)) {
            const nlohmann::json message = nlohmann::json::parse(frame.text);
            if (message.contains("type")) {
                types.push_back(message.at("type").get<std::string>());
            }
        }
        return types;
    }

    std::mutex m_lock;
    std::vector<Routed> m_routed;
    stl::event::channel::EventReceiver m_subscriber;
};

TEST_F(LocalWebsocketCoordination, CoordinationTypesGoToTheHandlerAndOthersToSubscribers)
{
    ASSERT_TRUE(connect("a"));
    struct Row {
        const char* message;
        bool coordination;
    };
    const Row rows[] = {
        {R"({"type":"HEARTBEAT"})", true},
        {R"({"type":"AUTH_CHALLENGE","nonce":"n"})", true},
        {R"({"type":"GROUP_CONFIG_SYNC"})", true},
        {R"({"type":"station_announce"})", false},  // names are case-sensitive
        {R"({"type":5})", false},
        {R"({"type":"NOT_A_KIND"})", false},
        {R"(["HEARTBEAT"])", false},
        {R"("HEARTBEAT")", false},
    };
    size_t handled = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        peer().send("a", row.message);
        if (row.coordination) {
            ASSERT_TRUE(waitRouted(++handled));
            EXPECT_EQ(routed().back().message, nlohmann::json::parse(row.message));
        } else {
            stl::Optional<stl::UniquePtr<stl::event::EventBase>> event;
            ASSERT_TRUE(peer().waitFor(
                [&] {
                    event = m_subscriber.receive();
                    return event.hasValue();
                },
                3000));
            EXPECT_EQ(static_cast<const ws::WebsocketMessageEvent&>(*event.value()).getJSON(),
                      nlohmann::json::parse(row.message));
        }
    }
    EXPECT_EQ(routed().size(), handled);
    EXPECT_FALSE(m_subscriber.receive().hasValue());
    const std::string address = routed().front().address;
    EXPECT_EQ(address.rfind("[::ffff:127.0.0.1]:", 0), 0U) << address;
}

TEST_F(LocalWebsocketCoordination, AnnouncementMakesNoStationUntilTheCoordinationServiceVerifiedIt)
{
    ASSERT_TRUE(connect("peer"));
    ASSERT_TRUE(connect("bystander"));
    const nlohmann::json announce = {{"type", "STATION_ANNOUNCE"}, {"station_id", "A"}, {"energy_group_id", 7}};
    const std::string address = sendAndRoute("peer", announce);
    ASSERT_FALSE(address.empty());

    // Unverified: the announcing connection is not a station and gets no group traffic.
    server().broadcastCoordinationMessage({{"type", "HEARTBEAT"}, {"n", 1}});
    server().broadcastToEnergyGroup(7, {{"type", "HEARTBEAT"}, {"n", 2}});
    peer().drainFor(300);
    EXPECT_TRUE(coordinationTypes("peer").empty());

    // Verified by the coordination service: now it is one, with the announced groups.
    server().updateConnectionInfo(stl::String(address.c_str()), announce);
    server().broadcastToEnergyGroup(7, {{"type", "HEARTBEAT"}, {"group", "energy 7"}});
    server().broadcastToEnergyGroup(8, {{"type", "HEARTBEAT"}, {"group", "energy 8"}});
    server().broadcastToTopologicalGroup(0, {{"type", "DISPLAY_STATE_UPDATE"}, {"group", "topological 0"}});
    server().broadcastCoordinationMessage({{"type", "STATION_ANNOUNCE"}, {"group", "all"}});
    ASSERT_TRUE(peer().waitFor([&] { return coordinationTypes("peer").size() >= 3; }, 3000));
    peer().drainFor(200);
    std::vector<std::string> groups;
    for (const WsPeer::Frame& frame : peer().frames("peer")) {
        const nlohmann::json message = nlohmann::json::parse(frame.text);
        if (message.contains("group")) {
            groups.push_back(message.at("group").get<std::string>());
        }
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"energy 7", "topological 0", "all"}));
    EXPECT_TRUE(coordinationTypes("bystander").empty()) << "a client that is no station gets no broadcast";

    for (const auto& info : server().connections()) {
        if (std::string(info.ip.c_str()) == address) {
            EXPECT_TRUE(info.isStation);
            EXPECT_EQ(std::string(info.stationId.c_str()), "A");
            EXPECT_EQ(info.energyGroupId, 7U);
            EXPECT_EQ(info.topologicalGroupId, 0U);
        }
    }
}

TEST_F(LocalWebsocketCoordination, AnnouncementWithMistypedFieldsKeepsWhatWasReadBefore)
{
    ASSERT_TRUE(connect("peer"));
    const std::string address = sendAndRoute("peer", {{"type", "HEARTBEAT"}});
    LogCapture log;
    server().updateConnectionInfo(stl::String(address.c_str()),
                                  {{"type", "STATION_ANNOUNCE"}, {"station_id", "B"}, {"energy_group_id", -3}});
    EXPECT_TRUE(log.contains("warning", "Failed to update connection info")) << log.text();
    const auto infos = server().connections();
    ASSERT_EQ(infos.size(), 1U);
    EXPECT_EQ(std::string(infos[0].stationId.c_str()), "B");
    EXPECT_EQ(infos[0].energyGroupId, 0U) << "a negative group id is not converted";

    server().updateConnectionInfo(stl::String("[::1]:1"), {{"station_id", "C"}});  // no such connection
    EXPECT_EQ(server().connections().size(), 1U);
}

TEST_F(LocalWebsocketCoordination, HandlerAnswersThroughTheServerOnTheSameConnection)
{
    // As the coordination service answers an authentication challenge from inside the handler.
    server().setCoordinationHandler([](const nlohmann::json& message, const stl::String& address) {
        if (message.at("type") == "AUTH_CHALLENGE") {
            ws::ZARNWebsocketService::instance().sendCoordinationMessage(
                address, {{"type", "AUTH_RESPONSE"}, {"nonce", message.at("nonce")}});
        }
    });
    ASSERT_TRUE(connect("peer"));
    ASSERT_TRUE(connect("other"));
    peer().send("peer", R"({"type":"AUTH_CHALLENGE","nonce":"abc"})");
    ASSERT_TRUE(peer().waitFor([&] { return !coordinationTypes("peer").empty(); }, 3000));
    const std::vector<WsPeer::Frame> frames = peer().frames("peer");
    EXPECT_EQ(frames.back().text, R"({"nonce":"abc","type":"AUTH_RESPONSE"})");
    peer().send("peer", R"({"type":"AUTH_CHALLENGE","nonce":"def"})");
    EXPECT_TRUE(peer().waitFor([&] { return coordinationTypes("peer").size() == 2; }, 3000))
        << "the I/O thread went on serving";
    EXPECT_TRUE(coordinationTypes("other").empty());
}

TEST_F(LocalWebsocketCoordination, SendingToAnAddressWithoutConnectionFails)
{
    ASSERT_TRUE(connect("peer"));
    const std::string address = sendAndRoute("peer", {{"type", "HEARTBEAT"}});
    EXPECT_TRUE(server().sendCoordinationMessage(stl::String(address.c_str()), {{"type", "HEARTBEAT"}}));

    LogCapture log;
    EXPECT_FALSE(server().sendCoordinationMessage(stl::String("[::ffff:10.0.0.9]:4000"), {{"type", "HEARTBEAT"}}));
    EXPECT_TRUE(log.contains("warning", "No connection found for IP: [::ffff:10.0.0.9]:4000"));

    peer().close("peer");
    ASSERT_TRUE(peer().waitFor([&] { return server().connections().empty(); }, 3000));
    EXPECT_FALSE(server().sendCoordinationMessage(stl::String(address.c_str()), {{"type", "HEARTBEAT"}}));
}

constexpr const char* kApiKey = "lan-key-3";

class LocalWebsocketAccess : public LocalWebsocketCoordination {
protected:
    std::string config() const override
    {
        return nlohmann::json{
            {"services",
             {{"websocket", {{"port", 0}}},
              {"http", {{"port", 25430}, {"api_key", kApiKey}, {"allowed_origins", {"http://ui.example:8080"}}}}}}}
            .dump();
    }
    // Opens `id` with the ws client options; true once the server holds the connection.
    bool connectWith(const std::string& id, const nlohmann::json& options)
    {
        const size_t before = server().connections().size();
        return peer().openUrl(id, "ws://127.0.0.1:" + std::to_string(server().port()), options) &&
               peer().waitFor([&] { return server().connections().size() > before; }, 3000);
    }
    static void emitDeviceStatus(device::StateE state)
    {
        DeviceStatus status;
        status.status.set(state);
        server().emit(stl::makeUnique<DeviceStatusEvent>(status));
    }
};

TEST_F(LocalWebsocketAccess, AnotherHostGetsEventsOnlyWithTheKeyAndStillCoordinates)
{
    emitDeviceStatus(device::StateE::Operational);  // kept for clients that connect later
    const nlohmann::json lan = {{"localAddress", "127.0.0.2"}};
    ASSERT_TRUE(connectWith("own", nlohmann::json::object()));
    ASSERT_TRUE(connectWith("own-page", {{"origin", "http://127.0.0.1:25430"}}));
    // A page of a listed origin, which its browser marks cross-site: the Origin alone decides.
    ASSERT_TRUE(connectWith("listed-page",
                            {{"origin", "http://ui.example:8080"}, {"headers", {{"Sec-Fetch-Site", "cross-site"}}}}));
    ASSERT_TRUE(connectWith("empty-origin", {{"headers", {{"Origin", ""}}}}));  // no Origin, as over HTTP
    ASSERT_TRUE(connectWith("lan", lan));
    ASSERT_TRUE(connectWith("keyed", {{"localAddress", "127.0.0.2"}, {"headers", {{"X-Key", kApiKey}}}}));

    // Refused during the handshake: a wrong key, and pages of other sites without the key.
    const std::pair<const char*, nlohmann::json> refused[] = {
        {"wrong-key", {{"localAddress", "127.0.0.2"}, {"headers", {{"X-Key", "nope"}}}}},
        {"foreign-page", {{"origin", "http://attacker.example"}}},
        {"cross-site", {{"headers", {{"Sec-Fetch-Site", "cross-site"}}}}},
        {"empty-origin-cross-site", {{"headers", {{"Origin", ""}, {"Sec-Fetch-Site", "cross-site"}}}}},
        {"foreign-page-same-origin",
         {{"origin", "http://attacker.example"}, {"headers", {{"Sec-Fetch-Site", "same-origin"}}}}},
        {"foreign-page-lan", {{"localAddress", "127.0.0.2"}, {"origin", "http://attacker.example"}}},
    };
    for (const auto& [id, options] : refused) {
        EXPECT_FALSE(peer().openUrl(id, "ws://127.0.0.1:" + std::to_string(server().port()), options)) << id;
        EXPECT_EQ(peer().refusedStatus(id), 403) << id;
    }

    emitDeviceStatus(device::StateE::Maintenance);
    for (const char* id : {"own", "own-page", "listed-page", "empty-origin", "keyed"}) {
        EXPECT_TRUE(waitForFrames(id, "device_event", 2, 3000)) << id << ": the kept event, then the live one";
    }
    peer().drainFor(300);
    EXPECT_TRUE(peer().frames("lan").empty()) << "no event without the key";

    // Its coordination messages still reach the coordination service, its others are dropped.
    const std::string address = sendAndRoute("lan", {{"type", "STATION_ANNOUNCE"}, {"station_id", "B"}});
    ASSERT_EQ(address.rfind("[::ffff:127.0.0.2]:", 0), 0U) << address;
    peer().send("lan", R"({"payload":{"leds":[{"index":0,"level":1}]}})");
    peer().send("keyed", R"({"payload":{"leds":[{"index":1,"level":1}]}})");
    stl::Optional<stl::UniquePtr<stl::event::EventBase>> event;
    ASSERT_TRUE(peer().waitFor(
        [&] {
            event = m_subscriber.receive();
            return event.hasValue();
        },
        3000));
    EXPECT_EQ(static_cast<const ws::WebsocketMessageEvent&>(*event.value()).getJSON()["payload"]["leds"][0]["index"],
              1);
    peer().drainFor(200);
    EXPECT_FALSE(m_subscriber.receive().hasValue()) << "the message of the client without the key was dropped";

    // Once its announcement is verified it is a station like any other and gets group traffic.
    server().updateConnectionInfo(stl::String(address.c_str()), {{"station_id", "B"}});
    server().broadcastCoordinationMessage({{"type", "HEARTBEAT"}, {"n", 1}});
    EXPECT_TRUE(
        peer().waitFor([&] { return coordinationTypes("lan") == std::vector<std::string>{"HEARTBEAT"}; }, 3000));
    for (const ws::ZARNWebsocketService::ConnectionInfo& info : server().connections()) {
        const bool lanClient = std::string(info.ip.c_str()) == address;
        EXPECT_EQ(info.receivesEvents, !lanClient) << info.ip;
        EXPECT_EQ(info.isStation, lanClient) << info.ip;
    }
}

}  // namespace
}  // namespace zarn::test
