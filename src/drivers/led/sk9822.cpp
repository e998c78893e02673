#include "drivers/led/sk9822.h"

#include "log/logging.h"
#include "stl/thread.h"

namespace stl::driver::led {

using stl::driver::board::GPIODirE;
using stl::driver::board::GPIOLvlE;

namespace {
constexpr uint8_t kLedFrameMark = 0xE0;  // top three bits of every LED frame's first byte
constexpr uint8_t kBrightnessMask = 0x1F;
}  // namespace

SK9822::SK9822(uint16_t dataPin, uint16_t clockPin, size_t ledCount)
    : m_ledCount(ledCount), m_dataPin(dataPin), m_clockPin(clockPin)
{
}

SK9822::~SK9822()
{
    m_clock.reset();
    m_data.reset();
}

uint8_t SK9822::brightnessByte(float factor, uint8_t a)
{
    const float scaled = (factor * 31.0F) * (static_cast<float>(a) / 255.0F);
    const auto level = scaled > 0.0F ? static_cast<uint32_t>(scaled) : 0U;
    return static_cast<uint8_t>(kLedFrameMark | (level & kBrightnessMask));
}

stl::ErrorE SK9822::configureHardware()
{
    m_data = stl::driver::board::GPIO_reserve(m_dataPin);
    if (!m_data) {
        LOG_ERROR("Failed to reserve GPIO pin for data");
        return stl::ErrorE::BusError;
    }
    m_clock = stl::driver::board::GPIO_reserve(m_clockPin);
    if (!m_clock) {
        LOG_ERROR("Failed to reserve GPIO pin for clock");
        return stl::ErrorE::BusError;
    }
    m_data->set(GPIODirE::Output);
    m_clock->set(GPIODirE::Output);
    init();
    clear();
    return stl::ErrorE::Ok;
}

stl::ErrorE SK9822::apply(const stl::color::RGBA* colors, size_t count, bool inverse)
{
    if (count != m_ledCount || count == 0) {
        return stl::ErrorE::InvalidArgument;
    }
    if (!m_data || !m_clock) {
        return stl::ErrorE::DeviceNotReadyForOperation;
    }
    startFrame();
    if (inverse) {
        for (size_t i = count; i > 0; --i) {
            sendColor(colors[i - 1]);
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            sendColor(colors[i]);
        }
    }
    endFrame(count);
    return stl::ErrorE::Ok;
}

stl::ErrorE SK9822::clear()
{
    if (!m_data || !m_clock) {
        return stl::ErrorE::DeviceNotReadyForOperation;
    }
    startFrame();
    const stl::color::RGBA dark;
    for (size_t i = 0; i < m_ledCount; ++i) {
        transfer(kLedFrameMark);
        transfer(dark.b);
        transfer(dark.g);
        transfer(dark.r);
    }
    return endFrame(m_ledCount);
}

void SK9822::init()
{
    m_lastWrite = m_data->set(GPIOLvlE::Low);
    m_lastWrite = m_clock->set(GPIOLvlE::Low);
}

void SK9822::transfer(uint8_t byte)
{
    for (int bit = 7; bit >= 0; --bit) {
        stl::thread::delayForNs(kBitDelayNs);
        m_data->set(((byte >> bit) & 1U) != 0 ? GPIOLvlE::High : GPIOLvlE::Low);
        stl::thread::delayForNs(kBitDelayNs);
        m_clock->set(GPIOLvlE::High);
        stl::thread::delayForNs(kBitDelayNs);
        m_lastWrite = m_clock->set(GPIOLvlE::Low);
    }
}

void SK9822::sendColor(const stl::color::RGBA& c)
{
    transfer(brightnessByte(brightness(), c.a));
    transfer(c.b);
    transfer(c.g);
    transfer(c.r);
}

void SK9822::startFrame()
{
    init();
    for (int i = 0; i < 4; ++i) {
        transfer(0x00);
    }
}

stl::ErrorE SK9822::endFrame(size_t count)
{
    const size_t bytes = endFrameBytes(count);
    for (size_t i = 0; i < bytes; ++i) {
        transfer(0x00);
    }
    init();
    return m_lastWrite;
}

}  // namespace stl::driver::led
