#include "drivers/led/led_strip.h"

#include <cmath>

#include "stl/assert.h"

namespace stl::driver::led {

void LEDStripEffectBase::start()
{
    m_running = true;
    m_lastUpdate = stl::time::getUpTime();
}

void LEDStripEffectBase::reset()
{
    m_elapsed = 0.0F;
    m_firstCycle = true;
    resetInternal();
}

stl::ErrorE LEDStripEffectBase::update(stl::color::RGBA* leds, size_t count)
{
    stl::_Assert(m_period != 0.0F, "led_strip", __LINE__, "effect period is 0");
    if (m_running) {
        const stl::time::TimeValue now = stl::time::getUpTime();
        const long ms = stl::time::Millis(now - m_lastUpdate).value();
        m_elapsed += static_cast<float>(ms) / 1000.0F;
        m_lastUpdate = now;
        if (m_elapsed >= m_period) {
            if (m_repeat) {
                while (m_elapsed >= m_period) {
                    m_elapsed -= m_period;
                }
                m_firstCycle = false;
            } else {
                m_running = false;
                m_elapsed = m_period;
            }
        }
    }
    return updateInternal(leds, count);
}

void LEDStripEffectBase::fill(const stl::color::RGB& colour, stl::color::RGBA* leds, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        leds[i] = stl::color::RGBA(colour.r, colour.g, colour.b, 255);
    }
}

void LEDStripEffectBase::sinSnakeCircular(stl::color::RGBA* leds, stl::color::RGB colour, size_t count, size_t length,
                                          uint8_t maxBrightness, uint8_t minBrightness, float period, float elapsed,
                                          bool invert, bool firstCycle)
{
    if (count == 0) {
        return;
    }
    constexpr float kPi = 3.14159265358979323846F;
    const float countF = static_cast<float>(count);
    const float snake = static_cast<float>(length) / countF;
    const float step = 1.0F / countF;
    float t = elapsed / period;
    if (t > 1.0F) {
        t = 1.0F;
    }
    const float p = invert ? 1.0F - t : t;
    const float head = firstCycle ? p + snake * p : p + snake;
    const float scale = static_cast<float>(maxBrightness) / 255.0F;
    for (size_t i = 0; i < count; ++i) {
        float x = std::fmaf(static_cast<float>(i), step, -head);
        if (x + 1.0F < snake) {
            x += 1.0F;
        }
        float v = 0.0F;
        uint32_t floorLevel = minBrightness;
        if (snake > 0.0F && -snake <= x && x <= 0.0F) {
            v = std::sin(kPi * std::fabs(x / snake)) * 255.0F;
            floorLevel = 0;
        }
        const float scaled = scale * v;
        const uint32_t level = scaled > 0.0F ? static_cast<uint32_t>(scaled) : 0U;
        const uint32_t brightness = level > floorLevel ? level : floorLevel;
        leds[i] = stl::color::RGBA(colour.r, colour.g, colour.b, static_cast<uint8_t>(brightness));
    }
}

}  // namespace stl::driver::led
