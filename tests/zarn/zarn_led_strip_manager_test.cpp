// The LED configuration: the "led" section's load, generation and save, the whole-configuration
// set with its limits, and the zone effect setters.
#include "zarn/zarn_led_strip_manager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "fakes/fake_gpio_chip.h"
#include "support/led_section.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "support/thread_wakeups.h"
#include "zarn/config_manager.h"

namespace zarn {
namespace {

using json = nlohmann::json;
using stl::color::RGB;

class LEDStripManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<test::ScopedCwd>(m_dir.path());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    }
    void TearDown() override { LEDStripManager::instance().stop(); }

    static LEDStripManager& led() { return LEDStripManager::instance(); }
    static stl::ErrorE load(const json& section)
    {
        ConfigManager::instance().setSection("led", section);
        return led().configLoad();
    }
    static json onDisk() { return json::parse(test::readFile("config.json"))["led"]; }

    void loadZones(size_t count) { ASSERT_EQ(load(test::ledSectionWithZones(count)), stl::ErrorE::Ok); }

    test::FakeGPIOChip m_chip{64};
    test::TempDir m_dir;
    std::unique_ptr<test::ScopedCwd> m_cwd;
};

TEST_F(LEDStripManagerTest, AnEmptySectionGeneratesOneStripAndThreeZonesAndSavesThem)
{
    for (const json& empty : {json::object(), json(nullptr), json::array()}) {
        SCOPED_TRACE(empty.dump());
        test::LogCapture log;
        ASSERT_EQ(load(empty), stl::ErrorE::Ok);
        EXPECT_TRUE(log.contains("info", "LED config section empty, generating defaults"));
        const LEDStripConfigGet config = led().get();
        ASSERT_EQ(config.strips.size(), 1U);
        EXPECT_EQ(config.strips[0].led_count.get(), 29U);
        EXPECT_EQ(config.strips[0].gpio_data.get(), 22U);
        EXPECT_EQ(config.strips[0].gpio_clk.get(), 27U);
        const std::vector<LEDZone>& zones = config.common.zones.get();
        ASSERT_EQ(zones.size(), 3U);
        EXPECT_EQ(zones[1].ledOffset(), 11U);
        EXPECT_EQ(zones[1].ledCount(), 7U);
        EXPECT_EQ(zones[2].zIndex(), 2U);
        EXPECT_EQ(led().frame().size(), 29U);
        EXPECT_TRUE(m_chip.requested(22) && m_chip.requested(27)) << "the generated strip is driven";
        const json saved = onDisk();
        EXPECT_EQ(saved["led_strip"].size(), 1U);
        EXPECT_EQ(saved["led_zone"][2], json::parse(R"({"led_offset":13,"led_count":3,"z_index":2,
                                                       "effect":{"direction":"forward"}})"));
        EXPECT_EQ(saved["led_color_charging_default"], json::array({0, 255, 20}));
    }
}

TEST_F(LEDStripManagerTest, ColoursTakeTheLowBitsAndFallBackWhereMissingOrMalformed)
{
    json section = test::ledSectionWithZones(1);
    section["led_color_init"] = "white";
    section["led_color_auth_required"] = json::array({300, -1, 1.9});
    section["led_color_charging_default"] = json::array({1, 2, 3});
    section["led_color_general_error"] = json::array({true, false, 7});
    test::LogCapture log;
    ASSERT_EQ(load(section), stl::ErrorE::Ok);
    const LEDStripCommonConfig common = led().get().common;
    EXPECT_EQ(common.state(LEDStateColorE::AuthRequired).color.get(), RGB(44, 255, 1));
    EXPECT_EQ(common.state(LEDStateColorE::Init).color.get(), RGB(255, 255, 255));
    EXPECT_TRUE(log.contains("warning", "Invalid led_color_init"));
    EXPECT_TRUE(log.contains("warning", "Missing led_color_charging"));
    EXPECT_EQ(common.state(LEDStateColorE::Charging).color.get(), RGB(0, 255, 20))
        << "the colour falls back to the built-in default, read before the default key";
    EXPECT_EQ(common.state(LEDStateColorE::Charging).defaultColor.get(), RGB(1, 2, 3));
    EXPECT_EQ(common.state(LEDStateColorE::GeneralError).color.get(), RGB(1, 0, 7));
}

TEST_F(LEDStripManagerTest, AnInvalidSectionAppliesNothing)
{
    loadZones(2);
    const json valid = test::ledSectionWithZones(3);
    json noEffect = valid;
    noEffect["led_zone"][1].erase("effect");
    json textCount = valid;
    textCount["led_zone"][0]["led_count"] = "4";
    json stripNotObject = valid;
    stripNotObject["led_strip"] = json::array({5});
    json zonesNotArray = valid;
    zonesNotArray["led_zone"] = json::object();
    json noBrightness = valid;
    noBrightness.erase("brightness_max");
    json inverseNumber = valid;
    inverseNumber["led_strip"] = json::array({test::ledStrip(3, 1, 2)});
    inverseNumber["led_strip"][0]["inverse"] = 1;
    for (const json& bad : {noEffect, textCount, stripNotObject, zonesNotArray, noBrightness, inverseNumber}) {
        SCOPED_TRACE(bad.dump());
        test::LogCapture log;
        EXPECT_EQ(load(bad), stl::ErrorE::InvalidConfig);
        EXPECT_TRUE(log.contains("critical", "LED config is not valid. Exception occured: "));
        EXPECT_EQ(led().zoneCount(), 2U) << "the previous configuration stays";
    }
}

TEST_F(LEDStripManagerTest, NumbersAcceptBooleansAndTruncateFractions)
{
    json section = test::ledSectionWithZones(0, json::array({test::ledStrip(10, 3, 4)}));
    section["led_strip"][0]["led_count"] = 10.9;
    section["led_strip"][0]["gpio_data"] = 65536 + 5;  // low 16 bits
    section["led_zone"] =
        json::array({{{"led_offset", true},
                      {"led_count", 2.5},
                      {"z_index", 4294967296 + 3},
                      {"effect", {{"direction", "FORWARD"}}}},
                     {{"led_offset", 0}, {"led_count", 1}, {"z_index", 0}, {"effect", {{"direction", "fwd"}}}}});
    ASSERT_EQ(load(section), stl::ErrorE::Ok);
    const LEDStripConfigGet config = led().get();
    EXPECT_EQ(config.strips[0].led_count.get(), 10U);
    EXPECT_EQ(config.strips[0].gpio_data.get(), 5U);
    const std::vector<LEDZone>& zones = config.common.zones.get();
    EXPECT_EQ(zones[0].ledOffset(), 1U);
    EXPECT_EQ(zones[0].ledCount(), 2U);
    EXPECT_EQ(zones[0].zIndex(), 3U);
    EXPECT_FALSE(zones[0].backward()) << "forward in capitals";
    EXPECT_TRUE(zones[1].backward()) << "anything but forward is backward";
}

TEST_F(LEDStripManagerTest, SaveKeepsTheOtherWritersKeysAndDropsUnownedOnes)
{
    json section = test::ledSectionWithZones(1);
    section["night_mode_enabled"] = true;
    section["location_lat"] = 48.5;
    section["stray"] = 1;
    ASSERT_EQ(load(section), stl::ErrorE::Ok);
    LEDStripConfigSet change(led().get());
    change.common.brightness_max = 150U;
    test::LogCapture log;
    ASSERT_EQ(led().set(change), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("warning", "Max led brightness is bigger than 100 [150]. Value will be corrected."));
    const json saved = onDisk();
    EXPECT_EQ(saved["brightness_max"], 100);
    EXPECT_EQ(saved["night_mode_enabled"], true);
    EXPECT_EQ(saved["location_lat"], 48.5);
    EXPECT_FALSE(saved.contains("stray"));
    EXPECT_EQ(led().get().common.brightness_max.get(), 100U);
}

TEST_F(LEDStripManagerTest, MoreThan2048LedsChangeNothing)
{
    ASSERT_EQ(load(test::ledSectionWithZones(1, json::array({test::ledStrip(29, 22, 27)}))), stl::ErrorE::Ok);
    const json before = onDisk();
    const auto writesBefore = m_chip.writeLog().size();
    LEDStripConfigSet change(led().get());
    change.strips[0].led_count = 1500U;
    LEDStripDeviceConfig second;
    second.gpio_data = uint16_t{5};
    second.gpio_clk = uint16_t{6};
    second.led_count = 549U;
    change.strips.push_back(second);
    change.common.brightness_max = 40U;
    EXPECT_EQ(led().set(change), stl::ErrorE::InvalidArgument);
    const LEDStripConfigGet after = led().get();
    ASSERT_EQ(after.strips.size(), 1U);
    EXPECT_EQ(after.strips[0].led_count.get(), 29U);
    EXPECT_EQ(after.common.brightness_max.get(), 100U);
    EXPECT_EQ(led().frame().size(), 29U);
    EXPECT_EQ(m_chip.writeLog().size(), writesBefore) << "no line was touched";
    EXPECT_FALSE(m_chip.requested(5));
    EXPECT_EQ(onDisk(), before);

    change.strips[1].led_count = 548U;  // exactly 2048
    EXPECT_EQ(led().set(change), stl::ErrorE::Ok);
    EXPECT_EQ(led().frame().size(), 2048U);
}

TEST_F(LEDStripManagerTest, AStripThatCannotBeReservedFailsTheSetAndRestoresThePreviousOne)
{
    ASSERT_EQ(load(test::ledSectionWithZones(2, json::array({test::ledStrip(10, 1, 2)}))), stl::ErrorE::Ok);
    const json before = onDisk();
    LEDStripConfigSet change(led().get());
    change.strips[0].gpio_data = uint16_t{70};  // beyond the 64 lines of the chip
    change.common.brightness_max = 30U;
    EXPECT_EQ(led().set(change), stl::ErrorE::BusError);
    const LEDStripConfigGet after = led().get();
    EXPECT_EQ(after.strips[0].gpio_data.get(), 1U);
    EXPECT_EQ(after.common.brightness_max.get(), 100U);
    EXPECT_TRUE(m_chip.requested(1) && m_chip.requested(2)) << "the previous strip is driven again";
    EXPECT_EQ(onDisk(), before) << "nothing is saved";

    LEDStripConfigSet unknown(led().get());
    unknown.strips[0].hardware = LEDHardwareE::Unknown;
    EXPECT_EQ(led().set(unknown), stl::ErrorE::UnsupportedDevice);
    EXPECT_EQ(led().get().strips[0].hardware.get(), LEDHardwareE::SK9822);
}

TEST_F(LEDStripManagerTest, AtStartAStripThatCannotBeDrivenStaysDarkAndTheRestApplies)
{
    json strips = json::array({test::ledStrip(5, 70, 2), test::ledStrip(4, 3, 4)});
    strips[1]["hardware"] = "ws2812";
    json section = test::ledSectionWithZones(2, strips);
    test::LogCapture log;
    EXPECT_EQ(load(section), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("error", "Failed to reserve GPIO pin for data"));
    EXPECT_EQ(led().zoneCount(), 2U);
    EXPECT_EQ(led().frame().size(), 9U);
    EXPECT_FALSE(m_chip.requested(3)) << "unknown hardware gets no driver";

    // The dark strips coming back unchanged do not block other changes; a changed one must work.
    LEDStripConfigSet colours(led().get());
    colours.common.brightness_max = 50U;
    EXPECT_EQ(led().set(colours), stl::ErrorE::Ok);
    EXPECT_EQ(onDisk()["brightness_max"], 50);
    LEDStripConfigSet moved(led().get());
    moved.strips[0].gpio_data = uint16_t{71};
    EXPECT_EQ(led().set(moved), stl::ErrorE::BusError);
    EXPECT_EQ(led().get().strips[0].gpio_data.get(), 70U);
}

TEST_F(LEDStripManagerTest, AStripMovedOntoAnotherStripsLineFailsTheChange)
{
    json strips = json::array({test::ledStrip(5, 10, 11), test::ledStrip(4, 20, 21)});
    ASSERT_EQ(load(test::ledSectionWithZones(2, strips)), stl::ErrorE::Ok);
    ASSERT_TRUE(m_chip.requested(10) && m_chip.requested(20));
    const json before = onDisk();

    // Strip A takes strip B's data line; B comes back unchanged but can no longer be set up.
    LEDStripConfigSet moved(led().get());
    moved.strips[0].gpio_data = uint16_t{20};
    EXPECT_EQ(led().set(moved), stl::ErrorE::BusError);
    const LEDStripConfigGet after = led().get();
    EXPECT_EQ(after.strips[0].gpio_data.get(), 10U);
    EXPECT_EQ(after.strips[1].gpio_data.get(), 20U);
    EXPECT_TRUE(m_chip.requested(10) && m_chip.requested(11) && m_chip.requested(20) && m_chip.requested(21))
        << "both strips are driven again on their own lines";
    EXPECT_EQ(onDisk(), before) << "nothing is saved";
}

TEST_F(LEDStripManagerTest, WithoutAStripTheRenderThreadSleepsUntilOneIsSetUp)
{
    ASSERT_EQ(load(test::ledSectionWithZones(1, json::array())), stl::ErrorE::Ok);
    ASSERT_TRUE(led().get().strips.empty());
    const auto before = test::threadWakeups();
    ASSERT_TRUE(led().start());
    EXPECT_LE(test::wakeupsOfNewThreads(before, std::chrono::milliseconds(1000)), 3) << "a 25 ms frame would be 40";

    // A strip set up later is rendered at the frame cadence again.
    LEDStripConfigSet withStrip(led().get());
    LEDStripDeviceConfig strip;
    strip.gpio_data = uint16_t{5};
    strip.gpio_clk = uint16_t{6};
    strip.led_count = 4U;
    withStrip.strips.push_back(strip);
    ASSERT_EQ(led().set(withStrip), stl::ErrorE::Ok);
    const auto writes = m_chip.writeLog().size();
    const auto rendering = test::threadWakeups();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long frames = 0;
    for (const auto& [tid, switches] : test::threadWakeups()) {
        if (before.count(tid) == 0 && rendering.count(tid) != 0) {
            frames += switches - rendering.at(tid);
        }
    }
    EXPECT_GE(frames, 10) << "about 20 frames of 25 ms in 500 ms";
    EXPECT_GT(m_chip.writeLog().size(), writes) << "the strip is driven";
}

TEST_F(LEDStripManagerTest, AStripThatCannotBeSetUpIsNotRendered)
{
    // The default strip on a machine whose GPIO lines cannot be had: it stays dark, and the render
    // thread sleeps as if there were no strip.
    m_chip.failRequest(EBUSY);
    ASSERT_EQ(load(json::object()), stl::ErrorE::Ok);
    ASSERT_EQ(led().get().strips.size(), 1U);
    const auto before = test::threadWakeups();
    ASSERT_TRUE(led().start());
    EXPECT_LE(test::wakeupsOfNewThreads(before, std::chrono::milliseconds(1000)), 3) << "a 25 ms frame would be 40";
}

TEST_F(LEDStripManagerTest, HardwareTexts)
{
    EXPECT_EQ(LEDStripManager::ledHardwareFromString("SK9822"), LEDHardwareE::SK9822);
    EXPECT_EQ(LEDStripManager::ledHardwareFromString("sk9822"), LEDHardwareE::SK9822);
    for (const char* other : {"ws2812", "", "sk982", "unknown"}) {
        EXPECT_EQ(LEDStripManager::ledHardwareFromString(other), LEDHardwareE::Unknown) << other;
    }
    EXPECT_EQ(LEDStripManager::ledHardwareToString(LEDHardwareE::SK9822), "sk9822");
    EXPECT_EQ(LEDStripManager::ledHardwareToString(LEDHardwareE::Unknown), "unknown");
}

TEST_F(LEDStripManagerTest, TheSnapshotIsACopyWithTheZonesEffects)
{
    loadZones(3);
    led().setPersistentEffect(1, PersistentEffectE::Charging);
    LEDStripConfigGet snapshot = led().get();
    EXPECT_EQ(snapshot.common.zones.get()[1].persistentEffect(), PersistentEffectE::Charging);
    snapshot.common.brightness_max = 7U;
    EXPECT_EQ(led().get().common.brightness_max.get(), 100U);
}

TEST_F(LEDStripManagerTest, ZonesComeFromTheLedSectionAndStartWithoutEffect)
{
    EXPECT_EQ(led().zoneCount(), 0U) << "no zones before a load";
    loadZones(3);
    EXPECT_EQ(led().zoneCount(), 3U);
    led().setPersistentEffect(1, PersistentEffectE::Charging);
    loadZones(2);
    EXPECT_EQ(led().zoneCount(), 2U);
    EXPECT_EQ(led().persistentEffect(1), PersistentEffectE::None) << "a load rebuilds the zones";
}

TEST_F(LEDStripManagerTest, ZoneBeyondTheListIsRefusedAndAnEmptyZoneDoesNothing)
{
    loadZones(3);
    test::LogCapture log;
    led().setPersistentEffectIfZoned(stl::Optional<unsigned int>(5U), PersistentEffectE::Charging);
    led().setTemporaryEffectIfZoned(stl::Optional<unsigned int>(3U), TemporaryEffectE::RFIDAccepted);
    led().setPersistentEffectIfZoned(stl::Optional<unsigned int>(), PersistentEffectE::Charging);
    EXPECT_TRUE(log.contains("error", "Cannot set persistent effect 3 for zone 5: only 3 LED zones configured"));
    EXPECT_TRUE(log.contains("error", "Cannot set temporary effect 1 for zone 3: only 3 LED zones configured"));
    EXPECT_EQ(log.lines().size(), 2U) << "an empty zone logs nothing";
    for (size_t zone = 0; zone < 3; ++zone) {
        EXPECT_EQ(led().persistentEffect(zone), PersistentEffectE::None);
    }
}

TEST_F(LEDStripManagerTest, SettingTheShownEffectAgainChangesNothing)
{
    loadZones(2);
    test::LogCapture log;
    led().setPersistentEffectIfZoned(stl::Optional<unsigned int>(1U), PersistentEffectE::Charging);
    led().setPersistentEffectIfZoned(stl::Optional<unsigned int>(1U), PersistentEffectE::Charging);
    led().setTemporaryEffect(0, TemporaryEffectE::RFIDRejected);
    EXPECT_EQ(log.count("info", "Setting persistent effect 3 for 1"), 1U);
    EXPECT_EQ(led().persistentEffect(1), PersistentEffectE::Charging);
    EXPECT_EQ(led().temporaryEffect(0), TemporaryEffectE::RFIDRejected);
    EXPECT_EQ(led().persistentEffect(0), PersistentEffectE::None);
}

}  // namespace
}  // namespace zarn
