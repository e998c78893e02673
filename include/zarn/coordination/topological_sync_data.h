// The station's data behind topological sync: the providers and appliers of the card whitelist,
// the time windows and the shared device settings ("auto_authorize" and "charging_strategy"),
// and the version store that keeps their versions in the station database. The appliers go
// through the stores the card, time-window and device routes use, so every change they make
// gets its cloud sync version and tombstone like a change made there. A received snapshot
// replaces the list: cards and windows it does not hold are deleted. A list holding one card the
// card route would refuse (no uid, a text over 256 bytes) or one window out of range changes
// nothing. Each store replaces its data under its own lock only while no local write has
// overtaken the apply (SharedDataVersions::applyStillCurrent); otherwise the applier reports
// failure with nothing changed, and the manager sends the local data to the group.
//
// The supply's own figures (phase count, grid frequency and voltage) are sent for information
// and never taken: they describe each station's own connection.
//
// LED colours and display content have no owner yet; their kinds stay unregistered.
//
// Lock: none of its own; the appliers take the card store's, the time windows' and the device
// manager's locks one after another, never one inside another.
#pragma once

#include <optional>
#include <vector>

#include "zarn/coordination/topological_sync_manager.h"
#include "zarn/shared_data_versions.h"

namespace zarn::coordination {

class StationCoordinationService;
class SyncSessionManager;

// Versions of kinds 1, 3 and 4 in the station database; the other kinds in memory.
class DatabaseSyncVersionStore : public SyncVersionStore {
public:
    uint64_t version(SyncDataTypeE kind) override;
    void setVersion(SyncDataTypeE kind, uint64_t version) override;
    uint64_t freshVersion(SyncDataTypeE kind) override;
    void beginApply(SyncDataTypeE kind, uint64_t held) override;
    void endApply(SyncDataTypeE kind) override;
    bool settle(SyncDataTypeE kind, uint64_t held, uint64_t applied) override;

private:
    MemorySyncVersionStore m_memory;
    std::optional<SharedDataVersions::ApplyScope> m_applying;  // the manager's lock serialises applies
};

// Registers the providers and appliers of kinds 1, 3 and 4 and the database version store.
void registerStationSyncData(TopologicalGroupSyncManager& manager);

// What every start of the coordination worker wires, at boot and by the start route alike, from
// the station id (the serial number) and the group settings the device holds now: the
// coordination service's ids and roles, the ids of the topological and display sync managers,
// and the process's sync session manager (made when there is none yet) with the coordination
// service and the media folder, whose configuration items carry the topological sync snapshots
// of every kind, handed to the coordination service. A station then syncs the same whoever
// started its worker.
SyncSessionManager& wireCoordinationStart(StationCoordinationService& coordination, const stl::String& mediaDirectory);

// The conversions, public for tests. A list that cannot be read gives no value.
std::optional<std::vector<SyncRFIDCard>> collectCards();
bool applyCards(const std::vector<SyncRFIDCard>& cards);
std::optional<std::vector<SyncTimer>> collectTimers();
bool applyTimers(const std::vector<SyncTimer>& timers);
SyncDeviceConfig collectDeviceSettings();
bool applyDeviceSettings(const SyncDeviceConfig& settings);

}  // namespace zarn::coordination
