// What the board driver tells its board: the control request's version, command, current and
// defaults, and the authorization operations with their refusals.
#include <algorithm>
#include <cctype>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_evse_station_state.h"
#include "fakes/fake_secure_random.h"
#include "stl/random.h"
#include "support/dorvane_board_fixture.h"
#include "support/log_capture.h"
#include "zarn/rfid/rfid_card_data.h"

namespace {

using hardware::evse::EVSEAuthorizedByE;
using hardware::evse::EVSEChargingModeE;
using stl::ErrorE;
using zarn::EVSE;
using zarn::EVSEInternalConfig;
using zarn::dorvane::Frame;
using zarn::test::DorvaneBusTest;
using FakeStationState = zarn::test::FakeEVSEStationState;
using zarn::test::LogCapture;

class DorvaneControlTest : public DorvaneBusTest {
protected:
    void SetUp() override
    {
        DorvaneBusTest::SetUp();
        openBus();
    }

    // A configured device (board maximum `maxText`), after one reply with the vehicle byte.
    std::unique_ptr<EVSE::EVSEDevice> configured(const EVSEInternalConfig& config, const char* maxText = "3x32",
                                                 const char* firmware = "7.23.3")
    {
        board(std::string("vendor 1 14 ") + maxText);
        board(std::string("vendor 1 0 ") + firmware);
        auto device = makeDevice(config);
        EXPECT_EQ(device->configureHardware(), ErrorE::Ok);
        return device;
    }

    // Feeds the device a control reply of board 1 (V4 unless told otherwise).
    void reply(EVSE::EVSEDevice& device, uint8_t vehicle, uint8_t charging = 0, uint16_t requestId = 0x53DD)
    {
        dorvane_emu::Board b;
        b.vehicle = vehicle;
        b.charging = charging;
        dorvane_emu::Bytes request(requestId == 0x53DD ? 24 : 16, 0);
        request[0] = static_cast<uint8_t>(requestId >> 8);
        request[1] = static_cast<uint8_t>(requestId & 0xFF);
        const Frame frame = dorvane_emu::DorvaneBoardEmulator::reply(b, request);
        stl::LockGuard<stl::Mutex> guard(device.deviceLock());
        ASSERT_EQ(device.processMainControlPacketResponse(frame), ErrorE::Ok);
    }

    static Frame control(EVSE::EVSEDevice& device)
    {
        stl::LockGuard<stl::Mutex> guard(device.deviceLock());
        return device.createMainControlPacket();
    }
};

TEST_F(DorvaneControlTest, SetpointFollowsTheGrantedPower)
{
    struct Row {
        const char* what;
        float limitA;      // station limit per phase (3 phases, 230 V)
        float requestedW;  // 0: what the configuration asks
        uint64_t phases;   // the current limit manager's phase count
        const char* boardMax;
        uint8_t command;
        uint8_t current;
    };
    const Row rows[] = {
        {"4140 W on three phases", 6.0F, 0.0F, 3, "3x32", 3, 6},
        {"4000 W is 5.79 A, below the minimum: not enabled", 32.0F, 4000.0F, 3, "3x32", 1, 0},
        {"a grant of 0 W (a paused group share) draws nothing", 0.0F, 0.0F, 3, "3x32", 1, 0},
        {"22080 W capped at the board's 16 A", 32.0F, 0.0F, 3, "3x16", 3, 16},
        {"three-phase mode on a two-phase station", 6.0F, 0.0F, 2, "3x32", 2, 12},
    };
    uint32_t id = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        setLimitA(row.limitA);
        limiter().setPhaseCount(row.phases);
        EVSEInternalConfig config = settings(++id);
        config.chargingCurrentMaxCustom = 32U;
        auto device = configured(config, row.boardMax);
        ASSERT_EQ(device->authorize("token", EVSEAuthorizedByE::Remote), ErrorE::DeviceNotReadyForOperation);
        reply(*device, 1);
        ASSERT_EQ(device->authorize("token", EVSEAuthorizedByE::Remote), ErrorE::Ok);
        if (row.requestedW > 0.0F) {
            device->setRequestedPower(row.requestedW);
        }
        control(*device);  // registers the consumer: the limiter shares the power out
        const Frame frame = control(*device);
        EXPECT_EQ(frame[8], row.command);
        EXPECT_EQ(frame[9], row.current);
        EXPECT_EQ(frame[10], 0);
    }
}

TEST_F(DorvaneControlTest, UnauthorizedOrPausedBoardIsToldNotToCharge)
{
    setLimitA(16.0F);
    auto device = configured(settings(20));
    reply(*device, 1);
    Frame frame = control(*device);
    EXPECT_EQ(frame[8], 1);
    EXPECT_EQ(frame[9], 0);
    EXPECT_FALSE(limiter().consumerRegistered(*device));

    ASSERT_EQ(device->authorize("abc", EVSEAuthorizedByE::OCPP), ErrorE::Ok);
    frame = control(*device);
    EXPECT_EQ(frame[8], 3);
    EXPECT_TRUE(limiter().consumerRegistered(*device));

    ASSERT_EQ(device->deauthorize(), ErrorE::Ok);
    frame = control(*device);
    EXPECT_EQ(frame[8], 1);
    EXPECT_EQ(frame[9], 0);
    EXPECT_FALSE(limiter().consumerRegistered(*device));
}

TEST_F(DorvaneControlTest, CurrentsAreCappedAndWrittenBackIntoTheConfiguration)
{
    EVSEInternalConfig config = settings(30);
    config.chargingCurrentMaxCustom = 5U;
    config.chargingModeDefault = EVSEChargingModeE::Mode1F;
    config.chargingCurrentDefault = 40U;
    auto device = configured(config, "3x32");
    reply(*device, 1);
    ASSERT_EQ(device->authorize("t", EVSEAuthorizedByE::Remote), ErrorE::Ok);
    const Frame frame = control(*device);
    EXPECT_EQ(frame[9], 0);           // a maximum below 6 A allows nothing
    EXPECT_EQ(frame[11], 0x80 + 32);  // one-phase default, capped at the board's 32 A
    const EVSEInternalConfig after = device->evseInternalGet().config;
    EXPECT_EQ(after.chargingCurrentMaxCustom.get(), 0U);
    EXPECT_EQ(after.chargingCurrentDefault.get(), 32U);
}

TEST_F(DorvaneControlTest, VersionFollowsTheFirmwareAndLocksOnTheFirstReply)
{
    auto old = configured(settings(40), "3x32", "4.9.9");
    for (int i = 0; i < 3; ++i) {
        const Frame frame = control(*old);
        EXPECT_EQ(frame[0], 0x55);
        EXPECT_EQ(frame[1], 0xDD);
        EXPECT_EQ(frame.size(), 16U);
    }

    auto fresh = configured(settings(41), "3x32", "5.0.0");
    std::vector<uint16_t> ids;
    for (int i = 0; i < 4; ++i) {
        const Frame frame = control(*fresh);
        ids.push_back(static_cast<uint16_t>((frame[0] << 8) | frame[1]));
    }
    EXPECT_EQ(ids, (std::vector<uint16_t>{0x54DD, 0x53DD, 0x54DD, 0x53DD}));
    const auto log = logWindow();
    reply(*fresh, 0, 0, 0x53DD);
    EXPECT_TRUE(log.contains("info", "[EVSE] EVSE 1 locked to Dorvane protocol V4"));
    for (int i = 0; i < 3; ++i) {
        const Frame frame = control(*fresh);
        EXPECT_EQ(frame[0], 0x53);
        EXPECT_EQ(frame.size(), 24U);
        EXPECT_TRUE(std::all_of(frame.begin() + 12, frame.begin() + 20, [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(DorvaneControlTest, AuthorizationRefusalsAndTheirCodes)
{
    auto device = configured(settings(50));
    // Checked before readiness: an empty token and the source not_charging are refused outright.
    EXPECT_EQ(device->authorize("", EVSEAuthorizedByE::Remote), ErrorE::InvalidArgument);
    EXPECT_EQ(device->authorize("t", EVSEAuthorizedByE::Remote), ErrorE::DeviceNotReadyForOperation);
    EXPECT_EQ(device->deauthorize(), ErrorE::OperationNotInProgress);
    EXPECT_EQ(device->deauthorize(stl::String("")), ErrorE::InvalidArgument);
    reply(*device, 1);
    EXPECT_EQ(device->authorize("t", EVSEAuthorizedByE::NotCharging), ErrorE::InvalidArgument);
    ASSERT_EQ(device->authorize("t", EVSEAuthorizedByE::Remote), ErrorE::Ok);
    EXPECT_EQ(device->authorize("u", EVSEAuthorizedByE::Remote), ErrorE::DeviceNotReadyForOperation);
    EXPECT_FALSE(device->readyToCharge());

    EXPECT_EQ(device->deauthorize(stl::String("other")), ErrorE::ValueDoesNotMatch);
    EXPECT_EQ(device->pause("other"), ErrorE::ValueDoesNotMatch);
    EXPECT_EQ(device->pause(""), ErrorE::InvalidArgument);
    EXPECT_EQ(device->pause("t"), ErrorE::OperationNotInProgress);  // not charging yet
    EXPECT_EQ(device->resume("t"), ErrorE::InvalidState);
    ASSERT_EQ(device->deauthorize(stl::String("t")), ErrorE::Ok);
    EXPECT_TRUE(device->evseGet().status.token.get().empty());
    EXPECT_TRUE(device->readyToCharge());
}

TEST_F(DorvaneControlTest, GeneralDeauthorizationKeepsTheToken)
{
    auto device = configured(settings(51));
    reply(*device, 1);
    ASSERT_EQ(device->authorize("keep", EVSEAuthorizedByE::Remote), ErrorE::Ok);
    ASSERT_EQ(device->deauthorize(), ErrorE::Ok);
    const zarn::EVSEStatus status = device->evseGet().status;
    EXPECT_FALSE(status.authorized.get());
    EXPECT_EQ(status.authorizedBy.get(), EVSEAuthorizedByE::NotCharging);
    EXPECT_EQ(status.token.get(), stl::String("keep"));
}

TEST_F(DorvaneControlTest, CardAuthorizationStartsTheCardsSessionEnergyAtZero)
{
    auto device = configured(settings(52));
    zarn::rfid::RFIDCardData card;
    card.internal_id = zarn::cp::InternalId(900);
    card.last_session_energy = 1234UL;
    EXPECT_EQ(device->authorize(&card), ErrorE::DeviceNotReadyForOperation);
    reply(*device, 2);
    ASSERT_EQ(device->authorize(&card), ErrorE::Ok);
    EXPECT_EQ(card.last_session_energy.get(), 0UL);
    const zarn::EVSEStatus status = device->evseGet().status;
    EXPECT_EQ(status.cardId.get(), zarn::cp::InternalId(900));
    EXPECT_EQ(status.authorizedBy.get(), EVSEAuthorizedByE::RFID);
    EXPECT_EQ(device->deauthorize(&card), ErrorE::Ok);
    EXPECT_EQ(device->deauthorize(&card), ErrorE::OperationNotInProgress);
}

TEST_F(DorvaneControlTest, TimeWindowAuthorizesAndEndsWithTheWindow)
{
    FakeStationState station;
    station.timers = true;
    station.windowOpen = true;
    setLimitA(16.0F);
    auto device = configured(settings(60));
    reply(*device, 1);
    Frame frame = control(*device);
    zarn::EVSEStatus status = device->evseGet().status;
    EXPECT_TRUE(status.authorized.get());
    EXPECT_EQ(status.authorizedBy.get(), EVSEAuthorizedByE::Timer);
    EXPECT_EQ(status.timerId.get(), zarn::cp::InternalId(77));
    EXPECT_EQ(status.token.get().length(), 32U);
    EXPECT_EQ(frame[8], 3);

    station.windowOpen = false;
    const auto log = logWindow();
    frame = control(*device);
    EXPECT_EQ(frame[8], 1);
    EXPECT_EQ(frame[9], 0);
    EXPECT_TRUE(log.contains("info", "[EVSE] EVSE 1 deauthorized (timer expired)"));
    EXPECT_FALSE(device->evseGet().status.authorized.get());
}

TEST_F(DorvaneControlTest, AutomaticAuthorizationEndsWhenItIsSwitchedOff)
{
    FakeStationState station;
    station.autoOn = true;
    auto device = configured(settings(61));
    reply(*device, 1);
    control(*device);
    EXPECT_EQ(device->evseGet().status.authorizedBy.get(), EVSEAuthorizedByE::Auto);
    station.autoOn = false;
    const auto log = logWindow();
    EXPECT_EQ(control(*device)[8], 1);
    EXPECT_TRUE(log.contains("info", "[EVSE] EVSE 1 deauthorized (auto-authorize disabled)"));
}

TEST_F(DorvaneControlTest, NothingAuthorizesItselfInMaintenance)
{
    FakeStationState station;
    station.inMaintenance = true;
    station.autoOn = true;
    station.timers = true;
    station.windowOpen = true;
    auto device = configured(settings(62));
    reply(*device, 1);
    EXPECT_EQ(control(*device)[8], 1);
    station.timers = false;
    EXPECT_EQ(control(*device)[8], 1);
    EXPECT_FALSE(device->evseGet().status.authorized.get());
    // An operator's authorization still goes through (the registry decides who may).
    ASSERT_EQ(device->authorize("op", EVSEAuthorizedByE::Remote), ErrorE::Ok);
}

TEST_F(DorvaneControlTest, AppliedSettingsSetTheConsumersPriorityAndRequest)
{
    EVSEInternalConfig config = settings(63);
    config.chargingCurrentMaxCustom = 32U;
    config.priority = 4U;
    auto device = makeDevice(config);                        // applies the settings as the EVSE manager does
    EXPECT_FLOAT_EQ(device->getRequestedPower(), 22080.0F);  // 32 A x 230 V x 3 phases
    EXPECT_EQ(device->getPriority(), 4U);
    limiter().setPhaseCount(2);  // three-phase mode charges on one phase here
    zarn::EVSEInternalSet set;
    static_cast<EVSEInternalConfig&>(set) = config;
    ASSERT_EQ(device->evseInternalSet(set), ErrorE::Ok);
    EXPECT_FLOAT_EQ(device->getRequestedPower(), 7360.0F);
}

TEST_F(DorvaneControlTest, BoardBeforeTheDeviceManagerStartsAuthorizesNothingByItself)
{
    // The device manager answers for the station once it runs; the file alone decides nothing.
    zarn::ConfigManager::instance().setSection("device", {{"deactivate", true}, {"auto_authorize", true}});
    const zarn::IEVSEStationState& station = zarn::evseStationState();
    EXPECT_FALSE(station.maintenance());
    EXPECT_FALSE(station.autoAuthorize());
    EXPECT_FALSE(station.timersEnabled());
    zarn::cp::InternalId window(5);
    EXPECT_FALSE(station.timerOpen(window));
    EXPECT_FALSE(window.isSet());

    auto device = configured(settings(63));
    reply(*device, 2);  // a vehicle waits
    EXPECT_EQ(control(*device)[8], 1);
    EXPECT_FALSE(device->evseGet().status.authorized.get());
}

TEST(DorvaneToken, TokensAre128BitsOfTheSecureRandomSourceAsHex)
{
    {
        std::deque<uint8_t> bytes;
        for (uint8_t b = 0; b < 16; ++b) {
            bytes.push_back(static_cast<uint8_t>(0x10 * b + b));
        }
        zarn::test::ScriptedSecureRandom source(bytes);
        EXPECT_EQ(zarn::generateToken(), stl::String("00112233445566778899aabbccddeeff"));
        EXPECT_EQ(source.calls, 1);
    }

    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const stl::String token = zarn::generateToken();
        ASSERT_EQ(token.length(), 32U);
        for (unsigned long c = 0; c < token.length(); ++c) {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(token[c])) && !std::isupper(token[c]));
        }
        seen.insert(token.c_str());
    }
    EXPECT_EQ(seen.size(), 50U);
}

TEST(DorvaneSources, BoardAndChargePointSourcesTranslate)
{
    using zarn::cp::common::AuthorizedByE;
    struct Row {
        AuthorizedByE cp;
        EVSEAuthorizedByE board;
        AuthorizedByE back;
    };
    const Row rows[] = {
        {AuthorizedByE::NotCharging, EVSEAuthorizedByE::NotCharging, AuthorizedByE::NotCharging},
        {AuthorizedByE::RFID, EVSEAuthorizedByE::RFID, AuthorizedByE::RFID},
        {AuthorizedByE::Timer, EVSEAuthorizedByE::Timer, AuthorizedByE::Timer},
        {AuthorizedByE::Remote, EVSEAuthorizedByE::Remote, AuthorizedByE::Remote},
        {AuthorizedByE::Auto, EVSEAuthorizedByE::Auto, AuthorizedByE::Auto},
        {AuthorizedByE::Modbus, EVSEAuthorizedByE::Remote, AuthorizedByE::Remote},
        {AuthorizedByE::MQTT, EVSEAuthorizedByE::Remote, AuthorizedByE::Remote},
        {AuthorizedByE::OCPP, EVSEAuthorizedByE::OCPP, AuthorizedByE::OCPP},
        {AuthorizedByE::Unknown, EVSEAuthorizedByE::Unknown, AuthorizedByE::Unknown},
        {static_cast<AuthorizedByE>(9), EVSEAuthorizedByE::Unknown, AuthorizedByE::Unknown},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(hardware::evse::fromAuthorizedBy(row.cp), row.board) << static_cast<int>(row.cp);
        EXPECT_EQ(hardware::evse::toAuthorizedBy(row.board), row.back) << static_cast<int>(row.cp);
    }
    EXPECT_EQ(hardware::evse::toAuthorizedBy(EVSEAuthorizedByE::Local), AuthorizedByE::Auto);
    EXPECT_EQ(hardware::evse::toAuthorizedBy(EVSEAuthorizedByE::PnC), AuthorizedByE::Remote);
    EXPECT_EQ(hardware::evse::toString(EVSEAuthorizedByE::PnC), stl::String("PnC"));
    EXPECT_EQ(hardware::evse::toString(static_cast<EVSEAuthorizedByE>(9)), stl::String("Invalid"));
    EXPECT_EQ(hardware::evse::toString(EVSEChargingModeE::Mode1F), stl::String("Mode1F"));
}

}  // namespace
