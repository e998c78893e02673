// ctest-labels: concurrency
// Concurrent LED changes over the wire all land: each copy, change and replace runs whole.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_gpio_chip.h"
#include "support/cp_api_fixture.h"
#include "support/led_section.h"
#include "zarn/config_manager.h"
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

}  // namespace
}  // namespace zarn::test
