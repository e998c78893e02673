// A chain of SK9822 LEDs on two GPIO outputs (data and clock), bit-banged most significant bit
// first: a start frame of four zero bytes, one frame per LED (0xE0 | 5-bit brightness, blue,
// green, red) and an end frame of floor((n + 14) / 16) zero bytes. The LED samples the data line
// on each rising clock edge; between frames both lines rest low.
//
// Lock: none; used only under the LED strip manager's lock (render thread and configuration).
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/board/gpio.h"
#include "drivers/led/led_strip.h"
#include "stl/memory.h"

namespace stl::driver::led {

class SK9822 final : public LEDStripBase {
public:
    // Busy wait before each line change of a bit.
    static constexpr long kBitDelayNs = 35;

    SK9822(uint16_t dataPin, uint16_t clockPin, size_t ledCount);
    // Releases the clock line, then the data line.
    ~SK9822() override;
    SK9822(const SK9822&) = delete;
    SK9822& operator=(const SK9822&) = delete;

    // BusError when a line cannot be reserved (the data line stays reserved when only the clock
    // line fails); otherwise both lines become low outputs, the strip is cleared and Ok returned.
    stl::ErrorE configureHardware() override;
    // InvalidArgument (nothing sent) when `count` is 0 or not the LED count;
    // DeviceNotReadyForOperation while a line is missing.
    stl::ErrorE apply(const stl::color::RGBA* colors, size_t count, bool inverse) override;
    stl::ErrorE clear() override;

    // Zero bytes of the end frame for `count` LEDs.
    static size_t endFrameBytes(size_t count) { return (count + 14) / 16; }
    // First byte of an LED frame for this factor and per-LED brightness.
    static uint8_t brightnessByte(float factor, uint8_t a);

    size_t ledCount() const { return m_ledCount; }
    uint16_t dataPin() const { return m_dataPin; }
    uint16_t clockPin() const { return m_clockPin; }

private:
    void init();
    void transfer(uint8_t byte);
    void sendColor(const stl::color::RGBA& c);
    void startFrame();
    stl::ErrorE endFrame(size_t count);

    size_t m_ledCount;
    uint16_t m_dataPin;
    uint16_t m_clockPin;
    stl::UniquePtr<stl::driver::board::GPIO> m_data;
    stl::UniquePtr<stl::driver::board::GPIO> m_clock;
    stl::ErrorE m_lastWrite = stl::ErrorE::Ok;
};

}  // namespace stl::driver::led
