// "led" sections for tests: the configuration manager's default section with a chosen zone list
// and strip list, so that the LED strip manager loads it as a station's file would be loaded.
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

namespace zarn::test {

// `count` zones of one LED each at offsets 0, 1, ..., no strips.
inline nlohmann::json ledSectionWithZones(size_t count, nlohmann::json strips = nlohmann::json::array())
{
    nlohmann::json zones = nlohmann::json::array();
    for (size_t i = 0; i < count; ++i) {
        zones.push_back({{"led_offset", i}, {"led_count", 1}, {"z_index", 0}, {"effect", {{"direction", "forward"}}}});
    }
    return {{"brightness_max", 100},
            {"brightness_auto", true},
            {"led_strip", std::move(strips)},
            {"led_zone", std::move(zones)}};
}

// One SK9822 strip object of the section.
inline nlohmann::json ledStrip(unsigned int count, unsigned int data, unsigned int clock, bool inverse = false)
{
    return {
        {"hardware", "sk9822"}, {"led_count", count}, {"gpio_data", data}, {"gpio_clk", clock}, {"inverse", inverse}};
}

}  // namespace zarn::test
