// The board driver's poll cycle: health debounce, state machine and its events, decoding of the
// reply into status lists, and the session's energy.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_evse_station_state.h"
#include "support/dorvane_board_fixture.h"
#include "support/log_capture.h"

namespace {

using hardware::evse::EVSEAuthorizedByE;
using hardware::evse::EVSEErrorE;
using hardware::evse::EVSEWarningE;
using stl::ErrorE;
using zarn::EVSE;
using zarn::cp::CPEventE;
using zarn::test::DorvaneBusTest;
using zarn::test::FakeClock;
using zarn::test::FakeEVSEStationState;
using zarn::test::LogCapture;

using Events = std::vector<CPEventE>;

class DorvanePollTest : public DorvaneBusTest {
protected:
    void SetUp() override
    {
        DorvaneBusTest::SetUp();
        openBus();
    }

    // A configured device whose first poll has brought it online (its events forgotten).
    std::unique_ptr<EVSE::EVSEDevice> ready(uint32_t id, const char* firmware = "7.23.3")
    {
        board(std::string("vendor 1 0 ") + firmware);
        auto device = makeDevice(settings(id));
        EXPECT_EQ(device->configureHardware(), ErrorE::Ok);
        EXPECT_EQ(device->poll(), ErrorE::Ok);
        m_recorder.clear();
        return device;
    }

    // One poll; the events it raised.
    Events poll(EVSE::EVSEDevice& device)
    {
        const size_t before = m_recorder.codes().size();
        device.poll();
        const Events all = m_recorder.codes();
        return Events(all.begin() + static_cast<long>(before), all.end());
    }

    // Drives a session up to its first update: plugged in, authorized, charging at `startWh`.
    void startSession(EVSE::EVSEDevice& device, uint32_t startWh, const char* token = "tok")
    {
        board("set 1 vehicle 1");
        ASSERT_EQ(poll(device), Events{CPEventE::VehicleConnected});
        ASSERT_EQ(device.authorize(token, EVSEAuthorizedByE::Remote), ErrorE::Ok);
        board("set 1 vehicle 2");
        board("set 1 totalwh " + std::to_string(startWh));
        ASSERT_EQ(poll(device), Events{});
        board("set 1 charging 2");
        ASSERT_EQ(poll(device), Events{CPEventE::ChargingStarted});
    }
};

TEST_F(DorvanePollTest, FirstReplyAfterCreationBringsTheBoardOnline)
{
    auto device = makeDevice(settings(1));
    ASSERT_EQ(device->configureHardware(), ErrorE::Ok);
    ASSERT_EQ(poll(*device), Events{CPEventE::ConnectionStateChanged});
    const zarn::cp::CPEventData event = m_recorder.last(CPEventE::ConnectionStateChanged);
    EXPECT_EQ(event.connectionState, zarn::cp::common::ConnectionStateE::Online);
    EXPECT_NE(event.timestampMs, 0);
    // The first poll repeats the configuration before its control request.
    const std::vector<dorvane_emu::Request> requests = m_emulator.requests();
    ASSERT_GE(requests.size(), 2U);
    EXPECT_EQ(requests[requests.size() - 2].id(), zarn::dorvane::kConfigRequestId);
    EXPECT_EQ(requests.back().id(), zarn::dorvane::kControlV3RequestId);
}

TEST_F(DorvanePollTest, SessionFromPlugInToUnplug)
{
    auto device = ready(2);
    startSession(*device, 1000, "tok-2");
    const zarn::cp::CPEventData started = m_recorder.last(CPEventE::ChargingStarted);
    EXPECT_EQ(started.session.token, stl::String("tok-2"));
    EXPECT_EQ(started.session.authorizedBy, zarn::cp::common::AuthorizedByE::Remote);
    EXPECT_FLOAT_EQ(started.session.startEnergyWh, 1000.0F);
    EXPECT_NE(started.session.startTimeMs, 0);

    // The board counter runs on, is reset to 10 and runs on from there.
    struct Step {
        uint32_t totalWh;
        float reported;
    };
    const Step steps[] = {{1200, 1200.0F}, {10, 1200.0F}, {60, 1250.0F}};
    for (const Step& step : steps) {
        board("set 1 totalwh " + std::to_string(step.totalWh));
        ASSERT_EQ(poll(*device), Events{CPEventE::ChargingUpdate});
        const zarn::cp::CPEventData update = m_recorder.last(CPEventE::ChargingUpdate);
        EXPECT_FLOAT_EQ(update.session.energyWh, step.reported) << step.totalWh;
        EXPECT_FLOAT_EQ(update.session.overallEnergyWh, static_cast<float>(step.totalWh));
    }
    EXPECT_EQ(device->evseGet().measurement.sessionEnergy, 250U);

    board("set 1 vehicle 0");
    board("set 1 charging 0");
    EXPECT_EQ(poll(*device), (Events{CPEventE::ChargingStopped, CPEventE::VehicleDisconnected}));
    const zarn::cp::CPEventData stopped = m_recorder.last(CPEventE::ChargingStopped);
    EXPECT_FLOAT_EQ(stopped.session.energyWh, 1250.0F);
    EXPECT_FLOAT_EQ(stopped.session.overallEnergyWh, 60.0F);
    EXPECT_GE(stopped.session.durationMs, 0);
    const zarn::EVSEStatus status = device->evseGet().status;
    EXPECT_FALSE(status.authorized.get());
    EXPECT_TRUE(status.token.get().empty());
    EXPECT_EQ(status.authorizedBy.get(), EVSEAuthorizedByE::NotCharging);

    // The registry wrote the one history row of the session; the driver wrote none of its own.
    unsigned long rows = 0;
    ASSERT_EQ(zarn::ZARNDatabase::instance().getChargingHistoryCount(rows), ErrorE::Ok);
    EXPECT_EQ(rows, 1UL);
}

TEST_F(DorvanePollTest, VehicleThatStopsDrawingPausesAndResumes)
{
    auto device = ready(3);
    startSession(*device, 0);
    ASSERT_EQ(poll(*device), Events{CPEventE::ChargingUpdate});
    board("set 1 vehicle 1");
    EXPECT_EQ(poll(*device), (Events{CPEventE::ChargingPaused, CPEventE::ChargingUpdate}));
    EXPECT_EQ(poll(*device), Events{CPEventE::ChargingUpdate});  // updates go on while paused
    board("set 1 vehicle 2");
    EXPECT_EQ(poll(*device), (Events{CPEventE::ChargingResumed, CPEventE::ChargingUpdate}));
}

TEST_F(DorvanePollTest, TooLittleCurrentIsReportedAndNotTakenForAPause)
{
    auto device = ready(4);
    startSession(*device, 0);
    setLimitA(4.0F);  // below the 6 A minimum: the next request offers 0 A
    board("set 1 vehicle 1");
    EXPECT_EQ(poll(*device), (Events{CPEventE::Warning, CPEventE::InsufficientCurrent}));
    EXPECT_EQ(m_recorder.last(CPEventE::Warning).warning, zarn::cp::ac::WarningE::ChargingCurrentBelowMinimum);
    setLimitA(16.0F);
    board("set 1 vehicle 2");
    EXPECT_EQ(poll(*device), Events{CPEventE::ChargingUpdate});  // no ChargingResumed
}

TEST_F(DorvanePollTest, BoardErrorsCountAfterFiveSeconds)
{
    FakeClock clock;
    auto device = ready(5);
    board("set 1 errors 1");
    EXPECT_EQ(poll(*device), Events{});
    EXPECT_EQ(device->evseGet().status.errors.get(), std::vector<EVSEErrorE>{EVSEErrorE::RelayStuckClosed});
    clock.advanceMs(4900);
    EXPECT_EQ(poll(*device), Events{});
    clock.advanceMs(200);
    EXPECT_EQ(poll(*device), (Events{CPEventE::ConnectionStateChanged, CPEventE::Error}));
    const zarn::cp::CPEventData error = m_recorder.last(CPEventE::Error);
    EXPECT_EQ(error.error, zarn::cp::ac::ErrorE::RelayStuckClosed);
    EXPECT_TRUE(error.text.empty());
    EXPECT_EQ(m_recorder.last(CPEventE::ConnectionStateChanged).connectionState,
              zarn::cp::common::ConnectionStateE::Offline);
    // The board answers, so it is online again while the fault stays.
    EXPECT_EQ(poll(*device), Events{CPEventE::ConnectionStateChanged});
    EXPECT_EQ(poll(*device), Events{});
    board("set 1 errors 0");
    EXPECT_EQ(poll(*device), Events{CPEventE::ErrorsCleared});
}

TEST_F(DorvanePollTest, ShortBoardErrorEndsWithErrorsClearedOnly)
{
    FakeClock clock;
    auto device = ready(6);
    board("set 1 errors 32");
    poll(*device);
    clock.advanceMs(3000);
    board("set 1 errors 0");
    EXPECT_EQ(poll(*device), Events{CPEventE::ErrorsCleared});
}

TEST_F(DorvanePollTest, ReplyBytesFillTheStatusLists)
{
    struct Row {
        const char* what;
        const char* firmware;
        std::vector<std::string> board;
        std::vector<EVSEWarningE> warnings;
        std::vector<EVSEErrorE> errors;
    };
    const Row rows[] = {
        {"V2 errors byte 0x01", "4.9.9", {"set 1 errors 1"}, {}, {EVSEErrorE::RelayStuckClosed}},
        {"V3 warning bits 0 and 5",
         "7.23.3",
         {"set 1 warnings 33"},
         {EVSEWarningE::RelayBCouldNotClose, EVSEWarningE::InitializationUnderway},
         {}},
        {"V3 every error bit",
         "7.23.3",
         {"set 1 errors 255"},
         {},
         {EVSEErrorE::RelayStuckClosed, EVSEErrorE::RelayCouldNotClose, EVSEErrorE::ErrorOnRCD,
          EVSEErrorE::ErrorOnPENWires, EVSEErrorE::Overvoltage, EVSEErrorE::Overcurrent, EVSEErrorE::TemperatureTooHigh,
          EVSEErrorE::UnsupportedChargingMode}},
        {"V4 Errors1 bit 5, Errors2 not used",
         "7.23.3",
         {"protocol 1 v4", "set 1 errors 32", "set 1 errors2 255"},
         {},
         {EVSEErrorE::Overcurrent}},
        {"V4 Warnings2 appended",
         "7.23.3",
         {"protocol 1 v4", "set 1 warnings 4", "set 1 warnings2 255"},
         {EVSEWarningE::ChargingPausedByDLM, EVSEWarningE::VoltageLowOrMissingPhase,
          EVSEWarningE::ExternalCurrentMeasurementCommError, EVSEWarningE::InitializationUnderway,
          EVSEWarningE::ChargingPausedByDLM, EVSEWarningE::ReceivingDataFromAnotherChannel},
         {}},
    };
    uint32_t id = 20;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_emulator.addBoard(1);  // fresh board state
        board(std::string("vendor 1 0 ") + row.firmware);
        auto device = makeDevice(settings(++id));
        ASSERT_EQ(device->configureHardware(), ErrorE::Ok);
        for (const std::string& line : row.board) {
            board(line);
        }
        // A V4-only board stays silent to the first (V3) request.
        ASSERT_EQ(device->poll(), row.board[0] == "protocol 1 v4" ? ErrorE::BusError : ErrorE::Ok);
        if (row.board[0] == "protocol 1 v4") {
            ASSERT_EQ(device->poll(), ErrorE::Ok);
        }
        const zarn::EVSEStatus status = device->evseGet().status;
        EXPECT_EQ(status.warnings.get(), row.warnings);
        EXPECT_EQ(status.errors.get(), row.errors);
        board("set 1 errors 0");
        board("set 1 warnings 0");
        board("set 1 warnings2 0");
        ASSERT_EQ(device->poll(), ErrorE::Ok);
        EXPECT_TRUE(device->evseGet().status.errors.get().empty());
        EXPECT_TRUE(device->evseGet().status.warnings.get().empty());
    }
}

TEST_F(DorvanePollTest, UnknownStateBytesAreLoggedAndMapped)
{
    auto device = ready(7);
    board("set 1 charging 3");
    board("set 1 vehicle 7");
    const auto log = logWindow();
    poll(*device);
    EXPECT_TRUE(log.contains("warning", "[EVSE] Unknown charging state byte: 0x03"));
    EXPECT_TRUE(log.contains("warning", "[EVSE] Unknown vehicle state byte: 0x07"));
    const zarn::EVSEStatus status = device->evseGet().status;
    EXPECT_EQ(status.chargingState.get(), 1U);
    EXPECT_EQ(status.vehicleState.get(), 5U);
}

TEST_F(DorvanePollTest, ActivePowerUsesThePowerFactorOrOneWithoutIt)
{
    struct Row {
        const char* firmware;
        float expectedW;
    };
    // 3 x 230 V x 10 A, power factor 0.5 where the reply carries one.
    const Row rows[] = {{"4.9.9", 6900.0F}, {"7.23.3", 3450.0F}};
    uint32_t id = 30;
    for (const Row& row : rows) {
        m_emulator.addBoard(1);
        board("set 1 voltage 230 230 230");
        board("set 1 current 10 10 10");
        board("set 1 pf 0.5 0.5 0.5");
        auto device = ready(++id, row.firmware);
        startSession(*device, 0);
        ASSERT_EQ(poll(*device), Events{CPEventE::ChargingUpdate});
        EXPECT_NEAR(m_recorder.last(CPEventE::ChargingUpdate).session.activePowerW, row.expectedW, 1.0F)
            << row.firmware;
        device.reset();
    }
}

TEST_F(DorvanePollTest, TimeWindowSessionCarriesTheTimerSource)
{
    FakeEVSEStationState station;
    station.timers = true;
    station.windowOpen = true;
    auto device = ready(8);
    board("set 1 vehicle 2");
    poll(*device);  // authorizes itself on this request, then waits for the board
    board("set 1 charging 2");
    ASSERT_EQ(poll(*device), Events{CPEventE::ChargingStarted});
    EXPECT_EQ(m_recorder.last(CPEventE::ChargingStarted).session.authorizedBy, zarn::cp::common::AuthorizedByE::Timer);
    std::vector<zarn::HistoryRecord> rows;
    ASSERT_EQ(zarn::ZARNDatabase::instance().getChargingHistoryPage(0, 10, rows), ErrorE::Ok);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].auth_by, zarn::cp::common::AuthorizedByE::Timer);
}

TEST_F(DorvanePollTest, PauseOutlivesTheSessionUntilResumed)
{
    auto device = ready(9);
    startSession(*device, 0, "first");
    ASSERT_EQ(device->pause("first"), ErrorE::Ok);
    EXPECT_EQ(device->pause("first"), ErrorE::InvalidState);
    poll(*device);
    EXPECT_EQ(m_emulator.board(1).lastCommand, 1);
    board("set 1 vehicle 0");
    board("set 1 charging 0");
    poll(*device);

    board("set 1 vehicle 1");
    poll(*device);
    ASSERT_EQ(device->authorize("second", EVSEAuthorizedByE::Remote), ErrorE::Ok);
    poll(*device);
    EXPECT_EQ(m_emulator.board(1).lastCommand, 1);  // still paused
    EXPECT_EQ(device->resume("first"), ErrorE::ValueDoesNotMatch);
    ASSERT_EQ(device->resume("second"), ErrorE::Ok);
    poll(*device);
    EXPECT_EQ(m_emulator.board(1).lastCommand, 3);
}

TEST_F(DorvanePollTest, DestroyedBoardLeavesTheCurrentLimiter)
{
    auto device = ready(10);
    board("set 1 vehicle 1");
    poll(*device);
    ASSERT_EQ(device->authorize("t", EVSEAuthorizedByE::Remote), ErrorE::Ok);
    poll(*device);
    ASSERT_TRUE(limiter().consumerRegistered(*device));
    device.reset();
    EXPECT_EQ(limiter().getConsumerCount(), 0U);
}

}  // namespace
