// One numbered RS-485 channel: a bus started from the channel settings, or a dummy channel for
// development that runs a worker like a real bus but opens no port, so its slaves are stepped on
// schedule and never receive a byte.
//
// Lock: no lock of its own beyond the bus's (see rs485.h); `active` is an atomic value read only
// by the dummy worker. start() and stop() are serialised by the channel manager.
#pragma once

#include <cstdint>

#include "drivers/board/rs485.h"
#include "stl/mutex.h"
#include "stl/string.h"

namespace stl::driver::board {

// Channel 0: always a dummy channel.
inline constexpr uint32_t RS485_CHANNEL_DUMMY = 0;
// Channel ids run from 0 to kRS485ChannelCount - 1.
inline constexpr uint32_t kRS485ChannelCount = 16;

// Settings a channel is started with.
struct RS485ChannelConfig {
    uint32_t channelId = 1;                   // 0 to 15
    stl::String serialPort = "/dev/ttyUSB0";  // device file of the port
    uint32_t baudRate = 9600;                 // a rate of the serial port's baud table
    uint32_t parity = 0;                      // 0 none, 1 odd, 2 even
    uint32_t stopBits = 0;                    // 0 one, 1 two
    uint8_t charSize = 8;                     // data bits, 5 to 8
    bool enabled = true;                      // dummy channels: whether the worker serves its slaves
    bool dummy = false;                       // the channel opens no port
};

// The serial port's character-size code of a number of data bits: 5..8 give 3..0, anything else
// 0 (eight bits).
uint32_t charSizeToCode(uint8_t dataBits);
// The port framing of the settings.
UARTConfig toUARTConfig(const RS485ChannelConfig& settings);

class RS485Channel : public RS485 {
public:
    RS485Channel(uint32_t channelId, bool dummy);
    // Stops the worker before the channel's own state goes.
    ~RS485Channel() override;

    // A real channel starts its bus on the settings' port; a dummy one starts its dummy worker,
    // serving slaves only when the settings are enabled.
    bool start(const RS485ChannelConfig& settings);

    uint32_t channelId() const { return m_channelId; }
    bool dummy() const { return m_dummy; }
    bool active() const { return m_active.load(); }

    // The worker of a dummy channel.
    static void dummyWorker(const stl::RunnableBase::Params* params, RS485* bus, std::shared_ptr<RS485> hold);

private:
    uint32_t m_channelId;
    bool m_dummy;
    stl::Atomic<bool> m_active;
};

}  // namespace stl::driver::board
