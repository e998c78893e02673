// The process-wide registry of RS-485 channels: one started channel (bus) per channel id 0..15
// with a copy of the settings it was started with.
//
// Lock: m_lock guards both maps and is held for the whole of initChannel, stopChannel, stopAll
// and removeChannel, including the start of a channel (which opens its port) and its stop (which
// waits for its worker); it is taken before a bus's own locks. Slave callbacks that a stopping
// worker makes (deinitHardware, onDetached) must not call the manager. The manager holds each
// channel through a std::shared_ptr and stops it before letting it go; a channel it let go lives
// on, stopped, while a slave is still bound to it or its worker has not yet left a step that
// outlasted the stop. Pointers handed out stay valid while their channel exists or a slave is
// bound to it; a channel with attached slaves is never removed by stopChannel or removeChannel.
// A caller that holds neither (a request handler beside a concurrent remove) takes the channel
// by shared ownership (sharedChannel) and its settings as a copy.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "drivers/board/rs485_channel.h"
#include "stl/mutex.h"
#include "stl/optional.h"

namespace stl::driver::board {

class RS485Manager {
public:
    static RS485Manager& instance();

    RS485Manager(const RS485Manager&) = delete;
    RS485Manager& operator=(const RS485Manager&) = delete;

    // Creates and starts the channel; false (logged) for an id of 16 or more, an id in use, or a
    // channel that does not start. Channel 0 is always a dummy channel.
    bool initChannel(const RS485ChannelConfig& settings);
    // The channel's bus, or null.
    RS485Channel* getChannel(uint32_t channelId);
    // The channel exists and its bus is available (a dummy channel never is).
    bool isChannelAvailable(uint32_t channelId) const;
    // The channel's bus held by shared ownership (it stays alive, perhaps stopped, after a
    // concurrent remove), or null.
    std::shared_ptr<RS485Channel> sharedChannel(uint32_t channelId) const;
    // A copy of the stored settings of the channel, or empty.
    stl::Optional<RS485ChannelConfig> getChannelConfig(uint32_t channelId) const;
    // Copies of the stored settings of every channel, ascending by id.
    std::vector<RS485ChannelConfig> getChannelConfigs() const;
    // Ids of all channels, ascending.
    std::vector<uint32_t> getActiveChannels() const;
    // Stops and removes one channel; false when there is none, or it still has attached slaves.
    bool stopChannel(uint32_t channelId);
    // Stops and removes every channel.
    void stopAll();
    // Removes a channel when it exists and has no attached slaves.
    void removeChannel(uint32_t channelId);

private:
    RS485Manager();
    ~RS485Manager();

    // The channel is held by slaves (m_lock held); logs the refusal.
    bool heldBySlavesLocked(uint32_t channelId, const RS485Channel& channel) const;

    mutable stl::Mutex m_lock{"rs485_manager"};
    std::map<uint32_t, std::shared_ptr<RS485Channel>> m_channels;
    std::map<uint32_t, RS485ChannelConfig> m_configs;
};

}  // namespace stl::driver::board
