// The master election of an energy group without a fixed coordinator: every station draws a
// random 64-bit selection number and broadcasts it; after a settling time the lowest number is
// master and the others slaves. Equal numbers regenerate, a second master makes the master start
// over, and a slave that no longer hears its master starts a failover election. The regeneration
// index counts these restarts; stations decide only once their indices agree.
//
// A station that hears an established master (a broadcast with is_master) while it elects joins
// it as slave at once: an election happens only where no master is heard (the group's start, a
// lost master), so a station that restarts into a running group never deposes its master. A
// master answers an electing station's broadcast at once (at most once a second), so that the
// newcomer hears it within its settling time.
//
// Participants silent for more than 30 s are dropped in every state and a failover drops the
// lost master at once, so that the remaining stations can agree; a broadcast with a higher
// regeneration index is adopted like a conflict notice's, and a master or slave that adopts one
// joins the new round.
//
// The machine sends nothing itself: it hands its messages to two senders. Every interval (the
// settling time, the broadcast cadence, the master and participant timeouts) runs on the steady
// clock, so a step of the wall clock changes no decision; the wall clock (UTC milliseconds) only
// stamps the messages. The steady clock (default: the process's monotonic uptime) and the random
// number source (a number from 1 to 2^64 - 1) are seams.
//
// Lock: m_lock (stl::Mutex, not recursive) guards every member. The senders and the completion
// callback are called with m_lock held and must not call back into the machine. Lock order:
// the group current limit manager's lock, then m_lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/functional.h"
#include "stl/mutex.h"
#include "stl/string.h"
#include "zarn/coordination/election_messages.h"

namespace zarn::coordination {

enum class ElectionStateE : uint8_t {
    DISABLED = 0,
    INITIALIZING = 1,
    BROADCASTING = 2,
    WAITING_FOR_CONSENSUS = 3,
    MASTER = 4,
    SLAVE = 5,
    FAILOVER = 6,
};

const char* electionStateToString(ElectionStateE state);

struct ElectionParticipant {
    stl::String station_id;
    uint64_t selection_number = 0;
    uint32_t regeneration_index = 0;
    bool is_master = false;
    uint64_t last_seen_ms = 0;  // steady milliseconds
};

class MasterElectionStateMachine {
public:
    static constexpr uint64_t kBroadcastingMs = 5000;       // settling time before the decision
    static constexpr uint64_t kWaitingMs = 1000;            // more than 999 ms in the waiting state
    static constexpr uint64_t kBroadcastIntervalMs = 1000;  // while electing
    static constexpr uint64_t kMasterBroadcastIntervalMs = 5000;
    static constexpr uint64_t kParticipantTimeoutMs = 30000;
    static constexpr uint64_t kMasterTimeoutMs = 30000;

    using Clock = stl::Function<uint64_t()>;
    using NumberSource = stl::Function<uint64_t()>;

    MasterElectionStateMachine();

    void setStationId(const stl::String& stationId);
    // Steady milliseconds (default: the monotonic uptime); times every interval.
    void setClock(Clock clock);
    void setNumberSource(NumberSource source);
    void setBroadcastSender(stl::Function<void(const ElectionBroadcastMessage&)> sender);
    void setConflictSender(stl::Function<void(const ElectionConflictMessage&)> sender);
    void setElectionCompleteCallback(stl::Function<void(bool)> callback);

    void startElection();
    void disable();
    // Advances the timers; called every 500 ms.
    void tick();
    void handleElectionBroadcast(const ElectionBroadcastMessage& message);
    void handleElectionConflict(const ElectionConflictMessage& message);

    bool isMaster() const;
    bool isSlave() const;
    ElectionStateE state() const;
    stl::String masterStationId() const;
    nlohmann::json getStatus() const;

    // A fresh number from 1 to 2^64 - 1 from a freshly seeded 64-bit Mersenne Twister.
    static uint64_t generateSelectionNumber();

private:
    uint64_t _now() const;
    uint64_t _wallNow() const;
    void _transition(ElectionStateE next);
    void _broadcast();
    void _checkAndHandleConflicts();
    stl::String _findLowest() const;
    bool _hasConsensus() const;
    void _regenerate(uint32_t index);
    void _dropSilent(uint64_t now);

    mutable stl::Mutex m_lock{stl::String("MasterElection")};
    ElectionStateE m_state = ElectionStateE::DISABLED;
    stl::String m_stationId;
    uint64_t m_selectionNumber = 0;
    uint32_t m_regenerationIndex = 0;
    stl::String m_masterStationId;
    std::map<std::string, ElectionParticipant> m_participants;
    uint64_t m_stateEnteredMs = 0;
    uint64_t m_lastBroadcastMs = 0;
    uint64_t m_lastMasterSeenMs = 0;
    Clock m_clock;
    NumberSource m_numbers;
    stl::Function<void(bool)> m_onComplete;
    stl::Function<void(const ElectionBroadcastMessage&)> m_sendBroadcast;
    stl::Function<void(const ElectionConflictMessage&)> m_sendConflict;
};

}  // namespace zarn::coordination
