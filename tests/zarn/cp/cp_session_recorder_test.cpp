// ctest-timeout: 180
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unistd.h>

#include "support/child_run.h"
#include "support/cp_registry_fixture.h"
#include "zarn/cp/cp_session_recorder.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/rfid/rfid_card_data.h"

namespace zarn::cp {
namespace {

using common::AuthorizedByE;
using common::CurrentFlowE;
using common::StopReasonE;
using test::CPRegistryTest;

class CPSessionsTest : public CPRegistryTest {
protected:
    static CPEventData start(uint32_t id, float startEnergyWh, const char* token = "CARD")
    {
        CPEventData ev = event(CPEventE::ChargingStarted, id);
        ev.session.startEnergyWh = startEnergyWh;
        ev.session.energyWh = startEnergyWh;
        ev.session.token = stl::String(token);
        ev.session.rfidUid = stl::String(token);
        ev.session.authorizedBy = AuthorizedByE::RFID;
        return ev;
    }

    static CPEventData update(uint32_t id, float energyWh, float powerW = 7000.0F)
    {
        CPEventData ev = energyEvent(CPEventE::ChargingUpdate, id, energyWh);
        ev.session.activePowerW = powerW;
        return ev;
    }

    static CPEventData stop(uint32_t id, float energyWh, StopReasonE reason)
    {
        CPEventData ev = energyEvent(CPEventE::ChargingStopped, id, energyWh);
        ev.session.stopReason = reason;
        return ev;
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
};

TEST_F(CPSessionsTest, SessionScriptCountsRisesOnlyAndClosesItsOneHistoryRow)
{
    addCP(1, CurrentFlowE::AC, nullptr, stl::Optional<unsigned int>(0U));
    send(CPEventE::VehicleConnected, 1);
    registry().handleCPEvent(start(1, 1000.0F));
    EXPECT_EQ(unfinished().size(), 1U) << "the row is open while the session runs";

    const float readings[] = {1000.0F, 1500.0F, 1200.0F, 1300.0F};
    const float expectedEnergy[] = {0.0F, 500.0F, 500.0F, 600.0F};
    for (size_t i = 0; i < 4; ++i) {
        m_clock.advanceMs(60000);
        registry().handleCPEvent(update(1, readings[i]));
        EXPECT_FLOAT_EQ(snapshot(1).status.session_energy.get(), expectedEnergy[i]) << readings[i];
        EXPECT_EQ(unfinished().size(), 1U) << "a running update leaves the row open";
    }
    EXPECT_EQ(snapshot(1).status.session_duration.get(), 240);

    registry().handleCPEvent(stop(1, 1300.0F, StopReasonE::Remote));

    const RegisteredCP cp = snapshot(1);
    EXPECT_FALSE(cp.sessionActive);
    EXPECT_FALSE(cp.status.charging.get());
    EXPECT_EQ(cp.status.charging_state.get(), "charging_done");
    EXPECT_FLOAT_EQ(cp.status.last_session_energy.get(), 600.0F);
    EXPECT_EQ(cp.status.last_session_duration.get(), 240);
    EXPECT_EQ(cp.status.session_start.get(), 0);
    EXPECT_FLOAT_EQ(cp.status.session_energy.get(), 0.0F);
    EXPECT_EQ(zoneEffect(0), PersistentEffectE::ChargingDone);

    const std::vector<HistoryRecord> rows = history();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].evse_id, "1");
    EXPECT_EQ(rows[0].rfid_uid, "CARD");
    EXPECT_EQ(rows[0].auth_by, AuthorizedByE::RFID);
    EXPECT_FLOAT_EQ(rows[0].start_energy, 1000.0F);
    // The row holds the energy the session counted (the fall to 1200 Wh took nothing off), as
    // its strategy split does, not the last reading.
    EXPECT_FLOAT_EQ(rows[0].stop_energy, 1600.0F);
    EXPECT_FLOAT_EQ(rows[0].eko_energy + rows[0].normal_energy + rows[0].boost_energy, 600.0F);
    EXPECT_EQ(rows[0].stop_reason, StopReasonE::Remote);
    EXPECT_NE(rows[0].stop_timestamp, 0);
    EXPECT_TRUE(unfinished().empty());

    // The vehicle leaving afterwards shows not_charging and writes nothing more.
    send(CPEventE::VehicleDisconnected, 1);
    EXPECT_EQ(snapshot(1).status.charging_state.get(), "not_charging");
    EXPECT_EQ(history().size(), 1U);
}

TEST_F(CPSessionsTest, TwoChargePointsChargingAtOnceKeepTheirOwnRows)
{
    addCP(1);
    addCP(2);
    registry().handleCPEvent(start(1, 0.0F, "A"));
    registry().handleCPEvent(start(2, 5000.0F, "B"));
    for (int step = 1; step <= 3; ++step) {
        registry().handleCPEvent(update(1, 100.0F * step));
        registry().handleCPEvent(update(2, 5000.0F + 1000.0F * step));
    }
    registry().handleCPEvent(stop(1, 300.0F, StopReasonE::Local));
    registry().handleCPEvent(update(2, 9000.0F));
    registry().handleCPEvent(stop(2, 9000.0F, StopReasonE::EVDisconnected));

    EXPECT_FLOAT_EQ(snapshot(1).status.last_session_energy.get(), 300.0F);
    EXPECT_FLOAT_EQ(snapshot(2).status.last_session_energy.get(), 4000.0F);

    const std::vector<HistoryRecord> rows = history();
    ASSERT_EQ(rows.size(), 2U);
    for (const HistoryRecord& row : rows) {
        if (row.evse_id == "1") {
            EXPECT_EQ(row.token, "A");
            EXPECT_FLOAT_EQ(row.stop_energy - row.start_energy, 300.0F);
            EXPECT_EQ(row.stop_reason, StopReasonE::Local);
        } else {
            EXPECT_EQ(row.evse_id, "2");
            EXPECT_EQ(row.token, "B");
            EXPECT_FLOAT_EQ(row.stop_energy - row.start_energy, 4000.0F);
            EXPECT_EQ(row.stop_reason, StopReasonE::EVDisconnected);
        }
    }
    EXPECT_TRUE(unfinished().empty());
}

TEST_F(CPSessionsTest, StartWhileASessionIsOpenClosesItFirst)
{
    addCP(1);
    registry().handleCPEvent(start(1, 0.0F, "OLD"));
    registry().handleCPEvent(update(1, 800.0F));
    registry().handleCPEvent(start(1, 800.0F, "NEW"));

    const std::vector<HistoryRecord> rows = history();
    ASSERT_EQ(rows.size(), 2U);
    const std::vector<HistoryRecord> open = unfinished();
    ASSERT_EQ(open.size(), 1U);
    EXPECT_EQ(open[0].token, "NEW");
    for (const HistoryRecord& row : rows) {
        if (row.token == "OLD") {
            EXPECT_EQ(row.stop_reason, StopReasonE::Other);
            EXPECT_FLOAT_EQ(row.stop_energy, 800.0F);
        }
    }
    EXPECT_FLOAT_EQ(snapshot(1).status.last_session_energy.get(), 800.0F);
    EXPECT_TRUE(snapshot(1).sessionActive);
}

TEST_F(CPSessionsTest, CloseWithoutAReasonStillCompletesTheRow)
{
    addCP(1);
    registry().handleCPEvent(start(1, 0.0F));
    registry().handleCPEvent(update(1, 50.0F));
    registry().handleCPEvent(energyEvent(CPEventE::ChargingEnded, 1, 60.0F));
    EXPECT_TRUE(unfinished().empty());
    EXPECT_EQ(snapshot(1).session.stopReason, StopReasonE::Other);
}

TEST_F(CPSessionsTest, UpdatesWithoutASessionOnlyTakeTheLifetimeCounter)
{
    addCP(1);
    CPEventData ev = update(1, 500.0F);
    ev.session.overallEnergyWh = 123456.0F;
    registry().handleCPEvent(ev);
    const RegisteredCP cp = snapshot(1);
    EXPECT_FLOAT_EQ(cp.status.overall_energy.get(), 123456.0F);
    EXPECT_FLOAT_EQ(cp.status.session_energy.get(), 0.0F);
    EXPECT_TRUE(cp.status.power_history.empty());
    registry().handleCPEvent(stop(1, 500.0F, StopReasonE::Local));
    EXPECT_TRUE(history().empty());
}

// The measured power and currents of a session do not outlive it: a board sends no more updates
// once the session has closed or its vehicle has left, and the status must not show the last ones.
TEST_F(CPSessionsTest, PowerAndCurrentsDropToZeroWhenTheSessionEndsOrTheVehicleLeaves)
{
    const struct {
        const char* what;
        CPEventE end;
    } cases[] = {{"session closed", CPEventE::ChargingStopped}, {"vehicle left", CPEventE::VehicleDisconnected}};
    uint32_t id = 1;
    for (const auto& c : cases) {
        addCP(id);
        send(CPEventE::VehicleConnected, id);
        registry().handleCPEvent(start(id, 0.0F));
        CPEventData ev = update(id, 100.0F, 3680.0F);
        ev.session.currentA[0] = 16.0F;
        ev.session.voltageV[0] = 230.0F;
        registry().handleCPEvent(ev);
        ASSERT_FLOAT_EQ(snapshot(id).status.current_l1.get(), 16.0F) << c.what;
        registry().handleCPEvent(energyEvent(c.end, id, 100.0F));
        const RegisteredCP cp = snapshot(id);
        EXPECT_FLOAT_EQ(cp.status.active_power.get(), 0.0F) << c.what;
        EXPECT_FLOAT_EQ(cp.status.current_l1.get(), 0.0F) << c.what;
        EXPECT_FLOAT_EQ(cp.status.voltage_l1.get(), 230.0F) << c.what << ": the grid voltage is still measured";
        EXPECT_FLOAT_EQ(cp.status.last_session_energy.get(), 100.0F) << c.what;
        ++id;
    }
}

TEST_F(CPSessionsTest, ChargingStateFollowsThePhaseCurrentsAndReplacesPaused)
{
    struct Case {
        float l1, l2, l3;
        const char* expected;
    };
    const Case cases[] = {
        {0.05F, 0.2F, 0.0F, "charging_3f"},
        {16.0F, 0.1F, 0.1F, "charging_1f"},
        {16.0F, 0.0F, 16.0F, "charging_3f"},
    };
    addCP(1);
    addCP(2, CurrentFlowE::DC);
    registry().handleCPEvent(start(1, 0.0F));
    registry().handleCPEvent(start(2, 0.0F));
    for (const Case& c : cases) {
        send(CPEventE::ChargingPaused, 1);
        CPEventData ev = update(1, 10.0F);
        ev.session.currentA[0] = c.l1;
        ev.session.currentA[1] = c.l2;
        ev.session.currentA[2] = c.l3;
        registry().handleCPEvent(ev);
        EXPECT_EQ(snapshot(1).status.charging_state.get(), c.expected) << c.l1 << " " << c.l2 << " " << c.l3;
        ev.internalId = InternalId(2);
        registry().handleCPEvent(ev);
        EXPECT_EQ(snapshot(2).status.charging_state.get(), "charging_dc");
    }
}

TEST_F(CPSessionsTest, PowerHistoryKeepsTheLastHourOfSamples)
{
    addCP(1);
    registry().handleCPEvent(start(1, 0.0F));
    const int updates = static_cast<int>(general::GeneralStatus::kPowerHistoryMax) + 1;
    for (int i = 0; i < updates; ++i) {
        m_clock.advanceMs(1000);
        registry().handleCPEvent(update(1, static_cast<float>(i), i == updates - 1 ? -50.0F : 1000.0F + i));
    }
    const RegisteredCP cp = snapshot(1);
    ASSERT_EQ(cp.status.power_history.size(), general::GeneralStatus::kPowerHistoryMax);
    EXPECT_EQ(cp.status.power_history.front().power, 1001U) << "the oldest sample went first";
    EXPECT_EQ(cp.status.power_history.back().power, 0U) << "negative power is stored as 0 W";
    EXPECT_EQ(cp.status.power_history.back().time,
              static_cast<uint64_t>((test::FakeClock::kDefaultUtcSeconds + updates) * 1000));
}

TEST_F(CPSessionsTest, EnergyCapDeauthorizesOnceWhenReached)
{
    addCP(1);
    send(CPEventE::VehicleConnected, 1);
    ASSERT_EQ(registry().authorizeSession(stl::String("CAP"), AuthorizedByE::Remote, stl::Optional<InternalId>(1)),
              stl::ErrorE::Ok);
    SessionOverrides cap;
    cap.maxSessionEnergyWh = 500U;
    ASSERT_EQ(registry().applySessionOverrides(InternalId(1), cap), stl::ErrorE::Ok);
    registry().handleCPEvent(start(1, 0.0F));
    m_vendor.clear();

    registry().handleCPEvent(update(1, 499.9F));
    EXPECT_TRUE(snapshot(1).status.authorized.get());
    EXPECT_EQ(m_vendor.deauthorizeCount(), 0U);

    registry().handleCPEvent(update(1, 500.0F));
    RegisteredCP cp = snapshot(1);
    EXPECT_FALSE(cp.status.authorized.get());
    EXPECT_TRUE(cp.sessionActive) << "the session ends when the device reports it";
    EXPECT_EQ(m_vendor.deauthorizeCount(), 1U);
    EXPECT_FALSE(m_vendor.calledUnderRegistryLock());

    registry().handleCPEvent(update(1, 700.0F));
    EXPECT_EQ(m_vendor.deauthorizeCount(), 1U);
}

TEST_F(CPSessionsTest, NoCapNeverDeauthorizes)
{
    addCP(1);
    send(CPEventE::VehicleConnected, 1);
    ASSERT_EQ(registry().authorizeSession(stl::String("T"), AuthorizedByE::Remote, stl::Optional<InternalId>(1)),
              stl::ErrorE::Ok);
    SessionOverrides cap;
    cap.maxSessionEnergyWh = kNoSessionEnergyCapWh;
    ASSERT_EQ(registry().applySessionOverrides(InternalId(1), cap), stl::ErrorE::Ok);
    registry().handleCPEvent(start(1, 0.0F));
    registry().handleCPEvent(update(1, 5.0e9F));
    EXPECT_TRUE(snapshot(1).status.authorized.get());
}

TEST_F(CPSessionsTest, EndingWithoutAnEventUsesTheLastReadingAndNotifiesNobody)
{
    addCP(1);
    int heard = 0;
    registry().setCPEventCallback([&](const CPEventData&) { ++heard; });
    registry().handleCPEvent(start(1, 100.0F));
    registry().handleCPEvent(update(1, 400.0F));
    heard = 0;
    {
        stl::LockGuard<stl::Mutex> guard(registry().cpMutex);
        registry().endChargingSession(InternalId(1));
        registry().endChargingSession(InternalId(1));  // nothing open any more
        registry().endChargingSession(InternalId(7));  // unknown
    }
    EXPECT_EQ(heard, 0);
    EXPECT_FLOAT_EQ(snapshot(1).status.last_session_energy.get(), 300.0F);
    const std::vector<HistoryRecord> rows = history();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_FLOAT_EQ(rows[0].stop_energy, 400.0F);
    EXPECT_TRUE(unfinished().empty());
}

// A station process that is killed in the middle of a session leaves its row open, so the next
// start finds it unfinished.
TEST(CPSessionCrash, SessionKilledBeforeItsStopLeavesAnUnfinishedRow)
{
    test::TempDir dir;
    ASSERT_TRUE(test::runInChildAndKill([&] {
        if (chdir(dir.path().c_str()) != 0 || ConfigManager::instance().init("./config.json") != stl::ErrorE::Ok ||
            ZARNDatabase::instance().open() != stl::ErrorE::Ok) {
            _exit(2);
        }
        GeneralCPManager& registry = GeneralCPManager::instance();
        registry.registerCP(InternalId(9), CurrentFlowE::AC, nullptr);
        CPEventData ev;
        ev.internalId = InternalId(9);
        ev.event = CPEventE::ChargingStarted;
        ev.session.startEnergyWh = 2000.0F;
        ev.session.token = stl::String("CRASH");
        registry.handleCPEvent(ev);
        ev.event = CPEventE::ChargingUpdate;
        ev.session.energyWh = 2750.0F;
        registry.handleCPEvent(ev);
    }));

    test::ScopedCwd cwd(dir.path());
    ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
    std::vector<HistoryRecord> rows;
    ASSERT_EQ(ZARNDatabase::instance().getUnfinalisedSessions(rows), stl::ErrorE::Ok);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].evse_id, "9");
    EXPECT_EQ(rows[0].token, "CRASH");
    EXPECT_FLOAT_EQ(rows[0].start_energy, 2000.0F);
    EXPECT_FLOAT_EQ(rows[0].stop_energy, 2750.0F) << "the running values reached the file";
}

TEST_F(CPSessionsTest, HistoryRowCarriesTheRegistrysAuthorizationAndTheCardIsCreditedOnceAtTheClose)
{
    const auto whitelist = [](const char* uid) {
        rfid::RFIDCardData card;
        card.uid.set(stl::String(uid));
        InternalId id;
        EXPECT_EQ(ZARNDatabase::instance().addRFIDCard(card, id), stl::ErrorE::Ok);
        return id;
    };
    const auto card = [](const char* uid) {
        rfid::RFIDCardData read;
        EXPECT_EQ(ZARNDatabase::instance().getRFIDCardByUID(stl::String(uid), read), stl::ErrorE::Ok) << uid;
        return read;
    };
    whitelist("CARD-A");
    whitelist("CARD-B");
    whitelist("CARD-C");

    struct Case {
        const char* what;
        AuthorizedByE registrySource;  // not_charging: the registry holds no authorization
        const char* registryToken;
        AuthorizedByE producerSource;
        const char* producerToken;
        const char* producerUid;
        AuthorizedByE rowSource;
        const char* rowToken;
        const char* rowUid;
        const char* creditedCard;  // null: no card credited
    };
    const Case cases[] = {
        {"card tap, producer knows nothing of it", AuthorizedByE::RFID, "CARD-A", AuthorizedByE::Remote, "", "",
         AuthorizedByE::RFID, "CARD-A", "CARD-A", "CARD-A"},
        {"card tap, producer names another card", AuthorizedByE::RFID, "CARD-A", AuthorizedByE::RFID, "CARD-C",
         "CARD-C", AuthorizedByE::RFID, "CARD-A", "CARD-A", "CARD-A"},
        {"remote start, producer claims a card", AuthorizedByE::OCPP, "TAG-1", AuthorizedByE::RFID, "CARD-C", "CARD-C",
         AuthorizedByE::OCPP, "TAG-1", "", nullptr},
        {"device authorized its own card", AuthorizedByE::NotCharging, "", AuthorizedByE::RFID, "", "CARD-B",
         AuthorizedByE::RFID, "", "CARD-B", "CARD-B"},
    };
    addCP(1);
    std::map<std::string, uint64_t> credited{{"CARD-A", 0}, {"CARD-B", 0}, {"CARD-C", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        send(CPEventE::VehicleConnected, 1);
        withCP(1, [&](RegisteredCP& cp) {
            if (c.registrySource != AuthorizedByE::NotCharging) {
                cp.grantAuthorization(stl::String(c.registryToken), c.registrySource);
            }
        });
        CPEventData started = start(1, 1000.0F);
        started.session.authorizedBy = c.producerSource;
        started.session.token = stl::String(c.producerToken);
        started.session.rfidUid = stl::String(c.producerUid);
        registry().handleCPEvent(started);
        registry().handleCPEvent(update(1, 1400.0F));
        registry().handleCPEvent(update(1, 1750.4F));
        registry().handleCPEvent(stop(1, 1750.4F, StopReasonE::Remote));
        // The vehicle leaves afterwards: the session is already closed and counts no more.
        registry().handleCPEvent(energyEvent(CPEventE::VehicleDisconnected, 1, 1750.4F));

        const HistoryRecord row = history().at(0);
        EXPECT_EQ(row.auth_by, c.rowSource);
        EXPECT_EQ(row.token, stl::String(c.rowToken));
        EXPECT_EQ(row.rfid_uid, stl::String(c.rowUid));
        if (c.creditedCard != nullptr) {
            credited[c.creditedCard] += 750;  // 1750.4 - 1000 Wh, to the whole Wh
        }
        for (const auto& [uid, energy] : credited) {
            EXPECT_EQ(card(uid.c_str()).overall_energy.get(), energy) << uid;
        }
    }
    const rfid::RFIDCardData a = card("CARD-A");
    EXPECT_EQ(a.last_session_energy.get(), 750U);
    EXPECT_GT(a.last_use_at.get(), 0);
}

// The recorder on a record of its own, outside the registry: what it hands back to its owner.
// The registry turns a reached cap into one vendor call; the recorder must report it once, and
// only while the authorization it ends is still there.
TEST_F(CPSessionsTest, RecorderReportsAReachedEnergyCapOnceAndOnlyWhileAuthorized)
{
    CPSessionRecorder recorder;
    RegisteredCP cp;
    cp.id = InternalId(9);
    cp.sessionEnergyCapWh = 500;
    cp.grantAuthorization(stl::String("CARD"), AuthorizedByE::RFID);

    EXPECT_FALSE(recorder.update(cp, update(9, 1000.0F))) << "no session open yet";
    recorder.start(cp, start(9, 1000.0F));
    EXPECT_FALSE(recorder.update(cp, update(9, 1499.0F)));
    EXPECT_TRUE(cp.status.authorized.get());
    EXPECT_TRUE(recorder.update(cp, update(9, 1500.0F)));
    EXPECT_FALSE(cp.status.authorized.get());
    EXPECT_FALSE(recorder.update(cp, update(9, 1600.0F))) << "the authorization has ended already";
    EXPECT_TRUE(cp.sessionActive) << "the session ends when the device reports it";

    m_clock.advanceMs(30000);
    recorder.closeWithOwnValues(cp);
    recorder.closeWithOwnValues(cp);  // nothing open any more
    EXPECT_FALSE(cp.sessionActive);
    EXPECT_FLOAT_EQ(cp.status.last_session_energy.get(), 600.0F);
    EXPECT_EQ(cp.status.last_session_duration.get(), 30);

    const std::vector<HistoryRecord> rows = history();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].evse_id, "9");
    EXPECT_EQ(rows[0].token, "CARD");
    EXPECT_FLOAT_EQ(rows[0].stop_energy, 1600.0F);
    EXPECT_EQ(rows[0].stop_reason, StopReasonE::Other) << "a close without a reason is recorded as other";
}

}  // namespace
}  // namespace zarn::cp
