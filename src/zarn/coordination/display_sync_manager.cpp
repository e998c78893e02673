#include "zarn/coordination/display_sync_manager.h"

#include <iterator>

#include "log/logging.h"
#include "stl/time.h"

namespace zarn::coordination {

DisplaySyncManager& DisplaySyncManager::instance()
{
    static DisplaySyncManager s_instance;
    return s_instance;
}

void DisplaySyncManager::setStationId(const stl::String& stationId)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_stationId = stationId;
}

void DisplaySyncManager::setTopologicalGroupId(uint64_t groupId)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_topologicalGroupId = groupId;
}

void DisplaySyncManager::setLocalDisplayState(const DisplayState& state)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_localState = state;
}

void DisplaySyncManager::setClock(Clock clock)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_clock = std::move(clock);
}

uint64_t DisplaySyncManager::_now() const
{
    return m_clock ? m_clock() : static_cast<uint64_t>(stl::time::getUTCTimestamp().value());
}

void DisplaySyncManager::setSyncEnabled(bool enabled)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_syncEnabled = enabled;
    }
    LOG_INFO("DisplaySyncManager: Sync {}", enabled ? "enabled" : "disabled");
}

bool DisplaySyncManager::isSyncEnabled() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_syncEnabled;
}

DisplayStateUpdateMessage DisplaySyncManager::createBroadcastMessage() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    DisplayStateUpdateMessage message;
    message.station_id = m_stationId;
    message.timestamp = _now();
    message.topological_group_id = m_topologicalGroupId;
    message.display_state = m_localState;
    return message;
}

void DisplaySyncManager::markSynced()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_lastSyncMs = static_cast<int64_t>(_now());
}

void DisplaySyncManager::onDisplayStateUpdate(const DisplayStateUpdateMessage& message)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const std::string id(message.station_id.c_str(), message.station_id.length());
    const auto found = m_knownStations.find(id);
    if (found != m_knownStations.end()) {
        found->second = message;
        return;
    }
    if (m_knownStations.size() >= kMaxKnownStations) {
        // Stations gone quiet make room first; a table full of live ones takes no newcomer.
        const uint64_t now = _now();
        for (auto it = m_knownStations.begin(); it != m_knownStations.end();) {
            it = now - it->second.timestamp < kOnlineWindowMs ? std::next(it) : m_knownStations.erase(it);
        }
        if (m_knownStations.size() >= kMaxKnownStations) {
            LOG_DEBUG("DisplaySyncManager: {} stations known, ignoring update of {}", m_knownStations.size(), id);
            return;
        }
    }
    m_knownStations.emplace(id, message);
}

nlohmann::json DisplaySyncManager::getStatus() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const uint64_t now = _now();
    const auto online = [now](const DisplayStateUpdateMessage& message) {
        // Unsigned: a timestamp in the future gives a huge age.
        return now - message.timestamp < kOnlineWindowMs;
    };
    uint32_t count = 0;
    nlohmann::json known = nlohmann::json::array();
    for (const auto& entry : m_knownStations) {
        const DisplayStateUpdateMessage& message = entry.second;
        if (!online(message)) {
            continue;
        }
        ++count;
        known.push_back({{"station_id", message_fields::text(message.station_id)},
                         {"last_update_timestamp", message.timestamp},
                         {"screen_id", message_fields::text(message.display_state.screen_id)},
                         {"content_type", message_fields::text(message.display_state.content_type)}});
    }
    return nlohmann::json{{"topological_group_id", m_topologicalGroupId},
                          {"sync_enabled", m_syncEnabled},
                          {"station_id", message_fields::text(m_stationId)},
                          {"last_sync_timestamp", m_lastSyncMs},
                          {"known_station_count", count},
                          {"local_display_state",
                           {{"screen_id", message_fields::text(m_localState.screen_id)},
                            {"content_type", message_fields::text(m_localState.content_type)},
                            {"content_data", message_fields::text(m_localState.content_data)},
                            {"duration_ms", m_localState.duration_ms}}},
                          {"known_stations", std::move(known)}};
}

}  // namespace zarn::coordination
