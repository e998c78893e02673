// The device manager: the station's own state (identity, configuration, status, group settings,
// pairing, the device-wide sync-version counter and the five tombstone lists) and the start and
// stop of the station's device services (database, time windows, LED strips, RS-485 channels,
// card readers, energy meters, charging strategy, charge-point registry, buttons). It has no
// thread of its own: its periodic checks run on the local WebSocket server's publish worker.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the identity, configuration, status, group
// settings, sync counter, tombstone lists and pairing state. It is held only for a copy or a
// change, except that drawing a sync version writes the configuration file with it held: the
// configuration manager's lock is taken inside m_lock, never the other way round. m_storeLock
// (taken before m_lock) serialises every store of the device configuration from its read to the
// end of its effects (current limits, maintenance, save, meter reload), so that stores follow
// one another whole; nothing that holds another manager's lock may store a configuration. Callers may
// hold their own manager locks (the charge-point registry's cpMutex, the time windows' lock, the
// LED strip and energy-meter managers' locks) when they draw a version or record a tombstone.
// Everything else (current limit manager, WebSocket server, energy meters, database, registry,
// configuration saves) is called after m_lock is released. The server data snapshot and delta
// take the owners' locks one after another, never one inside another (m_lock; the energy-meter
// manager's; the RFID manager's with the database's inside it; the time windows'; the registry's
// inside its own calls; the configuration manager's).
#pragma once

#include "stl/functional.h"

#include <atomic>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/mutex.h"
#include "stl/string.h"
#include "stl/time.h"
#include "stl/version.h"
#include "zarn/cp/internal_id.h"
#include "zarn/zarn_button_manager.h"
#include "zarn/zarn_cloud_stream_client.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device_info.h"
#include "zarn/zarn_enums.h"
#include "zarn/zarn_pair_code_generator.h"

namespace zarn {

// The "update_scope" texts of the server data documents.
struct CloudWireScope {
    static constexpr const char* FULL = "full";
    static constexpr const char* DELTA = "delta";
};

// A request of deviceSet: the station configuration to apply.
struct DeviceSet {
    DeviceConfig config;
};

class DeviceManager {
public:
    // Largest sync version; the counter continues at 1 after it.
    static constexpr uint64_t kSyncVersionMax = 0xFFFFFFFFULL;
    // Divisor voltage of the user current limit (the configured nominal voltage is not used).
    static constexpr double kUserLimitVolts = 230.0;

    static DeviceManager& instance();

    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;
    ~DeviceManager();

    // ----- life cycle ------------------------------------------------------------------
    // Brings the device services up in their fixed order; false at the first required step that
    // fails (what started stays started until stop()).
    bool start();
    // Takes them down in their fixed order; safe after a partial start.
    void stop();
    // True from the moment stop() begins: the periodic duties of the publish worker (time
    // windows, automatic authorization, meter checks) no longer run, so nothing is authorized
    // again while the station shuts down.
    bool stopping() const { return m_stopping.load(); }

    // Reads the "device" and "group" sections (an empty "device" section writes the defaults)
    // and applies the configuration without a new sync version.
    stl::ErrorE configLoad();
    // Writes the "device" and "group" sections and saves the file when it changed.
    stl::ErrorE configSave();
    DeviceGroupConfig groupConfig() const;
    // Changes the held group settings in one hold of the lock (no other change is lost in
    // between) and returns a copy of the result; nothing is written to the file here.
    DeviceGroupConfig updateGroupConfig(const stl::Function<void(DeviceGroupConfig&)>& change);
    // Whole seconds since the device manager was built (monotonic clock).
    stl::time::Sec uptime() const;
    ButtonManager& buttonManager() { return m_buttonManager; }

    // ----- identity --------------------------------------------------------------------
    // Fills the identity from the device certificate, the machine files and the processor
    // information; always Ok (every source has a fall-back).
    stl::ErrorE infoLoad();
    // Derives the hardware configuration code from the device model and the registered charge
    // points' outlets.
    void recomputeHwConfig();

    // ----- configuration and periodic checks -----------------------------------------
    // A snapshot of configuration, status, runtime and identity.
    DeviceGet deviceGet() const;
    // Applies a configuration: current limits, strategy and grid meter to the current limit manager,
    // maintenance mode when "deactivate" changes, then saves and tells the local clients the
    // status ("device_event"). With `newSyncVersion` the change draws a sync version. Returns the
    // result of the save. The request replaces the whole held
    // configuration: a caller that changes some fields uses deviceUpdate.
    stl::ErrorE deviceSet(const DeviceSet& request, bool newSyncVersion);
    // The one read-merge-store of the device configuration: `merge` changes a copy of the held
    // configuration (changed marks included), and the copy replaces it in the same hold of m_lock;
    // the effects of deviceSet follow under m_storeLock. No store of another writer and no
    // lowering of marks by the delta falls between the read and the store, so none is lost. A
    // merge that returns anything but Ok stores nothing and its result is returned; otherwise the
    // result of the save. `merge` runs with m_lock held: it must not call this manager or take
    // any other manager's lock. A store made for a group apply of the shared settings that a
    // local store has overtaken (SharedDataVersions::applyStillCurrent, checked under
    // m_storeLock) stores nothing and gives Busy.
    stl::ErrorE deviceUpdate(const stl::Function<stl::ErrorE(DeviceConfig&)>& merge, bool newSyncVersion);
    // Publish worker: ends a temporary deactivation whose time has come.
    void checkTemporaryDeactivation();
    // Publish worker: after a long loss of the OCPP connection deauthorizes, once per loss, the
    // charge points that OCPP authorized.
    void checkOcppConnectionLossDeauth();
    // The configuration's "auto_authorize" while no time window is enabled; false while stopping.
    bool autoAuthorize() const;
    // The station's status is maintenance (set while "deactivate" holds).
    bool inMaintenance() const;

    // ----- pairing ---------------------------------------------------------------------
    void pairingStart();
    void pairingStop();
    // The current code, for the local HTTP API only; never logged.
    stl::String pairingCode() const;
    stl::time::Sec pairingRemaining() const;
    // The status; notices here that an open window has run out (last response timeout).
    device::PairingStatusE pairingStatus() const;
    device::PairingResponseE lastPairingResponse() const;
    device::PairingResponseE tryPair(const stl::String& code);

    // ----- sync versions and tombstones ----------------------------------------------
    // Draws the next sync version under the lock and writes it to the "device" section (once
    // the configuration manager is initialised) before returning it.
    uint64_t nextSyncVersion();
    // The same with m_lock already held by the caller.
    uint64_t _nextSyncVersionLocked();
    // Records a deletion: a new sync version for the list and a tombstone in memory under the
    // lock, then its database row outside it.
    void _addTombstoneAndPersist(TombstoneList& list, const char* kind, const cp::InternalId& id);
    // The highest record sync version over the five lists; 0 when all are empty.
    uint64_t tombstoneHighWaterMark() const;
    // Drops the tombstones whose sync version is at most `version` (memory and database); 0 does
    // nothing.
    void purgeTombstonesUpTo(uint64_t version);
    // Drops every tombstone (memory and database).
    void purgeTombstones();
    // Restores the tombstone lists from the database (start-up).
    stl::ErrorE loadTombstonesFromDB();
    // Adds "<kind>_tombstones" for each non-empty list to `out` (a JSON object).
    void appendTombstonesJSON(nlohmann::json& out) const;
    // The current value of the counter (0 before anything was numbered).
    uint64_t syncVersion() const;

    // ----- server data sync -------------------------------------------------------------
    // The full snapshot for the operator's server. The server's versions leave out records it
    // holds; a kind whose data the server must replace is marked for a full sync and then carries
    // every record. The owners' locks are taken one after another, never one inside another.
    nlohmann::json getDataJSON(const ServerSyncVersions& versions);
    // deviceGet, lowering in the held records, in the same hold of m_lock, the changed marks the
    // delta reports (identity, state, breaker ratings, phase count and the charging keys). The
    // copy's runtime is the current uptime, marked when it differs from the held one.
    DeviceGet deviceGetUpdate();
    // The delta: what changed since the last delta (each mark read and lowered under the lock
    // that guards its record, in the same hold), every charge point's status, up to 32 pending
    // cards, up to 20 unsent charging-history records (their number in `historyCount`, left alone
    // when none) and every tombstone held. False, leaving `out` alone, when nothing is to be sent.
    bool getDeltaDataJSON(nlohmann::json& out, unsigned long& historyCount);
    // A configuration pushed by the server: {"config": {...}} merged into the device configuration
    // and stored with a new sync version through deviceUpdate ("log"."log_level_max" sets the log
    // level, and "log_level" to its name), and a "timer" array of time-window edits. Ok without "config"; ParserError, changing
    // nothing, for a log level of the wrong type; otherwise the result of the store.
    stl::ErrorE applyDataJSON(const nlohmann::json& data);

private:
    friend void addEvseTombstone(const cp::InternalId&);
    friend void addTimerTombstone(const cp::InternalId&);
    friend void addRfidCardTombstone(const cp::InternalId&);
    friend void addEnergymeterTombstone(const cp::InternalId&);
    friend void addRfidCardReaderTombstone(const cp::InternalId&);

    DeviceManager();

    // The start and stop steps of the device services.
    bool _startServices();
    bool _startChargePoints();
    void _checkChargingStrategy();
    // Emits the status, with the runtime as it is now, to the local WebSocket clients.
    void _emitStatus();
    // Sets the status (maintenance or operational) from a "deactivate" flag; true when it changed.
    bool _applyMaintenance(bool deactivate);
    // deviceUpdate; with `levelApplied` the caller has already put the level of the merged
    // "log_level" in force (or warned about it), and the store leaves the level alone.
    stl::ErrorE _store(const stl::Function<stl::ErrorE(DeviceConfig&)>& merge, bool newSyncVersion, bool levelApplied);
    stl::ErrorE _loadFromConfigManager();
    stl::ErrorE _saveToConfigManager();
    void _pushCurrentLimits(const DeviceConfig& config);
    // Sets the process's log level to the one "log_level" names (logging::levelByName) and keeps
    // logging::log, which the save writes as "log_level_max", in step; a name of no level is
    // logged once at warning and changes nothing (false).
    static bool _applyLogLevel(const stl::String& name);

    mutable stl::Mutex m_lock{stl::String("DeviceManager")};
    stl::Mutex m_storeLock{stl::String("DeviceManager-store")};
    const stl::time::TimeValue m_startTime;
    DeviceInfo m_info;
    DeviceConfig m_config;
    DeviceStatus m_status;
    DeviceGroupConfig m_group;
    uint64_t m_syncVersion = 0;
    // OCPP connection-loss state, owned by the publish worker.
    uint64_t m_ocppDisconnectedSinceMs = 0;  // UTC ms; 0: OCPP not seen lost
    bool m_ocppDeauthLatched = false;
    TombstoneList m_evseTombstones;
    TombstoneList m_timerTombstones;
    TombstoneList m_rfidCardTombstones;
    TombstoneList m_energymeterTombstones;
    TombstoneList m_rfidCardReaderTombstones;
    ButtonManager m_buttonManager;
    mutable PairCodeGenerator m_pairCodeGenerator;
    mutable device::PairingStatusE m_pairingStatus = device::PairingStatusE::NotInProgress;
    mutable device::PairingResponseE m_lastPairingResponse = device::PairingResponseE::NotInProgress;
    std::atomic<bool> m_stopping{false};
};

// DeviceManager::instance().nextSyncVersion().
uint64_t nextSyncVersion();

// Record the deletion of a charge point, time window, card, energy meter or card reader.
void addEvseTombstone(const cp::InternalId& id);
void addTimerTombstone(const cp::InternalId& id);
void addRfidCardTombstone(const cp::InternalId& id);
void addEnergymeterTombstone(const cp::InternalId& id);
void addRfidCardReaderTombstone(const cp::InternalId& id);

// The report value of a temporary deactivation: the reactivation time (UTC s) while the station is
// temporarily deactivated with a time after 0, else JSON null.
nlohmann::json reactivateAtUtcJSON(bool deactivatedTemporarily, int64_t reactivationTimestamp);

// The "charging_strategy_support" array of the station's information: one entry each for "normal",
// "eco" and "boost". Normal and eco are supported while the configuration names a main energy
// meter and lack one otherwise; boost carries the identity's boost support unchanged.
nlohmann::json chargingStrategySupportJSON(const DeviceConfig& config, const DeviceInfo& info);
// Appends {"strategy", "support", "reason"} to `array`: the reason "main_energymeter_not_available"
// for the support values no_energy_meter and not_supported, null for the others.
void appendChargingStrategySupport(nlohmann::json& array, const char* strategy,
                                   device::ChargingStrategySupportE support);

// ----- identity sources ------------------------------------------------------------------
// The common name of the PEM certificate at `path` without a leading "station-"; empty on any
// failure (logged).
stl::String loadSerialNumberFromCert(const std::string& path);
// The version on the first line of the file; 0.0.0 when it cannot be read or parsed. `ok`, when
// not null, tells whether a version was read.
stl::Version readMachineVersionFile(const std::string& path, bool* ok);
// The value of the first "Serial" line of a processor information file; empty when none.
stl::String readCpuinfoSerial(const std::string& path);
// The first line of a text file without trailing blanks and line ends; false when it cannot be
// opened.
bool readFirstLine(const std::string& path, std::string& line);
// The hardware configuration code: model code, then sockets "Z", T1 cables "T1", Type 2 cables
// "T2" (count 1 gives the suffix alone, n >= 2 gives n before it, 0 leaves the group out); empty
// for a model without a code.
stl::String buildHardwareConfig(device::DeviceModelE model, uint64_t sockets, uint64_t t1Cables, uint64_t t2Cables);

}  // namespace zarn
