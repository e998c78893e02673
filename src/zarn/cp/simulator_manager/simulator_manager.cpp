// The charge-point simulator: creation and removal of simulated charge points, the tick thread,
// the scenario, the charging model and the actions. What it shows (status records, the JSON list,
// the log lines) is in report.cpp.
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/cp/cp_config.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/zarn_device.h"

namespace zarn::cp::simulator {

namespace {

using common::CurrentFlowE;
using common::StopReasonE;

// Floor of the charging power while energy flows, W.
constexpr float kMinChargingPowerW = 100.0F;
constexpr uint32_t kAcTargetPowerW = 11000;
constexpr uint32_t kDcTargetPowerW = 50000;
constexpr uint32_t kAcRampStepW = 500;
constexpr uint32_t kDcRampStepW = 2000;
constexpr float kResetSoc = 20.0F;  // DC state of charge after a reset, %

int64_t nowMs()
{
    return static_cast<int64_t>(stl::time::getUTCTimestamp().value());
}

float roundToTenth(float value)
{
    return std::round(value * 10.0F) / 10.0F;
}

struct ActionName {
    SimActionTypeE type;
    const char* name;
};

constexpr ActionName kActionNames[] = {
    {SimActionTypeE::ConnectVehicle, "connect_vehicle"},
    {SimActionTypeE::DisconnectVehicle, "disconnect_vehicle"},
    {SimActionTypeE::Authorize, "authorize"},
    {SimActionTypeE::Deauthorize, "deauthorize"},
    {SimActionTypeE::StartCharging, "start_charging"},
    {SimActionTypeE::StopCharging, "stop_charging"},
    {SimActionTypeE::InjectError, "inject_error"},
    {SimActionTypeE::ClearErrors, "clear_errors"},
    {SimActionTypeE::InjectWarning, "inject_warning"},
    {SimActionTypeE::ClearWarnings, "clear_warnings"},
    {SimActionTypeE::SetSoc, "set_soc"},
    {SimActionTypeE::Reset, "reset"},
    {SimActionTypeE::EnableAuto, "enable_auto"},
    {SimActionTypeE::DisableAuto, "disable_auto"},
};

}  // namespace

// ----- names --------------------------------------------------------------------------------

const char* scenarioPhaseToString(ScenarioPhaseE phase)
{
    switch (phase) {
    case ScenarioPhaseE::Idle:
        return "idle";
    case ScenarioPhaseE::VehicleArriving:
        return "vehicle_arriving";
    case ScenarioPhaseE::ConnectedIdle:
        return "connected_idle";
    case ScenarioPhaseE::Authorizing:
        return "authorizing";
    case ScenarioPhaseE::PreCharge:
        return "pre_charge";
    case ScenarioPhaseE::Charging:
        return "charging";
    case ScenarioPhaseE::PostCharge:
        return "post_charge";
    case ScenarioPhaseE::Deauthorizing:
        return "deauthorizing";
    case ScenarioPhaseE::VehicleLeaving:
        return "vehicle_leaving";
    }
    return "unknown";
}

const char* simActionTypeToString(uint32_t type)
{
    for (const ActionName& entry : kActionNames) {
        if (static_cast<uint32_t>(entry.type) == type) {
            return entry.name;
        }
    }
    return "";
}

stl::Optional<SimActionTypeE> simActionTypeFromString(const stl::String& text)
{
    for (const ActionName& entry : kActionNames) {
        if (text == entry.name) {
            return stl::Optional<SimActionTypeE>(entry.type);
        }
    }
    return stl::Optional<SimActionTypeE>();
}

// ----- random numbers -----------------------------------------------------------------------

int32_t SimulatorManager::randomInt(int32_t lo, int32_t hi)
{
    if (hi < lo) {
        return lo;
    }
    stl::random::ISeededSource* source = randomSource.load();
    if (source != nullptr) {
        return source->randomInt(lo, hi);
    }
    // Each thread that uses the simulator has its own generator, seeded once.
    thread_local stl::random::SeededSource own(stl::random::seedValue());
    return own.randomInt(lo, hi);
}

uint32_t SimulatorManager::randomChoice(const std::vector<uint32_t>& values)
{
    if (values.empty()) {
        return 0;
    }
    return values[static_cast<size_t>(randomInt(0, static_cast<int32_t>(values.size()) - 1))];
}

void SimulatorManager::setRandom(stl::random::ISeededSource* random)
{
    randomSource.store(random);
}

void SimulatorManager::setTickPeriodMs(long periodMs)
{
    {
        std::lock_guard<std::mutex> guard(wakeMutex);
        tickPeriodMs.store(periodMs > 0 ? periodMs : kTickPeriodMs);
    }
    wake.notify_all();
}

// ----- instance and tick thread -------------------------------------------------------------

SimulatorManager& SimulatorManager::instance()
{
    static SimulatorManager s_instance;
    return s_instance;
}

SimulatorManager::~SimulatorManager()
{
    stop();
}

void SimulatorManager::start()
{
    std::lock_guard<std::mutex> guard(threadMutex);
    if (running.exchange(true)) {
        return;
    }
    // A thread that was told to stop from inside its own tick has ended its loop by now.
    if (tickThread.joinable()) {
        tickThread.join();
    }
    tickThread = stl::Thread(stl::ThreadName("Simulator-Tick"), [this] { tickLoop(); });
    LOG_INFO("SimulatorManager started");
}

void SimulatorManager::stop()
{
    std::lock_guard<std::mutex> guard(threadMutex);
    {
        std::lock_guard<std::mutex> wakeGuard(wakeMutex);
        if (!running.exchange(false)) {
            return;
        }
    }
    wake.notify_all();
    // The tick thread itself cannot wait for its own end; the next start joins it.
    if (tickThread.joinable() && std::this_thread::get_id() != tickThreadId.load()) {
        tickThread.join();
    }
    LOG_INFO("SimulatorManager stopped");
}

void SimulatorManager::tickLoop()
{
    tickThreadId.store(std::this_thread::get_id());
    LOG_INFO("SimulatorManager tick thread started");
    // The first tick comes one period after the start, so that a creator that still holds the
    // registry's lock (the start-up restore) is not raced by a tick.
    for (;;) {
        {
            // The deadline follows a change of the period made while waiting.
            const auto begin = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lock(wakeMutex);
            while (running.load()) {
                const auto deadline = begin + std::chrono::milliseconds(tickPeriodMs.load());
                if (std::chrono::steady_clock::now() >= deadline) {
                    break;
                }
                wake.wait_until(lock, deadline);
            }
        }
        if (!running.load()) {
            break;
        }
        tickAll();
    }
    LOG_INFO("SimulatorManager tick thread stopped");
    tickThreadId.store(std::thread::id());
}

// ----- creation, removal, configuration -----------------------------------------------------

InternalId SimulatorManager::addCP(CurrentFlowE flow, const stl::String& name, const stl::String& outletType,
                                   const stl::String& outletStandard, const stl::String& chargingMode,
                                   unsigned int priority, float pricePerKwh, float fee, InternalId id, bool fromConfig,
                                   bool autoScenario)
{
    const bool dc = flow == CurrentFlowE::DC;
    InternalId cpId = id;
    if (!cpId.isSet()) {
        cpId = InternalId::generate();
    } else {
        InternalId::reserve(cpId);
    }

    SimulatedCP record;
    record.internalId = cpId;
    record.currentFlow = flow;
    record.name = name;
    record.outletType = outletType;
    record.outletStandard = outletStandard;
    record.chargingMode = chargingMode;
    record.pricePerKwh = pricePerKwh;
    record.fee = fee;
    record.autoScenario = autoScenario;
    record.targetPowerW = dc ? kDcTargetPowerW : kAcTargetPowerW;
    record.rampStepW = dc ? kDcRampStepW : kAcRampStepW;
    record.scenarioPhase = ScenarioPhaseE::Idle;
    record.phaseRemainingS = randomInt(5, 15);
    record.consumer = std::make_unique<CurrentConsumerBase>();
    // The configured priority takes effect in the current distribution from the start.
    record.consumer->setPriority(priority);
    CurrentConsumerBase* consumer = record.consumer.get();
    const stl::String label = cpTypeLabel(record);

    {
        stl::LockGuard<stl::Mutex> guard(mutex);
        pendingCreations.erase(cpId);
        if (simulatedCPs.count(cpId) != 0) {
            LOG_ERROR("[SIM] CP {} already exists, not added again", cpId.value());
            return InternalId();
        }
        simulatedCPs.emplace(cpId, std::move(record));
    }

    if (!fromConfig) {
        GeneralCPManager& registry = GeneralCPManager::instance();
        registry.registerCP(cpId, flow, consumer);

        general::DeveloperConfig config;
        config.manufacturer.set(stl::String("ZARN tech"));
        config.model.set(stl::String("Simulator"));
        config.name.set(name);
        config.outlet_type.set(outletType);
        config.outlet_standard.set(outletStandard);
        config.enable.set(true);
        config.priority.set(priority);
        config.price_per_kwh.set(pricePerKwh);
        config.fee.set(fee);
        config.current_flow.set(common::currentFlowToString(flow));
        if (dc) {
            config.charging_power_limit.set(kDcTargetPowerW);
            config.charging_power_max.set(kDcTargetPowerW);
            config.charging_power_default.set(kDcTargetPowerW);
            config.charging_mode.set(stl::String("dc"));
        } else {
            const bool onePhase = chargingMode == "1f";
            config.charging_power_limit.set(22000U);
            config.charging_power_max.set(22000U);
            config.charging_power_default.set(kAcTargetPowerW);
            config.phase_count.set(onePhase ? 1U : 3U);
            config.charging_mode.set(stl::String(onePhase ? "1-phase" : "3-phase"));
        }
        // The charge point's "charging_points" entry: the whole configuration (so that the start-up
        // restore finds the simulator by its manufacturer and model) and the scenario flag.
        {
            stl::LockGuard<stl::Mutex> guard(registry.cpMutex);
            RegisteredCP* cp = registry.findCPNoLock(cpId);
            if (cp != nullptr) {
                nlohmann::json entry = config.serialize();
                entry.erase("sync_version");
                entry["auto_scenario"] = autoScenario;
                cp->vendorConfig = std::move(entry);
            }
        }
        registry.developerSetConfig(cpId, config);

        general::GeneralStatus status;
        status.connection_state.set(common::ConnectionStateE::Online);
        status.vehicle_state.set(common::VehicleStateE::NotConnected);
        status.charging_state.set(stl::String(general::kChargingStateNotCharging));
        status.internal_id.set(cpId);
        status.current_flow.set(flow);
        registry.updateCPStatus(cpId, status);
    }

    LOG_INFO("[SIM] {} ADDED {} ({})", label, name, cpId.value());
    return cpId;
}

bool SimulatorManager::removeCP(InternalId id)
{
    std::unique_ptr<CurrentConsumerBase> consumer;
    {
        stl::LockGuard<stl::Mutex> consumers(consumerMutex);
        {
            stl::LockGuard<stl::Mutex> guard(mutex);
            const auto it = simulatedCPs.find(id);
            if (it == simulatedCPs.end()) {
                return false;
            }
            consumer = std::move(it->second.consumer);
            log(it->second, "REMOVED");
            simulatedCPs.erase(it);
        }
        if (consumer) {
            CurrentLimitManager::instance().unregisterConsumer(*consumer);
        }
    }

    addEvseTombstone(id);
    GeneralCPManager& registry = GeneralCPManager::instance();
    registry.unregisterCP(id);
    // The removal is on purpose: the entry leaves the file, so the charge point stays gone after
    // a restart.
    {
        stl::LockGuard<stl::Mutex> guard(registry.cpMutex);
        registry.configSave();
    }

    bool empty = false;
    {
        stl::LockGuard<stl::Mutex> guard(mutex);
        empty = simulatedCPs.empty();
    }
    if (empty) {
        stop();
    }
    // The registry no longer holds the consumer: it can go.
    consumer.reset();
    return true;
}

void SimulatorManager::syncConfig(InternalId id)
{
    general::DeveloperConfig config;
    if (GeneralCPManager::instance().developerGetConfig(id, config) != stl::ErrorE::Ok) {
        return;
    }
    stl::LockGuard<stl::Mutex> guard(mutex);
    const auto it = simulatedCPs.find(id);
    if (it == simulatedCPs.end()) {
        return;
    }
    SimulatedCP& cp = it->second;
    if (cp.currentFlow == CurrentFlowE::AC) {
        const stl::String mode(config.phase_count.get() == 1 ? "1f" : "3f");
        if (mode != cp.chargingMode) {
            LOG_INFO("[SIM] {} charging mode changed: {} -> {}", cpPrefix(cp), cp.chargingMode, mode);
            cp.chargingMode = mode;
        }
    }
    if (!config.outlet_type.get().empty()) {
        cp.outletType = config.outlet_type.get();
    }
    if (!config.outlet_standard.get().empty()) {
        cp.outletStandard = config.outlet_standard.get();
    }
    cp.pricePerKwh = config.price_per_kwh.get();
    cp.fee = config.fee.get();
}

bool SimulatorManager::reserveCreation(InternalId id, size_t maxCount)
{
    stl::LockGuard<stl::Mutex> guard(mutex);
    if (simulatedCPs.size() + pendingCreations.size() >= maxCount) {
        return false;
    }
    pendingCreations.insert(id);
    return true;
}

void SimulatorManager::cancelCreation(InternalId id)
{
    stl::LockGuard<stl::Mutex> guard(mutex);
    pendingCreations.erase(id);
}

size_t SimulatorManager::count() const
{
    stl::LockGuard<stl::Mutex> guard(mutex);
    return simulatedCPs.size();
}

bool SimulatorManager::exists(InternalId id) const
{
    stl::LockGuard<stl::Mutex> guard(mutex);
    return simulatedCPs.count(id) != 0;
}

CurrentConsumerBase* SimulatorManager::getConsumerPtr(InternalId id)
{
    stl::LockGuard<stl::Mutex> guard(mutex);
    const auto it = simulatedCPs.find(id);
    return it == simulatedCPs.end() ? nullptr : it->second.consumer.get();
}

bool SimulatorManager::withCP(InternalId id, const std::function<void(SimulatedCP&)>& fn)
{
    stl::LockGuard<stl::Mutex> guard(mutex);
    const auto it = simulatedCPs.find(id);
    if (it == simulatedCPs.end()) {
        return false;
    }
    fn(it->second);
    return true;
}

void SimulatorManager::syncConsumerRegistration(InternalId id)
{
    stl::LockGuard<stl::Mutex> consumers(consumerMutex);
    CurrentConsumerBase* consumer = nullptr;
    bool active = false;
    {
        stl::LockGuard<stl::Mutex> guard(mutex);
        const auto it = simulatedCPs.find(id);
        if (it == simulatedCPs.end()) {
            return;
        }
        consumer = it->second.consumer.get();
        active = it->second.active();
    }
    if (consumer == nullptr) {
        return;
    }
    // The state read just now decides, so that a tick and an action racing over the same change
    // leave the registration as the record stands.
    if (active) {
        CurrentLimitManager::instance().registerConsumer(*consumer);
    } else {
        CurrentLimitManager::instance().unregisterConsumer(*consumer);
    }
}

// ----- events -------------------------------------------------------------------------------

CPEventData SimulatorManager::makeEvent(const SimulatedCP& cp, CPEventE code, int64_t nowMs, StopReasonE stopReason)
{
    CPEventData event;
    event.event = code;
    event.internalId = cp.internalId;
    event.currentFlow = cp.currentFlow;
    event.timestampMs = nowMs;
    // The disconnection carries the session record as well, so that a session it ends is closed
    // with its energy and not with a zero reading.
    if (code == CPEventE::ChargingStarted || code == CPEventE::ChargingStopped ||
        code == CPEventE::VehicleDisconnected) {
        ChargingSessionData& session = event.session;
        session.internalId = cp.internalId;
        session.currentFlow = cp.currentFlow;
        session.authorizedBy = common::AuthorizedByE::Remote;
        // The meter is the energy since the vehicle connected; a second start within one
        // connection starts from the present reading, so no energy is counted twice.
        session.startEnergyWh = code == CPEventE::ChargingStarted ? cp.sessionEnergyWh : 0.0F;
        session.energyWh = cp.sessionEnergyWh;
        session.activePowerW = cp.powerW;
        session.stopReason = stopReason;
    }
    return event;
}

// ----- the tick -----------------------------------------------------------------------------

void SimulatorManager::tickAll()
{
    struct StatusUpdate {
        InternalId id;
        general::GeneralStatus status;
    };
    const int64_t now = nowMs();
    std::vector<InternalId> consumerChanges;
    std::vector<StatusUpdate> statuses;
    EventList events;
    {
        stl::LockGuard<stl::Mutex> guard(mutex);
        statuses.reserve(simulatedCPs.size());
        for (auto& entry : simulatedCPs) {
            SimulatedCP& cp = entry.second;
            const bool wasActive = cp.active();
            if (cp.autoScenario) {
                advanceScenario(cp, now, events);
            }
            if (wasActive != cp.active() && cp.consumer) {
                consumerChanges.push_back(entry.first);
            }
            if (cp.vehicleConnected) {
                ++cp.connectedSeconds;
            }
            if (cp.chargingActive) {
                tickCharging(cp);
                appendPowerPoint(cp, now, static_cast<uint32_t>(cp.powerW));
            } else if (cp.vehicleConnected) {
                appendPowerPoint(cp, now, 0);
            }
            statuses.push_back(StatusUpdate{entry.first, buildGeneralStatus(cp, now)});
        }
    }

    for (const InternalId& id : consumerChanges) {
        syncConsumerRegistration(id);
    }
    GeneralCPManager& registry = GeneralCPManager::instance();
    for (const StatusUpdate& update : statuses) {
        registry.updateCPStatus(update.id, update.status);
    }
    for (const CPEventData& event : events) {
        registry.handleCPEvent(event);
    }
}

void SimulatorManager::appendPowerPoint(SimulatedCP& cp, int64_t nowMs, uint32_t powerW)
{
    cp.powerPoints.push_back(SimulatedCP::PowerPoint{nowMs, powerW});
    while (cp.powerPoints.size() > SimulatedCP::kMaxPowerPoints) {
        cp.powerPoints.pop_front();
    }
}

void SimulatorManager::enterPhase(SimulatedCP& cp, ScenarioPhaseE phase, int32_t seconds)
{
    cp.scenarioPhase = phase;
    cp.phaseRemainingS = seconds;
}

void SimulatorManager::connectVehicle(SimulatedCP& cp, int64_t nowMs)
{
    cp.vehicleConnected = true;
    cp.connectedSeconds = 0;
    cp.sessionEnergyWh = 0.0F;
    cp.chargingSeconds = 0;
    cp.connectedAt = nowMs;
    cp.powerPoints.clear();
}

void SimulatorManager::clearFlow(SimulatedCP& cp)
{
    cp.powerW = 0.0F;
    for (int phase = 0; phase < 3; ++phase) {
        cp.voltage[phase] = 0.0F;
        cp.current[phase] = 0.0F;
    }
}

void SimulatorManager::advanceScenario(SimulatedCP& cp, int64_t nowMs, EventList& events)
{
    if (cp.scenarioPhase == ScenarioPhaseE::Charging) {
        ++cp.scenarioElapsedS;
        if (!cp.chargingActive) {
            // Stopped by an action or by the DC target state of charge.
            logChargingComplete(cp);
            events.push_back(makeEvent(cp, CPEventE::ChargingStopped, nowMs, StopReasonE::Other));
            enterPhase(cp, ScenarioPhaseE::PostCharge, randomInt(15, 30));
        } else if (cp.scenarioElapsedS >= cp.scenarioDurationS) {
            cp.chargingActive = false;
            clearFlow(cp);
            logChargingComplete(cp);
            events.push_back(makeEvent(cp, CPEventE::ChargingStopped, nowMs, StopReasonE::Other));
            enterPhase(cp, ScenarioPhaseE::PostCharge, randomInt(15, 30));
        } else if (cp.scenarioElapsedS - cp.lastProgressLogS > 14) {
            cp.lastProgressLogS = cp.scenarioElapsedS;
            logChargingProgress(cp);
        }
        return;
    }

    --cp.phaseRemainingS;
    if (cp.phaseRemainingS > 0) {
        return;
    }
    switch (cp.scenarioPhase) {
    case ScenarioPhaseE::Idle:
        enterPhase(cp, ScenarioPhaseE::VehicleArriving, randomInt(3, 8));
        log(cp, "Vehicle approaching...");
        break;
    case ScenarioPhaseE::VehicleArriving:
        connectVehicle(cp, nowMs);
        events.push_back(makeEvent(cp, CPEventE::VehicleConnected, nowMs));
        enterPhase(cp, ScenarioPhaseE::ConnectedIdle, randomInt(8, 20));
        log(cp, "Vehicle connected -- waiting for authorization");
        break;
    case ScenarioPhaseE::ConnectedIdle:
        cp.authorized = true;
        events.push_back(makeEvent(cp, CPEventE::Authorized, nowMs));
        enterPhase(cp, ScenarioPhaseE::Authorizing, randomInt(2, 5));
        log(cp, "Authorized");
        break;
    case ScenarioPhaseE::Authorizing:
        enterPhase(cp, ScenarioPhaseE::PreCharge, randomInt(3, 8));
        break;
    case ScenarioPhaseE::PreCharge:
        setupScenarioCharging(cp);
        cp.chargingActive = true;
        cp.powerPoints.clear();
        events.push_back(makeEvent(cp, CPEventE::ChargingStarted, nowMs));
        cp.scenarioPhase = ScenarioPhaseE::Charging;
        cp.scenarioElapsedS = 0;
        cp.lastProgressLogS = 0;
        logChargingStarted(cp);
        break;
    case ScenarioPhaseE::PostCharge:
        cp.authorized = false;
        cp.chargingActive = false;
        clearFlow(cp);
        enterPhase(cp, ScenarioPhaseE::Deauthorizing, randomInt(3, 8));
        log(cp, "Deauthorized");
        break;
    case ScenarioPhaseE::Deauthorizing:
        enterPhase(cp, ScenarioPhaseE::VehicleLeaving, randomInt(5, 15));
        break;
    case ScenarioPhaseE::VehicleLeaving: {
        cp.vehicleConnected = false;
        cp.authorized = false;
        cp.chargingActive = false;
        clearFlow(cp);
        events.push_back(makeEvent(cp, CPEventE::VehicleDisconnected, nowMs));
        ++cp.scenarioIndex;
        const int32_t next = randomInt(20, 45);
        enterPhase(cp, ScenarioPhaseE::Idle, next);
        LOG_INFO("[SIM] {} {} -- scenario #{} done, next in {}s", cpTypeLabel(cp), cp.name, cp.scenarioIndex, next);
        break;
    }
    case ScenarioPhaseE::Charging:
        break;
    }
}

void SimulatorManager::setupScenarioCharging(SimulatedCP& cp)
{
    if (cp.currentFlow == CurrentFlowE::DC) {
        const uint32_t power = randomChoice({30000, 35000, 40000, 45000, 50000});
        const int32_t arrival = randomInt(10, 35);
        const int32_t end = randomInt(75, 90);
        const int32_t duration = randomInt(180, 480);
        cp.scenarioTargetPowerW = power;
        cp.targetPowerW = power;
        cp.scenarioDurationS = static_cast<uint32_t>(duration);
        cp.scenarioSocStart = static_cast<uint32_t>(arrival);
        cp.scenarioSocEnd = static_cast<uint32_t>(end);
        cp.soc = static_cast<float>(arrival);
        cp.dcTargetSoc = static_cast<uint32_t>(end);
        cp.rampStepW = static_cast<uint32_t>(randomInt(2000, 4000));
        // A battery that the chosen power fills from arrival to end in about the chosen duration.
        const float averageTaper = estimateAvgTaperFactor(static_cast<float>(arrival), static_cast<float>(end));
        const float socSpan = static_cast<float>(end - arrival) / 100.0F;
        cp.batteryCapacityWh = static_cast<uint32_t>(static_cast<float>(power) * averageTaper *
                                                     static_cast<float>(duration) / 3600.0F / socSpan);
    } else {
        uint32_t power = 0;
        if (cp.chargingMode == "1f") {
            power = randomChoice({2300, 3000, 3700});
            cp.rampStepW = static_cast<uint32_t>(randomInt(300, 500));
        } else {
            power = randomChoice({7400, 11000, 16000, 22000});
            cp.rampStepW = static_cast<uint32_t>(randomInt(800, 1500));
        }
        const int32_t duration = randomInt(180, 600);
        cp.scenarioTargetPowerW = power;
        cp.targetPowerW = power;
        cp.scenarioDurationS = static_cast<uint32_t>(duration);
    }
    cp.jitterFactor = 1.0F;
    cp.jitterTarget = 1.0F;
    cp.jitterTicks = randomInt(5, 15);
}

float SimulatorManager::getDCTaperFactor(float soc)
{
    if (soc > 90.0F) {
        return 0.2F;
    }
    if (soc > 80.0F) {
        return 0.35F;
    }
    if (soc > 70.0F) {
        return 0.55F;
    }
    if (soc > 60.0F) {
        return 0.75F;
    }
    if (soc > 50.0F) {
        return 0.9F;
    }
    return 1.0F;
}

float SimulatorManager::estimateAvgTaperFactor(float a, float b)
{
    constexpr int kSteps = 100;
    float sum = 0.0F;
    for (int i = 0; i < kSteps; ++i) {
        sum += getDCTaperFactor(a + (b - a) * static_cast<float>(i) / static_cast<float>(kSteps));
    }
    return sum / static_cast<float>(kSteps);
}

void SimulatorManager::updatePowerJitter(SimulatedCP& cp)
{
    --cp.jitterTicks;
    cp.jitterFactor += (cp.jitterTarget - cp.jitterFactor) * 0.25F;
    if (cp.jitterTicks > 0) {
        return;
    }
    const float r = static_cast<float>(randomInt(0, 100)) / 100.0F;
    if (r < 0.12F) {  // a dip
        cp.jitterTarget = 0.85F + static_cast<float>(randomInt(0, 100)) / 1000.0F;
        cp.jitterTicks = randomInt(2, 5);
    } else if (r < 0.18F) {  // a peak
        cp.jitterTarget = 1.03F + static_cast<float>(randomInt(0, 50)) / 1000.0F;
        cp.jitterTicks = randomInt(2, 4);
    } else {  // normal noise around 1
        const float amplitude = cp.currentFlow == CurrentFlowE::DC ? 0.05F : 0.04F;
        cp.jitterTarget =
            (1.0F - amplitude) + static_cast<float>(randomInt(0, static_cast<int32_t>(amplitude * 2000.0F))) / 1000.0F;
        cp.jitterTicks = randomInt(3, 10);
    }
}

void SimulatorManager::tickCharging(SimulatedCP& cp)
{
    const bool dc = cp.currentFlow == CurrentFlowE::DC;
    float target = static_cast<float>(cp.targetPowerW);
    if (dc) {
        target *= getDCTaperFactor(cp.soc);
    }
    updatePowerJitter(cp);
    target *= cp.jitterFactor;

    // The limiter's grant caps the power and a grant of 0 W stops the flow (the vehicle stays
    // in its session and resumes at the next grant above 0); no grant at all leaves it uncapped.
    if (cp.consumer) {
        float granted = 0.0F;
        if (cp.consumer->grantedPower(granted)) {
            if (granted <= 0.0F) {
                cp.powerW = 0.0F;
                for (int phase = 0; phase < 3; ++phase) {
                    cp.voltage[phase] = 0.0F;
                    cp.current[phase] = 0.0F;
                }
                return;
            }
            target = std::min(target, granted);
        }
    }

    float power = cp.powerW;
    const float step = static_cast<float>(cp.rampStepW);
    if (power < target) {
        power = std::min(power + step, target);
    } else if (power > target) {
        power = std::max(power - step, target);
    }
    power = std::max(power, kMinChargingPowerW);
    cp.powerW = std::round(power);

    if (dc) {
        const float volts = 380.0F + cp.soc / 100.0F * 40.0F;
        cp.voltage[0] = cp.powerW > 0.0F ? std::round(volts) : 0.0F;
        cp.current[0] = roundToTenth(cp.powerW / volts);
        cp.voltage[1] = cp.voltage[2] = 0.0F;
        cp.current[1] = cp.current[2] = 0.0F;
        if (cp.batteryCapacityWh > 0) {
            cp.soc += cp.powerW / 3600.0F / static_cast<float>(cp.batteryCapacityWh) * 100.0F;
        }
        cp.soc = std::min(cp.soc, 100.0F);
        if (static_cast<float>(cp.dcTargetSoc) <= cp.soc) {
            cp.chargingActive = false;
            cp.powerW = 0.0F;
            cp.voltage[0] = 0.0F;
            cp.current[0] = 0.0F;
        }
    } else {
        const int phases = cp.chargingMode == "1f" ? 1 : 3;
        for (int phase = 0; phase < 3; ++phase) {
            if (phase >= phases) {
                cp.voltage[phase] = 0.0F;
                cp.current[phase] = 0.0F;
                continue;
            }
            const float volts = 228.0F + static_cast<float>(randomInt(0, 400)) / 100.0F;
            cp.voltage[phase] = cp.powerW > 0.0F ? std::round(volts) : 0.0F;
            cp.current[phase] = roundToTenth(cp.powerW / (static_cast<float>(phases) * volts));
        }
    }

    // Energy from the power before rounding.
    cp.sessionEnergyWh += power / 3600.0F;
    cp.totalEnergyWh += power / 3600.0F;
    ++cp.chargingSeconds;
}

// ----- actions ------------------------------------------------------------------------------

// One function per action: it changes the charge point's record (the simulator's mutex held) and
// names the event the registry is to hear, if any.
struct SimulatorManager::ActionHandlers {
    struct Outcome {
        CPEventE code = CPEventE::None;  // None: the registry hears nothing
        StopReasonE reason = StopReasonE::Unknown;
    };
    using Handler = Outcome (*)(SimulatorManager&, SimulatedCP&, const SimAction&);

    static Outcome connectVehicle(SimulatorManager&, SimulatedCP& cp, const SimAction&)
    {
        SimulatorManager::connectVehicle(cp, nowMs());
        return {CPEventE::VehicleConnected};
    }

    static Outcome disconnectVehicle(SimulatorManager&, SimulatedCP& cp, const SimAction&)
    {
        const bool wasCharging = cp.chargingActive;
        cp.vehicleConnected = false;
        cp.authorized = false;
        cp.chargingActive = false;
        clearFlow(cp);
        return {CPEventE::VehicleDisconnected, wasCharging ? StopReasonE::EVDisconnected : StopReasonE::Unknown};
    }

    static Outcome authorize(SimulatorManager&, SimulatedCP& cp, const SimAction&)
    {
        cp.authorized = true;
        return {CPEventE::Authorized};
    }

    static Outcome deauthorize(SimulatorManager&, SimulatedCP& cp, const SimAction&)
    {
        const bool wasCharging = cp.chargingActive;
        cp.authorized = false;
        cp.chargingActive = false;
        clearFlow(cp);
        if (!wasCharging) {
            return {};
        }
        return {CPEventE::ChargingStopped, StopReasonE::Deauthorized};
    }

    static Outcome startCharging(SimulatorManager&, SimulatedCP& cp, const SimAction& action)
    {
        if (!cp.vehicleConnected || !cp.authorized) {
            return {};
        }
        cp.chargingActive = true;
        if (action.powerW != 0) {
            cp.targetPowerW = action.powerW;
        }
        cp.powerPoints.clear();
        return {CPEventE::ChargingStarted};
    }

    static Outcome stopCharging(SimulatorManager&, SimulatedCP& cp, const SimAction&)
    {
        cp.chargingActive = false;
        clearFlow(cp);
        // Stopped at the charge point itself (its stop button): a local stop.
        return {CPEventE::ChargingStopped, StopReasonE::Local};
    }

    static Outcome injectError(SimulatorManager&, SimulatedCP& cp, const SimAction& action)
    {
        cp.errors.push_back(action.error);
        return {CPEventE::Error};
    }

    static Outcome clearErrors(SimulatorManager&, SimulatedCP& cp, const SimAction&)
    {
        cp.errors.clear();
        return {CPEventE::ErrorsCleared};
    }

    static Outcome injectWarning(SimulatorManager&, SimulatedCP& cp, const SimAction& action)
    {
        cp.warnings.push_back(action.warning);
        return {CPEventE::Warning};
    }

    static Outcome clearWarnings(SimulatorManager&, SimulatedCP& cp, const SimAction&)
    {
        cp.warnings.clear();
        return {};
    }

    static Outcome setSoc(SimulatorManager&, SimulatedCP& cp, const SimAction& action)
    {
        if (cp.currentFlow != CurrentFlowE::DC) {
            return {};
        }
        if (!(action.soc >= 0.0F && action.soc <= 100.0F)) {
            LOG_WARN("[SIM] CP {} set_soc {} refused: outside 0..100 %", cp.internalId.value(), action.soc);
            return {};
        }
        cp.soc = action.soc;
        if (cp.soc > static_cast<float>(cp.dcTargetSoc)) {
            cp.dcTargetSoc = static_cast<uint32_t>(cp.soc);
        }
        return {};
    }

    static Outcome reset(SimulatorManager& sim, SimulatedCP& cp, const SimAction&)
    {
        cp.vehicleConnected = false;
        cp.authorized = false;
        cp.chargingActive = false;
        clearFlow(cp);
        cp.sessionEnergyWh = 0.0F;
        cp.chargingSeconds = 0;
        cp.connectedSeconds = 0;
        cp.connectedAt = 0;
        cp.errors.clear();
        cp.warnings.clear();
        cp.powerPoints.clear();
        if (cp.currentFlow == CurrentFlowE::DC) {
            cp.soc = kResetSoc;
        }
        cp.autoScenario = true;
        sim.enterPhase(cp, ScenarioPhaseE::Idle, sim.randomInt(5, 15));
        cp.scenarioElapsedS = 0;
        cp.scenarioIndex = 0;
        cp.jitterTicks = 0;
        cp.lastProgressLogS = 0;
        cp.jitterFactor = 1.0F;
        cp.jitterTarget = 1.0F;
        return {};
    }

    static Outcome enableAuto(SimulatorManager& sim, SimulatedCP& cp, const SimAction&)
    {
        cp.autoScenario = true;
        sim.enterPhase(cp, ScenarioPhaseE::Idle, sim.randomInt(3, 10));
        sim.log(cp, "Auto-scenario enabled");
        return {};
    }

    static Outcome disableAuto(SimulatorManager& sim, SimulatedCP& cp, const SimAction&)
    {
        cp.autoScenario = false;
        sim.log(cp, "Auto-scenario disabled");
        return {};
    }

    static Outcome none(SimulatorManager&, SimulatedCP&, const SimAction&) { return {}; }

    // The handler of an action type; unknown types do nothing.
    static Handler find(SimActionTypeE type)
    {
        struct Entry {
            SimActionTypeE type;
            Handler handler;
        };
        static constexpr Entry kHandlers[] = {
            {SimActionTypeE::ConnectVehicle, &connectVehicle},
            {SimActionTypeE::DisconnectVehicle, &disconnectVehicle},
            {SimActionTypeE::Authorize, &authorize},
            {SimActionTypeE::Deauthorize, &deauthorize},
            {SimActionTypeE::StartCharging, &startCharging},
            {SimActionTypeE::StopCharging, &stopCharging},
            {SimActionTypeE::InjectError, &injectError},
            {SimActionTypeE::ClearErrors, &clearErrors},
            {SimActionTypeE::InjectWarning, &injectWarning},
            {SimActionTypeE::ClearWarnings, &clearWarnings},
            {SimActionTypeE::SetSoc, &setSoc},
            {SimActionTypeE::Reset, &reset},
            {SimActionTypeE::EnableAuto, &enableAuto},
            {SimActionTypeE::DisableAuto, &disableAuto},
        };
        for (const Entry& entry : kHandlers) {
            if (entry.type == type) {
                return entry.handler;
            }
        }
        return &none;
    }
};

bool SimulatorManager::applyAction(InternalId id, const SimAction& action)
{
    const auto type = static_cast<SimActionTypeE>(action.type);
    bool wasActive = false;
    bool isActive = false;
    ActionHandlers::Outcome outcome;
    {
        stl::LockGuard<stl::Mutex> guard(mutex);
        const auto it = simulatedCPs.find(id);
        if (it == simulatedCPs.end()) {
            return false;
        }
        SimulatedCP& cp = it->second;
        wasActive = cp.active();
        outcome = ActionHandlers::find(type)(*this, cp, action);
        isActive = cp.active();
    }

    if (wasActive != isActive) {
        syncConsumerRegistration(id);
    }
    if (outcome.code != CPEventE::None) {
        reportActionEvent(id, outcome.code, outcome.reason);
    }
    if (type == SimActionTypeE::EnableAuto || type == SimActionTypeE::DisableAuto) {
        stl::LockGuard<stl::Mutex> guard(mutex);
        const auto it = simulatedCPs.find(id);
        if (it != simulatedCPs.end()) {
            persistAutoScenarioLocked(it->second);
        }
    }
    return true;
}

stl::ErrorE SimulatorManager::holdAuthorization(InternalId id, bool sessionRunning)
{
    bool wasActive = false;
    bool isActive = false;
    {
        stl::LockGuard<stl::Mutex> guard(mutex);
        const auto it = simulatedCPs.find(id);
        if (it == simulatedCPs.end()) {
            return stl::ErrorE::NotFound;
        }
        SimulatedCP& cp = it->second;
        if (cp.authorized) {
            return stl::ErrorE::Ok;
        }
        if (sessionRunning && !cp.vehicleConnected) {
            log(cp, "No vehicle for the running session");
            return stl::ErrorE::DeviceNotReadyForOperation;
        }
        wasActive = cp.active();
        cp.authorized = true;
        if (sessionRunning) {
            cp.chargingActive = true;
            log(cp, "Authorized for its running session");
        } else {
            log(cp, "Authorized");
        }
        isActive = cp.active();
    }
    if (wasActive != isActive) {
        syncConsumerRegistration(id);
    }
    reportActionEvent(id, CPEventE::Authorized, StopReasonE::Unknown);
    return stl::ErrorE::Ok;
}

void SimulatorManager::reportActionEvent(InternalId id, CPEventE code, StopReasonE reason)
{
    general::GeneralStatus status;
    CPEventData event;
    {
        stl::LockGuard<stl::Mutex> guard(mutex);
        const auto it = simulatedCPs.find(id);
        if (it == simulatedCPs.end()) {
            return;
        }
        const int64_t now = nowMs();
        status = buildGeneralStatus(it->second, now);
        event = makeEvent(it->second, code, now, reason);
        if (code == CPEventE::Error && !it->second.errors.empty()) {
            event.text = it->second.errors.back();
        }
    }
    GeneralCPManager& registry = GeneralCPManager::instance();
    registry.updateCPStatus(id, status);
    registry.handleCPEvent(event);
}

void SimulatorManager::persistAutoScenarioLocked(const SimulatedCP& cp)
{
    GeneralCPManager& registry = GeneralCPManager::instance();
    stl::LockGuard<stl::Mutex> guard(registry.cpMutex);
    RegisteredCP* record = registry.findCPNoLock(cp.internalId);
    if (record == nullptr) {
        return;
    }
    // An entry holding only the flag would lose the manufacturer and model by which the start-up
    // restore finds the simulator: start from the whole configuration.
    if (!record->vendorConfig.is_object() || record->vendorConfig.empty()) {
        record->vendorConfig = record->config.serialize();
    }
    record->vendorConfig["auto_scenario"] = cp.autoScenario;
    registry.configSave();
}

}  // namespace zarn::cp::simulator
