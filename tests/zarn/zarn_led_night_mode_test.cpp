// The one reader of the "led" section's night-mode values and the night window.
#include "zarn/zarn_led_night_mode.h"

#include <gtest/gtest.h>

#include "zarn/zarn_sunset_scheduler.h"

namespace zarn {
namespace {

using json = nlohmann::json;

TEST(LedNightModeTest, ValuesAndTheirDefaults)
{
    struct Case {
        const char* section;
        bool enabled;
        int32_t brightness;
        int32_t startHour;
        int32_t endMinute;
        bool autoSunset;
    };
    const Case cases[] = {
        {R"({})", false, 5, 22, 0, false},
        {R"([1,2])", false, 5, 22, 0, false},
        {R"({"night_mode_enabled":true,"night_mode_brightness":30})", true, 30, 22, 0, false},
        {R"({"night_mode_enabled":1,"night_mode_auto_sunset":"true"})", false, 5, 22, 0, false},
        {R"({"night_mode_brightness":"30","night_mode_start_hour":"21"})", false, 5, 22, 0, false},
        {R"({"night_mode_brightness":-20})", false, 0, 22, 0, false},
        {R"({"night_mode_brightness":12.9,"night_mode_start_hour":20.5,"night_mode_end_minute":45})", false, 12, 20, 45,
         false},
        {R"({"night_mode_brightness":true,"night_mode_auto_sunset":true})", false, 5, 22, 0, true},
        {R"({"night_mode_brightness":1e12,"night_mode_start_hour":null})", false, 5, 22, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        const LedNightMode mode = readLedNightMode(json::parse(c.section));
        EXPECT_EQ(mode.enabled, c.enabled);
        EXPECT_EQ(mode.brightness, c.brightness);
        EXPECT_EQ(mode.startHour, c.startHour);
        EXPECT_EQ(mode.endMinute, c.endMinute);
        EXPECT_EQ(mode.autoSunset, c.autoSunset);
        EXPECT_EQ(mode.endHour, 6);
    }
}

TEST(LedNightModeTest, LocationTakesAnyNumberElseTheDefaultPosition)
{
    const LedNightMode given = readLedNightMode(json::parse(R"({"location_lat":48,"location_lng":-3.25})"));
    EXPECT_DOUBLE_EQ(given.latitude, 48.0);
    EXPECT_DOUBLE_EQ(given.longitude, -3.25);
    const LedNightMode text = readLedNightMode(json::parse(R"({"location_lat":"48"})"));
    EXPECT_DOUBLE_EQ(text.latitude, SunsetScheduler::kDefaultLatitude);
    EXPECT_DOUBLE_EQ(text.longitude, SunsetScheduler::kDefaultLongitude);
}

TEST(LedNightModeTest, WindowAcrossMidnightAndWithinADay)
{
    struct Case {
        int32_t startHour, startMinute, endHour, endMinute;
        long hour, minute;
        bool open;
    };
    const Case cases[] = {
        {22, 0, 6, 0, 21, 59, false}, {22, 0, 6, 0, 22, 0, true}, {22, 0, 6, 0, 5, 59, true},
        {22, 0, 6, 0, 6, 0, false},   {22, 0, 6, 0, 0, 0, true},  {8, 30, 9, 0, 8, 29, false},
        {8, 30, 9, 0, 8, 30, true},   {8, 30, 9, 0, 9, 0, false}, {6, 0, 6, 0, 6, 0, false},
        {6, 0, 6, 0, 12, 0, false},
    };
    for (const Case& c : cases) {
        LedNightMode mode;
        mode.startHour = c.startHour;
        mode.startMinute = c.startMinute;
        mode.endHour = c.endHour;
        mode.endMinute = c.endMinute;
        EXPECT_EQ(mode.windowOpenAt(c.hour, c.minute), c.open)
            << c.startHour << ":" << c.startMinute << "-" << c.endHour << ":" << c.endMinute << " at " << c.hour << ":"
            << c.minute;
    }
}

}  // namespace
}  // namespace zarn
