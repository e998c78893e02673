// The device-wide sync-version counter and the five tombstone lists of the device manager.
#include <initializer_list>
#include <utility>
#include <vector>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"

namespace zarn {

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

uint64_t DeviceManager::syncVersion() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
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

void DeviceManager::purgeTombstonesUpTo(uint64_t version)
{
    if (version == 0) {
        return;
    }
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        for (TombstoneList* list : {&m_evseTombstones, &m_timerTombstones, &m_rfidCardTombstones,
                                    &m_energymeterTombstones, &m_rfidCardReaderTombstones}) {
            list->purgeUpTo(version);
        }
    }
    ZARNDatabase::instance().clearTombstonesUpTo(version);
}

void DeviceManager::purgeTombstones()
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        for (TombstoneList* list : {&m_evseTombstones, &m_timerTombstones, &m_rfidCardTombstones,
                                    &m_energymeterTombstones, &m_rfidCardReaderTombstones}) {
            list->records.clear();
        }
    }
    ZARNDatabase::instance().clearAllTombstones();
    LOG_INFO("[SyncVersion] Tombstones purged after server acknowledgment");
}

stl::ErrorE DeviceManager::loadTombstonesFromDB()
{
    std::vector<PersistedTombstone> rows;
    const stl::ErrorE result = ZARNDatabase::instance().getAllTombstones(rows);
    if (result != stl::ErrorE::Ok) {
        LOG_WARN("[SyncVersion] Could not load tombstones from DB ({})", static_cast<uint32_t>(result));
        return result;
    }
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        const std::pair<const char*, TombstoneList*> kinds[] = {
            {"evse", &m_evseTombstones},
            {"timer", &m_timerTombstones},
            {"rfid_card", &m_rfidCardTombstones},
            {"energymeter", &m_energymeterTombstones},
            {"rfid_card_reader", &m_rfidCardReaderTombstones},
        };
        for (const PersistedTombstone& row : rows) {
            TombstoneList* list = nullptr;
            for (const auto& kind : kinds) {
                if (row.entity_type == kind.first) {
                    list = kind.second;
                    break;
                }
            }
            if (list == nullptr) {
                LOG_WARN("[SyncVersion] Unknown tombstone entity_type \"{}\" — skipping", row.entity_type);
                continue;
            }
            list->add(row.internal_id, row.deleted_at_utc, row.sync_version);
            if (row.sync_version > list->sync_version) {
                list->sync_version = row.sync_version;
            }
        }
    }
    LOG_INFO("[SyncVersion] Restored {} tombstones from DB", rows.size());
    return stl::ErrorE::Ok;
}

void DeviceManager::appendTombstonesJSON(nlohmann::json& out) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const std::pair<const char*, const TombstoneList*> kinds[] = {
        {"evse_tombstones", &m_evseTombstones},
        {"timer_tombstones", &m_timerTombstones},
        {"rfid_card_tombstones", &m_rfidCardTombstones},
        {"energymeter_tombstones", &m_energymeterTombstones},
        {"rfid_card_reader_tombstones", &m_rfidCardReaderTombstones},
    };
    for (const auto& kind : kinds) {
        if (!kind.second->records.empty()) {
            out[kind.first] = kind.second->serialize("internal_id");
        }
    }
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

void addEnergymeterTombstone(const cp::InternalId& id)
{
    DeviceManager& manager = DeviceManager::instance();
    manager._addTombstoneAndPersist(manager.m_energymeterTombstones, "energymeter", id);
}

void addRfidCardReaderTombstone(const cp::InternalId& id)
{
    DeviceManager& manager = DeviceManager::instance();
    manager._addTombstoneAndPersist(manager.m_rfidCardReaderTombstones, "rfid_card_reader", id);
}

}  // namespace zarn
