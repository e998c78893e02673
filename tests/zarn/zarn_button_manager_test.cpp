// The "buttons" section as the button manager reads it, and its start on a machine without a
// GPIO chip.
#include "zarn/zarn_button_manager.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"

namespace zarn {
namespace {

using nlohmann::json;

TEST(ButtonManagerTest, SectionWithoutEntriesGivesTheFourDefaultButtons)
{
    for (const json& section : {json::array(), json::object(), json("x"), json(nullptr)}) {
        const std::vector<ButtonConfig> list = ButtonManager::parseConfig(section);
        ASSERT_EQ(list.size(), 4U) << section;
        const uint16_t contacts[] = {5, 6, 13, 19};
        const uint16_t leds[] = {23, 24, 25, 8};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(list[i].contact_gpio, contacts[i]);
            EXPECT_EQ(list[i].led_gpio, leds[i]);
            EXPECT_EQ(list[i].index, i);
            EXPECT_TRUE(list[i].active_low);
        }
    }
}

TEST(ButtonManagerTest, EntriesAreReadAsTheJsonLibraryConvertsNumbers)
{
    test::LogCapture log;
    const std::vector<ButtonConfig> list = ButtonManager::parseConfig(json::parse(R"([
        {"contact_gpio": 17, "led_gpio": 27, "index": 7},
        {"contact_gpio": 22.9},
        {"led_gpio": true, "index": 3}
    ])"));
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0].contact_gpio, 17);
    EXPECT_EQ(list[0].led_gpio, 27);
    EXPECT_EQ(list[0].index, 7U);
    EXPECT_EQ(list[1].contact_gpio, 22) << "truncated";
    EXPECT_EQ(list[1].led_gpio, 0);
    EXPECT_EQ(list[1].index, 1U) << "the position when no index is given";
    EXPECT_EQ(list[2].contact_gpio, 0);
    EXPECT_EQ(list[2].led_gpio, 1);
    EXPECT_EQ(list[2].index, 3U);
    EXPECT_EQ(log.count("warning", "Missing 'led_gpio' in button config"), 1U);
    EXPECT_EQ(log.count("warning", "Missing 'contact_gpio' in button config"), 1U);
}

TEST(ButtonManagerTest, MissingGpioChipFailsTheInitAndLeavesNoButton)
{
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    ButtonManager buttons;
    EXPECT_EQ(buttons.init(), stl::ErrorE::DeviceNotReadyForOperation);
    EXPECT_EQ(buttons.buttonCount(), 0U);
    EXPECT_EQ(buttons.configList().size(), 4U);
    buttons.deinit();
}

}  // namespace
}  // namespace zarn
