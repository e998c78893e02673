#include "drivers/board/rs485_manager.h"

#include "log/logging.h"

namespace stl::driver::board {

RS485Manager& RS485Manager::instance()
{
    static RS485Manager s_manager;
    return s_manager;
}

RS485Manager::RS485Manager()
{
    LOG_INFO("RS485Manager created");
}

RS485Manager::~RS485Manager()
{
    stopAll();
}

bool RS485Manager::initChannel(const RS485ChannelConfig& settings)
{
    const uint32_t id = settings.channelId;
    if (id >= kRS485ChannelCount) {
        LOG_ERROR("RS485Manager: Invalid channel ID {}", id);
        return false;
    }
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_channels.count(id) != 0) {
        LOG_WARN("RS485Manager: Channel {} already initialized", id);
        return false;
    }
    const bool dummy = id == RS485_CHANNEL_DUMMY || settings.dummy;
    auto channel = std::make_shared<RS485Channel>(id, dummy);
    if (!channel->start(settings)) {
        LOG_ERROR("RS485Manager: Failed to start channel {}", id);
        return false;
    }
    m_channels.emplace(id, std::move(channel));
    m_configs[id] = settings;
    LOG_INFO("RS485Manager: Channel {} initialized", id);
    return true;
}

RS485Channel* RS485Manager::getChannel(uint32_t channelId)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto it = m_channels.find(channelId);
    return it == m_channels.end() ? nullptr : it->second.get();
}

bool RS485Manager::isChannelAvailable(uint32_t channelId) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto it = m_channels.find(channelId);
    return it != m_channels.end() && it->second->isAvailable();
}

std::shared_ptr<RS485Channel> RS485Manager::sharedChannel(uint32_t channelId) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto it = m_channels.find(channelId);
    return it == m_channels.end() ? nullptr : it->second;
}

stl::Optional<RS485ChannelConfig> RS485Manager::getChannelConfig(uint32_t channelId) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto it = m_configs.find(channelId);
    return it == m_configs.end() ? stl::Optional<RS485ChannelConfig>() : stl::Optional<RS485ChannelConfig>(it->second);
}

std::vector<RS485ChannelConfig> RS485Manager::getChannelConfigs() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    std::vector<RS485ChannelConfig> configs;
    configs.reserve(m_configs.size());
    for (const auto& entry : m_configs) {
        configs.push_back(entry.second);
    }
    return configs;
}

std::vector<uint32_t> RS485Manager::getActiveChannels() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    std::vector<uint32_t> ids;
    ids.reserve(m_channels.size());
    for (const auto& entry : m_channels) {
        ids.push_back(entry.first);
    }
    return ids;
}

bool RS485Manager::heldBySlavesLocked(uint32_t channelId, const RS485Channel& channel) const
{
    const size_t slaves = channel.slaveCount();
    if (slaves == 0) {
        return false;
    }
    // Its slaves (and their owners) keep references to the bus: destroying it would leave them
    // pointing at nothing.
    LOG_WARN("RS485Manager: Channel {} has {} attached slave(s) - not removed", channelId, slaves);
    return true;
}

bool RS485Manager::stopChannel(uint32_t channelId)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto it = m_channels.find(channelId);
    if (it == m_channels.end()) {
        return false;
    }
    if (heldBySlavesLocked(channelId, *it->second)) {
        return false;
    }
    it->second->stop();
    m_channels.erase(it);
    m_configs.erase(channelId);
    LOG_INFO("RS485Manager: Channel {} stopped", channelId);
    return true;
}

void RS485Manager::stopAll()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    for (auto& entry : m_channels) {
        entry.second->stop();
    }
    m_channels.clear();
    m_configs.clear();
    LOG_INFO("RS485Manager: All channels stopped");
}

void RS485Manager::removeChannel(uint32_t channelId)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto it = m_channels.find(channelId);
    if (it == m_channels.end()) {
        return;
    }
    if (heldBySlavesLocked(channelId, *it->second)) {
        return;
    }
    // Stopped here: a running worker holds its channel, so letting go would not stop it.
    it->second->stop();
    m_channels.erase(it);
    m_configs.erase(channelId);
    LOG_INFO("RS485Manager: Channel {} removed", channelId);
}

}  // namespace stl::driver::board
