#include "zarn/zarn_led_strip_manager.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"

namespace zarn {
namespace {

class LEDStripManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<test::ScopedCwd>(m_dir.path());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    }

    void loadZones(size_t count)
    {
        nlohmann::json zones = nlohmann::json::array();
        for (size_t i = 0; i < count; ++i) {
            zones.push_back({{"led_offset", i}, {"led_count", 1}, {"z_index", 0}});
        }
        ConfigManager::instance().setSection("led", {{"led_zone", zones}});
        ASSERT_EQ(LEDStripManager::instance().configLoad(), stl::ErrorE::Ok);
    }

    test::TempDir m_dir;
    std::unique_ptr<test::ScopedCwd> m_cwd;
};

TEST_F(LEDStripManagerTest, ZonesComeFromTheLedSectionAndStartWithoutEffect)
{
    LEDStripManager& led = LEDStripManager::instance();
    EXPECT_EQ(led.zoneCount(), 0U) << "no zones before a load";
    loadZones(3);
    EXPECT_EQ(led.zoneCount(), 3U);
    led.setPersistentEffect(1, PersistentEffectE::Charging);
    loadZones(2);
    EXPECT_EQ(led.zoneCount(), 2U);
    EXPECT_EQ(led.persistentEffect(1), PersistentEffectE::None) << "a load rebuilds the zones";
}

TEST_F(LEDStripManagerTest, ZoneBeyondTheListIsRefusedAndAnEmptyZoneDoesNothing)
{
    loadZones(3);
    LEDStripManager& led = LEDStripManager::instance();
    test::LogCapture log;
    led.setPersistentEffectIfZoned(stl::Optional<unsigned int>(5U), PersistentEffectE::Charging);
    led.setTemporaryEffectIfZoned(stl::Optional<unsigned int>(3U), TemporaryEffectE::RFIDAccepted);
    led.setPersistentEffectIfZoned(stl::Optional<unsigned int>(), PersistentEffectE::Charging);
    EXPECT_TRUE(log.contains("error", "Cannot set persistent effect 3 for zone 5: only 3 LED zones configured"));
    EXPECT_TRUE(log.contains("error", "Cannot set temporary effect 1 for zone 3: only 3 LED zones configured"));
    EXPECT_EQ(log.lines().size(), 2U) << "an empty zone logs nothing";
    for (size_t zone = 0; zone < 3; ++zone) {
        EXPECT_EQ(led.persistentEffect(zone), PersistentEffectE::None);
    }
}

TEST_F(LEDStripManagerTest, SettingTheShownEffectAgainChangesNothing)
{
    loadZones(2);
    LEDStripManager& led = LEDStripManager::instance();
    test::LogCapture log;
    led.setPersistentEffectIfZoned(stl::Optional<unsigned int>(1U), PersistentEffectE::Charging);
    led.setPersistentEffectIfZoned(stl::Optional<unsigned int>(1U), PersistentEffectE::Charging);
    led.setTemporaryEffect(0, TemporaryEffectE::RFIDRejected);
    EXPECT_EQ(log.count("info", "Setting persistent effect 3 for 1"), 1U);
    EXPECT_EQ(led.persistentEffect(1), PersistentEffectE::Charging);
    EXPECT_EQ(led.temporaryEffect(0), TemporaryEffectE::RFIDRejected);
    EXPECT_EQ(led.persistentEffect(0), PersistentEffectE::None);
}

}  // namespace
}  // namespace zarn
