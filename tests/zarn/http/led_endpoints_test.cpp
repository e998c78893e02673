// The LED endpoints at the wire: colour texts, the common settings with the night-mode keys, the
// strips on the fake GPIO chip, and the zones with their equipment.
#include "zarn/http/led_endpoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_gpio_chip.h"
#include "support/cp_api_fixture.h"
#include "support/led_section.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_led_strip_manager.h"

namespace zarn::test {
namespace {

using nlohmann::json;
using stl::color::RGB;

TEST(LedColourTextTest, HexToRgbAndBack)
{
    struct Case {
        const char* text;
        RGB colour;
    };
    const Case cases[] = {
        {"#00ff14", RGB(0, 255, 20)},
        {"00FF14", RGB(0, 255, 20)},
        {"#12345678", RGB(0x12, 0x34, 0x56)},
        {"#FFF", RGB()},
        {"", RGB()},
        {"red", RGB()},
        {"#", RGB()},
        {"zz0000", RGB()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::LedEndpoints::hexToRgb(c.text), c.colour) << c.text;
    }
    EXPECT_EQ(http::LedEndpoints::rgbToHex(RGB(0, 255, 20)), "#00FF14");
    EXPECT_EQ(http::LedEndpoints::rgbToHex(RGB(255, 1, 171)), "#FF01AB");
}

class LedEndpointsTest : public CPApiTest {
protected:
    void SetUp() override
    {
        CPApiTest::SetUp();
        ConfigManager::instance().setSection("led", ledSectionWithZones(0, json::array({ledStrip(29, 10, 11)})));
        ASSERT_EQ(LEDStripManager::instance().configLoad(), stl::ErrorE::Ok);
    }
    void TearDown() override
    {
        CPApiTest::TearDown();
        LEDStripManager::instance().stop();
    }

    json savedLed() const { return json::parse(readFile(m_dir.file("config.json")))["led"]; }
    json ledConfig() const
    {
        const Reply reply = get("/led/config");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json;
    }
    json zoneConfig(size_t zone) const { return get("/led-zone/config?internal_id=" + std::to_string(zone)).json; }
    uint32_t addMeter(uint32_t id, stl::Optional<unsigned int> zone = stl::Optional<unsigned int>()) const
    {
        std::vector<EnergymeterSet> list;
        for (const EnergymeterGet& meter : EnergymeterManager::instance().get()) {
            list.push_back(meter.config);
        }
        EnergymeterSet meter;
        meter.internal_id.set(cp::InternalId(id));
        meter.led_zone_index.set(zone);
        list.push_back(meter);
        EXPECT_EQ(EnergymeterManager::instance().set(list), stl::ErrorE::Ok);
        return id;
    }
    static stl::Optional<unsigned int> meterZone(uint32_t id)
    {
        for (const EnergymeterGet& meter : EnergymeterManager::instance().get()) {
            if (meter.config.internal_id->value() == id) {
                return meter.config.led_zone_index.get();
            }
        }
        return stl::Optional<unsigned int>();
    }
    static stl::Optional<unsigned int> cpZone(uint32_t id)
    {
        cp::general::DeveloperConfig config;
        EXPECT_EQ(cp::GeneralCPManager::instance().developerGetConfig(cp::InternalId(id), config), stl::ErrorE::Ok);
        return config.led_zone_index.get();
    }
    static stl::Optional<unsigned int> stationZone()
    {
        return DeviceManager::instance().deviceGet().config.led_zone_index.get();
    }

    FakeGPIOChip m_chip{64};
};

TEST_F(LedEndpointsTest, BrightnessAndColoursRoundTrip)
{
    const json defaults = ledConfig();
    EXPECT_EQ(defaults["enabled"], true);
    EXPECT_EQ(defaults["color_charging"], "#00FF14");
    EXPECT_EQ(defaults["night_mode_brightness"], 5) << "the render loop's night brightness";
    EXPECT_EQ(defaults["night_mode_start_hour"], 22);
    EXPECT_EQ(defaults["night_mode_enabled"], false);

    struct Case {
        json brightness;
        unsigned int reported;
    };
    const Case cases[] = {{40, 40}, {150, 100}, {true, 1}, {12.7, 12}};
    for (const Case& c : cases) {
        const Reply reply = post("/led/config", {{"brightness", c.brightness}});
        EXPECT_EQ(reply.json, json::parse(R"({"message":"LED configuration updated successfully","success":true})"))
            << c.brightness.dump();
        EXPECT_EQ(ledConfig()["brightness"], c.reported) << c.brightness.dump();
    }
    EXPECT_EQ(post("/led/config", {{"color_charging", "#123456"}, {"color_init", "red"}}).json["success"], true);
    const json after = ledConfig();
    EXPECT_EQ(after["color_charging"], "#123456");
    EXPECT_EQ(after["color_init"], "#000000");
    EXPECT_EQ(savedLed()["led_color_charging"], json::array({0x12, 0x34, 0x56}));
}

TEST_F(LedEndpointsTest, AWrongTypeChangesNothing)
{
    ASSERT_EQ(post("/led/config", {{"brightness", 60}}).json["success"], true);
    const json before = savedLed();
    const json bodies[] = {
        {{"brightness", "50"}},
        {{"night_mode_enabled", true}, {"night_mode_brightness", "10"}},
        {{"color_charging", "#00FF00"}, {"auto_brightness", 1}},
        {{"location_lat", "50"}},
    };
    for (const json& body : bodies) {
        const Reply reply = post("/led/config", body);
        EXPECT_EQ(reply.status, 200) << body.dump();
        EXPECT_EQ(reply.json["success"], false) << body.dump();
        EXPECT_TRUE(reply.json["error"].is_string());
        EXPECT_FALSE(ConfigManager::instance().getSection("led").contains("night_mode_enabled")) << body.dump();
    }
    // A number its key cannot hold is refused as bad input naming the key.
    for (const json& body : {json{{"night_mode_start_hour", 1e20}}, json{{"night_mode_end_minute", 2147483648LL}},
                             json{{"brightness", -1}}, json{{"brightness", 4294967296LL}}}) {
        const Reply huge = post("/led/config", body);
        EXPECT_EQ(huge.status, 400) << body.dump();
        EXPECT_EQ(huge.json.value("status", ""), "invalid_arguments") << body.dump();
        EXPECT_EQ(huge.json.value("key", ""), body.begin().key()) << huge.body;
    }
    EXPECT_EQ(ledConfig()["brightness"], 60);
    EXPECT_EQ(ledConfig()["color_charging"], "#00FF14");
    EXPECT_EQ(savedLed(), before);
    const Reply notJson = postRaw("/led/config", "{");
    EXPECT_EQ(notJson.status, 200);
    EXPECT_EQ(notJson.json["success"], false);
}

TEST_F(LedEndpointsTest, NightKeysAreSavedWithTheManagersSettings)
{
    const Reply reply = post(
        "/led/config",
        {{"night_mode_start_hour", 23}, {"night_mode_enabled", true}, {"location_lat", 48.25}, {"brightness", 70}});
    EXPECT_EQ(reply.json["success"], true) << reply.body;
    const json saved = savedLed();
    EXPECT_EQ(saved["night_mode_start_hour"], 23);
    EXPECT_EQ(saved["night_mode_enabled"], true);
    EXPECT_EQ(saved["location_lat"], 48.25);
    EXPECT_EQ(saved["brightness_max"], 70);
    const json config = ledConfig();
    EXPECT_EQ(config["night_mode_start_hour"], 23);
    EXPECT_EQ(config["location_lat"], 48.25);
}

TEST_F(LedEndpointsTest, ResetRestoresTheStateColoursOnly)
{
    ASSERT_EQ(post("/led/config", {{"color_charging", "#010203"}, {"brightness", 33}, {"night_mode_end_hour", 7}})
                  .json["success"],
              true);
    const Reply reply = post("/led/config/reset", json::object());
    EXPECT_EQ(reply.json["success"], true);
    EXPECT_EQ(reply.json["message"], "LED colors reset to factory defaults");
    EXPECT_EQ(reply.json["color_charging"], "#00FF14");
    EXPECT_EQ(reply.json["color_idle_auth_required"], "#0064FF");
    EXPECT_EQ(reply.json["brightness"], 33);
    EXPECT_EQ(reply.json["auto_brightness"], true);
    EXPECT_EQ(ledConfig()["night_mode_end_hour"], 7);
    EXPECT_EQ(savedLed()["led_color_charging"], json::array({0, 255, 20}));
}

TEST_F(LedEndpointsTest, StripsAddEditDeleteAndRenumber)
{
    EXPECT_EQ(get("/led-strip/list").json, json::array({0}));
    Reply added = post("/led-strip/add", json::object());
    EXPECT_EQ(added.json, json::parse(R"({"internal_id":1,"message":"LED strip added successfully","success":true})"));
    added = post("/led-strip/add",
                 {{"led_count", 5}, {"gpio_pin_for_data", 3}, {"gpio_pin_for_clk", 4}, {"invert_direction", true}});
    EXPECT_EQ(added.json["internal_id"], 2);
    EXPECT_EQ(get("/led-strip/list").json, json::array({0, 1, 2}));
    EXPECT_TRUE(m_chip.requested(3) && m_chip.requested(4));
    const json second = get("/led-strip/config?internal_id=2").json;
    EXPECT_EQ(second, json::parse(R"({"connection_type":"two_wire_spi","enable":true,"gpio_pin_for_clk":4,
        "gpio_pin_for_data":3,"internal_id":2,"invert_direction":true,"led_count":5,"manufacturer":"Unknown",
        "model":"sk9822","name":""})"));

    EXPECT_EQ(post("/led-strip/edit?internal_id=2", {{"led_count", 10}}).json["success"], true);
    EXPECT_EQ(get("/led-strip/config?internal_id=2").json["led_count"], 10);
    EXPECT_EQ(get("/led-strip/config?internal_id=2").json["gpio_pin_for_data"], 3);

    EXPECT_EQ(get("/led-strip/delete?internal_id=0").json["success"], true);
    EXPECT_EQ(get("/led-strip/list").json, json::array({0, 1}));
    EXPECT_EQ(get("/led-strip/config?internal_id=1").json["gpio_pin_for_data"], 3) << "the later strips move down";
    EXPECT_EQ(savedLed()["led_strip"].size(), 2U);
}

TEST_F(LedEndpointsTest, StripRefusalsChangeNothing)
{
    struct Case {
        const char* path;
        json body;
        int status;
        json reply;
    };
    const Case cases[] = {
        {"/led-strip/add",
         {{"gpio_pin_for_data", 65558}},
         400,
         json::parse(R"({"error":"number out of range for key gpio_pin_for_data","key":"gpio_pin_for_data",
                         "status":"invalid_arguments","success":false})")},
        {"/led-strip/add",
         {{"led_count", 2020}},
         200,
         json::parse(R"({"error":"Failed to add LED strip","status":"invalid_arguments","success":false})")},
        {"/led-strip/edit?internal_id=0",
         {{"gpio_pin_for_clk", -1}},
         400,
         json::parse(R"({"error":"number out of range for key gpio_pin_for_clk","key":"gpio_pin_for_clk",
                         "status":"invalid_arguments","success":false})")},
        {"/led-strip/edit?internal_id=0",
         {{"led_count", 2049}},
         200,
         json::parse(R"({"error":"Failed to update LED strip","status":"invalid_arguments","success":false})")},
        {"/led-strip/edit?internal_id=5", json::object(), 404,
         json::parse(R"({"error":"LED strip not found","status":"resource_not_found"})")},
        {"/led-strip/edit", json::object(), 400,
         json::parse(R"({"error":"Missing internal_id parameter","status":"invalid_arguments"})")},
        {"/led-strip/edit?internal_id=-1", json::object(), 404,
         json::parse(R"({"error":"LED strip not found","status":"resource_not_found"})")},
    };
    const json before = savedLed();
    for (const Case& c : cases) {
        const Reply reply = post(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body.dump();
        EXPECT_EQ(reply.json, c.reply) << c.path << " " << c.body.dump();
    }
    const Reply text = post("/led-strip/add", {{"led_count", "5"}});
    EXPECT_EQ(text.json["success"], false);
    EXPECT_EQ(text.json["status"], "general_error");
    EXPECT_EQ(get("/led-strip/config?internal_id=abc").status, 500);
    EXPECT_EQ(get("/led-strip/config?internal_id=abc").json["error"], "stoul");
    EXPECT_EQ(get("/led-strip/delete?internal_id=abc").json["error"], "stoul");
    EXPECT_EQ(savedLed(), before);
    EXPECT_EQ(get("/led-strip/list").json, json::array({0}));
    EXPECT_FALSE(m_chip.requested(65558 & 0xFFFF)) << "the low 16 bits name no line either";

    EXPECT_EQ(post("/led-strip/add", {{"led_count", 2019}}).json["success"], true) << "2048 LEDs together";
}

TEST_F(LedEndpointsTest, ZoneAssignments)
{
    const uint32_t cpA = addSimulator();
    ASSERT_NE(cpA, 0U);
    const uint32_t meterA = addMeter(7001);
    const uint32_t meterB = addMeter(7002);
    struct Case {
        json body;
        const char* type;
        json id;
    };
    const Case cases[] = {
        {{{"equipment_type", "device"}}, "device", "1"},
        {{{"equipment_type", "cp"}, {"equipment_internal_id", cpA}}, "cp", std::to_string(cpA)},
        {{{"equipment_type", "cp"}, {"equipment_internal_id", std::to_string(cpA)}}, "", nullptr},
        {{{"equipment_type", "energymeter"}, {"equipment_internal_id", meterA}}, "energymeter", std::to_string(meterA)},
        {{{"equipment_type", "energymeter"}, {"equipment_internal_id", 99}}, "", nullptr},
        {{{"equipment_type", "lamp"}}, "", nullptr},
    };
    size_t zone = 0;
    for (const Case& c : cases) {
        const Reply reply = post("/led-zone/add", c.body);
        ASSERT_EQ(reply.json["success"], true) << reply.body;
        EXPECT_EQ(reply.json["internal_id"], zone);
        const json config = zoneConfig(zone);
        EXPECT_EQ(config["equipment_type"], c.type) << c.body.dump();
        EXPECT_EQ(config["equipment_internal_id"], c.id) << c.body.dump();
        ++zone;
    }
    EXPECT_EQ(*stationZone(), 0U) << "a later add clears only its own zone";

    // Moving zone 3 from meter A to meter B.
    EXPECT_EQ(
        post("/led-zone/edit?internal_id=3", {{"equipment_type", "energymeter"}, {"equipment_internal_id", meterB}})
            .json["success"],
        true);
    EXPECT_FALSE(meterZone(meterA).hasValue());
    EXPECT_EQ(*meterZone(meterB), 3U);
    // A zone named by a charge point and a meter reports the charge point.
    addMeter(7003, stl::Optional<unsigned int>(1U));
    EXPECT_EQ(zoneConfig(1)["equipment_type"], "cp");
    // An edit without the key keeps every assignment and rebuilds the zone without its effect.
    LEDStripManager::instance().setPersistentEffect(1, PersistentEffectE::Charging);
    EXPECT_EQ(post("/led-zone/edit?internal_id=1", {{"z_index", 5}}).json["success"], true);
    EXPECT_EQ(zoneConfig(1)["z_index"], 5);
    EXPECT_EQ(zoneConfig(1)["led_count"], 29);
    EXPECT_EQ(LEDStripManager::instance().persistentEffect(1), PersistentEffectE::None);
    EXPECT_EQ(*cpZone(cpA), 1U);
}

TEST_F(LedEndpointsTest, DeletingAZoneRenumbersTheReferences)
{
    const uint32_t cp = addSimulator();
    ASSERT_NE(cp, 0U);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(post("/led-zone/add", {{"led_offset", i}}).json["success"], true);
    }
    ASSERT_EQ(
        post("/led-zone/edit?internal_id=3", {{"equipment_type", "cp"}, {"equipment_internal_id", cp}}).json["success"],
        true);
    ASSERT_EQ(post("/led-zone/edit?internal_id=1", {{"equipment_type", "device"}}).json["success"], true);
    const uint32_t meter = addMeter(7101, stl::Optional<unsigned int>(2U));
    const uint32_t before = addMeter(7102, stl::Optional<unsigned int>(0U));

    EXPECT_EQ(get("/led-zone/delete?internal_id=1").json["success"], true);
    EXPECT_EQ(get("/led-zone/list").json, json::array({0, 1, 2}));
    EXPECT_EQ(zoneConfig(2)["led_offset"], 3);
    EXPECT_EQ(*cpZone(cp), 2U) << "the charge point follows its zone";
    EXPECT_FALSE(stationZone().hasValue()) << "the deleted zone is taken from the station";
    EXPECT_EQ(*meterZone(meter), 1U);
    EXPECT_EQ(*meterZone(before), 0U) << "a lower reference stays";
    EXPECT_EQ(zoneConfig(2)["equipment_type"], "cp");

    const Reply missing = get("/led-zone/delete?internal_id=7");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json, json::parse(R"({"error":"LED zone not found","status":"resource_not_found"})"));
}

TEST_F(LedEndpointsTest, ZoneBodiesAreCheckedBeforeAnythingChanges)
{
    ASSERT_EQ(post("/led-zone/add", json::object()).json["success"], true);
    const json bodies[] = {
        {{"led_count", "4"}},
        {{"invert_direction", 1}},
        {{"equipment_type", 5}},
        {{"z_index", 1}, {"equipment_type", true}},
    };
    for (const json& body : bodies) {
        const Reply add = post("/led-zone/add", body);
        EXPECT_EQ(add.json["success"], false) << body.dump();
        EXPECT_EQ(add.json["status"], "general_error") << body.dump();
        const Reply edit = post("/led-zone/edit?internal_id=0", body);
        EXPECT_EQ(edit.json["success"], false) << body.dump();
        EXPECT_FALSE(edit.json.contains("message")) << "nothing was applied: " << body.dump();
    }
    EXPECT_EQ(get("/led-zone/list").json, json::array({0}));
    EXPECT_EQ(zoneConfig(0)["z_index"], 0);
    EXPECT_EQ(zoneConfig(0)["led_count"], 29);
}

}  // namespace
}  // namespace zarn::test
