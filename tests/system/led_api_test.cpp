// ctest-timeout: 300
// The LED endpoints of the running firmware on a machine without a GPIO chip: the generated set-up
// has one strip that stays dark, the common settings and a night-mode key still reach the saved
// file and survive a restart, zones are added, tied to the station and deleted, and a further
// strip is refused and leaves the file alone. Every firmware gets free ports of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/http_reply.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using zarn::test::FirmwareProcess;

constexpr long kStartMs = 30000;

class FirmwareLedApi : public ::testing::Test {
protected:
    using Reply = zarn::test::HttpReply;

    void SetUp() override
    {
        m_port = zarn::test::freeTcpPort();
        const json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_port}}}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
        };
        zarn::test::writeFile(m_dir.file("config.json"), config.dump());
        start();
    }

    void start()
    {
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(zarn::test::waitForListener(m_port, kStartMs)) << m_firmware->output();
    }

    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", m_port);
        c.set_read_timeout(10, 0);
        return c;
    }
    Reply get(const std::string& path) const { return zarn::test::toHttpReply(client().Get(path.c_str())); }
    Reply post(const std::string& path, const json& body) const
    {
        return zarn::test::toHttpReply(client().Post(path.c_str(), body.dump(), "application/json"));
    }
    json savedLed() const { return json::parse(zarn::test::readFile(m_dir.file("config.json")))["led"]; }

    zarn::test::TempDir m_dir;
    uint16_t m_port = 0;
    std::unique_ptr<FirmwareProcess> m_firmware;
};

TEST_F(FirmwareLedApi, SettingsZonesAndAStripWithoutAChip)
{
    const Reply initial = get("/led/config");
    ASSERT_EQ(initial.status, 200) << initial.body;
    EXPECT_EQ(initial.json["brightness"], 100);
    EXPECT_EQ(initial.json["color_charging"], "#00FF14");
    EXPECT_EQ(initial.json["night_mode_brightness"], 5);

    Reply reply = post("/led/config", {{"brightness", 40}, {"night_mode_start_hour", 21}, {"color_init", "#102030"}});
    EXPECT_EQ(reply.json["success"], true) << reply.body;
    EXPECT_EQ(savedLed()["night_mode_start_hour"], 21);
    EXPECT_EQ(savedLed()["brightness_max"], 40);

    EXPECT_EQ(get("/led-zone/list").json, json::array({0, 1, 2})) << "the generated zones";
    EXPECT_EQ(get("/led-strip/list").json, json::array({0})) << "the generated strip";
    reply = post("/led-zone/add", {{"led_count", 10}, {"equipment_type", "device"}});
    EXPECT_EQ(reply.json["internal_id"], 3) << reply.body;
    reply = post("/led-zone/add", {{"led_offset", 10}, {"led_count", 5}, {"invert_direction", true}});
    EXPECT_EQ(reply.json["internal_id"], 4);
    EXPECT_EQ(get("/led-zone/config?internal_id=3").json["equipment_type"], "device");
    EXPECT_EQ(get("/led-zone/config?internal_id=4").json["invert_direction"], true);

    const json before = savedLed();
    reply = post("/led-strip/add", json::object());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json["success"], false) << "no GPIO chip: the strip cannot be driven";
    EXPECT_EQ(savedLed(), before);
    EXPECT_EQ(get("/led-strip/list").json, json::array({0}));

    EXPECT_EQ(get("/led-zone/delete?internal_id=3").json["success"], true);
    EXPECT_EQ(get("/led-zone/list").json, json::array({0, 1, 2, 3}));
    EXPECT_EQ(get("/led-zone/config?internal_id=3").json["equipment_type"], "") << "the station's zone went with it";

    EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
    start();
    const json after = get("/led/config").json;
    EXPECT_EQ(after["brightness"], 40);
    EXPECT_EQ(after["night_mode_start_hour"], 21);
    EXPECT_EQ(after["color_init"], "#102030");
    EXPECT_EQ(get("/led-zone/config?internal_id=3").json["led_offset"], 10);
}

}  // namespace
