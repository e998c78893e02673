#include "zarn/zarn_led_night_mode.h"

#include "zarn/config_manager.h"
#include "zarn/json_number.h"
#include "zarn/zarn_sunset_scheduler.h"

namespace zarn {

LedNightMode::LedNightMode()
    : latitude(SunsetScheduler::kDefaultLatitude), longitude(SunsetScheduler::kDefaultLongitude)
{
}

bool LedNightMode::windowOpenAt(long hour, long minute) const
{
    const int64_t t = int64_t{hour} * 60 + minute;
    const int64_t start = startMinuteOfDay();
    const int64_t end = endMinuteOfDay();
    if (start > end) {
        return t >= start || t < end;
    }
    return start <= t && t < end;
}

LedNightMode readLedNightMode(const nlohmann::json& led)
{
    LedNightMode mode;
    if (!led.is_object()) {
        return mode;
    }
    const auto flag = [&](const char* key) {
        const auto it = led.find(key);
        return it != led.end() && it->is_boolean() && it->get<bool>();
    };
    const auto integer = [&](const char* key, int32_t fallback) {
        const auto it = led.find(key);
        int32_t value = fallback;
        if (it == led.end() || !number::integerOf(*it, value)) {
            return fallback;
        }
        return value;
    };
    const auto real = [&](const char* key, double fallback) {
        const auto it = led.find(key);
        return it != led.end() && it->is_number() ? it->get<double>() : fallback;
    };
    mode.enabled = flag("night_mode_enabled");
    mode.brightness = integer("night_mode_brightness", LedNightMode::kDefaultBrightness);
    if (mode.brightness < 0) {
        mode.brightness = 0;
    }
    mode.startHour = integer("night_mode_start_hour", LedNightMode::kDefaultStartHour);
    mode.startMinute = integer("night_mode_start_minute", LedNightMode::kDefaultStartMinute);
    mode.endHour = integer("night_mode_end_hour", LedNightMode::kDefaultEndHour);
    mode.endMinute = integer("night_mode_end_minute", LedNightMode::kDefaultEndMinute);
    mode.autoSunset = flag("night_mode_auto_sunset");
    mode.latitude = real("location_lat", mode.latitude);
    mode.longitude = real("location_lng", mode.longitude);
    return mode;
}

LedNightMode loadLedNightMode()
{
    const auto section = ConfigManager::instance().lockSectionConst(stl::String("led"));
    return readLedNightMode(section.get());
}

}  // namespace zarn
