// Reads the bytes an SK9822 chain would receive from a fake GPIO chip's write log: the data
// line is sampled at every rising edge of the clock line, eight samples to a byte, most
// significant bit first. Both lines start low, as a freshly reserved output does.
#pragma once

#include <cstdint>
#include <vector>

#include "fakes/fake_gpio_chip.h"

namespace zarn::test {

inline std::vector<uint8_t> decodeSK9822(const std::vector<FakeGPIOChip::ValueWrite>& log, uint16_t dataPin,
                                         uint16_t clockPin)
{
    std::vector<uint8_t> bytes;
    bool data = false;
    bool clock = false;
    unsigned int bits = 0;
    uint8_t current = 0;
    for (const FakeGPIOChip::ValueWrite& write : log) {
        if (write.pin == dataPin) {
            data = write.active;
        } else if (write.pin == clockPin) {
            if (write.active && !clock) {
                current = static_cast<uint8_t>((current << 1) | (data ? 1 : 0));
                if (++bits == 8) {
                    bytes.push_back(current);
                    bits = 0;
                    current = 0;
                }
            }
            clock = write.active;
        }
    }
    return bytes;
}

// The bytes of one frame: start frame, one frame per colour, end frame.
inline std::vector<uint8_t> sk9822Frame(const std::vector<std::vector<uint8_t>>& leds, size_t endBytes)
{
    std::vector<uint8_t> bytes(4, 0x00);
    for (const std::vector<uint8_t>& led : leds) {
        bytes.insert(bytes.end(), led.begin(), led.end());
    }
    bytes.insert(bytes.end(), endBytes, 0x00);
    return bytes;
}

}  // namespace zarn::test
