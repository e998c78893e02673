#include "zarn/zarn_rs485_service.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <string>

#include "drivers/board/rs485_manager.h"
#include "log/logging.h"
#include "zarn/config_manager.h"

namespace zarn {

namespace {

using stl::driver::board::RS485_CHANNEL_DUMMY;
using stl::driver::board::RS485Manager;
using json = nlohmann::json;

constexpr const char* kSection = "rs485";
constexpr const char* kChannels = "channels";

// A non-negative JSON integer that fits the field; anything else leaves the field alone.
template <typename T>
void readUnsigned(const json& object, const char* key, T& field)
{
    const auto it = object.find(key);
    if (it == object.end()) {
        return;
    }
    uint64_t value = 0;
    if (it->is_number_unsigned()) {
        value = it->get<uint64_t>();
    } else if (it->is_number_integer() && it->get<int64_t>() >= 0) {
        value = static_cast<uint64_t>(it->get<int64_t>());
    } else {
        return;
    }
    if (value > std::numeric_limits<T>::max()) {
        return;
    }
    field = static_cast<T>(value);
}

void readBool(const json& object, const char* key, bool& field)
{
    const auto it = object.find(key);
    if (it != object.end() && it->is_boolean()) {
        field = it->get<bool>();
    }
}

void readString(const json& object, const char* key, stl::String& field)
{
    const auto it = object.find(key);
    if (it != object.end() && it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        field = stl::String(text.c_str(), text.size());
    }
}

const char* availability(bool available)
{
    return available ? "available" : "unavailable";
}

}  // namespace

stl::ErrorE RS485ChannelConfig::deserialize(const json& value)
{
    if (!value.is_object()) {
        return stl::ErrorE::ParserError;
    }
    readUnsigned(value, "channel_id", channelId);
    readString(value, "serial_port", serialPort);
    readUnsigned(value, "baud_rate", baudRate);
    readUnsigned(value, "parity", parity);
    readUnsigned(value, "stop_bits", stopBits);
    readUnsigned(value, "char_size", charSize);
    readBool(value, "enabled", enabled);
    readBool(value, "is_dummy", dummy);
    return stl::ErrorE::Ok;
}

json RS485ChannelConfig::serialize() const
{
    json entry = json::object();
    entry["channel_id"] = channelId;
    entry["serial_port"] = std::string(serialPort.c_str(), serialPort.size());
    entry["baud_rate"] = baudRate;
    entry["parity"] = parity;
    entry["stop_bits"] = stopBits;
    entry["char_size"] = charSize;
    entry["enabled"] = enabled;
    if (dummy) {
        // Without it the next start would take the entry for a real channel on its port.
        entry["is_dummy"] = true;
    }
    return entry;
}

RS485Service::RS485Service()
{
    // Built first, so that the channel manager outlives this service at process exit.
    RS485Manager::instance();
}

RS485Service::~RS485Service()
{
    stop();
}

bool RS485Service::initChannel(const RS485ChannelConfig& entry)
{
    if (!entry.dummy && entry.serialPort.empty()) {
        LOG_WARN(
            "RS485: channel {} has no serial_port configured — skipping. Set rs485.channels[].serial_port in "
            "config.json.",
            entry.channelId);
        return false;
    }
    stl::driver::board::RS485ChannelConfig settings;
    settings.channelId = entry.channelId;
    settings.serialPort = entry.serialPort;
    settings.baudRate = entry.baudRate;
    settings.parity = entry.parity;
    settings.stopBits = entry.stopBits;
    settings.charSize = entry.charSize;
    settings.enabled = entry.enabled;
    settings.dummy = entry.dummy;
    return RS485Manager::instance().initChannel(settings);
}

bool RS485Service::initDummyChannel()
{
    if (m_dummyInitialized.load()) {
        return true;
    }
    RS485ChannelConfig entry;
    entry.channelId = RS485_CHANNEL_DUMMY;
    entry.dummy = true;
    if (!initChannel(entry)) {
        return false;
    }
    m_dummyInitialized.store(true);
    LOG_DEBUG("RS485 dummy channel initialized for development");
    return true;
}

void RS485Service::loadChannelsFromConfig()
{
    ConfigManager& config = ConfigManager::instance();
    if (!config.initialized()) {
        return;
    }
    try {
        // A copy: channels are started without the configuration lock held.
        const json section = config.getSection(kSection);
        if (!section.is_object()) {
            return;
        }
        const auto channels = section.find(kChannels);
        if (channels == section.end() || !channels->is_array()) {
            return;
        }
        for (const json& element : *channels) {
            RS485ChannelConfig entry;
            if (entry.deserialize(element) != stl::ErrorE::Ok) {
                LOG_WARN("RS485: Failed to deserialize channel config from config.json");
                continue;
            }
            if (entry.channelId == RS485_CHANNEL_DUMMY) {
                continue;
            }
            // A later entry with the same id replaces an earlier one.
            RS485Manager::instance().removeChannel(entry.channelId);
            if (initChannel(entry)) {
                LOG_INFO("RS485: Loaded channel {} from config.json (port: {})", entry.channelId, entry.serialPort);
            } else {
                LOG_WARN("RS485: Failed to init channel {} from config.json", entry.channelId);
            }
        }
    } catch (const std::exception& error) {
        LOG_WARN("RS485: Error loading channels from config: {}", error.what());
    }
}

bool RS485Service::start()
{
    if (m_running.load()) {
        LOG_WARN("RS485 service already running");
        return true;
    }
    LOG_DEBUG("Starting RS485 service (channels from config.json)");
    if (!initDummyChannel()) {
        LOG_ERROR("Failed to initialize RS485 dummy channel");
    }
    loadChannelsFromConfig();

    RS485Manager& manager = RS485Manager::instance();
    const bool defaultAvailable = manager.isChannelAvailable(1);
    const size_t channelCount = manager.getActiveChannels().size();
    if (!m_dummyInitialized.load() && !defaultAvailable && channelCount == 0) {
        m_running.store(false);
        LOG_ERROR("RS485 service failed to start - no channels available");
        return false;
    }
    m_running.store(true);
    LOG_INFO("RS485 service started (default channel: {}, dummy channel: {}, total channels: {})",
             availability(defaultAvailable), availability(m_dummyInitialized.load()), channelCount);
    return true;
}

void RS485Service::stop()
{
    if (!m_running.load()) {
        return;
    }
    LOG_DEBUG("Stopping RS485 service...");
    RS485Manager::instance().stopAll();
    m_running.store(false);
    m_dummyInitialized.store(false);
    LOG_INFO("RS485 service stopped");
}

bool RS485Service::available() const
{
    return m_running.load() && RS485Manager::instance().isChannelAvailable(1);
}

json RS485Service::channelsToJson()
{
    json channels = json::array();
    for (const stl::driver::board::RS485ChannelConfig& settings : RS485Manager::instance().getChannelConfigs()) {
        if (settings.channelId == RS485_CHANNEL_DUMMY) {
            continue;
        }
        RS485ChannelConfig entry;
        entry.channelId = settings.channelId;
        entry.serialPort = settings.serialPort;
        entry.baudRate = settings.baudRate;
        entry.parity = settings.parity;
        entry.stopBits = settings.stopBits;
        entry.charSize = settings.charSize;
        entry.enabled = settings.enabled;
        entry.dummy = settings.dummy;
        channels.push_back(entry.serialize());
    }
    return channels;
}

stl::ErrorE RS485Service::saveChannelsToConfig(const std::vector<uint32_t>& dropped)
{
    const json running = channelsToJson();
    ConfigManager& config = ConfigManager::instance();
    {
        ConfigManager::LockedSection section = config.lockSection(kSection);
        if (!section->is_object()) {
            *section = json::object();
        }
        // Running channels by id, then the stored entries of channels that do not run.
        std::map<uint32_t, json> entries;
        for (const json& entry : running) {
            entries[entry.at("channel_id").get<uint32_t>()] = entry;
        }
        const auto stored = section->find(kChannels);
        if (stored != section->end() && stored->is_array()) {
            for (const json& entry : *stored) {
                const auto id = entry.is_object() ? entry.find("channel_id") : entry.end();
                if (id == entry.end() || !id->is_number_unsigned()) {
                    continue;
                }
                const uint32_t channel = id->get<uint32_t>();
                if (channel == RS485_CHANNEL_DUMMY || entries.count(channel) != 0 ||
                    std::find(dropped.begin(), dropped.end(), channel) != dropped.end()) {
                    continue;
                }
                entries[channel] = entry;
            }
        }
        json channels = json::array();
        for (auto& entry : entries) {
            channels.push_back(std::move(entry.second));
        }
        (*section)[kChannels] = std::move(channels);
    }
    config.markDirty();
    const stl::ErrorE result = config.saveIfDirty();
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to save RS485 channel config");
    }
    return result;
}

}  // namespace zarn
