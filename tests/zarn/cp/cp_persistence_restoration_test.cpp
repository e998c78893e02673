// ctest-timeout: 180
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/child_run.h"
#include "support/cp_station_fixture.h"
#include "support/log_capture.h"
#include "zarn/cp/cp_factory_registry.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"
#include "zarn/rfid/rfid_card_data.h"

namespace zarn::cp {
namespace {

using common::AuthorizedByE;
using common::CurrentFlowE;
using common::StopReasonE;
using simulator::SimActionTypeE;
using simulator::SimulatorFactory;
using simulator::SimulatorManager;

class CPRestorationTest : public test::CPStationTest {
protected:
    static int64_t nowMs() { return static_cast<int64_t>(stl::time::getUTCTimestamp().value()); }

    // An open history row of a session on `cp` that started now and read 500 Wh since.
    static void writeOpenRow(const char* cp, const char* token = "CARD")
    {
        ZARNDatabase& db = ZARNDatabase::instance();
        ASSERT_EQ(db.writeChargingStart(stl::String(token), stl::String(token), 1000.0F, stl::String(cp),
                                        AuthorizedByE::RFID, 1, ChargingRecordPricing()),
                  stl::ErrorE::Ok);
        ASSERT_EQ(db.updateLastCharging(stl::String(cp), 1500.0F, StopReasonE::Unknown), stl::ErrorE::Ok);
    }

    static HistoryRecord rowOf(uint64_t id)
    {
        for (const HistoryRecord& row : history()) {
            if (row.id == id) {
                return row;
            }
        }
        ADD_FAILURE() << "no row " << id;
        return HistoryRecord();
    }

    static CPEventData event(CPEventE code, uint32_t id, float energyWh)
    {
        CPEventData ev;
        ev.event = code;
        ev.internalId = InternalId(id);
        ev.session.energyWh = energyWh;
        return ev;
    }
};

// restore, maximum downtime, age of the session at the restart, and whether it is taken up.
TEST_F(CPRestorationTest, DowntimeLimitDecidesBetweenRestoringAndClosingWithReboot)
{
    const struct {
        bool restore;
        long maxDowntimeSec;
        long ageSec;
        bool restored;
    } rows[] = {
        {false, 0, 10, false},   {false, 600, 10, false}, {true, 600, 600, true},
        {true, 600, 601, false}, {true, 0, 100000, true}, {true, -5, 100000, true},
    };
    openStation();
    uint32_t cp = 1;
    for (const auto& row : rows) {
        ASSERT_EQ(registry().registerCP(InternalId(cp), CurrentFlowE::AC, nullptr), stl::ErrorE::Ok);
        const int64_t start = nowMs();
        writeOpenRow(InternalId(cp).toString().c_str());
        const std::vector<HistoryRecord> open = unfinished();
        ASSERT_EQ(open.size(), 1U);
        m_clock.advanceMs(row.ageSec * 1000);

        test::LogCapture log;
        registry().restoreInterruptedSessions(row.restore, row.maxDowntimeSec);
        RegisteredCP record;
        ASSERT_TRUE(snapshot(cp, record));
        EXPECT_EQ(record.sessionActive, row.restored) << row.ageSec << " s, max " << row.maxDowntimeSec;
        if (row.restored) {
            EXPECT_EQ(unfinished().size(), 1U) << "the row stays open";
            EXPECT_TRUE(record.status.charging.get());
            EXPECT_TRUE(record.status.authorized.get());
            EXPECT_EQ(record.status.authorized_by.get(), AuthorizedByE::RFID);
            EXPECT_EQ(record.authorizedBy, AuthorizedByE::RFID);
            EXPECT_EQ(record.status.token.get(), "CARD") << "the card can end it after the restart";
            EXPECT_EQ(record.status.session_start.get(), start);
            EXPECT_EQ(record.status.session_duration.get(), row.ageSec);
            EXPECT_FLOAT_EQ(record.status.session_energy.get(), 500.0F) << "the sum of the strategy energies";
            EXPECT_FLOAT_EQ(record.session.startEnergyWh, 1000.0F);
            EXPECT_FLOAT_EQ(record.session.lastEnergyWh, 1500.0F);
            EXPECT_EQ(record.status.charging_state.get(), "not_charging");
            EXPECT_EQ(log.count("info", "[GeneralCPManager] Restored charging session on CP " + std::to_string(cp) +
                                            " (record " + std::to_string(open[0].id) + ", downtime " +
                                            std::to_string(row.ageSec) + "s, energy 500.0 Wh)"),
                      1U)
                << log.text();
            registry().finalizeAllActiveSessions();
        } else {
            EXPECT_TRUE(unfinished().empty());
            const HistoryRecord closed = rowOf(open[0].id);
            EXPECT_EQ(closed.stop_reason, StopReasonE::Reboot);
            EXPECT_EQ(closed.stop_timestamp, nowMs());
            const std::string expected = row.restore ? "downtime " + std::to_string(row.ageSec) + "s exceeds max 600s"
                                                     : "with reason 'reboot' (restoration disabled)";
            EXPECT_EQ(log.count("info", expected), 1U) << log.text();
        }
        ++cp;
    }
}

TEST_F(CPRestorationTest, CardOfASessionClosedAtTheRestartIsCreditedOnce)
{
    openStation();
    rfid::RFIDCardData card;
    card.uid = stl::String("CARD");
    InternalId cardId;
    ASSERT_EQ(ZARNDatabase::instance().addRFIDCard(card, cardId), stl::ErrorE::Ok);
    ASSERT_EQ(registry().registerCP(InternalId(1), CurrentFlowE::AC, nullptr), stl::ErrorE::Ok);
    writeOpenRow(InternalId(1).toString().c_str());
    writeOpenRow(InternalId(2).toString().c_str(), "STRANGER");  // no whitelisted card: nothing booked

    const auto stored = [] {
        rfid::RFIDCardData read;
        EXPECT_EQ(ZARNDatabase::instance().getRFIDCardByUID(stl::String("CARD"), read), stl::ErrorE::Ok);
        return read;
    };
    registry().restoreInterruptedSessions(false, 0);
    EXPECT_TRUE(unfinished().empty());
    EXPECT_EQ(stored().last_session_energy.get(), 500U);
    EXPECT_EQ(stored().overall_energy.get(), 500U);
    EXPECT_GT(stored().last_use_at.get(), 0);

    // A later start finds nothing open and books nothing more.
    registry().restoreInterruptedSessions(false, 0);
    EXPECT_EQ(stored().overall_energy.get(), 500U);
}

TEST_F(CPRestorationTest, RestoredSessionGoesOnInItsOwnRowAndClosesIt)
{
    openStation();
    ASSERT_EQ(registry().registerCP(InternalId(3), CurrentFlowE::AC, nullptr), stl::ErrorE::Ok);
    // Two rows of the charge point: the older one was left open, the newer one was completed, so
    // the database's running state points at the newer one until the restore takes up the older.
    writeOpenRow("3", "OLD");
    writeOpenRow("3", "NEW");
    ASSERT_EQ(ZARNDatabase::instance().updateLastCharging(stl::String("3"), 1600.0F, StopReasonE::Remote),
              stl::ErrorE::Ok);
    const std::vector<HistoryRecord> open = unfinished();
    ASSERT_EQ(open.size(), 1U);
    ASSERT_EQ(open[0].token, "OLD");

    registry().restoreInterruptedSessions(true, 0);
    m_clock.advanceMs(60000);
    registry().handleCPEvent(event(CPEventE::ChargingUpdate, 3, 1800.0F));
    EXPECT_FLOAT_EQ(rowOf(open[0].id).stop_energy, 1800.0F) << "the update reached the restored row";
    registry().handleCPEvent(event(CPEventE::ChargingStopped, 3, 1900.0F));

    EXPECT_EQ(history().size(), 2U) << "no new row";
    const HistoryRecord closed = rowOf(open[0].id);
    EXPECT_EQ(closed.stop_reason, StopReasonE::Other);
    EXPECT_FLOAT_EQ(closed.stop_energy, 1900.0F);
    EXPECT_TRUE(unfinished().empty());
    RegisteredCP record;
    ASSERT_TRUE(snapshot(3, record));
    EXPECT_FLOAT_EQ(record.status.last_session_energy.get(), 900.0F) << "500 Wh before the restart, 400 Wh after";
}

TEST_F(CPRestorationTest, RowsThatMatchNoChargePointAreClosedWithReboot)
{
    openStation();
    ASSERT_EQ(registry().registerCP(InternalId(8), CurrentFlowE::AC, nullptr), stl::ErrorE::Ok);
    writeOpenRow("abc");
    writeOpenRow("999");
    // Two open rows of one charge point: it holds one session, the newer one.
    writeOpenRow("8", "OLDER");
    writeOpenRow("8", "NEWER");

    test::LogCapture log;
    registry().restoreInterruptedSessions(true, 0);
    EXPECT_EQ(log.count("warning",
                        "[GeneralCPManager] Could not parse CP internal ID 'abc' for session restoration, "
                        "finalizing"),
              1U);
    EXPECT_EQ(log.count("warning", "[GeneralCPManager] CP 999 not found for session restoration, finalizing"), 1U);
    EXPECT_EQ(log.count("info", "a newer session is open on it"), 1U);

    const std::vector<HistoryRecord> open = unfinished();
    ASSERT_EQ(open.size(), 1U);
    EXPECT_EQ(open[0].token, "NEWER");
    for (const HistoryRecord& row : history()) {
        if (row.token != "NEWER") {
            EXPECT_EQ(row.stop_reason, StopReasonE::Reboot) << row.evse_id << " " << row.token;
        }
    }
    RegisteredCP record;
    ASSERT_TRUE(snapshot(8, record));
    EXPECT_EQ(record.session.token, "NEWER");
}

TEST_F(CPRestorationTest, NothingToRestoreAndNoDatabaseAreReported)
{
    openStation();
    test::LogCapture log;
    registry().restoreInterruptedSessions(true, 0);
    EXPECT_EQ(log.count("info", "[GeneralCPManager] No unfinalised charging sessions found"), 1U);
}

TEST(CPRestorationWithoutDatabase, FailedQueryIsLoggedAndChangesNothing)
{
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    test::LogCapture log;
    GeneralCPManager::instance().restoreInterruptedSessions(true, 0);
    EXPECT_EQ(log.count("error", "[GeneralCPManager] Failed to query unfinalised sessions: 40"), 1U);
}

TEST_F(CPRestorationTest, StopClosesEveryOpenSessionWithSoftReset)
{
    openStation();
    for (uint32_t id : {2U, 1U, 3U}) {
        ASSERT_EQ(registry().registerCP(InternalId(id), CurrentFlowE::AC, nullptr), stl::ErrorE::Ok);
    }
    for (uint32_t id : {2U, 1U}) {
        CPEventData start = event(CPEventE::ChargingStarted, id, 100.0F);
        start.session.startEnergyWh = 100.0F;
        registry().handleCPEvent(start);
        registry().handleCPEvent(event(CPEventE::ChargingUpdate, id, 100.0F + 10.0F * static_cast<float>(id)));
    }

    test::LogCapture log;
    registry().finalizeAllActiveSessions();
    std::vector<std::string> closes;
    for (const std::string& line : log.lines()) {
        if (line.find("with reason 'soft_reset'") != std::string::npos) {
            closes.push_back(line);
        }
    }
    EXPECT_EQ(closes, (std::vector<std::string>{
                          "info|[GeneralCPManager] Finalized active session on CP 1 with reason 'soft_reset'",
                          "info|[GeneralCPManager] Finalized active session on CP 2 with reason 'soft_reset'"}));
    std::map<std::string, float> energyByCP;
    for (const HistoryRecord& row : history()) {
        EXPECT_EQ(row.stop_reason, StopReasonE::SoftReset);
        energyByCP[row.evse_id.c_str()] = row.stop_energy;
    }
    EXPECT_EQ(energyByCP, (std::map<std::string, float>{{"1", 110.0F}, {"2", 120.0F}}));

    log.clear();
    registry().finalizeAllActiveSessions();
    EXPECT_TRUE(log.lines().empty()) << "nothing open: nothing done, nothing logged";
}

// A station killed (SIGKILL) while two simulated charge points charge, then started again with
// restoration on. A charge point whose vehicle is still there is authorized on the device again
// and goes on drawing in its own row, whose energy grows from what it held; one whose vehicle is
// gone has its session closed with reboot and the energy its row held. Either way every row's
// energy is its strategy split.
struct VehicleAtRestart {
    const char* name;
    bool there;
};

void PrintTo(const VehicleAtRestart& row, std::ostream* out)
{
    *out << row.name;
}

class SessionsCutBySigkill : public CPRestorationTest, public ::testing::WithParamInterface<VehicleAtRestart> {
protected:
    static void act(InternalId id, SimActionTypeE type)
    {
        simulator::SimAction action;
        action.type = static_cast<uint32_t>(type);
        ASSERT_TRUE(SimulatorManager::instance().applyAction(id, action));
    }
    static nlohmann::json simulation(InternalId id)
    {
        for (const nlohmann::json& entry : SimulatorManager::instance().getAllCPsJSON()) {
            if (entry.value("internal_id", 0U) == id.value()) {
                return entry["simulation"];
            }
        }
        return nlohmann::json();
    }
    // Room for every simulated vehicle: a grant of 0 W would stop its flow.
    static void roomyStation()
    {
        CurrentLimitManager& limiter = CurrentLimitManager::instance();
        limiter.setPhaseCount(3);
        limiter.setMainCBIMax(1000.0F);
        limiter.setChrgCBIMax(1000.0F);
        limiter.setUserILimit(1000.0F);
        limiter.setExternILimit(1000.0F);
    }
    static float energyOf(const HistoryRecord& row) { return row.stop_energy - row.start_energy; }
    static float splitOf(const HistoryRecord& row) { return row.eko_energy + row.normal_energy + row.boost_energy; }
};

TEST_P(SessionsCutBySigkill, EachSessionGoesOnWithItsVehicleOrClosesWithWhatItsRowHeld)
{
    const bool vehicleThere = GetParam().there;
    const auto registrar = [](CPFactoryRegistry& factories) {
        factories.registerFactory(&SimulatorFactory::instance());
    };
    // Both processes drive the simulator by hand.
    SimulatorManager::instance().setTickPeriodMs(3600L * 1000L);
    ASSERT_TRUE(test::runInChildAndKill([&] {
        if (ConfigManager::instance().init("./config.json") != stl::ErrorE::Ok ||
            ZARNDatabase::instance().open() != stl::ErrorE::Ok) {
            _exit(2);
        }
        roomyStation();
        registry().addFactoryRegistrar(registrar);
        registry().init();
        registry().registerVendorManager(&simulator::SimulatorVendorManager::instance());
        for (int i = 0; i < 2; ++i) {
            CPCreationContext context;
            context.config = {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"name", "Bay"}};
            const CPCreationResult created = SimulatorFactory::instance().create(context);
            simulator::SimAction action;
            for (SimActionTypeE type :
                 {SimActionTypeE::ConnectVehicle, SimActionTypeE::Authorize, SimActionTypeE::StartCharging}) {
                action.type = static_cast<uint32_t>(type);
                if (created.status != stl::ErrorE::Ok ||
                    !SimulatorManager::instance().applyAction(created.internalId, action)) {
                    _exit(3);
                }
            }
        }
        for (int i = 0; i < 30; ++i) {
            m_clock.advanceMs(1000);
            SimulatorManager::instance().tickAll();
        }
    }));

    // The restart, two minutes later: the simulated charge points start without a vehicle.
    m_clock.advanceMs(120000);
    openStation();
    roomyStation();
    registry().addFactoryRegistrar(registrar);
    registry().init();
    registry().registerVendorManager(&simulator::SimulatorVendorManager::instance());
    const std::vector<HistoryRecord> open = unfinished();
    ASSERT_EQ(open.size(), 2U) << "the kill left both rows open";
    ASSERT_NE(open[0].evse_id, open[1].evse_id);
    std::vector<InternalId> ids;
    for (const HistoryRecord& row : open) {
        ids.push_back(*InternalId::fromString(row.evse_id));
        EXPECT_GT(energyOf(row), 0.0F) << "the running row held energy before the cut";
        EXPECT_NEAR(splitOf(row), energyOf(row), 0.01F);
        if (vehicleThere) {
            act(ids.back(), SimActionTypeE::ConnectVehicle);
        }
    }

    test::LogCapture log;
    registry().restoreInterruptedSessions(true, 600);
    EXPECT_EQ(log.count("info", "[GeneralCPManager] Restored charging session on CP"), 2U) << log.text();
    for (size_t i = 0; i < open.size(); ++i) {
        RegisteredCP record;
        ASSERT_TRUE(snapshot(ids[i].value(), record));
        EXPECT_EQ(record.sessionActive, vehicleThere);
        EXPECT_EQ(record.status.authorized.get(), vehicleThere) << "authorized exactly when the device is";
        EXPECT_EQ(simulation(ids[i]).value("authorized", !vehicleThere), vehicleThere);
        EXPECT_EQ(simulation(ids[i]).value("chargingActive", !vehicleThere), vehicleThere);
    }

    if (vehicleThere) {
        EXPECT_EQ(unfinished().size(), 2U);
        for (int i = 0; i < 10; ++i) {
            m_clock.advanceMs(1000);
            SimulatorManager::instance().tickAll();
        }
        registry().finalizeAllActiveSessions();
    }
    const std::vector<HistoryRecord> rows = history();
    ASSERT_EQ(rows.size(), 2U) << "each session closed its own row; none was added";
    EXPECT_TRUE(unfinished().empty());
    for (const HistoryRecord& before : open) {
        const HistoryRecord closed = rowOf(before.id);
        EXPECT_EQ(closed.stop_reason, vehicleThere ? StopReasonE::SoftReset : StopReasonE::Reboot) << before.evse_id;
        EXPECT_EQ(closed.evse_id, before.evse_id);
        EXPECT_EQ(closed.stop_timestamp, nowMs());
        EXPECT_NEAR(splitOf(closed), energyOf(closed), 0.01F) << before.evse_id;
        if (vehicleThere) {
            EXPECT_GT(energyOf(closed), energyOf(before) + 1.0F) << "it drew on after the restart";
        } else {
            EXPECT_FLOAT_EQ(energyOf(closed), energyOf(before)) << "what the row held";
            EXPECT_EQ(closed.charging_time, before.charging_time) << "the time the station was off is no charging";
        }
    }
    SimulatorManager::instance().stop();
}

const VehicleAtRestart kVehiclesAtRestart[] = {{"VehicleStillThere", true}, {"VehicleGone", false}};

INSTANTIATE_TEST_SUITE_P(Restart, SessionsCutBySigkill, ::testing::ValuesIn(kVehiclesAtRestart),
                         [](const ::testing::TestParamInfo<VehicleAtRestart>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zarn::cp
