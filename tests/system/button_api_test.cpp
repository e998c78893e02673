// ctest-timeout: 300
// The buttons of the running firmware on a machine without a GPIO chip: a button without lines is
// built, and its simulated press and release reach a client of the npm package "ws" on the local
// WebSocket server in order; the default buttons, which need lines, are listed but not built.
// Every firmware gets free ports of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/http_reply.h"
#include "support/test_support.h"
#include "system/ws_peer.h"

namespace {

using nlohmann::json;
using zarn::test::FirmwareProcess;
using zarn::test::WsPeer;

constexpr long kStartMs = 30000;

class FirmwareButtons : public ::testing::Test {
protected:
    using Reply = zarn::test::HttpReply;

    void start(const json& buttons)
    {
        ASSERT_TRUE(WsPeer::available()) << "the npm packages of tests/system are missing (scripts/setup.sh)";
        m_port = zarn::test::freeTcpPort();
        m_wsPort = zarn::test::freeTcpPort();
        json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_port}}}, {"websocket", {{"port", m_wsPort}}}}},
        };
        if (!buttons.is_null()) {
            config["buttons"] = buttons;
        }
        zarn::test::writeFile(m_dir.file("config.json"), config.dump());
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(zarn::test::waitForListener(m_port, kStartMs)) << m_firmware->output();
        ASSERT_TRUE(zarn::test::waitForListener(m_wsPort, kStartMs)) << m_firmware->output();
    }

    Reply get(const std::string& path) const
    {
        httplib::Client c("127.0.0.1", m_port);
        c.set_read_timeout(10, 0);
        return zarn::test::toHttpReply(c.Get(path.c_str()));
    }
    Reply post(const std::string& path, const json& body) const
    {
        httplib::Client c("127.0.0.1", m_port);
        c.set_read_timeout(10, 0);
        return zarn::test::toHttpReply(c.Post(path.c_str(), body.dump(), "application/json"));
    }

    zarn::test::TempDir m_dir;
    uint16_t m_port = 0;
    uint16_t m_wsPort = 0;
    std::unique_ptr<FirmwareProcess> m_firmware;
};

TEST_F(FirmwareButtons, SimulatedPressAndReleaseReachTheClientInOrder)
{
    start(json::parse(R"([{"contact_gpio": 0, "led_gpio": 0, "index": 4}])"));
    WsPeer peer;
    ASSERT_TRUE(peer.open("a", m_wsPort));
    // The server takes the connection into its tables just after the handshake.
    peer.waitFor([] { return false; }, 300);

    EXPECT_EQ(post("/buttons/simulator/event", {{"index", 4}, {"state", "press"}}).json["success"], true);
    EXPECT_EQ(post("/buttons/simulator/event", {{"index", 4}, {"state", "release"}}).json["success"], true);
    ASSERT_TRUE(peer.waitFor([&] { return peer.count("a", "button_event") >= 2; }, 5000)) << m_firmware->output();
    const std::vector<WsPeer::Frame> frames = peer.frames("a", "button_event");
    EXPECT_EQ(json::parse(frames[0].text)["payload"], json::parse(R"({"gpio_pin":0,"state":"press","index":4})"));
    EXPECT_EQ(json::parse(frames[1].text)["payload"], json::parse(R"({"gpio_pin":0,"state":"release","index":4})"));

    EXPECT_EQ(post("/buttons/simulator/event", {{"index", 5}, {"state", "press"}}).json["error"], "Button not found");
    EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
}

TEST_F(FirmwareButtons, DefaultButtonsAreListedButNotBuiltWithoutAChip)
{
    start(json());
    const Reply list = get("/buttons/config");
    ASSERT_EQ(list.status, 200) << list.body;
    ASSERT_TRUE(list.json.is_array()) << list.body;
    EXPECT_EQ(list.json.size(), 6U);
    EXPECT_EQ(list.json[5], json::parse(R"({"contact_gpio":20,"led_gpio":4,"index":5,"active_low":true})"));
    EXPECT_EQ(json::parse(zarn::test::readFile(m_dir.file("config.json")))["buttons"].size(), 6U) << "saved";
    EXPECT_EQ(post("/buttons/simulator/event", {{"index", 0}, {"state", "press"}}).json["error"], "Button not found");
    EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
}

}  // namespace
