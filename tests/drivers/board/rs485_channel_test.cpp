#include "drivers/board/rs485_channel.h"

#include <gtest/gtest.h>

namespace {

using stl::driver::board::RS485ChannelConfig;

TEST(RS485ChannelFraming, DataBitsBecomeTheSerialPortsCharacterSizeCode)
{
    const struct {
        uint8_t dataBits;
        uint32_t code;
    } rows[] = {{8, 0}, {7, 1}, {6, 2}, {5, 3}, {9, 0}, {4, 0}, {0, 0}, {255, 0}};
    for (const auto& row : rows) {
        RS485ChannelConfig settings;
        settings.charSize = row.dataBits;
        settings.baudRate = 19200;
        settings.parity = 2;
        settings.stopBits = 1;
        const stl::driver::board::UARTConfig framing = stl::driver::board::toUARTConfig(settings);
        EXPECT_EQ(framing.charSize, row.code) << static_cast<int>(row.dataBits);
        EXPECT_EQ(framing.baudRate, 19200U);
        EXPECT_EQ(framing.parity, 2U);
        EXPECT_EQ(framing.stopBits, 1U);
    }
}

}  // namespace
