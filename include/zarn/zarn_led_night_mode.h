// The night-mode and location values of the configuration section "led", read in one place for
// the LED render loop, the LED configuration endpoints and the server data records, so that all
// of them report what the strips show.
//
// Values: "night_mode_enabled" and "night_mode_auto_sunset" count only as a JSON boolean (false
// otherwise); the brightness and the four times take any JSON number within 32 bits, truncated
// toward zero, and their defaults otherwise (brightness 5, window 22:00 to 06:00); a negative
// brightness reads as 0. The location takes any JSON number, else the station's default position.
//
// Lock: readLedNightMode is pure. loadLedNightMode takes the configuration manager's lock for the
// look-up only; callers may hold their own lock (the LED strip manager does), never the
// configuration manager's.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace zarn {

struct LedNightMode {
    static constexpr int32_t kDefaultBrightness = 5;
    static constexpr int32_t kDefaultStartHour = 22;
    static constexpr int32_t kDefaultStartMinute = 0;
    static constexpr int32_t kDefaultEndHour = 6;
    static constexpr int32_t kDefaultEndMinute = 0;

    bool enabled = false;
    int32_t brightness = kDefaultBrightness;  // percent, never negative
    int32_t startHour = kDefaultStartHour;
    int32_t startMinute = kDefaultStartMinute;
    int32_t endHour = kDefaultEndHour;
    int32_t endMinute = kDefaultEndMinute;
    bool autoSunset = false;
    double latitude;
    double longitude;

    LedNightMode();

    // Minutes after midnight of the window's start and end.
    int64_t startMinuteOfDay() const { return int64_t{startHour} * 60 + startMinute; }
    int64_t endMinuteOfDay() const { return int64_t{endHour} * 60 + endMinute; }
    // Whether the window is open at that local time of day. A window whose start lies after its
    // end crosses midnight; one whose start equals its end never opens.
    bool windowOpenAt(long hour, long minute) const;
};

// The values of the "led" section `led` (any JSON value; a non-object gives the defaults).
LedNightMode readLedNightMode(const nlohmann::json& led);
// The same for the configuration's "led" section.
LedNightMode loadLedNightMode();

}  // namespace zarn
