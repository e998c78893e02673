#include "zarn/coordination/master_election_state_machine.h"

#include <limits>
#include <random>
#include <vector>

#include "log/logging.h"
#include "stl/time.h"

namespace zarn::coordination {

namespace {
std::string key(const stl::String& id)
{
    return std::string(id.c_str(), id.length());
}
}  // namespace

const char* electionStateToString(ElectionStateE state)
{
    switch (state) {
    case ElectionStateE::DISABLED:
        return "DISABLED";
    case ElectionStateE::INITIALIZING:
        return "INITIALIZING";
    case ElectionStateE::BROADCASTING:
        return "BROADCASTING";
    case ElectionStateE::WAITING_FOR_CONSENSUS:
        return "WAITING_FOR_CONSENSUS";
    case ElectionStateE::MASTER:
        return "MASTER";
    case ElectionStateE::SLAVE:
        return "SLAVE";
    case ElectionStateE::FAILOVER:
        return "FAILOVER";
    }
    return "UNKNOWN";
}

MasterElectionStateMachine::MasterElectionStateMachine() = default;

uint64_t MasterElectionStateMachine::generateSelectionNumber()
{
    std::random_device device("default");
    std::mt19937_64 engine(device());
    std::uniform_int_distribution<uint64_t> distribution(1, std::numeric_limits<uint64_t>::max());
    return distribution(engine);
}

void MasterElectionStateMachine::setStationId(const stl::String& stationId)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_stationId = stationId;
}

void MasterElectionStateMachine::setClock(Clock clock)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_clock = std::move(clock);
}

void MasterElectionStateMachine::setNumberSource(NumberSource source)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_numbers = std::move(source);
}

void MasterElectionStateMachine::setBroadcastSender(stl::Function<void(const ElectionBroadcastMessage&)> sender)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_sendBroadcast = std::move(sender);
}

void MasterElectionStateMachine::setConflictSender(stl::Function<void(const ElectionConflictMessage&)> sender)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_sendConflict = std::move(sender);
}

void MasterElectionStateMachine::setElectionCompleteCallback(stl::Function<void(bool)> callback)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_onComplete = std::move(callback);
}

uint64_t MasterElectionStateMachine::_now() const
{
    return m_clock ? m_clock() : static_cast<uint64_t>(stl::time::getUpTime().value());
}

uint64_t MasterElectionStateMachine::_wallNow() const
{
    return static_cast<uint64_t>(stl::time::getUTCTimestamp().value());
}

void MasterElectionStateMachine::startElection()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_stationId.empty()) {
        LOG_ERROR("[MasterElection] Cannot start election: station ID not set");
        return;
    }
    LOG_INFO("[MasterElection] Starting election for station: {}", m_stationId);
    m_participants.clear();
    m_regenerationIndex = 0;
    m_masterStationId = stl::String();
    m_selectionNumber = m_numbers ? m_numbers() : generateSelectionNumber();
    ElectionParticipant& self = m_participants[key(m_stationId)];
    self.station_id = m_stationId;
    self.selection_number = m_selectionNumber;
    self.last_seen_ms = _now();
    LOG_INFO("[MasterElection] Generated selection number: {} for station: {}", m_selectionNumber, m_stationId);
    _transition(ElectionStateE::INITIALIZING);
}

void MasterElectionStateMachine::disable()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    LOG_INFO("[MasterElection] Disabling election state machine");
    m_state = ElectionStateE::DISABLED;
    m_selectionNumber = 0;
    m_regenerationIndex = 0;
    m_masterStationId = stl::String();
    m_participants.clear();
}

void MasterElectionStateMachine::_transition(ElectionStateE next)
{
    LOG_INFO("[MasterElection] State transition: {} -> {}", electionStateToString(m_state),
             electionStateToString(next));
    m_state = next;
    m_stateEnteredMs = _now();
    const auto self = m_participants.find(key(m_stationId));
    if (self != m_participants.end()) {
        self->second.is_master = next == ElectionStateE::MASTER;
    }
    if (next == ElectionStateE::BROADCASTING || next == ElectionStateE::MASTER || next == ElectionStateE::SLAVE) {
        _broadcast();
    }
}

void MasterElectionStateMachine::_broadcast()
{
    ElectionBroadcastMessage message;
    message.station_id = m_stationId;
    message.timestamp = _wallNow();
    message.selection_number = m_selectionNumber;
    message.regeneration_index = m_regenerationIndex;
    message.is_master = m_state == ElectionStateE::MASTER;
    m_lastBroadcastMs = _now();
    if (m_sendBroadcast) {
        m_sendBroadcast(message);
    }
    LOG_DEBUG("[MasterElection] Broadcast: selNum={}, regIdx={}, isMaster={}", m_selectionNumber, m_regenerationIndex,
              message.is_master);
}

void MasterElectionStateMachine::_regenerate(uint32_t index)
{
    m_regenerationIndex = index;
    m_selectionNumber = m_numbers ? m_numbers() : generateSelectionNumber();
    ElectionParticipant& self = m_participants[key(m_stationId)];
    self.station_id = m_stationId;
    self.selection_number = m_selectionNumber;
    self.regeneration_index = m_regenerationIndex;
    self.last_seen_ms = _now();
}

stl::String MasterElectionStateMachine::_findLowest() const
{
    uint64_t best = std::numeric_limits<uint64_t>::max();
    stl::String winner;
    for (const auto& entry : m_participants) {
        if (entry.second.selection_number < best) {
            best = entry.second.selection_number;
            winner = entry.second.station_id;
        }
    }
    return winner;
}

bool MasterElectionStateMachine::_hasConsensus() const
{
    if (m_participants.size() < 2) {
        return true;
    }
    for (const auto& entry : m_participants) {
        if (entry.second.regeneration_index != m_regenerationIndex) {
            return false;
        }
    }
    return true;
}

void MasterElectionStateMachine::_dropSilent(uint64_t now)
{
    const std::string self = key(m_stationId);
    for (auto it = m_participants.begin(); it != m_participants.end();) {
        if (it->first != self && now > it->second.last_seen_ms &&
            now - it->second.last_seen_ms > kParticipantTimeoutMs) {
            LOG_INFO("[MasterElection] Participant expired: {}", it->first);
            it = m_participants.erase(it);
        } else {
            ++it;
        }
    }
}

void MasterElectionStateMachine::tick()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const uint64_t now = _now();
    if (m_state != ElectionStateE::DISABLED) {
        _dropSilent(now);
    }
    switch (m_state) {
    case ElectionStateE::DISABLED:
        return;
    case ElectionStateE::INITIALIZING:
        _transition(ElectionStateE::BROADCASTING);
        return;
    case ElectionStateE::BROADCASTING:
        if (now - m_lastBroadcastMs >= kBroadcastIntervalMs) {
            _broadcast();
        }
        if (now - m_stateEnteredMs < kBroadcastingMs) {
            return;
        }
        if (_hasConsensus()) {
            _transition(ElectionStateE::WAITING_FOR_CONSENSUS);
        } else {
            LOG_DEBUG("[MasterElection] Waiting for consensus, continuing to broadcast");
        }
        return;
    case ElectionStateE::WAITING_FOR_CONSENSUS: {
        if (now - m_stateEnteredMs < kWaitingMs) {
            return;
        }
        const stl::String winner = _findLowest();
        if (winner == m_stationId) {
            LOG_INFO("[MasterElection] This station elected as MASTER");
            m_masterStationId = m_stationId;
            _transition(ElectionStateE::MASTER);
            if (m_onComplete) {
                m_onComplete(true);
            }
        } else {
            LOG_INFO("[MasterElection] This station elected as SLAVE, master is: {}", winner);
            m_masterStationId = winner;
            m_lastMasterSeenMs = now;
            _transition(ElectionStateE::SLAVE);
            if (m_onComplete) {
                m_onComplete(false);
            }
        }
        return;
    }
    case ElectionStateE::MASTER:
        if (now - m_lastBroadcastMs >= kMasterBroadcastIntervalMs) {
            _broadcast();
        }
        return;
    case ElectionStateE::SLAVE:
        if (now - m_lastMasterSeenMs >= kMasterTimeoutMs) {
            LOG_WARN("[MasterElection] Master timeout! Initiating failover election.");
            _transition(ElectionStateE::FAILOVER);
        }
        return;
    case ElectionStateE::FAILOVER:
        LOG_INFO("[MasterElection] Failover: restarting election");
        // The lost master would hold its old index in the table and block every agreement.
        if (!m_masterStationId.empty() && !(m_masterStationId == m_stationId)) {
            m_participants.erase(key(m_masterStationId));
        }
        _regenerate(m_regenerationIndex + 1);
        m_masterStationId = stl::String();
        _transition(ElectionStateE::BROADCASTING);
        return;
    }
}

void MasterElectionStateMachine::handleElectionBroadcast(const ElectionBroadcastMessage& message)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_state == ElectionStateE::DISABLED || message.station_id.empty() || message.station_id == m_stationId) {
        return;
    }
    LOG_DEBUG("[MasterElection] Received broadcast from {}: selNum={}, regIdx={}, isMaster={}", message.station_id,
              message.selection_number, message.regeneration_index, message.is_master);
    const std::string id = key(message.station_id);
    const bool known = m_participants.count(id) != 0;
    ElectionParticipant& participant = m_participants[id];
    participant.station_id = message.station_id;
    participant.selection_number = message.selection_number;
    participant.regeneration_index = message.regeneration_index;
    participant.is_master = message.is_master;
    participant.last_seen_ms = _now();
    if (!known) {
        LOG_INFO("[MasterElection] New participant discovered: {}", message.station_id);
    }

    // Whether this station was electing when the message came (a master that restarts its
    // election below on a second master does not join that one).
    const bool electing = m_state == ElectionStateE::INITIALIZING || m_state == ElectionStateE::BROADCASTING ||
                          m_state == ElectionStateE::WAITING_FOR_CONSENSUS;

    // A newer round elsewhere (a failover, a restart): join it.
    if (message.regeneration_index > m_regenerationIndex) {
        m_regenerationIndex = message.regeneration_index;
        m_participants[key(m_stationId)].regeneration_index = m_regenerationIndex;
        if (m_state == ElectionStateE::MASTER || m_state == ElectionStateE::SLAVE) {
            LOG_INFO("[MasterElection] Newer election round {} from {}, joining it", m_regenerationIndex,
                     message.station_id);
            m_masterStationId = stl::String();
            _transition(ElectionStateE::BROADCASTING);
        }
    }

    if (m_state == ElectionStateE::SLAVE) {
        if (message.is_master) {
            m_masterStationId = message.station_id;
            m_lastMasterSeenMs = _now();
        }
        return;
    }
    if (m_state == ElectionStateE::MASTER) {
        if (!message.is_master) {
            // A station that (re)joins elects: answer at once, so that it hears the established
            // master before its own decision.
            if (_now() - m_lastBroadcastMs >= kBroadcastIntervalMs) {
                _broadcast();
            }
            return;
        }
        LOG_WARN("[MasterElection] Multiple masters detected! Restarting election.");
        _regenerate(m_regenerationIndex + 1);
        _transition(ElectionStateE::BROADCASTING);
    }
    // An established master is heard while this station elects (it started or restarted into a
    // running group): it joins as slave; an election is for a group without a master.
    if (electing && message.is_master) {
        LOG_INFO("[MasterElection] Established master {} heard, joining as SLAVE", message.station_id);
        if (message.regeneration_index > m_regenerationIndex) {
            m_regenerationIndex = message.regeneration_index;
            m_participants[key(m_stationId)].regeneration_index = m_regenerationIndex;
        }
        m_masterStationId = message.station_id;
        m_lastMasterSeenMs = _now();
        _transition(ElectionStateE::SLAVE);
        if (m_onComplete) {
            m_onComplete(false);
        }
        return;
    }
    if (m_state == ElectionStateE::BROADCASTING || m_state == ElectionStateE::WAITING_FOR_CONSENSUS) {
        _checkAndHandleConflicts();
    }
}

void MasterElectionStateMachine::_checkAndHandleConflicts()
{
    std::map<uint64_t, std::vector<stl::String>> groups;
    for (const auto& entry : m_participants) {
        groups[entry.second.selection_number].push_back(entry.second.station_id);
    }
    for (const auto& group : groups) {
        if (group.second.size() < 2) {
            continue;
        }
        LOG_INFO("[MasterElection] Conflict detected: {} stations have selection number {}", group.second.size(),
                 group.first);
        bool mine = false;
        for (const stl::String& id : group.second) {
            mine = mine || id == m_stationId;
        }
        if (!mine) {
            continue;
        }
        ElectionConflictMessage conflict;
        conflict.station_id = m_stationId;
        conflict.timestamp = _wallNow();
        conflict.conflicting_station_ids = group.second;
        conflict.conflicting_number = group.first;
        conflict.new_regeneration_index = m_regenerationIndex + 1;
        if (m_sendConflict) {
            m_sendConflict(conflict);
        }
        _regenerate(m_regenerationIndex + 1);
        LOG_INFO("[MasterElection] Regenerated after conflict: new selNum={}, regIdx={}", m_selectionNumber,
                 m_regenerationIndex);
    }
}

void MasterElectionStateMachine::handleElectionConflict(const ElectionConflictMessage& message)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_state == ElectionStateE::DISABLED) {
        return;
    }
    LOG_INFO("[MasterElection] Received conflict notification: {} stations involved, new regIdx={}",
             message.conflicting_station_ids.size(), message.new_regeneration_index);
    bool named = false;
    for (const stl::String& id : message.conflicting_station_ids) {
        named = named || id == m_stationId;
    }
    if (named) {
        LOG_INFO("[MasterElection] We are in conflict, regenerating selection number");
        _regenerate(message.new_regeneration_index);
        _transition(ElectionStateE::BROADCASTING);
    } else if (message.new_regeneration_index > m_regenerationIndex) {
        m_regenerationIndex = message.new_regeneration_index;
        m_participants[key(m_stationId)].regeneration_index = m_regenerationIndex;
    }
}

bool MasterElectionStateMachine::isMaster() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_state == ElectionStateE::MASTER;
}

bool MasterElectionStateMachine::isSlave() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_state == ElectionStateE::SLAVE;
}

ElectionStateE MasterElectionStateMachine::state() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_state;
}

stl::String MasterElectionStateMachine::masterStationId() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_masterStationId;
}

nlohmann::json MasterElectionStateMachine::getStatus() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    nlohmann::json participants = nlohmann::json::array();
    for (const auto& entry : m_participants) {
        participants.push_back({{"station_id", entry.first},
                                {"selection_number", entry.second.selection_number},
                                {"regeneration_index", entry.second.regeneration_index},
                                {"is_master", entry.second.is_master}});
    }
    return {{"state", electionStateToString(m_state)},
            {"station_id", key(m_stationId)},
            {"selection_number", m_selectionNumber},
            {"regeneration_index", m_regenerationIndex},
            {"master_station_id", key(m_masterStationId)},
            {"is_master", m_state == ElectionStateE::MASTER},
            {"is_elected", m_state == ElectionStateE::MASTER || m_state == ElectionStateE::SLAVE},
            {"participants", std::move(participants)}};
}

}  // namespace zarn::coordination
