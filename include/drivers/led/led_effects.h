// The LED effects a zone shows, one class per station state: steady fills, a blink, and a
// half-sine snake that circles the zone once per period over a dim background (brightness 9) of
// the same colour, from the first LED towards the last, or back when inverted. In the first cycle
// after a reset the snake slides in from before the zone's first LED. Periods and repeat flags are
// set by the zone that owns the effect objects.
//
// Lock: none; effect objects belong to a zone and are used under the LED strip manager's lock.
#pragma once

#include "drivers/led/led_strip.h"

namespace zarn::effects {

using stl::driver::led::LEDStripEffectBase;

// Steady fill in the effect's colour.
class LEDEffectFill : public LEDStripEffectBase {
protected:
    stl::ErrorE updateInternal(stl::color::RGBA* leds, size_t count) override;
    void resetInternal() override {}
};

// Half-sine snake over half the zone.
class LEDEffectSnake : public LEDStripEffectBase {
protected:
    stl::ErrorE updateInternal(stl::color::RGBA* leds, size_t count) override;
    void resetInternal() override {}
};

// On for even steps of period / N, off for odd ones.
template <unsigned int N>
class LEDEffectBlink : public LEDStripEffectBase {
protected:
    stl::ErrorE updateInternal(stl::color::RGBA* leds, size_t count) override
    {
        const float step = period() / static_cast<float>(N);
        const auto k = static_cast<uint32_t>(elapsed() / step);
        const uint8_t level = (k % 2U) == 0U ? 255 : 0;
        for (size_t i = 0; i < count; ++i) {
            leds[i] = stl::color::RGBA(color().r, color().g, color().b, level);
        }
        return stl::ErrorE::Ok;
    }
    void resetInternal() override {}
};

class LEDEffectInit final : public LEDEffectSnake {};
class LEDEffectCharging final : public LEDEffectSnake {};
class LEDEffectFreeCharging final : public LEDEffectSnake {};

class LEDEffectAuthRequired final : public LEDEffectFill {};
class LEDEffectAuthNotRequired final : public LEDEffectFill {};
class LEDEffectChargingDone final : public LEDEffectFill {};
class LEDEffectEVConnected final : public LEDEffectFill {};
class LEDEffectEnergymeterOffline final : public LEDEffectFill {};
class LEDEffectRFIDOffline final : public LEDEffectFill {};

// A fill, except that a zone of exactly 34 LEDs (the station's front ring) lights four groups of
// four LEDs and leaves the others as they are.
class LEDEffectGeneralError final : public LEDStripEffectBase {
protected:
    stl::ErrorE updateInternal(stl::color::RGBA* leds, size_t count) override;
    void resetInternal() override {}
};

class LEDEffectInsufficientCurrent final : public LEDEffectBlink<2> {};
class LEDEffectRFIDAccepted final : public LEDEffectBlink<4> {};
class LEDEffectRFIDRejected final : public LEDEffectBlink<6> {};

}  // namespace zarn::effects
