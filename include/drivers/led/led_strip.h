// The strip driver interface and the timing base of LED effects.
//
// LEDStripBase: what the LED strip manager drives every render cycle: a brightness factor and a
// frame of colours. LEDStripEffectBase: an animation clock (period, elapsed time, one-shot or
// repeating) with the two drawing routines the effects share, a steady fill and a sine snake.
//
// Lock: none. Drivers and effect objects are used only under the LED strip manager's lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stl/color.h"
#include "stl/error.h"
#include "stl/time.h"

namespace stl::driver::led {

class LEDStripBase {
public:
    virtual ~LEDStripBase() = default;

    // Reserves and prepares the lines, then blanks the strip.
    virtual stl::ErrorE configureHardware() = 0;
    // Sends one frame of `count` colours, the last colour first when `inverse` is set.
    virtual stl::ErrorE apply(const stl::color::RGBA* colors, size_t count, bool inverse) = 0;
    // Sends a frame with every LED dark.
    virtual stl::ErrorE clear() = 0;

    // 0.0 to 1.0; scales every LED's own brightness.
    float brightness() const { return m_brightness; }
    void setBrightness(float factor) { m_brightness = factor; }

protected:
    LEDStripBase() = default;

private:
    float m_brightness = 1.0F;
};

// Effects are held by value by their zone and never deleted through this base, so it has no
// virtual destructor; the copy operations copy the whole animation state.
class LEDStripEffectBase {
public:
    LEDStripEffectBase() = default;
    LEDStripEffectBase(const LEDStripEffectBase&) = default;
    LEDStripEffectBase& operator=(const LEDStripEffectBase&) = default;

    // Runs from now; elapsed time and first cycle stay as they are.
    void start();
    // Back to the beginning of the first cycle; running is not changed.
    void reset();
    // Advances the clock by the whole milliseconds since the last update (when running), then
    // draws `count` LEDs from `leds`. A period of 0 ends the process (assertion).
    stl::ErrorE update(stl::color::RGBA* leds, size_t count);

    bool running() const { return m_running; }
    bool repeat() const { return m_repeat; }
    void setRepeat(bool repeat) { m_repeat = repeat; }
    float period() const { return m_period; }
    void setPeriod(float seconds) { m_period = seconds; }
    float elapsed() const { return m_elapsed; }
    bool invertDirection() const { return m_invert; }
    void setInvertDirection(bool invert) { m_invert = invert; }
    const stl::color::RGB& color() const { return m_color; }
    void setColor(const stl::color::RGB& color) { m_color = color; }
    bool firstCycle() const { return m_firstCycle; }

    // Every LED the colour at full brightness.
    static void fill(const stl::color::RGB& colour, stl::color::RGBA* leds, size_t count);
    // A half-sine snake of `length` LEDs circling `count` LEDs once per period over a background
    // of `minBrightness`; see the effects' description in the header of the effect classes.
    static void sinSnakeCircular(stl::color::RGBA* leds, stl::color::RGB colour, size_t count, size_t length,
                                 uint8_t maxBrightness, uint8_t minBrightness, float period, float elapsed, bool invert,
                                 bool firstCycle);

protected:
    // Draws the current state; called by update().
    virtual stl::ErrorE updateInternal(stl::color::RGBA* leds, size_t count) = 0;
    virtual void resetInternal() = 0;

    // Not virtual: effects are never deleted through the base.
    ~LEDStripEffectBase() = default;

private:
    bool m_running = false;
    bool m_repeat = false;
    float m_period = 1.0F;
    float m_elapsed = 0.0F;
    stl::time::TimeValue m_lastUpdate;
    bool m_invert = false;
    stl::color::RGB m_color{255, 255, 255};
    bool m_firstCycle = true;
};

}  // namespace stl::driver::led
