// The device manager: the station's own state. This is its sync-version counter, its tombstone
// lists and the charging flags it answers for; the device services, identity, pairing and the
// periodic checks are added behind the same interface.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the configuration, the counter and the five
// tombstone lists. Drawing a sync version writes the configuration file with the lock held, so
// the configuration manager's lock is taken inside it, never the other way round. The database
// is written after the lock is released. Callers may hold their own manager locks (the
// charge-point registry's cpMutex, the time windows' lock) when they call in.
#pragma once

#include <cstdint>

#include "stl/error.h"
#include "stl/mutex.h"
#include "zarn/cp/internal_id.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device_info.h"

namespace zarn {

class DeviceManager {
public:
    // Largest sync version; the counter continues at 1 after it.
    static constexpr uint64_t kSyncVersionMax = 0xFFFFFFFFULL;

    static DeviceManager& instance();

    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // Reads the "device" section: the station configuration and, when it is an unsigned number,
    // the stored sync-version counter.
    stl::ErrorE configLoad();

    // True when the configuration's auto_authorize flag is set and no time window is enabled.
    bool autoAuthorize() const;

    // Draws the next sync version under the lock and writes it to the "device" section once the
    // configuration manager is initialised.
    uint64_t nextSyncVersion();
    // The same with m_lock already held by the caller.
    uint64_t _nextSyncVersionLocked();

    // Records a deletion: a new sync version for the list and a tombstone in memory under the
    // lock, then its database row outside it.
    void _addTombstoneAndPersist(TombstoneList& list, const char* kind, const cp::InternalId& id);
    // The highest record sync version over the five lists; 0 when all are empty.
    uint64_t tombstoneHighWaterMark() const;

private:
    friend void addEvseTombstone(const cp::InternalId&);
    friend void addTimerTombstone(const cp::InternalId&);
    friend void addRfidCardTombstone(const cp::InternalId&);
    friend void addRfidCardReaderTombstone(const cp::InternalId&);

    DeviceManager() = default;

    mutable stl::Mutex m_lock;
    DeviceConfig m_config;
    uint64_t m_syncVersion = 0;
    TombstoneList m_evseTombstones;
    TombstoneList m_timerTombstones;
    TombstoneList m_rfidCardTombstones;
    TombstoneList m_energymeterTombstones;
    TombstoneList m_rfidCardReaderTombstones;
};

// DeviceManager::instance().nextSyncVersion().
uint64_t nextSyncVersion();

// Record the deletion of a charge point, time window, card or card reader for the server.
void addEvseTombstone(const cp::InternalId& id);
void addTimerTombstone(const cp::InternalId& id);
void addRfidCardTombstone(const cp::InternalId& id);
void addRfidCardReaderTombstone(const cp::InternalId& id);

}  // namespace zarn
