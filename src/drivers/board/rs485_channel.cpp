#include "drivers/board/rs485_channel.h"

#include "log/logging.h"

namespace stl::driver::board {

uint32_t charSizeToCode(uint8_t dataBits)
{
    if (dataBits >= 5 && dataBits <= 8) {
        return 8U - dataBits;
    }
    return 0;
}

UARTConfig toUARTConfig(const RS485ChannelConfig& settings)
{
    UARTConfig framing;
    framing.baudRate = settings.baudRate;
    framing.parity = settings.parity;
    framing.stopBits = settings.stopBits;
    framing.charSize = charSizeToCode(settings.charSize);
    return framing;
}

RS485Channel::RS485Channel(uint32_t channelId, bool dummy) : m_channelId(channelId), m_dummy(dummy), m_active(dummy)
{
}

RS485Channel::~RS485Channel()
{
    stop();
}

bool RS485Channel::start(const RS485ChannelConfig& settings)
{
    if (!m_dummy) {
        if (!RS485::start(settings.serialPort.c_str(), toUARTConfig(settings))) {
            return false;
        }
        LOG_INFO("RS485 Channel {} started on {}", m_channelId, settings.serialPort);
        return true;
    }
    m_active.store(settings.enabled);
    LOG_INFO("RS485 Channel {} (DUMMY) started", m_channelId);
    return startWorker(&RS485Channel::dummyWorker);
}

void RS485Channel::dummyWorker(const stl::RunnableBase::Params* params, RS485* bus, std::shared_ptr<RS485> hold)
{
    (void)hold;  // held until the worker returns
    auto* channel = static_cast<RS485Channel*>(bus);
    LOG_INFO("RS485 Dummy Channel {} worker started", channel->m_channelId);
    while (channel->keepRunning(params)) {
        channel->processPendingDetaches();
        // A channel that is not enabled serves only detaches, which wake it.
        const long nextDueMs = channel->m_active.load() ? channel->schedulePass(true) : WorkerWake::kForever;
        channel->wake().waitFor(nextDueMs);
    }
    channel->detachAllSlavesInternal();
    LOG_INFO("RS485 Dummy Channel {} worker stopped", channel->m_channelId);
}

}  // namespace stl::driver::board
