// The RS-485 service: sets up the dummy channel 0 and the channels of the "rs485" configuration
// section when the device starts, stops every channel when it stops, and writes the running
// channels back to the section. A real channel exists only for an entry that names its port.
//
// "rs485" section: {"channels": [{"channel_id", "serial_port", "baud_rate", "parity",
// "stop_bits", "char_size", "enabled", "is_dummy"}, ...]}; a missing key, or one of another JSON
// type, leaves the field at its default.
//
// Lock: none of its own; the running and dummy flags are atomics written by start() and stop(),
// which the device manager serialises. It calls the channel manager (whose lock comes after any
// caller's) and the configuration manager (taken last, never while the channel manager's lock
// is held).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/singleton.h"
#include "stl/string.h"

namespace zarn {

// One entry of the "rs485" section.
struct RS485ChannelConfig {
    uint32_t channelId = 1;
    stl::String serialPort;
    uint32_t baudRate = 9600;
    uint32_t parity = 0;
    uint32_t stopBits = 0;
    uint8_t charSize = 8;
    bool enabled = true;
    bool dummy = false;

    // Reads the keys of an entry object; ParserError when the value is not an object.
    stl::ErrorE deserialize(const nlohmann::json& value);
    // The entry as written to the section; "is_dummy" appears only for a dummy channel.
    nlohmann::json serialize() const;
};

class RS485Service {
public:
    static RS485Service& instance() { return stl::Singleton<RS485Service>::instance(); }

    RS485Service(const RS485Service&) = delete;
    RS485Service& operator=(const RS485Service&) = delete;

    // Sets up the dummy channel and the configured channels; false only when no channel at all
    // could be set up. A second start while running changes nothing.
    bool start();
    // Stops and removes every channel, including those added at run time.
    void stop();
    // Running and channel 1 available.
    bool available() const;

    bool initChannel(const RS485ChannelConfig& entry);
    bool initDummyChannel();

    bool running() const { return m_running.load(); }
    bool dummyInitialized() const { return m_dummyInitialized.load(); }

    // The running channels other than 0 as section entries, ascending by id.
    static nlohmann::json channelsToJson();
    // Replaces "channels" of the section with channelsToJson() (other keys stay) and saves the
    // configuration; a failed save is logged and returned. An entry of the section whose channel
    // does not run (its port was missing at the start) stays, ordered by id among the running
    // ones, unless its id is in `dropped` (a channel just removed).
    static stl::ErrorE saveChannelsToConfig(const std::vector<uint32_t>& dropped = {});

private:
    friend class stl::Singleton<RS485Service>;
    RS485Service();
    ~RS485Service();

    void loadChannelsFromConfig();

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_dummyInitialized{false};
};

}  // namespace zarn
