// Colour values of the LED strips. Locks: none.
#pragma once

#include <cstdint>

namespace stl::color {

// Red, green, blue.
struct RGB {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    constexpr RGB() = default;
    constexpr RGB(uint8_t red, uint8_t green, uint8_t blue) : r(red), g(green), b(blue) {}

    constexpr bool operator==(const RGB& o) const { return r == o.r && g == o.g && b == o.b; }
    constexpr bool operator!=(const RGB& o) const { return !(*this == o); }
};

// Red, green, blue, alpha (the LED drivers use alpha as brightness).
struct RGBA {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    constexpr RGBA() = default;
    constexpr RGBA(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) : r(red), g(green), b(blue), a(alpha) {}

    constexpr bool operator==(const RGBA& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    constexpr bool operator!=(const RGBA& o) const { return !(*this == o); }
};

}  // namespace stl::color
