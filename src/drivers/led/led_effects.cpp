#include "drivers/led/led_effects.h"

namespace zarn::effects {

namespace {
constexpr size_t kErrorRingCount = 34;
constexpr size_t kErrorGroupStarts[] = {3, 11, 22, 30};
constexpr size_t kErrorGroupLength = 4;
constexpr uint8_t kSnakeMax = 255;
constexpr uint8_t kSnakeBackground = 9;
}  // namespace

stl::ErrorE LEDEffectFill::updateInternal(stl::color::RGBA* leds, size_t count)
{
    fill(color(), leds, count);
    return stl::ErrorE::Ok;
}

stl::ErrorE LEDEffectSnake::updateInternal(stl::color::RGBA* leds, size_t count)
{
    sinSnakeCircular(leds, color(), count, count / 2, kSnakeMax, kSnakeBackground, period(), elapsed(),
                     invertDirection(), firstCycle());
    return stl::ErrorE::Ok;
}

stl::ErrorE LEDEffectGeneralError::updateInternal(stl::color::RGBA* leds, size_t count)
{
    if (count != kErrorRingCount) {
        fill(color(), leds, count);
        return stl::ErrorE::Ok;
    }
    for (size_t start : kErrorGroupStarts) {
        fill(color(), leds + start, kErrorGroupLength);
    }
    return stl::ErrorE::Ok;
}

}  // namespace zarn::effects
