#include "zarn/coordination/group_current_limit_manager.h"

#include <algorithm>
#include <vector>

#include "log/logging.h"
#include "stl/assert.h"
#include "stl/thread.h"
#include "stl/time.h"

namespace zarn::coordination {

namespace {
std::string key(const stl::String& id)
{
    return std::string(id.c_str(), id.length());
}
}  // namespace

GroupCurrentLimitManager& GroupCurrentLimitManager::instance()
{
    static GroupCurrentLimitManager s_instance;
    return s_instance;
}

GroupCurrentLimitManager::GroupCurrentLimitManager() : Runnable(stl::String("GroupCurrLimit"))
{
}

GroupCurrentLimitManager::~GroupCurrentLimitManager()
{
    stop();
}

void GroupCurrentLimitManager::setCoordinationService(StationCoordinationService* service)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_coordination = service;
    }
    // The election leaves the envelope's group ids at 0; the service accepts election messages
    // only from its own energy group, so the senders fill it in. They go to every connection: a
    // station that (re)starts elects before its peers' announcements have marked its links, and
    // the master must hear it within the settling time to answer it.
    m_election.setBroadcastSender([service](const ElectionBroadcastMessage& message) {
        if (service != nullptr) {
            ElectionBroadcastMessage copy = message;
            copy.energy_group_id = service->energyGroupId();
            copy.topological_group_id = service->topologicalGroupId();
            service->broadcastToAllConnections(copy);
        }
    });
    m_election.setConflictSender([service](const ElectionConflictMessage& message) {
        if (service != nullptr) {
            ElectionConflictMessage copy = message;
            copy.energy_group_id = service->energyGroupId();
            copy.topological_group_id = service->topologicalGroupId();
            service->broadcastToAllConnections(copy);
        }
    });
}

void GroupCurrentLimitManager::setFiguresSource(FiguresSource source)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_figures = std::move(source);
}

void GroupCurrentLimitManager::setStationId(const stl::String& stationId)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_stationId = stationId;
    }
    m_election.setStationId(stationId);
}

void GroupCurrentLimitManager::setClock(Clock clock)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_clock = clock;
    }
    m_election.setClock(std::move(clock));
}

void GroupCurrentLimitManager::setOnAllocation(stl::Function<void(float, bool)> callback)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_onAllocation = std::move(callback);
}

void GroupCurrentLimitManager::setOnEnabledChanged(stl::Function<void(bool)> callback)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_onEnabledChanged = std::move(callback);
}

void GroupCurrentLimitManager::setTimings(uint32_t updateIntervalMs, uint32_t slaveExpiryMs, uint32_t masterTimeoutMs)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_updateIntervalMs = updateIntervalMs > 0 ? updateIntervalMs : 1;
    m_slaveExpiryMs = slaveExpiryMs;
    m_masterTimeoutMs = masterTimeoutMs;
}

uint64_t GroupCurrentLimitManager::_now() const
{
    return m_clock ? m_clock() : static_cast<uint64_t>(stl::time::getUpTime().value());
}

uint64_t GroupCurrentLimitManager::_wallNow()
{
    return static_cast<uint64_t>(stl::time::getUTCTimestamp().value());
}

LocalCurrentFigures GroupCurrentLimitManager::_figures() const
{
    return m_figures ? m_figures() : LocalCurrentFigures{};
}

uint64_t GroupCurrentLimitManager::_masterTimeoutMs() const
{
    // Allocations come once per update interval: a timeout at or below it would pause slaves
    // between two rounds.
    return std::max<uint64_t>(m_masterTimeoutMs, 2ULL * m_updateIntervalMs + 1000ULL);
}

void GroupCurrentLimitManager::setStartWorkerOnEnable(bool start)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_startWorkerOnEnable = start;
}

bool GroupCurrentLimitManager::enable(uint32_t priority, std::string& error)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (m_coordination == nullptr) {
            LOG_ERROR("[GroupCurrentLimit] Cannot enable: coordination service not set");
            error = "Coordination service not available";
            return false;
        }
        if (!m_coordination->canVerifyPeers()) {
            LOG_ERROR("[GroupCurrentLimit] Cannot enable: no group key to verify the other stations");
            error = "Coordination service not available";
            return false;
        }
        m_enabled = true;
        m_priority = priority;
        m_energyGroupId = m_coordination->energyGroupId();
        // No allocation yet: a slave pauses until its master has named its share.
        m_lastAllocationReceivedMs = 0;
        m_namedBy = stl::String();
        m_lastDistributionMs = 0;
        m_lastStatusMs = 0;
        LOG_INFO("[GroupCurrentLimit] Enabling with priority: {}, energyGroup: {}", priority, m_energyGroupId);
    }
    m_election.startElection();
    bool startWorker;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        startWorker = m_startWorkerOnEnable;
    }
    if (startWorker && !running()) {
        return start();
    }
    return true;
}

void GroupCurrentLimitManager::disable()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    LOG_INFO("[GroupCurrentLimit] Disabling");
    m_enabled = false;
    m_election.disable();
    m_currentAllocation = 0.0F;
    m_pauseCharging = false;
    m_lastAllocationMaster = stl::String();
    m_lastAllocationSequence = 0;
    m_namedBy = stl::String();
    if (m_onAllocation) {
        m_onAllocation(0.0F, false);
    }
    if (m_onEnabledChanged) {
        m_onEnabledChanged(false);
    }
    m_members.clear();
}

bool GroupCurrentLimitManager::start()
{
    stl::LockGuard<stl::Mutex> control(m_controlLock);
    if (running()) {
        LOG_WARN("[GroupCurrentLimit] Already running");
        return false;
    }
    LOG_INFO("[GroupCurrentLimit] Starting worker thread");
    try {
        return Runnable::start(&GroupCurrentLimitManager::worker, this);
    } catch (const std::exception& error) {
        LOG_ERROR("[GroupCurrentLimit] Failed to start: {}", error.what());
        return false;
    }
}

void GroupCurrentLimitManager::stop()
{
    stl::LockGuard<stl::Mutex> control(m_controlLock);
    if (!running()) {
        return;
    }
    LOG_INFO("[GroupCurrentLimit] Stopping");
    try {
        Runnable::stop();
    } catch (const std::exception&) {
        LOG_ERROR("[GroupCurrentLimit] Stop error");
    }
}

void GroupCurrentLimitManager::worker(const stl::RunnableBase::Params* params, GroupCurrentLimitManager* manager)
{
    stl::_Assert(params != nullptr && manager != nullptr, __FILE__, __LINE__, "group limit worker without its state");
    LOG_INFO("[GroupCurrentLimit] Worker thread started");
    while (!params->stopRequested.load()) {
        stl::thread::sleepFor(kRoundMs);
        manager->runRound();
    }
    LOG_INFO("[GroupCurrentLimit] Worker thread stopped");
}

void GroupCurrentLimitManager::runRound()
{
    m_election.tick();
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!m_enabled) {
        return;
    }
    const uint64_t now = _now();
    if (m_election.isMaster()) {
        if (m_lastDistributionMs == 0 || now - m_lastDistributionMs >= m_updateIntervalMs) {
            _distributeLocked(now);
            _sendAllocationsLocked();
            m_lastDistributionMs = now;
        }
        const std::string self = key(m_stationId);
        for (auto it = m_members.begin(); it != m_members.end();) {
            if (it->first != self && now > it->second.last_seen_ms && now - it->second.last_seen_ms > m_slaveExpiryMs) {
                LOG_INFO("[GroupCurrentLimit] Slave {} expired", it->first);
                it = m_members.erase(it);
            } else {
                ++it;
            }
        }
    } else if (m_election.isSlave()) {
        if (m_lastStatusMs == 0 || now - m_lastStatusMs >= m_updateIntervalMs / 2) {
            _sendSlaveStatusLocked();
            m_lastStatusMs = now;
        }
        _checkMasterTimeoutLocked(now);
    }
}

void GroupCurrentLimitManager::distribute(float total, std::map<std::string, SlaveStationStatus>& members)
{
    std::vector<SlaveStationStatus*> ordered;
    ordered.reserve(members.size());
    for (auto& entry : members) {
        ordered.push_back(&entry.second);
    }
    // The map walks in station-id order; the stable sort keeps it among equal priorities.
    std::stable_sort(ordered.begin(), ordered.end(), [](const SlaveStationStatus* a, const SlaveStationStatus* b) {
        return a->priority < b->priority;
    });
    size_t served = 0;
    float rest = total;
    while (served < ordered.size() && rest >= kMinStationAmps) {
        rest -= kMinStationAmps;
        ++served;
    }
    float remaining = total;
    for (size_t i = 0; i < ordered.size(); ++i) {
        SlaveStationStatus& member = *ordered[i];
        if (i < served) {
            float share = remaining / static_cast<float>(served - i);
            share = std::min(share, member.requested_amps);
            share = std::max(share, kMinStationAmps);
            remaining -= share;
            member.allocated_amps = share;
            member.pause_charging = false;
        } else {
            member.allocated_amps = 0.0F;
            member.pause_charging = true;
        }
        LOG_DEBUG("[GroupCurrentLimit] Allocation for {}: {}A (pause={})", member.station_id, member.allocated_amps,
                  member.pause_charging);
    }
}

void GroupCurrentLimitManager::_distributeLocked(uint64_t now)
{
    const LocalCurrentFigures figures = _figures();
    SlaveStationStatus& self = m_members[key(m_stationId)];
    self.station_id = m_stationId;
    self.priority = m_priority;
    self.min_required_amps = kMinStationAmps;
    self.requested_amps = figures.requested_amps;
    self.consumption_amps = figures.consumption_amps;
    self.is_charging = figures.charging_points > 0;
    self.active_consumers = figures.charging_points;
    self.last_seen_ms = now;
    distribute(figures.available_amps, m_members);
    const SlaveStationStatus& own = m_members[key(m_stationId)];
    _applyLocked(own.allocated_amps, own.pause_charging);
}

void GroupCurrentLimitManager::_sendAllocationsLocked()
{
    GroupPowerAllocationMessage message;
    message.timestamp = _wallNow();
    message.total_available_amps = _figures().available_amps;
    message.allocation_sequence = ++m_allocationSequence;
    for (const auto& entry : m_members) {
        message.allocations.push_back(
            {entry.second.station_id, entry.second.allocated_amps, entry.second.pause_charging});
    }
    _sendLocked(message);
    LOG_DEBUG("[GroupCurrentLimit] Sent allocation seq={} to {} stations", m_allocationSequence, m_members.size());
}

void GroupCurrentLimitManager::_sendSlaveStatusLocked()
{
    const LocalCurrentFigures figures = _figures();
    GroupSlaveStatusMessage message;
    message.timestamp = _wallNow();
    message.station_priority = m_priority;
    message.min_required_amps = kMinStationAmps;
    message.requested_amps = figures.requested_amps;
    message.current_consumption_amps = figures.consumption_amps;
    message.is_charging = figures.charging_points > 0;
    message.active_consumers = figures.charging_points;
    _sendLocked(message);
    LOG_DEBUG("[GroupCurrentLimit] Sent slave status: requested={}A, consumption={}A", figures.requested_amps,
              figures.consumption_amps);
}

void GroupCurrentLimitManager::_sendLocked(CoordinationMessageBase& message)
{
    message.station_id = m_stationId;
    message.energy_group_id = m_energyGroupId;
    if (m_coordination != nullptr) {
        message.topological_group_id = m_coordination->topologicalGroupId();
        m_coordination->broadcastToEnergyGroup(message);
    }
}

void GroupCurrentLimitManager::_checkMasterTimeoutLocked(uint64_t now)
{
    if (m_lastAllocationReceivedMs == 0) {
        // No master has named this station's share yet: paused, but no master was lost.
        if (!m_pauseCharging) {
            LOG_INFO("[GroupCurrentLimit] No allocation from the master yet - charging paused until it names a share");
            _applyLocked(0.0F, true);
        }
        return;
    }
    const uint64_t elapsed = now > m_lastAllocationReceivedMs ? now - m_lastAllocationReceivedMs : 0;
    if (elapsed >= _masterTimeoutMs() && !m_pauseCharging) {
        LOG_WARN("[GroupCurrentLimit] Master timeout ({}ms) - pausing charging for safety", elapsed);
        _applyLocked(0.0F, true);
    }
}

void GroupCurrentLimitManager::_applyLocked(float amps, bool pause)
{
    const bool changed = amps != m_currentAllocation || pause != m_pauseCharging;
    m_currentAllocation = amps;
    m_pauseCharging = pause;
    if (changed && m_onAllocation) {
        m_onAllocation(amps, pause);
    }
}

void GroupCurrentLimitManager::handleElectionBroadcast(const ElectionBroadcastMessage& message)
{
    m_election.handleElectionBroadcast(message);
}

void GroupCurrentLimitManager::handleElectionConflict(const ElectionConflictMessage& message)
{
    m_election.handleElectionConflict(message);
}

void GroupCurrentLimitManager::handleSlaveStatus(const GroupSlaveStatusMessage& message)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!m_enabled || !m_election.isMaster() || message.station_id.empty() || message.station_id == m_stationId) {
        return;
    }
    const std::string id = key(message.station_id);
    const bool known = m_members.count(id) != 0;
    SlaveStationStatus& member = m_members[id];
    member.station_id = message.station_id;
    member.priority = message.station_priority;
    member.min_required_amps = message.min_required_amps;
    member.requested_amps = message.requested_amps;
    member.consumption_amps = message.current_consumption_amps;
    member.active_consumers = message.active_consumers;
    member.is_charging = message.is_charging;
    member.last_seen_ms = _now();
    if (!known) {
        LOG_INFO("[GroupCurrentLimit] New slave registered: {} (priority: {})", message.station_id,
                 message.station_priority);
    }
    LOG_DEBUG("[GroupCurrentLimit] Slave {} status: requested={}A, consumption={}A, charging={}", message.station_id,
              message.requested_amps, message.current_consumption_amps, message.is_charging);
}

void GroupCurrentLimitManager::handlePowerAllocation(const GroupPowerAllocationMessage& message)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!m_enabled || !m_election.isSlave()) {
        return;
    }
    // Only the elected master allocates, and only forward: an older or repeated allocation,
    // or one from any other station, changes nothing.
    const stl::String master = m_election.masterStationId();
    if (master.empty() || !(message.station_id == master)) {
        LOG_WARN("[GroupCurrentLimit] Ignoring allocation from {}: not the elected master", message.station_id);
        return;
    }
    if (m_lastAllocationMaster == master && message.allocation_sequence <= m_lastAllocationSequence) {
        LOG_WARN("[GroupCurrentLimit] Ignoring allocation seq={} from {}: not newer than seq={}",
                 message.allocation_sequence, message.station_id, m_lastAllocationSequence);
        return;
    }
    m_lastAllocationMaster = master;
    m_lastAllocationSequence = message.allocation_sequence;
    m_lastAllocationReceivedMs = _now();
    for (const StationPowerAllocation& allocation : message.allocations) {
        if (allocation.station_id == m_stationId) {
            LOG_DEBUG("[GroupCurrentLimit] Received allocation: {}A, pause={}", allocation.allocated_amps,
                      allocation.pause_charging);
            m_namedBy = master;
            _applyLocked(allocation.allocated_amps, allocation.pause_charging);
            return;
        }
    }
    if (!(m_namedBy == master)) {
        // A station that just joined waits, paused, until its first status has reached the
        // master and the master names its share; that is no loss of a share.
        LOG_DEBUG("[GroupCurrentLimit] Waiting for master {} to name this station's share", master);
        _applyLocked(0.0F, true);
        return;
    }
    LOG_WARN("[GroupCurrentLimit] Not in allocation list, pausing charging");
    _applyLocked(0.0F, true);
}

void GroupCurrentLimitManager::handleConfigSync(const GroupConfigSyncMessage& message)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!m_enabled || !m_election.isSlave()) {
        return;
    }
    LOG_INFO("[GroupCurrentLimit] Received config sync from master: strategy={}, mainCB={}A", message.charging_strategy,
             message.main_cb_current_max);
}

bool GroupCurrentLimitManager::isEnabled() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_enabled;
}

nlohmann::json GroupCurrentLimitManager::getStatus() const
{
    const bool workerRuns = running();
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const bool master = m_election.isMaster();
    const bool slave = m_election.isSlave();
    nlohmann::json status = {{"enabled", m_enabled},
                             {"running", workerRuns},
                             {"station_id", key(m_stationId)},
                             {"priority", m_priority},
                             {"energy_group_id", m_energyGroupId},
                             {"is_master", master},
                             {"is_elected", master || slave},
                             {"election_state", electionStateToString(m_election.state())}};
    if (master) {
        status["total_available_amps"] = _figures().available_amps;
        status["allocation_sequence"] = m_allocationSequence;
        nlohmann::json members = nlohmann::json::array();
        for (const auto& entry : m_members) {
            members.push_back({{"station_id", entry.first},
                               {"priority", entry.second.priority},
                               {"requested_amps", entry.second.requested_amps},
                               {"allocated_amps", entry.second.allocated_amps},
                               {"consumption_amps", entry.second.consumption_amps},
                               {"is_charging", entry.second.is_charging},
                               {"pause_charging", entry.second.pause_charging}});
        }
        status["slave_stations"] = std::move(members);
    } else if (slave) {
        status["current_allocation"] = m_currentAllocation;
        status["pause_charging"] = m_pauseCharging;
        status["master_station_id"] = key(m_election.masterStationId());
    }
    return status;
}

nlohmann::json GroupCurrentLimitManager::getElectionStatus() const
{
    return m_election.getStatus();
}

}  // namespace zarn::coordination
