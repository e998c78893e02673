// A station for tests of the charge-point factories, the start-up restore and the simulator: a
// temporary working folder whose config.json a test may prepare before the configuration is
// loaded, the station database in it, a fake clock, and helpers to read back the file and the
// history rows. Simulator tests get a seeded random source and a tick thread that never ticks by
// itself (they call tickAll()).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_clock.h"
#include "fakes/fake_cp_event_listener.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/cp/cp_factory_registry.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/zarn_database.h"

namespace zarn::test {

class CPStationTest : public ::testing::Test {
protected:
    void SetUp() override { m_cwd = std::make_unique<ScopedCwd>(m_dir.path()); }

    // Writes config.json with this "charging_points" section (nothing is written for null), then
    // loads the configuration and opens the database.
    void openStation(const nlohmann::json& chargingPoints = nlohmann::json())
    {
        if (!chargingPoints.is_null()) {
            writeFile(m_dir.file("config.json"),
                      nlohmann::json{{"version", "1.0"}, {"charging_points", chargingPoints}}.dump(2));
        }
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
        ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
    }

    static cp::GeneralCPManager& registry() { return cp::GeneralCPManager::instance(); }

    // The "charging_points" section as it is on disk now.
    nlohmann::json fileSection() const
    {
        const nlohmann::json document = nlohmann::json::parse(readFile(m_dir.file("config.json")));
        return document.value("charging_points", nlohmann::json::array());
    }

    // Internal ids of the section on disk that are unsigned numbers, in file order.
    std::vector<uint64_t> fileIds() const
    {
        std::vector<uint64_t> ids;
        for (const nlohmann::json& entry : fileSection()) {
            if (entry.is_object() && entry.contains("internal_id") && entry["internal_id"].is_number_unsigned()) {
                ids.push_back(entry["internal_id"].get<uint64_t>());
            }
        }
        return ids;
    }

    static std::vector<HistoryRecord> history()
    {
        std::vector<HistoryRecord> rows;
        EXPECT_EQ(ZARNDatabase::instance().getChargingHistoryPage(0, 100, rows), stl::ErrorE::Ok);
        return rows;
    }

    static std::vector<HistoryRecord> unfinished()
    {
        std::vector<HistoryRecord> rows;
        EXPECT_EQ(ZARNDatabase::instance().getUnfinalisedSessions(rows), stl::ErrorE::Ok);
        return rows;
    }

    // A copy of a registered charge point's record taken under the registry's lock.
    static bool snapshot(uint32_t id, cp::RegisteredCP& out)
    {
        stl::LockGuard<stl::Mutex> guard(registry().cpMutex);
        const cp::RegisteredCP* record = registry().findCPNoLock(cp::InternalId(id));
        if (record == nullptr) {
            return false;
        }
        out = *record;
        return true;
    }

    FakeClock m_clock;
    TempDir m_dir;
    std::unique_ptr<ScopedCwd> m_cwd;
};

// Always the middle of the range: every scenario phase lasts its mean, the jitter stays at 1.0 and
// every drawn AC voltage is 230 V, so the charging model's values can be computed by hand.
class MidpointSimulatorRandom final : public stl::random::ISeededSource {
public:
    int32_t randomInt(int32_t lo, int32_t hi) override { return hi < lo ? lo : lo + (hi - lo) / 2; }
};

class SimulatorTest : public CPStationTest {
protected:
    static constexpr uint32_t kSeed = 20260101;
    // Far beyond any test: the tick thread starts but never ticks by itself.
    static constexpr long kIdleTickPeriodMs = 3600L * 1000L;
    static constexpr float kRoomyStationA = 1000.0F;  // per phase

    void SetUp() override
    {
        CPStationTest::SetUp();
        sim().setRandom(&m_random);
        sim().setTickPeriodMs(kIdleTickPeriodMs);
        openStation();
        // A station far larger than any simulated vehicle: a grant of 0 W would stop the flow,
        // so the tests that do not look at the current sharing run with room to spare.
        CurrentLimitManager& limiter = CurrentLimitManager::instance();
        limiter.setPhaseCount(3);
        limiter.setMainCBIMax(kRoomyStationA);
        limiter.setChrgCBIMax(kRoomyStationA);
        limiter.setUserILimit(kRoomyStationA);
        limiter.setExternILimit(kRoomyStationA);
        registry().registerVendorManager(&cp::simulator::SimulatorVendorManager::instance());
        registry().addEventListener(&m_listener);
    }

    void TearDown() override
    {
        sim().stop();
        registry().removeEventListener(&m_listener);
        sim().setRandom(nullptr);
    }

    static cp::simulator::SimulatorManager& sim() { return cp::simulator::SimulatorManager::instance(); }

    // Lets one second pass and advances the simulator once.
    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            m_clock.advanceMs(1000);
            sim().tickAll();
        }
    }

    // Events the listener heard from index `from` on.
    std::vector<cp::CPEventData> eventsFrom(size_t from) const
    {
        const std::vector<cp::CPEventData> all = m_listener.events();
        return from >= all.size() ? std::vector<cp::CPEventData>()
                                  : std::vector<cp::CPEventData>(all.begin() + static_cast<long>(from), all.end());
    }

    // Creates a simulated charge point through its factory, as the API does.
    static cp::InternalId create(nlohmann::json config)
    {
        config["manufacturer"] = "ZARN tech";
        config["model"] = "Simulator";
        cp::CPCreationContext context;
        context.config = config;
        const cp::CPCreationResult result = cp::simulator::SimulatorFactory::instance().create(context);
        EXPECT_EQ(result.status, stl::ErrorE::Ok) << result.message;
        return result.internalId;
    }

    static bool act(cp::InternalId id, cp::simulator::SimActionTypeE type, uint32_t powerW = 0, float soc = 0.0F)
    {
        cp::simulator::SimAction action;
        action.type = static_cast<uint32_t>(type);
        action.powerW = powerW;
        action.soc = soc;
        return sim().applyAction(id, action);
    }

    // A copy of the fields of a simulated charge point that tests look at (the record itself
    // owns its consumer and cannot be copied).
    static cp::simulator::SimulatedCP peek(cp::InternalId id)
    {
        cp::simulator::SimulatedCP copy;
        EXPECT_TRUE(sim().withCP(id, [&](cp::simulator::SimulatedCP& record) {
            cp::simulator::SimulatedCP& c = copy;
            c.internalId = record.internalId;
            c.currentFlow = record.currentFlow;
            c.chargingMode = record.chargingMode;
            c.vehicleConnected = record.vehicleConnected;
            c.authorized = record.authorized;
            c.chargingActive = record.chargingActive;
            c.targetPowerW = record.targetPowerW;
            c.rampStepW = record.rampStepW;
            c.errors = record.errors;
            c.warnings = record.warnings;
            c.batteryCapacityWh = record.batteryCapacityWh;
            c.dcTargetSoc = record.dcTargetSoc;
            c.powerW = record.powerW;
            c.sessionEnergyWh = record.sessionEnergyWh;
            c.chargingSeconds = record.chargingSeconds;
            c.connectedSeconds = record.connectedSeconds;
            c.soc = record.soc;
            c.totalEnergyWh = record.totalEnergyWh;
            for (int i = 0; i < 3; ++i) {
                c.voltage[i] = record.voltage[i];
                c.current[i] = record.current[i];
            }
            c.connectedAt = record.connectedAt;
            c.powerPoints = record.powerPoints;
            c.autoScenario = record.autoScenario;
            c.scenarioPhase = record.scenarioPhase;
            c.phaseRemainingS = record.phaseRemainingS;
            c.scenarioTargetPowerW = record.scenarioTargetPowerW;
            c.scenarioDurationS = record.scenarioDurationS;
            c.scenarioSocStart = record.scenarioSocStart;
            c.scenarioSocEnd = record.scenarioSocEnd;
            c.scenarioIndex = record.scenarioIndex;
        }));
        return copy;
    }

    stl::random::SeededSource m_random{kSeed};
    FakeCPEventListener m_listener;
};

}  // namespace zarn::test
