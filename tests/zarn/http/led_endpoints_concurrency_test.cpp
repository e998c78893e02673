// ctest-labels: concurrency
// Concurrent LED changes over the wire all land: each copy, change and replace runs whole; and so
// do the cloud link's configuration, price and LED commands racing the REST API's edits of the
// same charge point and LED zone.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_gpio_chip.h"
#include "support/cp_api_fixture.h"
#include "support/led_section.h"
#include "zarn/cloud/cloud_stream_com_adapter.h"
#include "zarn/cloud/command_dispatcher.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/http/led_endpoints.h"
#include "zarn/zarn_led_strip_manager.h"

namespace zarn::test {
namespace {

using nlohmann::json;

class LedEndpointsConcurrencyTest : public CPApiTest {
protected:
    void SetUp() override
    {
        CPApiTest::SetUp();
        ConfigManager::instance().setSection("led", ledSectionWithZones(0));
        ASSERT_EQ(LEDStripManager::instance().configLoad(), stl::ErrorE::Ok);
    }
    void TearDown() override
    {
        CPApiTest::TearDown();
        LEDStripManager::instance().stop();
    }

    FakeGPIOChip m_chip{64};
};

TEST_F(LedEndpointsConcurrencyTest, ConcurrentAddsAndColourChangesAllLand)
{
    constexpr int kClients = 6;
    constexpr int kEach = 4;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([this, c] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_EQ(post("/led-zone/add", {{"led_offset", c * 10 + i}}).json["success"], true);
                if (c == 0) {
                    EXPECT_EQ(post("/led-strip/add",
                                   {{"led_count", 2}, {"gpio_pin_for_data", 2 * i}, {"gpio_pin_for_clk", 2 * i + 1}})
                                  .json["success"],
                              true);
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(get("/led-zone/list").json.size(), static_cast<size_t>(kClients * kEach));
    EXPECT_EQ(get("/led-strip/list").json.size(), static_cast<size_t>(kEach));
    const json saved = json::parse(readFile(m_dir.file("config.json")))["led"];
    EXPECT_EQ(saved["led_zone"].size(), static_cast<size_t>(kClients * kEach));
    EXPECT_EQ(saved["led_strip"].size(), static_cast<size_t>(kEach));
}

// One cloud command as the dispatcher runs it; its reply goes to a link that is not connected.
void cloudCommand(const std::string& name, const json& args)
{
    thread_local ws::CloudStreamWebSocket transport;
    CloudStreamComAdapter adapter{transport, 0, {}, false, false};
    cloud::processCommand(adapter, name, {{"cmd", name}, {"args", args}}, cloud::CommandContext());
}

TEST_F(LedEndpointsConcurrencyTest, CloudAndRestEditsOfOneChargePointAndOneZoneAllLand)
{
    ConfigManager::instance().setSection("led", ledSectionWithZones(2));
    ASSERT_EQ(LEDStripManager::instance().configLoad(), stl::ErrorE::Ok);
    const uint32_t id = addSimulator();
    ASSERT_NE(id, 0U);
    constexpr int kRounds = 10;
    const auto hex = [](int i) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X%02X%02X", i, 0x40, 0x80);
        return std::string(text);
    };
    struct Writer {
        const char* what;
        std::function<void(int)> write;  // round i writes value i of its own field
    };
    const Writer writers[] = {
        {"cloud charging_point_config_edit: priority",
         [&](int i) {
             cloudCommand("charging_point_config_edit", {{"internal_id", id}, {"config", {{"priority", i}}}});
         }},
        {"cloud charging_point_config_edit: name",
         [&](int i) {
             cloudCommand("charging_point_config_edit",
                          {{"internal_id", id}, {"config", {{"name", "cloud-" + std::to_string(i)}}}});
         }},
        {"cloud charging_point_config_edit: charging_power_limit_w",
         [&](int i) {
             cloudCommand("charging_point_config_edit",
                          {{"internal_id", id}, {"config", {{"charging_power_limit_w", 1000 + i}}}});
         }},
        {"cloud update_price_values: price_per_kwh",
         [&](int i) {
             cloudCommand("update_price_values", {{"connectors", {{{"internal_id", id}, {"price_per_kwh", i}}}}});
         }},
        {"cloud led_config_edit: color_charging",
         [&](int i) {
             cloudCommand("led_config_edit", {{"config", {{"color_charging", hex(i)}}}});
         }},
        {"REST developer config: link",
         [&](int i) {
             EXPECT_EQ(
                 post("/general/developer/cp/config/set", {{"internal_id", id}, {"link", "rest-" + std::to_string(i)}})
                     .status,
                 200);
         }},
        {"REST zone 0 edit: led_offset",
         [&](int i) {
             EXPECT_EQ(post("/led-zone/edit?internal_id=0", {{"led_offset", 10 + i}}).json["success"], true);
         }},
        {"REST zone edit: the charge point's zone",
         [&](int i) {
             const std::string path = "/led-zone/edit?internal_id=" + std::to_string(i % 2);
             EXPECT_EQ(post(path, {{"equipment_type", "cp"}, {"equipment_internal_id", id}}).json["success"], true);
         }},
    };
    std::vector<std::thread> threads;
    for (const Writer& writer : writers) {
        threads.emplace_back([&writer] {
            for (int i = 0; i < kRounds; ++i) {
                writer.write(i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Every writer's last value stands: no edit was written back over by another road's copy.
    const int last = kRounds - 1;
    cp::general::DeveloperConfig config;
    ASSERT_EQ(cp::GeneralCPManager::instance().developerGetConfig(cp::InternalId(id), config), stl::ErrorE::Ok);
    EXPECT_EQ(config.priority.get(), static_cast<uint32_t>(last)) << writers[0].what;
    EXPECT_EQ(std::string(config.name.get().c_str()), "cloud-" + std::to_string(last)) << writers[1].what;
    EXPECT_EQ(config.charging_power_limit.get(), static_cast<uint32_t>(1000 + last)) << writers[2].what;
    EXPECT_FLOAT_EQ(config.price_per_kwh.get(), static_cast<float>(last)) << writers[3].what;
    const LEDStripConfigGet leds = LEDStripManager::instance().get();
    EXPECT_EQ(http::LedEndpoints::rgbToHex(leds.common.state(LEDStateColorE::Charging).color.get()), "#" + hex(last))
        << writers[4].what;
    EXPECT_EQ(std::string(config.link.get().c_str()), "rest-" + std::to_string(last)) << writers[5].what;
    ASSERT_EQ(leds.common.zones.get().size(), 2U);
    EXPECT_EQ(leds.common.zones.get()[0].ledOffset(), static_cast<uint32_t>(10 + last)) << writers[6].what;
    // The last round (odd) gave the charge point zone 1.
    ASSERT_TRUE(config.led_zone_index.get().hasValue()) << writers[7].what;
    EXPECT_EQ(*config.led_zone_index.get(), 1U) << writers[7].what;
}

}  // namespace
}  // namespace zarn::test
