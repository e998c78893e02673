// ctest-timeout: 180
// A station with a Dorvane board on the board emulator (a process of its own on a pseudo-terminal,
// so that it outlives the station) ended by SIGKILL in the middle of a charging session and
// started again on the same folder: the restored session reaches the board at its first poll,
// counts the energy that follows in its own history row and closes once, when the vehicle leaves;
// the board keeps its currents across the restart.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulators/common/dorvane_board.h"
#include "fakes/fake_direction_line.h"
#include "support/child_run.h"
#include "support/dorvane_board_fixture.h"
#include "support/emulator_process.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/cp/cp_factory_registry.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_factory.h"
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_vendor_manager.h"
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_rs485_service.h"

namespace zarn::test {
namespace {

using cp::CPEventE;
using cp::InternalId;
using cp::common::AuthorizedByE;
using nlohmann::json;

constexpr long kWaitMs = 10000;
const char* const kToken = "card-7";

// Polls `done` every 20 ms until it holds; false at the deadline.
template <typename Predicate>
bool waitUntil(Predicate done, long timeoutMs = kWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

class DorvaneRestartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_emulator.valid());
        m_cwd = std::make_unique<ScopedCwd>(m_dir.path());
        const json channel = {{"channel_id", 1}, {"serial_port", m_emulator.ptyPath()}, {"baud_rate", 115200}};
        writeFile(m_dir.file("config.json"),
                  json({{"version", "1.0"}, {"rs485", {{"channels", json::array({channel})}}}}).dump());
    }

    void TearDown() override
    {
        if (m_started) {
            cp::GeneralCPManager::instance().removeEventListener(&m_recorder);
            RS485Service::instance().stop();
        }
    }

    // What the firmware's start does for the charge points: configuration, database, the limits
    // (16 A per phase, 3 phases at 230 V), the RS-485 channels, the registry with the Dorvane
    // factory and vendor manager. False when a step failed.
    static bool startStation()
    {
        if (ConfigManager::instance().init("./config.json") != stl::ErrorE::Ok ||
            ZARNDatabase::instance().open() != stl::ErrorE::Ok) {
            return false;
        }
        CurrentLimitManager& limiter = CurrentLimitManager::instance();
        limiter.setPhaseCount(3);
        limiter.setNominalVoltage(230.0F);
        for (auto set : {&CurrentLimitManager::setMainCBIMax, &CurrentLimitManager::setChrgCBIMax,
                         &CurrentLimitManager::setUserILimit, &CurrentLimitManager::setExternILimit}) {
            (limiter.*set)(16.0F);
        }
        if (!RS485Service::instance().start() || !RS485Service::instance().available()) {
            return false;
        }
        cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
        registry.addFactoryRegistrar(
            [](cp::CPFactoryRegistry& factories) { factories.registerFactory(&cp::DorvaneEVSEFactory::instance()); });
        registry.init();
        registry.registerVendorManager(&cp::DorvaneVendorManager::instance());
        return true;
    }

    static EVSEStatus boardStatus(InternalId id)
    {
        auto* device = dynamic_cast<EVSE::EVSEDevice*>(EVSEManager::instance().getConsumer(id));
        return device != nullptr ? device->evseGet().status : EVSEStatus();
    }

    static cp::general::GeneralStatus status(InternalId id)
    {
        cp::general::GeneralStatus out;
        cp::GeneralCPManager::instance().userGetStatus(id, out);
        return out;
    }

    static std::vector<HistoryRecord> history()
    {
        std::vector<HistoryRecord> rows;
        ZARNDatabase::instance().getChargingHistoryPage(0, 10, rows);
        return rows;
    }

    // The station's first life: a board added at run time as the API adds it (the settings the
    // API's overlay writes back included), a vehicle authorized with a card charging from
    // 5000 Wh to 5100 Wh; then the process is killed. The child's exit code names the step that
    // failed.
    void chargeAndKill()
    {
        ASSERT_TRUE(runInChildAndKill([this] {
            if (!startStation()) {
                _exit(2);
            }
            cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
            cp::CPCreationContext context;
            context.config = {{"evse_id", 1}, {"charging_mode", 3}, {"charging_mode_default", 3}};
            const cp::CPCreationResult created = cp::DorvaneEVSEFactory::instance().create(context);
            if (created.status != stl::ErrorE::Ok) {
                _exit(3);
            }
            // The API's overlay: the created configuration with the request body applied.
            cp::general::DeveloperConfig config;
            if (registry.developerGetConfig(created.internalId, config) != stl::ErrorE::Ok) {
                _exit(4);
            }
            json body = context.config;
            body["manufacturer"] = "dorvane";
            config.deserialize(body);
            if (registry.developerSetConfig(created.internalId, config) != stl::ErrorE::Ok) {
                _exit(4);
            }
            if (!m_emulator.send("set 1 vehicle 1") || !waitUntil([&] {
                    return EVSEManager::instance().getConsumer(created.internalId) != nullptr &&
                           boardStatus(created.internalId).vehicleState.get() == 2;
                })) {
                _exit(5);
            }
            if (registry.authorizeSession(kToken, AuthorizedByE::RFID, stl::Optional<InternalId>(created.internalId)) !=
                stl::ErrorE::Ok) {
                _exit(6);
            }
            if (!m_emulator.send("set 1 totalwh 5000") || !m_emulator.send("set 1 current 16 16 16") ||
                !m_emulator.send("set 1 vehicle 2") || !m_emulator.send("set 1 charging 2") ||
                !waitUntil([] { return history().size() == 1; })) {
                _exit(7);
            }
            if (!m_emulator.send("set 1 totalwh 5100") ||
                !waitUntil([] { return history().size() == 1 && history()[0].stop_energy >= 5100.0F; })) {
                _exit(8);
            }
        }));
    }

    // The restart: a new station on the same folder, the session restoration as the device
    // manager runs it; the id of the board's charge point.
    InternalId restart()
    {
        EXPECT_TRUE(m_emulator.send("clear-log"));
        EXPECT_TRUE(startStation());
        m_started = true;
        cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
        registry.addEventListener(&m_recorder);
        const std::vector<InternalId> ids = registry.getIds();
        EXPECT_EQ(ids.size(), 1U);
        registry.restoreInterruptedSessions(true, 600);
        return ids.empty() ? InternalId() : ids.front();
    }

    // The control requests the emulator received since its log was cleared.
    std::vector<dorvane_emu::Bytes> controls()
    {
        bool ok = false;
        std::vector<dorvane_emu::Bytes> out;
        for (const std::string& line : m_emulator.command("log", ok)) {
            // "RX <ms> <hex>"
            const std::string hex = line.substr(line.rfind(' ') + 1);
            const dorvane_emu::Bytes bytes = dorvane_emu::fromHex(hex);
            if (bytes.size() >= 12 && bytes[1] == 0xDD) {
                out.push_back(bytes);
            }
        }
        return out;
    }

    FakeDirectionLine m_line;  // the firmware's channel reserves its direction line here
    EmulatorProcess m_emulator{"dorvane_board_emulator"};
    TempDir m_dir;
    std::unique_ptr<ScopedCwd> m_cwd;
    CPEventRecorder m_recorder;
    bool m_started = false;
};

TEST_F(DorvaneRestartTest, KilledSessionIsTakenUpByTheBoardAtItsFirstPollAndClosesOnceWhenTheVehicleLeaves)
{
    chargeAndKill();
    const json saved = json::parse(readFile(m_dir.file("config.json")));
    ASSERT_EQ(saved.at("charging_points").size(), 1U);
    EXPECT_EQ(saved.at("charging_points")[0].at("charging_power_default"), 11000) << "the nominal 16 A";

    const InternalId id = restart();
    ASSERT_TRUE(status(id).authorized.get());
    ASSERT_EQ(history().size(), 1U);
    const HistoryRecord cut = history()[0];
    EXPECT_EQ(cut.stop_reason, cp::common::StopReasonE::Unknown)
        << "the kill left the row open; the restart took it up";

    // The very first control request after the restart authorizes 3 phases at the limiter's 16 A
    // and keeps the board's default current of 16 A.
    ASSERT_TRUE(waitUntil([&] { return !controls().empty(); }));
    const dorvane_emu::Bytes first = controls().front();
    EXPECT_EQ(first[8], 3) << dorvane_emu::toHex(first);
    EXPECT_EQ(first[9], 16) << dorvane_emu::toHex(first);
    EXPECT_EQ(first[11] & 0x7F, 16) << dorvane_emu::toHex(first);
    EXPECT_TRUE(boardStatus(id).authorized.get());
    EXPECT_EQ(boardStatus(id).token.get(), stl::String(kToken));

    // The card's authorize again: the board holds it, so nothing changes. Were the board to lose
    // it, the same authorize sends it again, and the session goes on.
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    EXPECT_EQ(registry.authorize(id, kToken, AuthorizedByE::RFID), stl::ErrorE::Ok);
    EXPECT_TRUE(boardStatus(id).authorized.get());
    ASSERT_EQ(EVSEManager::instance().deauthorize(id, stl::String()), stl::ErrorE::Ok);
    ASSERT_FALSE(boardStatus(id).authorized.get());
    EXPECT_EQ(registry.authorize(id, kToken, AuthorizedByE::RFID), stl::ErrorE::Ok);
    EXPECT_TRUE(boardStatus(id).authorized.get());

    // The energy that follows lands in the same row; the measured values follow the board.
    ASSERT_TRUE(m_emulator.send("set 1 totalwh 5400"));
    ASSERT_TRUE(waitUntil([] { return history().size() == 1 && history()[0].stop_energy >= 5400.0F; }));
    EXPECT_FLOAT_EQ(status(id).current_l1.get(), 16.0F);
    EXPECT_GT(status(id).active_power.get(), 0.0F);

    ASSERT_TRUE(m_emulator.send("set 1 current 0 0 0"));
    ASSERT_TRUE(m_emulator.send("set 1 vehicle 0"));
    ASSERT_TRUE(m_emulator.send("set 1 charging 0"));
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::VehicleDisconnected, kWaitMs));

    EXPECT_EQ(m_recorder.count(CPEventE::ChargingStarted), 0U) << "the restored session was not started again";
    EXPECT_EQ(m_recorder.count(CPEventE::ChargingStopped), 1U);
    const std::vector<HistoryRecord> rows = history();
    ASSERT_EQ(rows.size(), 1U) << "no second row";
    EXPECT_EQ(rows[0].id, cut.id);
    EXPECT_GT(rows[0].stop_timestamp, 0);
    EXPECT_FLOAT_EQ(rows[0].stop_energy - rows[0].start_energy, 400.0F);
    EXPECT_NE(rows[0].stop_reason, cp::common::StopReasonE::Unknown) << "closed";

    const cp::general::GeneralStatus left = status(id);
    EXPECT_FALSE(left.authorized.get());
    EXPECT_FALSE(boardStatus(id).authorized.get());
    EXPECT_FLOAT_EQ(left.active_power.get(), 0.0F);
    EXPECT_FLOAT_EQ(left.current_l1.get(), 0.0F);
    EXPECT_FLOAT_EQ(left.last_session_energy.get(), 400.0F);
}

TEST_F(DorvaneRestartTest, SessionWhoseVehicleLeftDuringTheDowntimeClosesAtTheFirstPoll)
{
    chargeAndKill();
    ASSERT_TRUE(m_emulator.send("set 1 totalwh 5150"));
    ASSERT_TRUE(m_emulator.send("set 1 current 0 0 0"));
    ASSERT_TRUE(m_emulator.send("set 1 vehicle 0"));
    ASSERT_TRUE(m_emulator.send("set 1 charging 0"));

    const InternalId id = restart();
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::VehicleDisconnected, kWaitMs));
    EXPECT_EQ(m_recorder.count(CPEventE::ChargingStopped), 1U);
    EXPECT_EQ(m_recorder.count(CPEventE::ChargingStarted), 0U);
    const std::vector<HistoryRecord> rows = history();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_GT(rows[0].stop_timestamp, 0);
    EXPECT_FLOAT_EQ(rows[0].stop_energy - rows[0].start_energy, 150.0F) << "the energy of the downtime counts";
    EXPECT_FALSE(status(id).authorized.get());
    EXPECT_FALSE(boardStatus(id).authorized.get());
    EXPECT_EQ(status(id).vehicle_state.get(), cp::common::VehicleStateE::NotConnected);
}

}  // namespace
}  // namespace zarn::test
