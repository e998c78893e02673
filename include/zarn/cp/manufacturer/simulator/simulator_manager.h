// The charge-point simulator: charge points that exist only in software (AC with one or three
// phases, DC), each a full member of the charge-point registry. A simulated charge point follows
// a scenario by itself (a vehicle arrives, is authorized, charges with a realistic power curve,
// leaves, the next one comes after a pause) or is driven by actions; one worker thread advances
// all of them once a second and reports their status and events to the registry as a board
// driver does. While a vehicle is connected and authorized, the charge point's current consumer
// takes part in the current limit manager's distribution, whose grant caps its power.
//
// Lock: mutex (stl::Mutex "simulator", not recursive) guards simulatedCPs, pendingCreations and
// every field of every record. The registry (cpMutex) and the current limit manager are called only after it is
// released, with one exception: enable_auto and disable_auto persist the flag under cpMutex while
// still holding mutex (mutex before cpMutex). The start-up restore is the one path the other way
// round: it calls addCP with fromConfig while holding cpMutex, before any action can run.
// consumerMutex orders the registration of a consumer with the current limit manager against
// its deletion by removeCP: it is taken before mutex and before the current limit manager's lock,
// and nothing else is called while it is held. threadMutex only orders start and stop of the tick
// thread; stop joins the thread while holding it, so stop must not be called with cpMutex held.
// Callers of addCP at run time, removeCP, applyAction and syncConfig must not hold cpMutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/less.h"
#include "stl/mutex.h"
#include "stl/optional.h"
#include "stl/random.h"
#include "stl/string.h"
#include "stl/thread.h"
#include "zarn/cp/cp_event.h"
#include "zarn/cp/cp_status.h"
#include "zarn/cp/internal_id.h"
#include "zarn/current_limiter/current_consumer_base.h"
#include "zarn/zarn_enums.h"

namespace zarn::cp::simulator {

enum class ScenarioPhaseE : int32_t {
    Idle = 0,
    VehicleArriving = 1,
    ConnectedIdle = 2,
    Authorizing = 3,
    PreCharge = 4,
    Charging = 5,
    PostCharge = 6,
    Deauthorizing = 7,
    VehicleLeaving = 8,
};

// "idle" ... "vehicle_leaving"; "unknown" for any other value.
const char* scenarioPhaseToString(ScenarioPhaseE phase);

// The actions the API can apply to a simulated charge point (SimAction::type).
enum class SimActionTypeE : uint32_t {
    ConnectVehicle = 0,
    DisconnectVehicle = 1,
    Authorize = 2,
    Deauthorize = 3,
    StartCharging = 4,
    StopCharging = 5,
    InjectError = 6,
    ClearErrors = 7,
    InjectWarning = 8,
    ClearWarnings = 9,
    SetSoc = 10,
    Reset = 11,
    EnableAuto = 12,
    DisableAuto = 13,
};

// The action's name in the API ("connect_vehicle" ... "disable_auto"); empty for other values.
const char* simActionTypeToString(uint32_t type);
// The action named by an API text (exact match); empty when the text names none.
stl::Optional<SimActionTypeE> simActionTypeFromString(const stl::String& text);

struct SimAction {
    uint32_t type = 0;    // SimActionTypeE; other values do nothing
    uint32_t powerW = 0;  // start_charging: new target power, 0 keeps the present one
    stl::String error;    // inject_error
    stl::String warning;  // inject_warning
    float soc = 0.0F;     // set_soc, %
};

struct SimulatedCP {
    struct PowerPoint {
        int64_t timeMs = 0;   // UTC ms
        uint32_t powerW = 0;  // W
    };
    // Power history kept per charge point: ten minutes at one point a second.
    static constexpr size_t kMaxPowerPoints = 600;

    InternalId internalId;
    common::CurrentFlowE currentFlow = common::CurrentFlowE::AC;
    stl::String name;
    stl::String outletType;
    stl::String outletStandard;
    stl::String chargingMode;  // AC: "1f" is one phase, anything else three; empty for DC
    float pricePerKwh = 0.0F;
    float fee = 0.0F;
    bool vehicleConnected = false;
    bool authorized = false;
    bool chargingActive = false;
    uint32_t targetPowerW = 11000;  // before taper, jitter and the current limit
    uint32_t rampStepW = 500;       // largest change of the power in one tick
    std::vector<stl::String> errors;
    std::vector<stl::String> warnings;
    uint32_t batteryCapacityWh = 60000;     // DC
    uint32_t dcTargetSoc = 80;              // DC: % at which charging ends
    float powerW = 0.0F;                    // whole watts
    float sessionEnergyWh = 0.0F;           // since the vehicle connected
    uint32_t chargingSeconds = 0;           // ticks charging since the vehicle connected
    uint32_t connectedSeconds = 0;          // ticks connected
    float soc = 20.0F;                      // DC, %
    float totalEnergyWh = 0.0F;             // since the record was created
    float voltage[3] = {0.0F, 0.0F, 0.0F};  // L1..L3, V
    float current[3] = {0.0F, 0.0F, 0.0F};  // L1..L3, A
    int64_t connectedAt = 0;                // UTC ms
    std::deque<PowerPoint> powerPoints;     // oldest first, at most kMaxPowerPoints
    bool autoScenario = true;
    ScenarioPhaseE scenarioPhase = ScenarioPhaseE::Idle;
    int32_t phaseRemainingS = 0;  // not used in the charging phase
    uint32_t scenarioTargetPowerW = 0;
    uint32_t scenarioDurationS = 0;
    uint32_t scenarioElapsedS = 0;
    uint32_t scenarioSocStart = 20;
    uint32_t scenarioSocEnd = 80;
    uint32_t scenarioIndex = 0;  // scenarios completed
    float jitterFactor = 1.0F;
    float jitterTarget = 1.0F;
    int32_t jitterTicks = 0;
    uint32_t lastProgressLogS = 0;
    std::unique_ptr<CurrentConsumerBase> consumer;

    // Connected and authorized: the consumer takes part in the current distribution.
    bool active() const { return vehicleConnected && authorized; }
};

class SimulatorManager {
public:
    // Pause of the tick thread between two ticks.
    static constexpr long kTickPeriodMs = 1000;

    static SimulatorManager& instance();

    SimulatorManager(const SimulatorManager&) = delete;
    SimulatorManager& operator=(const SimulatorManager&) = delete;
    ~SimulatorManager();

    // Starts the tick thread unless it runs; stops and joins it.
    void start();
    void stop();
    bool isRunning() const { return running.load(); }

    // Creates a simulated charge point and returns its identifier (id 0: a new one). Unless
    // fromConfig it registers the charge point with the registry, stores its developer
    // configuration and first status, and keeps its "charging_points" entry with the
    // "auto_scenario" flag; with fromConfig the caller (the start-up restore, holding cpMutex)
    // registers it itself. The identifier must not belong to a simulated charge point already.
    InternalId addCP(common::CurrentFlowE flow, const stl::String& name, const stl::String& outletType,
                     const stl::String& outletStandard, const stl::String& chargingMode, unsigned int priority,
                     float pricePerKwh, float fee, InternalId id, bool fromConfig, bool autoScenario);
    // Deletes one: its consumer leaves the current distribution, a tombstone is recorded, the
    // registry forgets it and the "charging_points" section is saved without it. The tick thread
    // stops with the last one. False when unknown.
    bool removeCP(InternalId id);
    // Takes over the charging mode (AC), the outlet texts and the prices from the registry's
    // developer configuration of the charge point.
    void syncConfig(InternalId id);
    // Performs one action; false when the charge point is unknown, true otherwise (also when the
    // action did not apply).
    bool applyAction(InternalId id, const SimAction& action);
    // Makes the charge point hold the authorization the registry records. With a session running
    // (taken up after a restart) the vehicle must be there: it is authorized and goes on drawing
    // in that session (no second start is reported); without a vehicle DeviceNotReadyForOperation.
    // Without a session it is authorized as by the authorize action. Ok when it already is;
    // NotFound for an unknown charge point.
    stl::ErrorE holdAuthorization(InternalId id, bool sessionRunning);

    // Holds a place for a creation under way, so that concurrent creations cannot pass a maximum:
    // false when the simulated charge points and the places held already reach `maxCount`. The
    // place is given up when addCP stores that identifier, or by cancelCreation.
    bool reserveCreation(InternalId id, size_t maxCount);
    void cancelCreation(InternalId id);

    size_t count() const;
    bool exists(InternalId id) const;
    CurrentConsumerBase* getConsumerPtr(InternalId id);

    // One object per simulated charge point, ascending identifiers.
    nlohmann::json getAllCPsJSON() const;

    // Advances every simulated charge point by one second (the tick thread's step).
    void tickAll();

    // Runs fn on the record with mutex held; false when unknown. fn must not call the simulator,
    // the registry or the current limit manager.
    bool withCP(InternalId id, const std::function<void(SimulatedCP&)>& fn);

    // Seams: the random source (null restores the per-thread generators seeded from the system's
    // random device; not owned) and the pause between two ticks of the thread.
    void setRandom(stl::random::ISeededSource* random);
    void setTickPeriodMs(long periodMs);

    // ----- reporting (simulator_manager/report.cpp) -------------------------------------------------
    general::GeneralStatus buildGeneralStatus(const SimulatedCP& cp, int64_t nowMs) const;
    // "DC   ", "AC 1F" or "AC 3F".
    stl::String cpTypeLabel(const SimulatedCP& cp) const;
    // The coloured prefix of a charge point's log lines.
    stl::String cpPrefix(const SimulatedCP& cp) const;
    void log(const SimulatedCP& cp, const char* message) const;
    void logChargingStarted(const SimulatedCP& cp) const;
    void logChargingProgress(const SimulatedCP& cp) const;
    void logChargingComplete(const SimulatedCP& cp) const;

    // ----- the charging model ---------------------------------------------------------------
    // Share of the target power a DC vehicle takes at a state of charge (%).
    static float getDCTaperFactor(float soc);
    // Mean taper factor from state of charge a to b (100 steps).
    static float estimateAvgTaperFactor(float a, float b);

private:
    SimulatorManager() = default;

    using CPMap = std::map<InternalId, SimulatedCP, stl::Less<InternalId>>;
    using EventList = std::vector<CPEventData>;
    // The table of what each action does to a simulated charge point (simulator_manager.cpp).
    struct ActionHandlers;
    friend struct ActionHandlers;

    int32_t randomInt(int32_t lo, int32_t hi);
    uint32_t randomChoice(const std::vector<uint32_t>& values);

    // The scenario's step, the charging set-up, the jitter and the charging model (mutex held).
    void advanceScenario(SimulatedCP& cp, int64_t nowMs, EventList& events);
    void enterPhase(SimulatedCP& cp, ScenarioPhaseE phase, int32_t seconds);
    void setupScenarioCharging(SimulatedCP& cp);
    void updatePowerJitter(SimulatedCP& cp);
    void tickCharging(SimulatedCP& cp);
    static void connectVehicle(SimulatedCP& cp, int64_t nowMs);
    static void clearFlow(SimulatedCP& cp);
    static void appendPowerPoint(SimulatedCP& cp, int64_t nowMs, uint32_t powerW);
    // The event of a charge point (code, identifier, flow, time; with the session record for
    // the session events).
    static CPEventData makeEvent(const SimulatedCP& cp, CPEventE code, int64_t nowMs,
                                 common::StopReasonE stopReason = common::StopReasonE::Unknown);

    // Brings the consumer's registration with the current limit manager in line with the charge
    // point's present activity. No lock may be held by the caller.
    void syncConsumerRegistration(InternalId id);
    // Sends the registry the charge point's status and the event of an action (no lock held).
    void reportActionEvent(InternalId id, CPEventE code, common::StopReasonE reason);
    // Stores the "auto_scenario" flag in the registry's entry and saves (mutex held).
    void persistAutoScenarioLocked(const SimulatedCP& cp);
    void tickLoop();

    mutable stl::Mutex mutex{stl::String("simulator")};
    CPMap simulatedCPs;
    std::set<InternalId, stl::Less<InternalId>> pendingCreations;  // places held by reserveCreation
    stl::Thread tickThread;
    std::atomic<bool> running{false};

    stl::Mutex consumerMutex{stl::String("simulatorConsumers")};
    std::mutex threadMutex;
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::atomic<std::thread::id> tickThreadId{};
    std::atomic<long> tickPeriodMs{kTickPeriodMs};
    std::atomic<stl::random::ISeededSource*> randomSource{nullptr};
};

}  // namespace zarn::cp::simulator
