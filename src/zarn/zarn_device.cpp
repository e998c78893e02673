#include "zarn/zarn_device.h"

#include <initializer_list>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_auth_timers_manager.h"

namespace zarn {

DeviceManager& DeviceManager::instance()
{
    static DeviceManager s_instance;
    return s_instance;
}

stl::ErrorE DeviceManager::configLoad()
{
    // The configuration manager's lock is never taken inside ours for a read: copy first.
    const nlohmann::json section = ConfigManager::instance().getSection("device");
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const stl::ErrorE result = m_config.deserialize(section, false);
    const auto version = section.find("sync_version");
    if (version != section.end() && version->is_number_unsigned()) {
        m_syncVersion = version->get<uint64_t>();
    }
    return result;
}

bool DeviceManager::autoAuthorize() const
{
    bool flag = false;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        flag = m_config.auto_authorize.get();
    }
    // The windows' lock is taken on its own, never inside ours.
    return flag && !AuthTimerManager::enabled();
}

uint64_t DeviceManager::nextSyncVersion()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _nextSyncVersionLocked();
}

uint64_t DeviceManager::_nextSyncVersionLocked()
{
    // Equality only: a counter restored above the maximum counts on upward.
    if (m_syncVersion == kSyncVersionMax) {
        LOG_WARN("[SyncVersion] Counter overflow, resetting to 1");
        m_syncVersion = 1;
    } else {
        ++m_syncVersion;
    }
    // Written before it is handed out, so that a restart continues above it.
    ConfigManager& config = ConfigManager::instance();
    if (config.initialized()) {
        {
            auto device = config.lockSection("device");
            (*device)["sync_version"] = m_syncVersion;
        }
        config.saveIfDirty();
    }
    return m_syncVersion;
}

void DeviceManager::_addTombstoneAndPersist(TombstoneList& list, const char* kind, const cp::InternalId& id)
{
    const long deletedAt = stl::time::getUTCTimestamp().value();
    uint64_t version = 0;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        version = _nextSyncVersionLocked();
        list.sync_version = version;
        list.add(id, deletedAt, version);
    }
    ZARNDatabase::instance().addTombstone(stl::String(kind), id, deletedAt, version);
}

uint64_t DeviceManager::tombstoneHighWaterMark() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    uint64_t mark = 0;
    for (const TombstoneList* list : {&m_evseTombstones, &m_timerTombstones, &m_rfidCardTombstones,
                                      &m_energymeterTombstones, &m_rfidCardReaderTombstones}) {
        for (const TombstoneRecord& record : list->records) {
            mark = record.sync_version > mark ? record.sync_version : mark;
        }
    }
    return mark;
}

uint64_t nextSyncVersion()
{
    return DeviceManager::instance().nextSyncVersion();
}

void addEvseTombstone(const cp::InternalId& id)
{
    DeviceManager& manager = DeviceManager::instance();
    manager._addTombstoneAndPersist(manager.m_evseTombstones, "evse", id);
}

void addTimerTombstone(const cp::InternalId& id)
{
    DeviceManager& manager = DeviceManager::instance();
    manager._addTombstoneAndPersist(manager.m_timerTombstones, "timer", id);
}

void addRfidCardTombstone(const cp::InternalId& id)
{
    DeviceManager& manager = DeviceManager::instance();
    manager._addTombstoneAndPersist(manager.m_rfidCardTombstones, "rfid_card", id);
}

void addRfidCardReaderTombstone(const cp::InternalId& id)
{
    DeviceManager& manager = DeviceManager::instance();
    manager._addTombstoneAndPersist(manager.m_rfidCardReaderTombstones, "rfid_card_reader", id);
}

}  // namespace zarn
