// ctest-timeout: 180
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/cp_station_fixture.h"
#include "support/log_capture.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"

namespace zarn::cp::simulator {
namespace {

using common::CurrentFlowE;
using common::StopReasonE;
using test::SimulatorTest;
using A = SimActionTypeE;

class SimulatorManagerTest : public SimulatorTest {
protected:
    // Ticks until the listener has heard `code` for the charge point (at most `limit` ticks);
    // the number of ticks it took, or -1.
    int tickUntil(InternalId id, CPEventE code, int limit = 2000)
    {
        const size_t from = m_listener.events().size();
        for (int i = 1; i <= limit; ++i) {
            tick();
            for (const CPEventData& event : eventsFrom(from)) {
                if (event.event == code && event.internalId == id) {
                    return i;
                }
            }
        }
        return -1;
    }

    static bool consumerRegistered(InternalId id)
    {
        CurrentConsumerBase* consumer = sim().getConsumerPtr(id);
        return consumer != nullptr && CurrentLimitManager::instance().consumerRegistered(*consumer);
    }

    test::MidpointSimulatorRandom m_midpoint;
};

TEST_F(SimulatorManagerTest, ScenarioSendsItsEventsInOrderAndClosesItsHistoryRow)
{
    const InternalId id = create({{"name", "Bay 1"}, {"auto_scenario", true}});
    ASSERT_TRUE(id.isSet());

    int connectedAt = -1;
    for (int i = 1; i <= 2000 && m_listener.codes().size() < 5; ++i) {
        tick();
        if (connectedAt < 0 && !m_listener.codes().empty()) {
            connectedAt = i;
        }
        // The consumer takes part in the distribution exactly while connected and authorized.
        ASSERT_EQ(consumerRegistered(id), peek(id).active()) << "tick " << i;
    }
    EXPECT_GE(connectedAt, 5 + 3) << "idle 5..15 s, then arriving 3..8 s";
    EXPECT_LE(connectedAt, 15 + 8);

    const std::vector<CPEventE> expected = {CPEventE::VehicleConnected, CPEventE::Authorized, CPEventE::ChargingStarted,
                                            CPEventE::ChargingStopped, CPEventE::VehicleDisconnected};
    ASSERT_EQ(m_listener.codes(), expected);
    const std::vector<CPEventData> events = m_listener.events();
    EXPECT_EQ(events[3].session.stopReason, StopReasonE::Other);
    EXPECT_GT(events[3].session.energyWh, 0.0F);

    const std::vector<HistoryRecord> rows = history();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].stop_reason, StopReasonE::Other);
    EXPECT_NEAR(rows[0].stop_energy, events[3].session.energyWh, 0.01);
    EXPECT_EQ(rows[0].evse_id, id.toString());

    const SimulatedCP after = peek(id);
    EXPECT_EQ(after.scenarioIndex, 1U);
    EXPECT_EQ(after.scenarioPhase, ScenarioPhaseE::Idle);
    EXPECT_FALSE(after.vehicleConnected);
    EXPECT_GT(after.totalEnergyWh, 0.0F);
}

TEST_F(SimulatorManagerTest, ScenarioChoosesPowerAndStateOfChargeByKind)
{
    struct Row {
        const char* flow;
        const char* mode;
        std::set<uint32_t> powers;
        uint32_t rampLo, rampHi;
    };
    const Row rows[] = {
        {"ac", "1f", {2300, 3000, 3700}, 300, 500},
        {"ac", "3f", {7400, 11000, 16000, 22000}, 800, 1500},
        {"dc", "", {30000, 35000, 40000, 45000, 50000}, 2000, 4000},
    };
    for (const Row& row : rows) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            stl::random::SeededSource random(seed);
            sim().setRandom(&random);
            const InternalId id =
                create({{"current_flow", row.flow}, {"charging_mode", row.mode}, {"auto_scenario", true}});
            ASSERT_GT(tickUntil(id, CPEventE::ChargingStarted), 0) << row.flow << row.mode;
            const SimulatedCP started = peek(id);
            EXPECT_EQ(row.powers.count(started.scenarioTargetPowerW), 1U) << started.scenarioTargetPowerW;
            EXPECT_EQ(started.targetPowerW, started.scenarioTargetPowerW);
            EXPECT_GE(started.rampStepW, row.rampLo);
            EXPECT_LE(started.rampStepW, row.rampHi);
            if (std::string(row.flow) == "dc") {
                EXPECT_GE(started.scenarioSocStart, 10U);
                EXPECT_LE(started.scenarioSocStart, 35U);
                EXPECT_GE(started.scenarioSocEnd, 75U);
                EXPECT_LE(started.scenarioSocEnd, 90U);
                EXPECT_GE(started.scenarioDurationS, 180U);
                EXPECT_LE(started.scenarioDurationS, 480U);
                ASSERT_GT(tickUntil(id, CPEventE::ChargingStopped), 0);
                // The battery is sized so that the charging ends near the chosen end state.
                const SimulatedCP stopped = peek(id);
                EXPECT_GT(stopped.soc, static_cast<float>(started.scenarioSocEnd) - 8.0F) << "seed " << seed;
                EXPECT_LT(stopped.soc, static_cast<float>(started.scenarioSocEnd) + 1.0F) << "seed " << seed;
            } else {
                EXPECT_GE(started.scenarioDurationS, 180U);
                EXPECT_LE(started.scenarioDurationS, 600U);
            }
            sim().setRandom(&m_random);
            ASSERT_TRUE(sim().removeCP(id));
        }
    }
}

TEST_F(SimulatorManagerTest, TaperFactorBandsOfTheStateOfCharge)
{
    const struct {
        float soc;
        float factor;
    } rows[] = {{20.0F, 1.0F},  {50.0F, 1.0F},  {50.5F, 0.9F},  {60.0F, 0.9F}, {60.5F, 0.75F},
                {70.5F, 0.55F}, {80.5F, 0.35F}, {90.0F, 0.35F}, {90.5F, 0.2F}, {100.0F, 0.2F}};
    for (const auto& row : rows) {
        EXPECT_FLOAT_EQ(SimulatorManager::getDCTaperFactor(row.soc), row.factor) << row.soc;
    }
    EXPECT_FLOAT_EQ(SimulatorManager::estimateAvgTaperFactor(10.0F, 50.0F), 1.0F);
    // From 40 to 60 %: half the steps at or below 50 %, the other half in the 0.9 band.
    EXPECT_NEAR(SimulatorManager::estimateAvgTaperFactor(40.0F, 60.0F), 0.95F, 0.002F);
}

// With the midpoint random source the jitter stays at 1.0 and the AC voltage at 230 V, so every
// value below is exact.
TEST_F(SimulatorManagerTest, PowerRampsTowardsItsTargetByAtMostOneStepAndNeverOvershoots)
{
    sim().setRandom(&m_midpoint);
    const InternalId id = create({{"charging_mode", "3f"}});
    act(id, A::ConnectVehicle);
    act(id, A::Authorize);
    act(id, A::StartCharging, 1800);
    ASSERT_EQ(peek(id).rampStepW, 500U);

    const float up[] = {500, 1000, 1500, 1800, 1800};
    for (const float expected : up) {
        tick();
        EXPECT_FLOAT_EQ(peek(id).powerW, expected);
    }
    act(id, A::StartCharging, 600);
    const float down[] = {1300, 800, 600, 600};
    for (const float expected : down) {
        tick();
        EXPECT_FLOAT_EQ(peek(id).powerW, expected);
    }
    const SimulatedCP cp = peek(id);
    for (int phase = 0; phase < 3; ++phase) {
        EXPECT_FLOAT_EQ(cp.voltage[phase], 230.0F);
        EXPECT_FLOAT_EQ(cp.current[phase], 0.9F) << "600 W / (3 x 230 V) = 0.87 A";
    }
}

TEST_F(SimulatorManagerTest, GrantCapsThePowerZeroStopsTheFlowAndNoGrantLeavesItUncapped)
{
    sim().setRandom(&m_midpoint);
    const InternalId id = create({{"charging_mode", "1f"}});
    act(id, A::ConnectVehicle);
    act(id, A::Authorize);
    act(id, A::StartCharging, 3000);
    CurrentConsumerBase* consumer = sim().getConsumerPtr(id);
    ASSERT_NE(consumer, nullptr);

    consumer->withdrawGrant();
    tick(10);
    EXPECT_FLOAT_EQ(peek(id).powerW, 3000.0F) << "no grant held: uncapped";
    EXPECT_FLOAT_EQ(peek(id).current[0], 13.0F) << "3000 W on one phase at 230 V";
    EXPECT_FLOAT_EQ(peek(id).voltage[1], 0.0F);

    consumer->setAvailablePower(1000.0F);
    tick(10);
    EXPECT_FLOAT_EQ(peek(id).powerW, 1000.0F);

    // A grant of 0 W (a paused group, a share too small for this point) draws nothing at once,
    // and the session goes on.
    consumer->setAvailablePower(0.0F);
    tick();
    SimulatedCP paused = peek(id);
    EXPECT_FLOAT_EQ(paused.powerW, 0.0F);
    EXPECT_FLOAT_EQ(paused.current[0], 0.0F);
    EXPECT_TRUE(paused.chargingActive);
    const float energy = paused.sessionEnergyWh;
    tick(5);
    EXPECT_FLOAT_EQ(peek(id).powerW, 0.0F);
    EXPECT_FLOAT_EQ(peek(id).sessionEnergyWh, energy) << "no energy flows while paused";

    // The next grant above 0 resumes by itself, ramping up from nothing.
    consumer->setAvailablePower(2000.0F);
    tick();
    EXPECT_FLOAT_EQ(peek(id).powerW, 500.0F);
    tick(10);
    EXPECT_FLOAT_EQ(peek(id).powerW, 2000.0F);

    consumer->setAvailablePower(40.0F);
    for (int i = 0; i < 10; ++i) {
        tick();
        EXPECT_GE(peek(id).powerW, 100.0F);
    }
    EXPECT_FLOAT_EQ(peek(id).powerW, 100.0F) << "a small grant above 0 keeps the 100 W floor";
}

TEST_F(SimulatorManagerTest, DcPowerFollowsTheTaperAndReachingTheTargetSocStopsCharging)
{
    sim().setRandom(&m_midpoint);
    const InternalId id = create({{"current_flow", "dc"}});
    act(id, A::ConnectVehicle);
    act(id, A::Authorize);
    act(id, A::SetSoc, 0, 55.0F);
    act(id, A::StartCharging, 20000);
    tick(15);
    EXPECT_FLOAT_EQ(peek(id).powerW, 18000.0F) << "0.9 of the target above 50 %";

    act(id, A::SetSoc, 0, 79.995F);  // one tick at 18 kW adds 0.0075 %
    const size_t before = m_listener.events().size();
    tick();
    const SimulatedCP stopped = peek(id);
    EXPECT_FALSE(stopped.chargingActive);
    EXPECT_FLOAT_EQ(stopped.powerW, 0.0F);
    EXPECT_FLOAT_EQ(stopped.voltage[0], 0.0F);
    tick(3);
    EXPECT_TRUE(eventsFrom(before).empty()) << "without the scenario only the status shows the stop";
}

TEST_F(SimulatorManagerTest, ScenarioReportsTheStopWhenTheTargetSocEndsCharging)
{
    const InternalId id = create({{"current_flow", "dc"}, {"auto_scenario", true}});
    ASSERT_GT(tickUntil(id, CPEventE::ChargingStarted), 0);
    tick(2);
    const uint32_t target = peek(id).dcTargetSoc;
    act(id, A::SetSoc, 0, static_cast<float>(target) - 0.001F);

    const size_t before = m_listener.events().size();
    tick();  // the charging model reaches the target and stops
    EXPECT_FALSE(peek(id).chargingActive);
    EXPECT_TRUE(eventsFrom(before).empty());
    tick();  // the scenario notices it
    const std::vector<CPEventData> events = eventsFrom(before);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].event, CPEventE::ChargingStopped);
    EXPECT_EQ(events[0].session.stopReason, StopReasonE::Other);
    EXPECT_EQ(peek(id).scenarioPhase, ScenarioPhaseE::PostCharge);
}

TEST_F(SimulatorManagerTest, PowerHistoryKeepsTheNewestSixHundredPoints)
{
    const InternalId id = create({});
    act(id, A::ConnectVehicle);
    tick(650);
    const SimulatedCP cp = peek(id);
    ASSERT_EQ(cp.powerPoints.size(), SimulatedCP::kMaxPowerPoints);
    EXPECT_EQ(cp.powerPoints.back().timeMs - cp.powerPoints.front().timeMs, 599 * 1000);
    EXPECT_EQ(cp.powerPoints.back().timeMs, static_cast<int64_t>(stl::time::getUTCTimestamp().value()));
    EXPECT_EQ(cp.connectedSeconds, 650U);
}

// One row per action: the state it starts from, the event it sends (None: none) and the stop
// reason that event carries.
TEST_F(SimulatorManagerTest, ActionsSendTheirEventsWithTheirStopReasons)
{
    struct Row {
        const char* what;
        const char* flow;
        std::vector<A> setup;
        A action;
        CPEventE event;
        StopReasonE reason;
    };
    const std::vector<A> charging = {A::ConnectVehicle, A::Authorize, A::StartCharging};
    const Row rows[] = {
        {"connect", "ac", {}, A::ConnectVehicle, CPEventE::VehicleConnected, StopReasonE::Unknown},
        {"connect again",
         "ac",
         {A::ConnectVehicle},
         A::ConnectVehicle,
         CPEventE::VehicleConnected,
         StopReasonE::Unknown},
        {"disconnect without vehicle",
         "ac",
         {},
         A::DisconnectVehicle,
         CPEventE::VehicleDisconnected,
         StopReasonE::Unknown},
        {"disconnect while charging", "ac", charging, A::DisconnectVehicle, CPEventE::VehicleDisconnected,
         StopReasonE::EVDisconnected},
        {"authorize", "ac", {}, A::Authorize, CPEventE::Authorized, StopReasonE::Unknown},
        {"deauthorize while charging", "ac", charging, A::Deauthorize, CPEventE::ChargingStopped,
         StopReasonE::Deauthorized},
        {"deauthorize idle",
         "ac",
         {A::ConnectVehicle, A::Authorize},
         A::Deauthorize,
         CPEventE::None,
         StopReasonE::Unknown},
        {"start authorized",
         "ac",
         {A::ConnectVehicle, A::Authorize},
         A::StartCharging,
         CPEventE::ChargingStarted,
         StopReasonE::Unknown},
        {"start unauthorized", "ac", {A::ConnectVehicle}, A::StartCharging, CPEventE::None, StopReasonE::Unknown},
        {"start without vehicle", "ac", {A::Authorize}, A::StartCharging, CPEventE::None, StopReasonE::Unknown},
        {"stop while charging", "ac", charging, A::StopCharging, CPEventE::ChargingStopped, StopReasonE::Local},
        {"stop idle", "ac", {}, A::StopCharging, CPEventE::ChargingStopped, StopReasonE::Local},
        {"inject error", "ac", {}, A::InjectError, CPEventE::Error, StopReasonE::Unknown},
        {"clear errors", "ac", {A::InjectError}, A::ClearErrors, CPEventE::ErrorsCleared, StopReasonE::Unknown},
        {"inject warning", "ac", {}, A::InjectWarning, CPEventE::Warning, StopReasonE::Unknown},
        {"clear warnings", "ac", {A::InjectWarning}, A::ClearWarnings, CPEventE::None, StopReasonE::Unknown},
        {"set soc on dc", "dc", {}, A::SetSoc, CPEventE::None, StopReasonE::Unknown},
        {"reset while charging", "ac", charging, A::Reset, CPEventE::None, StopReasonE::Unknown},
        {"enable auto", "ac", {}, A::EnableAuto, CPEventE::None, StopReasonE::Unknown},
        {"disable auto", "ac", {}, A::DisableAuto, CPEventE::None, StopReasonE::Unknown},
        {"unknown action", "ac", {}, static_cast<A>(99), CPEventE::None, StopReasonE::Unknown},
    };
    for (const Row& row : rows) {
        const InternalId id = create({{"current_flow", row.flow}});
        for (const A step : row.setup) {
            SimAction action;
            action.type = static_cast<uint32_t>(step);
            action.error = stl::String("E1");
            action.warning = stl::String("W1");
            ASSERT_TRUE(sim().applyAction(id, action)) << row.what;
        }
        const size_t before = m_listener.events().size();
        SimAction action;
        action.type = static_cast<uint32_t>(row.action);
        action.error = stl::String("overcurrent");
        action.warning = stl::String("hot");
        action.soc = 40.0F;
        EXPECT_TRUE(sim().applyAction(id, action)) << row.what;

        const std::vector<CPEventData> events = eventsFrom(before);
        if (row.event == CPEventE::None) {
            EXPECT_TRUE(events.empty()) << row.what;
        } else {
            ASSERT_EQ(events.size(), 1U) << row.what;
            EXPECT_EQ(events[0].event, row.event) << row.what;
            EXPECT_EQ(events[0].internalId, id) << row.what;
            EXPECT_EQ(events[0].session.stopReason, row.reason) << row.what;
            if (row.event == CPEventE::Error) {
                EXPECT_EQ(events[0].text, "overcurrent");
            }
        }
        ASSERT_TRUE(sim().removeCP(id));
    }
    EXPECT_FALSE(sim().applyAction(InternalId(424242), SimAction())) << "unknown charge point";
}

TEST_F(SimulatorManagerTest, ActionsChangeOnlyWhatTheyNameAndKeepTheTotals)
{
    sim().setRandom(&m_midpoint);
    const InternalId dc = create({{"current_flow", "dc"}});
    act(dc, A::SetSoc, 0, 95.0F);
    EXPECT_FLOAT_EQ(peek(dc).soc, 95.0F);
    EXPECT_EQ(peek(dc).dcTargetSoc, 95U) << "a state of charge above the target raises the target";
    act(dc, A::SetSoc, 0, 150.0F);
    EXPECT_FLOAT_EQ(peek(dc).soc, 95.0F) << "outside 0..100 % changes nothing";

    const InternalId ac = create({});
    act(ac, A::SetSoc, 0, 50.0F);
    EXPECT_FLOAT_EQ(peek(ac).soc, 20.0F) << "AC has no state of charge";

    act(ac, A::ConnectVehicle);
    act(ac, A::Authorize);
    act(ac, A::StartCharging, 4000);
    tick(20);
    const SimulatedCP charged = peek(ac);
    ASSERT_GT(charged.sessionEnergyWh, 0.0F);

    // Connecting again starts a new session on the same record.
    act(ac, A::ConnectVehicle);
    SimulatedCP again = peek(ac);
    EXPECT_FLOAT_EQ(again.sessionEnergyWh, 0.0F);
    EXPECT_EQ(again.chargingSeconds, 0U);
    EXPECT_EQ(again.connectedSeconds, 0U);
    EXPECT_FLOAT_EQ(again.totalEnergyWh, charged.totalEnergyWh);

    SimAction error;
    error.type = static_cast<uint32_t>(A::InjectError);
    error.error = stl::String("E");
    sim().applyAction(ac, error);
    act(ac, A::DisableAuto);
    act(ac, A::Reset);
    const SimulatedCP reset = peek(ac);
    EXPECT_FALSE(reset.vehicleConnected || reset.authorized || reset.chargingActive);
    EXPECT_TRUE(reset.errors.empty());
    EXPECT_TRUE(reset.powerPoints.empty());
    EXPECT_EQ(reset.connectedAt, 0);
    EXPECT_TRUE(reset.autoScenario);
    EXPECT_EQ(reset.scenarioPhase, ScenarioPhaseE::Idle);
    EXPECT_FLOAT_EQ(reset.totalEnergyWh, charged.totalEnergyWh) << "the total survives a reset";
    EXPECT_EQ(reset.targetPowerW, 4000U) << "so does the target power";
}

TEST_F(SimulatorManagerTest, SessionOfTheSimulatorKeepsItsEnergyWhenTheVehicleLeavesWhileCharging)
{
    sim().setRandom(&m_midpoint);
    const InternalId id = create({});
    act(id, A::ConnectVehicle);
    act(id, A::Authorize);
    act(id, A::StartCharging, 3600);
    tick(100);
    const float energy = peek(id).sessionEnergyWh;
    ASSERT_GT(energy, 50.0F);
    act(id, A::DisconnectVehicle);

    const std::vector<HistoryRecord> rows = history();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].stop_reason, StopReasonE::EVDisconnected);
    EXPECT_NEAR(rows[0].stop_energy, energy, 0.01) << "the row is closed with the session's reading, not 0";
}

TEST_F(SimulatorManagerTest, AutoScenarioSwitchIsKeptInTheChargingPointsEntry)
{
    const InternalId id = create({{"name", "Kept"}});
    act(id, A::EnableAuto);
    auto entryOf = [&] {
        for (const nlohmann::json& entry : fileSection()) {
            if (entry.value("internal_id", 0U) == id.value()) {
                return entry;
            }
        }
        return nlohmann::json();
    };
    EXPECT_EQ(entryOf().value("auto_scenario", false), true);
    act(id, A::DisableAuto);
    const nlohmann::json entry = entryOf();
    EXPECT_EQ(entry.value("auto_scenario", true), false);
    EXPECT_EQ(entry.value("manufacturer", ""), "ZARN tech") << "the entry still names the simulator";
    EXPECT_EQ(entry.value("model", ""), "Simulator");
    EXPECT_EQ(entry.value("name", ""), "Kept");
}

TEST_F(SimulatorManagerTest, RemovingTheLastSimulatedCPStopsTheTickThreadAndDropsItsEntry)
{
    const InternalId first = create({});
    const InternalId second = create({});
    EXPECT_TRUE(sim().isRunning());
    act(second, A::ConnectVehicle);
    act(second, A::Authorize);
    ASSERT_TRUE(consumerRegistered(second));

    ASSERT_TRUE(sim().removeCP(second));
    EXPECT_TRUE(sim().isRunning());
    EXPECT_EQ(CurrentLimitManager::instance().getConsumerCount(), 0U) << "the active consumer left the distribution";
    RegisteredCP record;
    EXPECT_FALSE(snapshot(second.value(), record));
    EXPECT_EQ(fileIds(), std::vector<uint64_t>{first.value()}) << "the removal reached the file";
    std::vector<PersistedTombstone> tombstones;
    ASSERT_EQ(ZARNDatabase::instance().getAllTombstones(tombstones), stl::ErrorE::Ok);
    ASSERT_EQ(tombstones.size(), 1U);
    EXPECT_EQ(tombstones[0].internal_id, second);

    ASSERT_TRUE(sim().removeCP(first));
    EXPECT_FALSE(sim().isRunning());
    EXPECT_TRUE(fileIds().empty());
    EXPECT_FALSE(sim().removeCP(first)) << "unknown now";

    create({});
    EXPECT_TRUE(sim().isRunning()) << "the next creation starts it again";
}

TEST_F(SimulatorManagerTest, ConfigurationTakeOverChangesModeOutletsAndPricesButNotTheName)
{
    const InternalId id = create({{"name", "Original"}, {"charging_mode", "3f"}});
    general::DeveloperConfig config;
    ASSERT_EQ(registry().developerGetConfig(id, config), stl::ErrorE::Ok);
    config.phase_count.set(1U);
    config.outlet_type.set(stl::String("socket"));
    config.outlet_standard.set(stl::String(""));
    config.price_per_kwh.set(0.42F);
    config.name.set(stl::String("Renamed"));
    ASSERT_EQ(registry().developerSetConfig(id, config), stl::ErrorE::Ok);

    test::LogCapture log;
    sim().syncConfig(id);
    EXPECT_EQ(log.count("info", "charging mode changed: 3f -> 1f"), 1U);
    const nlohmann::json entry = sim().getAllCPsJSON().at(0);
    EXPECT_EQ(entry["config"]["charging_mode"], "1f");
    EXPECT_EQ(entry["config"]["outlet_type"], "socket");
    EXPECT_EQ(entry["config"]["outlet_standard"], "type2") << "an empty text keeps the old one";
    EXPECT_FLOAT_EQ(entry["config"]["price_per_kwh"].get<float>(), 0.42F);
    EXPECT_EQ(entry["name"], "Original");
    sim().syncConfig(InternalId(77));  // unknown: nothing
}

TEST_F(SimulatorManagerTest, AuthorizationThroughTheRegistryReachesTheSimulatedCP)
{
    const InternalId id = create({});
    act(id, A::ConnectVehicle);
    ASSERT_EQ(
        registry().authorizeSession(stl::String("CARD"), common::AuthorizedByE::RFID, stl::Optional<InternalId>(id)),
        stl::ErrorE::Ok);
    EXPECT_TRUE(peek(id).authorized) << "the registry's vendor call became the authorize action";
    EXPECT_TRUE(consumerRegistered(id));
}

}  // namespace
}  // namespace zarn::cp::simulator
