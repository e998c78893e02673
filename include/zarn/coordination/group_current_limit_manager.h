// Sharing of one current budget among the stations of an energy group. The stations elect a
// master (MasterElectionStateMachine); every slave reports its demand every half update
// interval; the master divides its available current among all members, itself included, by
// priority with at least 6 A for each member it serves, and broadcasts the result; each station
// applies its own share through onAllocation, and a slave that stops hearing its master pauses.
//
// Only allocations from the elected master count, each with a sequence above that master's last.
// A slave that master has not yet named waits paused without calling that a lost share; once
// named, an allocation that leaves it out pauses it with a warning.
// A slave pauses after max(master timeout, 2 x update interval + 1 s) without one, so that a
// slave in steady state never pauses between two rounds. Enabling needs a coordination service
// that can verify its peers (a group key, or unsigned traffic allowed by setting).
//
// Every interval (distribution, reports, master timeout, member expiry) runs on the steady clock
// (default: the monotonic uptime); the wall clock only stamps the messages.
//
// Lock: m_lock (stl::Mutex, not recursive) guards every member except the election, which has
// its own lock. The worker holds m_lock for a round's work, so sends and onAllocation run with
// it held. Lock order: m_lock, then the election's lock, then the coordination service's lock.
// The election's tick and its two handlers run without m_lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/functional.h"
#include "stl/mutex.h"
#include "stl/runnable.h"
#include "stl/string.h"
#include "zarn/coordination/master_election_state_machine.h"
#include "zarn/coordination/station_coordination_service.h"

namespace zarn::coordination {

struct SlaveStationStatus {
    stl::String station_id;
    uint32_t priority = 100;
    float min_required_amps = 6.0F;
    float requested_amps = 0.0F;
    float consumption_amps = 0.0F;
    float allocated_amps = 0.0F;
    uint32_t active_consumers = 0;
    bool is_charging = false;
    bool pause_charging = false;
    uint64_t last_seen_ms = 0;  // steady milliseconds
};

// This station's figures: what it draws (measured: the sum of its charge points' currents on the
// most loaded phase, or the grid meter's import), what its user limit allows, its available
// current (the budget a master divides) and how many of its charge points charge.
struct LocalCurrentFigures {
    float consumption_amps = 0.0F;
    float requested_amps = 0.0F;
    float available_amps = 0.0F;
    uint32_t charging_points = 0;
};

class GroupCurrentLimitManager
    : public GroupMessageHandler,
      public stl::Runnable<void (*)(const stl::RunnableBase::Params*, GroupCurrentLimitManager*),
                           GroupCurrentLimitManager*> {
public:
    static constexpr float kMinStationAmps = 6.0F;
    static constexpr long kRoundMs = 500;

    using Clock = stl::Function<uint64_t()>;
    using FiguresSource = stl::Function<LocalCurrentFigures()>;

    static GroupCurrentLimitManager& instance();
    GroupCurrentLimitManager();
    ~GroupCurrentLimitManager() override;

    // ----- wiring ----------------------------------------------------------------------
    // The send path (and the election's senders, which fill the energy group id).
    void setCoordinationService(StationCoordinationService* service);
    void setFiguresSource(FiguresSource source);
    void setStationId(const stl::String& stationId);
    // Steady milliseconds for every interval, here and in the election.
    void setClock(Clock clock);
    void setOnAllocation(stl::Function<void(float, bool)> callback);
    void setOnEnabledChanged(stl::Function<void(bool)> callback);
    // Update interval, slave expiry and master timeout, ms.
    void setTimings(uint32_t updateIntervalMs, uint32_t slaveExpiryMs, uint32_t masterTimeoutMs);

    // Whether enable starts the worker (tests drive runRound themselves).
    void setStartWorkerOnEnable(bool start);
    // False with `error` set when no coordination service is set or it cannot verify peers.
    bool enable(uint32_t priority, std::string& error);
    void disable();
    bool start();
    void stop();
    // One round of the worker's work (public for tests; the worker calls it every 500 ms).
    void runRound();

    // ----- messages of the own energy group ----------------------------------------------
    void handleElectionBroadcast(const ElectionBroadcastMessage& message) override;
    void handleElectionConflict(const ElectionConflictMessage& message) override;
    void handleSlaveStatus(const GroupSlaveStatusMessage& message) override;
    void handlePowerAllocation(const GroupPowerAllocationMessage& message) override;
    void handleConfigSync(const GroupConfigSyncMessage& message) override;

    bool isEnabled() const;
    nlohmann::json getStatus() const;
    nlohmann::json getElectionStatus() const;
    MasterElectionStateMachine& election() { return m_election; }

    // The master's division of `total` among the members (by priority, then station id); the
    // result is written into each member's allocated and pause fields.
    static void distribute(float total, std::map<std::string, SlaveStationStatus>& members);

private:
    static void worker(const stl::RunnableBase::Params* params, GroupCurrentLimitManager* manager);
    uint64_t _now() const;
    static uint64_t _wallNow();
    LocalCurrentFigures _figures() const;
    uint64_t _masterTimeoutMs() const;
    void _distributeLocked(uint64_t now);
    void _sendAllocationsLocked();
    void _sendSlaveStatusLocked();
    void _checkMasterTimeoutLocked(uint64_t now);
    void _applyLocked(float amps, bool pause);
    void _sendLocked(CoordinationMessageBase& message);

    mutable stl::Mutex m_lock{stl::String("GroupCurrLimit")};
    mutable stl::Mutex m_controlLock{stl::String("GroupCurrLimitCtl")};  // start and stop only
    stl::String m_stationId;
    bool m_enabled = false;
    uint32_t m_priority = 100;
    uint32_t m_updateIntervalMs = 10000;
    uint32_t m_slaveExpiryMs = 30000;
    uint32_t m_masterTimeoutMs = 10000;
    uint64_t m_energyGroupId = 0;
    bool m_startWorkerOnEnable = true;
    MasterElectionStateMachine m_election;
    StationCoordinationService* m_coordination = nullptr;
    FiguresSource m_figures;
    Clock m_clock;
    std::map<std::string, SlaveStationStatus> m_members;
    uint64_t m_allocationSequence = 0;
    uint64_t m_lastDistributionMs = 0;
    uint64_t m_lastStatusMs = 0;
    float m_currentAllocation = 0.0F;
    bool m_pauseCharging = false;
    uint64_t m_lastAllocationReceivedMs = 0;
    stl::String m_lastAllocationMaster;
    uint64_t m_lastAllocationSequence = 0;
    // The master whose allocations named this station's share; until then an allocation that
    // leaves it out only keeps it waiting.
    stl::String m_namedBy;
    stl::Function<void(float, bool)> m_onAllocation;
    stl::Function<void(bool)> m_onEnabledChanged;
};

}  // namespace zarn::coordination
