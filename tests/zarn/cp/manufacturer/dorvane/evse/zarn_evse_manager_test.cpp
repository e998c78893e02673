// ctest-cost: 37
// The EVSE manager with the bus worker polling emulated boards on schedule: start-up, sessions
// through the charge-point registry, communication faults, the limits of addition and removal,
// and the "charging_points" entries it writes.
// ctest-timeout: 180
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dorvane_board_fixture.h"
#include "support/log_capture.h"
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_factory.h"
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse_manager.h"
#include "zarn/rfid/rfid_card_data.h"
#include "zarn/zarn_device.h"

namespace {

using hardware::evse::EVSEAuthorizedByE;
using stl::ErrorE;
using zarn::EVSEManager;
using zarn::cp::CPEventE;
using zarn::cp::InternalId;
using zarn::test::DorvaneBusTest;
using zarn::test::DorvaneStationTest;
using zarn::test::LogCapture;
using Requests = std::vector<dorvane_emu::Request>;

bool isControl(const dorvane_emu::Request& r)
{
    return r.id() == zarn::dorvane::kControlV2Id || r.id() == zarn::dorvane::kControlV3RequestId ||
           r.id() == zarn::dorvane::kControlV4RequestId;
}

Requests controls(const Requests& all, uint32_t evseId = 1)
{
    Requests out;
    for (const dorvane_emu::Request& r : all) {
        if (isControl(r) && r.evseId() == evseId) {
            out.push_back(r);
        }
    }
    return out;
}

class DorvaneManagerTest : public DorvaneStationTest {
protected:
    static EVSEManager& manager() { return EVSEManager::instance(); }

    // A charge point created at run time as the API does, for board `evseId`.
    InternalId create(uint32_t evseId = 1, nlohmann::json config = nlohmann::json::object())
    {
        config["evse_id"] = evseId;
        zarn::cp::CPCreationContext context;
        context.config = config;
        const zarn::cp::CPCreationResult result = zarn::cp::DorvaneEVSEFactory::instance().create(context);
        EXPECT_EQ(result.status, ErrorE::Ok);
        EXPECT_NE(result.consumer, nullptr);
        return result.internalId;
    }

    // Waits until the emulator has seen `count` control requests of the board.
    bool waitControls(size_t count, long timeoutMs, uint32_t evseId = 1)
    {
        return m_emulator.waitFor([&](const Requests& all) { return controls(all, evseId).size() >= count; },
                                  timeoutMs);
    }

    // Creates the board's charge point and waits until it is polled and online.
    InternalId online(uint32_t evseId = 1)
    {
        const InternalId id = create(evseId);
        EXPECT_TRUE(m_recorder.waitFor(CPEventE::ConnectionStateChanged, 8000));
        return id;
    }

    zarn::EVSEStatus status(InternalId id)
    {
        zarn::EVSEStatus out;
        zarn::CurrentConsumerBase* consumer = manager().getConsumer(id);
        if (auto* device = dynamic_cast<zarn::EVSE::EVSEDevice*>(consumer)) {
            out = device->evseGet().status;
        }
        return out;
    }

    // Waits for a condition on the board's status.
    bool waitStatus(InternalId id, const std::function<bool(const zarn::EVSEStatus&)>& done, long timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done(status(id))) {
                return true;
            }
            stl::thread::sleepFor(20);
        }
        return false;
    }

    // Board 1's vehicle charges with its meter at `startWh`, then `midWh`, then `endWh`; true once
    // charging started and updates followed each step (two in all, then four).
    ::testing::AssertionResult charge(int startWh, int midWh, int endWh)
    {
        board("set 1 totalwh " + std::to_string(startWh));
        board("set 1 vehicle 2");
        board("set 1 charging 2");
        if (!m_recorder.waitFor(CPEventE::ChargingStarted, 5000)) {
            return ::testing::AssertionFailure() << "charging never started";
        }
        board("set 1 totalwh " + std::to_string(midWh));
        if (!m_recorder.waitFor(CPEventE::ChargingUpdate, 5000, 2)) {
            return ::testing::AssertionFailure() << "no updates at " << midWh << " Wh";
        }
        board("set 1 totalwh " + std::to_string(endWh));
        if (!m_recorder.waitFor(CPEventE::ChargingUpdate, 5000, 4)) {
            return ::testing::AssertionFailure() << "no updates at " << endWh << " Wh";
        }
        return ::testing::AssertionSuccess();
    }

    // Board 1's vehicle leaves; true once the disconnection was reported.
    bool unplug()
    {
        board("set 1 vehicle 0");
        board("set 1 charging 0");
        return m_recorder.waitFor(CPEventE::VehicleDisconnected, 5000);
    }
};

TEST_F(DorvaneManagerTest, StartUpReadsTheImpliedItemsThenControlsThreePeriodsAfterAttach)
{
    board("vendor 1 0 7.9.5");
    const auto attached = std::chrono::steady_clock::now();
    create();
    ASSERT_TRUE(waitControls(1, 8000));
    const Requests all = m_emulator.requests();
    const Requests first = controls(all);
    const long afterAttach = static_cast<long>(
        first[0].timeMs - std::chrono::duration_cast<std::chrono::milliseconds>(attached.time_since_epoch()).count());
    // Pre-step, configuration and first poll each wait one 1000 ms period.
    EXPECT_GE(afterAttach, 2900);
    EXPECT_LE(afterAttach, 4000);

    std::vector<uint16_t> items;
    std::vector<uint16_t> ids;
    for (const dorvane_emu::Request& r : all) {
        if (r.id() == zarn::dorvane::kVendorStringId) {
            items.push_back(dorvane_emu::le16(r.bytes, 8));
        }
        ids.push_back(r.id());
        if (isControl(r)) {
            break;
        }
    }
    // 7.9.5 has the phases and the U1/U3 items but not the photovoltaic mode.
    EXPECT_EQ(items, (std::vector<uint16_t>{0, 1, 4, 5, 7, 8, 9, 10, 13, 14, 15, 16, 18, 17}));
    // The start-up ends with the configuration, and the first poll sends it once more.
    ASSERT_GE(ids.size(), 3U);
    EXPECT_EQ(ids[ids.size() - 3], zarn::dorvane::kConfigRequestId);
    EXPECT_EQ(ids[ids.size() - 2], zarn::dorvane::kConfigRequestId);
}

TEST_F(DorvaneManagerTest, FirmwareFiveAgainstAV4OnlyBoardLocksToV4)
{
    board("vendor 1 0 5.0.0");
    board("protocol 1 v4");
    create();
    ASSERT_TRUE(waitControls(5, 20000));
    std::vector<uint16_t> ids;
    for (const dorvane_emu::Request& r : controls(m_emulator.requests())) {
        ids.push_back(r.id());
    }
    ids.resize(5);
    EXPECT_EQ(ids, (std::vector<uint16_t>{0x54DD, 0x53DD, 0x53DD, 0x53DD, 0x53DD}));
}

TEST_F(DorvaneManagerTest, SessionAuthorizedThroughTheRegistry)
{
    setLimitA(6.0F);
    const InternalId id = online();
    board("set 1 vehicle 1");
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::VehicleConnected, 5000));
    const size_t before = controls(m_emulator.requests()).size();

    ASSERT_EQ(
        registry().authorizeSession("card-7", zarn::cp::common::AuthorizedByE::RFID, stl::Optional<InternalId>(id)),
        ErrorE::Ok);
    // The next request carries the authorization with the limiter's 4140 W as 6 A.
    ASSERT_TRUE(waitControls(before + 1, 3000));
    dorvane_emu::Request next = controls(m_emulator.requests())[before];
    EXPECT_EQ(next.bytes[8], 3);
    EXPECT_EQ(next.bytes[9], 6);
    EXPECT_EQ(status(id).authorizedBy.get(), EVSEAuthorizedByE::RFID);

    // The user caps the charge point at 4000 W: 5.8 A is below the minimum, so the board is told
    // not to charge (0 A) while the authorization stays.
    ASSERT_EQ(registry().updateCP(id, {{"charging_power_limit", 4000}}, zarn::cp::PrivilegesE::User), ErrorE::Ok);
    const size_t capped = controls(m_emulator.requests()).size();
    ASSERT_TRUE(waitControls(capped + 1, 3000));
    next = controls(m_emulator.requests())[capped];
    EXPECT_EQ(next.bytes[8], 1);
    EXPECT_EQ(next.bytes[9], 0);
    EXPECT_EQ(status(id).authorizedBy.get(), EVSEAuthorizedByE::RFID);

    board("set 1 totalwh 5000");
    board("set 1 vehicle 2");
    board("set 1 charging 2");
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::ChargingStarted, 5000));
    EXPECT_EQ(m_recorder.last(CPEventE::ChargingStarted).session.token, stl::String("card-7"));
    board("set 1 totalwh 5100");
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::ChargingUpdate, 5000, 3));  // one per poll

    board("set 1 vehicle 0");
    board("set 1 charging 0");
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::VehicleDisconnected, 5000));
    std::vector<CPEventE> tail = m_recorder.changes();
    tail.erase(tail.begin(), std::find(tail.begin(), tail.end(), CPEventE::ChargingStarted));
    EXPECT_EQ(tail, (std::vector<CPEventE>{CPEventE::ChargingStarted, CPEventE::ChargingStopped,
                                           CPEventE::VehicleDisconnected}));
    unsigned long rows = 0;
    ASSERT_EQ(zarn::ZARNDatabase::instance().getChargingHistoryCount(rows), ErrorE::Ok);
    EXPECT_EQ(rows, 1UL);
    std::vector<zarn::HistoryRecord> records;
    ASSERT_EQ(zarn::ZARNDatabase::instance().getChargingHistoryPage(0, 5, records), ErrorE::Ok);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_FLOAT_EQ(records[0].stop_energy - records[0].start_energy, 100.0F);
}

TEST_F(DorvaneManagerTest, CardSessionLandsInTheHistoryWithItsCardAndCreditsTheCardOnce)
{
    zarn::rfid::RFIDCardData whitelisted;
    whitelisted.uid = stl::String("04C0FFEE");
    InternalId cardId;
    ASSERT_EQ(zarn::ZARNDatabase::instance().addRFIDCard(whitelisted, cardId), ErrorE::Ok);
    const auto readCard = [] {
        zarn::rfid::RFIDCardData card;
        EXPECT_EQ(zarn::ZARNDatabase::instance().getRFIDCardByUID(stl::String("04C0FFEE"), card), ErrorE::Ok);
        return card;
    };

    const InternalId id = online();
    board("set 1 vehicle 1");
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::VehicleConnected, 5000));
    // The card road asks without a target: the one waiting vehicle takes it.
    ASSERT_EQ(registry().authorizeSession(stl::String("04C0FFEE"), zarn::cp::common::AuthorizedByE::RFID,
                                          stl::Optional<InternalId>()),
              ErrorE::Ok);
    ASSERT_TRUE(waitStatus(
        id, [](const zarn::EVSEStatus& s) { return s.authorized.get(); }, 5000));

    ASSERT_TRUE(charge(5000, 5100, 5240));
    EXPECT_EQ(readCard().overall_energy.get(), 0U) << "nothing is booked while the session runs";
    ASSERT_TRUE(unplug());

    std::vector<zarn::HistoryRecord> records;
    ASSERT_EQ(zarn::ZARNDatabase::instance().getChargingHistoryPage(0, 5, records), ErrorE::Ok);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].auth_by, zarn::cp::common::AuthorizedByE::RFID);
    EXPECT_EQ(records[0].rfid_uid, stl::String("04C0FFEE"));
    EXPECT_EQ(records[0].token, stl::String("04C0FFEE"));
    const zarn::rfid::RFIDCardData card = readCard();
    EXPECT_EQ(card.last_session_energy.get(), 240U);
    EXPECT_EQ(card.overall_energy.get(), 240U);
    EXPECT_GT(card.last_use_at.get(), 0);
}

TEST_F(DorvaneManagerTest, CardGivenToTheBoardIsCreditedOnceAtTheSessionEnd)
{
    zarn::rfid::RFIDCardData card;
    card.uid = stl::String("04D00D");
    InternalId cardId;
    ASSERT_EQ(zarn::ZARNDatabase::instance().addRFIDCard(card, cardId), ErrorE::Ok);
    card.internal_id = cardId;

    const InternalId id = online();
    board("set 1 vehicle 1");
    ASSERT_TRUE(waitStatus(
        id, [](const zarn::EVSEStatus& s) { return s.vehicleState.get() == 2; }, 5000));
    manager().handleRFIDReaderEvent(EVSEManager::RFIDReaderEventE::CardRead, &card);
    ASSERT_TRUE(status(id).authorized.get());

    ASSERT_TRUE(charge(700, 800, 850));
    ASSERT_TRUE(unplug());

    zarn::rfid::RFIDCardData stored;
    ASSERT_EQ(zarn::ZARNDatabase::instance().getRFIDCardByUID(stl::String("04D00D"), stored), ErrorE::Ok);
    EXPECT_EQ(stored.last_session_energy.get(), 150U);
    EXPECT_EQ(stored.overall_energy.get(), 150U) << "booked once, not on every update as well";
    std::vector<zarn::HistoryRecord> records;
    ASSERT_EQ(zarn::ZARNDatabase::instance().getChargingHistoryPage(0, 5, records), ErrorE::Ok);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].rfid_uid, stl::String("04D00D"));
    EXPECT_EQ(records[0].auth_by, zarn::cp::common::AuthorizedByE::RFID);
}

TEST_F(DorvaneManagerTest, SilenceOfFourSecondsEndsWithErrorsClearedOnly)
{
    online();
    m_recorder.clear();
    board("silence 1 4000");
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::ErrorsCleared, 12000));
    stl::thread::sleepFor(1500);
    EXPECT_EQ(m_recorder.codes(), std::vector<CPEventE>{CPEventE::ErrorsCleared});
}

TEST_F(DorvaneManagerTest, SilenceOfSixSecondsGoesOfflineAndRecovers)
{
    online();
    m_recorder.clear();
    board("silence 1 6000");
    // Offline after 5 s, then polled every 10 s until its first reply brings it back.
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::ConnectionStateChanged, 25000, 2));
    const std::vector<zarn::cp::CPEventData> events = m_recorder.events();
    std::vector<CPEventE> codes;
    for (const zarn::cp::CPEventData& e : events) {
        codes.push_back(e.event);
    }
    EXPECT_EQ(codes, (std::vector<CPEventE>{CPEventE::ConnectionStateChanged, CPEventE::Error, CPEventE::ErrorsCleared,
                                            CPEventE::ConnectionStateChanged}));
    ASSERT_EQ(events.size(), 4U);
    EXPECT_EQ(events[0].connectionState, zarn::cp::common::ConnectionStateE::Offline);
    EXPECT_EQ(events[1].text, stl::String("RS485 communication error (code 10)"));
    EXPECT_EQ(events[3].connectionState, zarn::cp::common::ConnectionStateE::Online);
}

// Intervals between the board's consecutive control requests sent from `from` on.
std::vector<int64_t> controlIntervals(const Requests& all, uint32_t evseId, int64_t from)
{
    std::vector<int64_t> out;
    int64_t last = -1;
    for (const dorvane_emu::Request& r : controls(all, evseId)) {
        if (r.timeMs < from) {
            continue;
        }
        if (last >= 0) {
            out.push_back(r.timeMs - last);
        }
        last = r.timeMs;
    }
    return out;
}

int64_t median(std::vector<int64_t> values)
{
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

TEST_F(DorvaneManagerTest, SilentBoardIsPolledRarelySoTheOthersKeepTheirPeriod)
{
    m_emulator.addBoard(2);
    create(1);
    const InternalId silent = create(2);
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::ConnectionStateChanged, 8000, 2));
    const auto offline = [&] {
        for (const zarn::cp::CPEventData& e : m_recorder.events()) {
            if (e.event == CPEventE::ConnectionStateChanged && e.internalId == silent &&
                e.connectionState == zarn::cp::common::ConnectionStateE::Offline) {
                return true;
            }
        }
        return false;
    };

    board("fault 2 silence forever");
    ASSERT_TRUE(waitStatus(
        silent, [&](const zarn::EVSEStatus&) { return offline(); }, 15000));
    const int64_t from = dorvane_emu::monotonicMs();
    stl::thread::sleepFor(12000);
    const Requests window = m_emulator.requests();
    // Board 1 keeps its 1 s period but for the reply time-out of board 2's rare attempt; board 2
    // is tried at most twice in 12 s instead of every 4 s.
    const std::vector<int64_t> others = controlIntervals(window, 1, from);
    ASSERT_GE(others.size(), 6U);
    EXPECT_LT(median(others), 1300);
    size_t attempts = 0;
    for (const dorvane_emu::Request& r : controls(window, 2)) {
        attempts += r.timeMs >= from ? 1 : 0;
    }
    EXPECT_LE(attempts, 2U);
    auto* device = dynamic_cast<zarn::EVSE::EVSEDevice*>(manager().getConsumer(silent));
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->silentPolling());

    // Its first good reply brings it back online and to its own period.
    const size_t changes = m_recorder.count(CPEventE::ConnectionStateChanged);
    board("fault 2 none");
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::ConnectionStateChanged, 15000, changes + 1));
    EXPECT_EQ(m_recorder.last(CPEventE::ConnectionStateChanged).connectionState,
              zarn::cp::common::ConnectionStateE::Online);
    EXPECT_FALSE(device->silentPolling());
    const size_t polled = controls(m_emulator.requests(), 2).size();
    EXPECT_TRUE(waitControls(polled + 3, 4500, 2));
}

TEST_F(DorvaneManagerTest, LateReplyDoesNotShiftTheFollowingExchanges)
{
    online();
    const size_t before = controls(m_emulator.requests()).size();
    board("late 1 3500 1");
    ASSERT_TRUE(waitControls(before + 1, 3000));
    const int64_t lateRequest = controls(m_emulator.requests())[before].timeMs;
    // The late reply lands between the time-out of its exchange and the next request.
    while (dorvane_emu::monotonicMs() < lateRequest + 3700) {
        stl::thread::sleepFor(20);
    }
    board("set 1 vehicle 1");
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::VehicleConnected, 5000));
    // The state change is seen in the reply to the very next request, not one exchange later.
    EXPECT_EQ(controls(m_emulator.requests()).size(), before + 2);
    ASSERT_TRUE(waitControls(before + 4, 4000));
    const auto log = logWindow();
    ASSERT_TRUE(waitControls(before + 6, 4000));
    EXPECT_EQ(log.count("error", "status response processing failed"), 0U);
    EXPECT_EQ(log.count("error", "status pull failed"), 0U);
}

TEST_F(DorvaneManagerTest, NinthEvseIsRefused)
{
    for (uint32_t board = 1; board <= 8; ++board) {
        m_emulator.addBoard(board);  // every board answers: no step holds the bus for long
        zarn::EVSEInternalSet settings;
        settings.evseId = board;
        ASSERT_EQ(manager().addEvse(settings, true), ErrorE::Ok);
    }
    EXPECT_EQ(manager().count(), 8U);
    const auto log = logWindow();
    zarn::EVSEInternalSet ninth;
    ninth.evseId = 9;
    EXPECT_EQ(manager().addEvse(ninth, true), ErrorE::MaximumItemCountReached);
    EXPECT_TRUE(log.contains("warning", "[EVSE] Cannot add EVSE - maximum count reached (8)"));
    EXPECT_EQ(manager().getConsumerByIndex(7) != nullptr, true);
    EXPECT_EQ(manager().getConsumerByIndex(8), nullptr);

    // The factory refuses before it registers anything.
    const size_t registered = registry().getIds().size();
    zarn::cp::CPCreationContext context;
    const zarn::cp::CPCreationResult result = zarn::cp::DorvaneEVSEFactory::instance().create(context);
    EXPECT_EQ(result.status, ErrorE::MaximumItemCountReached);
    EXPECT_EQ(result.message, stl::String("Maximum EVSE count reached"));
    EXPECT_EQ(registry().getIds().size(), registered);
}

TEST_F(DorvaneManagerTest, ChargingBoardIsNotRemoved)
{
    const InternalId id = online();
    board("set 1 vehicle 2");
    board("set 1 charging 2");
    ASSERT_TRUE(waitStatus(
        id, [](const zarn::EVSEStatus& s) { return s.chargingState.get() == 3; }, 5000));
    const auto log = logWindow();
    EXPECT_EQ(manager().removeEvse(id), ErrorE::DeviceNotReadyForOperation);
    EXPECT_TRUE(
        log.contains("warning", "[EVSE] Cannot remove EVSE " + std::to_string(id.value()) + " - currently charging"));
    EXPECT_EQ(manager().count(), 1U);
    EXPECT_EQ(zarn::DeviceManager::instance().tombstoneHighWaterMark(), 0U);

    // Not charging any more, the vehicle still plugged in: now it goes.
    board("set 1 charging 0");
    ASSERT_TRUE(waitStatus(
        id, [](const zarn::EVSEStatus& s) { return s.chargingState.get() == 1; }, 5000));
    EXPECT_EQ(manager().removeEvse(id), ErrorE::Ok);
    EXPECT_EQ(manager().count(), 0U);
    EXPECT_GT(zarn::DeviceManager::instance().tombstoneHighWaterMark(), 0U);
    EXPECT_EQ(registry().findVendorManager(id), nullptr);
    // The last removal still saves the section, now empty.
    const nlohmann::json saved = nlohmann::json::parse(zarn::test::readFile(m_dir.file("config.json")));
    EXPECT_EQ(saved["charging_points"], nlohmann::json::array());
}

TEST_F(DorvaneManagerTest, UnknownIdIsNotRemovedAndLeavesNoTombstone)
{
    const auto log = logWindow();
    EXPECT_EQ(manager().removeEvse(InternalId(4242)), ErrorE::NotFound);
    EXPECT_TRUE(log.contains("warning", "[EVSE] EVSE with internal_id not found: 4242"));
    EXPECT_EQ(zarn::DeviceManager::instance().tombstoneHighWaterMark(), 0U);
}

TEST_F(DorvaneManagerTest, RoutingByIdAndByToken)
{
    const InternalId id = online();
    EXPECT_EQ(manager().tryAuthorize(InternalId(1234), "t", EVSEAuthorizedByE::Remote), ErrorE::NotFound);
    EXPECT_EQ(manager().tryAuthorize(id, "t", EVSEAuthorizedByE::Remote), ErrorE::DeviceNotReadyForOperation);
    board("set 1 vehicle 1");
    ASSERT_TRUE(waitStatus(
        id, [](const zarn::EVSEStatus& s) { return s.vehicleState.get() == 2; }, 5000));
    ASSERT_EQ(manager().tryAuthorize(id, "t", EVSEAuthorizedByE::OCPP), ErrorE::Ok);
    EXPECT_EQ(manager().deauthorize(stl::String("nobody")), ErrorE::DeviceNotReadyForOperation);
    EXPECT_EQ(manager().pauseCharging("nobody"), ErrorE::DeviceNotReadyForOperation);
    EXPECT_EQ(manager().resumeCharging("nobody"), ErrorE::DeviceNotReadyForOperation);
    EXPECT_EQ(manager().deauthorize(InternalId(1234), ""), ErrorE::NotFound);
    // An empty token ends whatever authorized the board.
    EXPECT_EQ(manager().deauthorize(id, ""), ErrorE::Ok);
    EXPECT_FALSE(status(id).authorized.get());
    ASSERT_EQ(manager().tryAuthorize(id, "t2", EVSEAuthorizedByE::Remote), ErrorE::Ok);
    EXPECT_EQ(manager().deauthorize(id, "other"), ErrorE::ValueDoesNotMatch);
    EXPECT_EQ(manager().deauthorize(stl::String("t2")), ErrorE::Ok);
}

TEST_F(DorvaneManagerTest, CardReadAuthorizesTheOneBoardReadyToCharge)
{
    m_emulator.addBoard(2);
    const InternalId first = create(1);
    const InternalId second = create(2);
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::ConnectionStateChanged, 8000, 2));
    zarn::rfid::RFIDCardData card;
    card.uid = stl::String("04AABBCC");
    card.internal_id = InternalId(555);

    const auto log = logWindow();
    manager().handleRFIDReaderEvent(EVSEManager::RFIDReaderEventE::CardRead, &card);
    EXPECT_TRUE(log.contains("info", "[EVSE] Cannot authorize via RFID, no EVSE ready"));

    board("set 1 vehicle 1");
    board("set 2 vehicle 1");
    ASSERT_TRUE(waitStatus(
        first, [](const zarn::EVSEStatus& s) { return s.vehicleState.get() == 2; }, 5000));
    ASSERT_TRUE(waitStatus(
        second, [](const zarn::EVSEStatus& s) { return s.vehicleState.get() == 2; }, 5000));
    manager().handleRFIDReaderEvent(EVSEManager::RFIDReaderEventE::CardRead, &card);
    EXPECT_TRUE(log.contains("info", "[EVSE] Cannot authorize via RFID, multiple EVSEs ready"));
    EXPECT_FALSE(status(first).authorized.get());

    board("set 2 vehicle 0");
    ASSERT_TRUE(waitStatus(
        second, [](const zarn::EVSEStatus& s) { return s.vehicleState.get() == 1; }, 5000));
    manager().handleRFIDReaderEvent(EVSEManager::RFIDReaderEventE::CardRead, &card);
    EXPECT_TRUE(log.contains("info", "[EVSE] EVSE 1 authorized via RFID"));
    EXPECT_EQ(status(first).authorizedBy.get(), EVSEAuthorizedByE::RFID);
    EXPECT_EQ(status(first).cardId.get(), InternalId(555));

    manager().handleRFIDReaderEvent(EVSEManager::RFIDReaderEventE::CardRemoved, &card);
    EXPECT_FALSE(status(first).authorized.get());
}

TEST_F(DorvaneManagerTest, FreshInternalIdIsSavedWithTheEntry)
{
    zarn::EVSEInternalSet settings;
    settings.evseId = 3;
    settings.pulsesPerKwh = 1000U;  // taken from the paired meter, never kept
    const auto log = logWindow();
    ASSERT_EQ(manager().addEvse(settings, true), ErrorE::Ok);
    zarn::CurrentConsumerBase* consumer = manager().getConsumerByIndex(0);
    auto* device = dynamic_cast<zarn::EVSE::EVSEDevice*>(consumer);
    ASSERT_NE(device, nullptr);
    const zarn::EVSEInternalConfig config = device->evseInternalGet().config;
    EXPECT_TRUE(config.internalId.get().isSet());
    EXPECT_EQ(config.pulsesPerKwh.get(), 0U);
    EXPECT_TRUE(
        log.contains("info", "[EVSE] EVSE added with internal_id: " + std::to_string(config.internalId.get().value())));
    EXPECT_EQ(manager().getConsumer(config.internalId.get()), consumer);
}

TEST(DorvaneManagerEntry, DefaultSettingsAreSavedWithThreePhasePowers)
{
    const nlohmann::json entry = EVSEManager::configEntry(zarn::EVSEInternalConfig());
    const nlohmann::json expected = {{"manufacturer", "dorvane"},
                                     {"current_flow", "ac"},
                                     {"id", 0},
                                     {"rs485_channel_id", 1},
                                     {"led_zone_index", nullptr},
                                     {"charging_mode", 1},
                                     {"charging_mode_default", 1},
                                     {"phase_count", 3},
                                     {"charging_power_default", 11040},
                                     {"charging_power_max", 44160},
                                     {"outlet_type", 0},
                                     {"priority", 0},
                                     {"internal_id", 0},
                                     {"last_session_start", 0},
                                     {"last_session_end", 0}};
    EXPECT_EQ(entry, expected);

    zarn::EVSEInternalConfig single;
    single.chargingMode = hardware::evse::EVSEChargingModeE::Mode1F;
    single.chargingCurrentMaxCustom = 32U;
    single.ledZoneIndex = stl::Optional<unsigned int>(2U);
    const nlohmann::json one = EVSEManager::configEntry(single);
    EXPECT_EQ(one["phase_count"], 1);
    EXPECT_EQ(one["charging_power_max"], 7360);
    EXPECT_EQ(one["led_zone_index"], 2);
}

// Without the RS-485 service.
using DorvaneManagerWithoutBusTest = DorvaneBusTest;

TEST_F(DorvaneManagerWithoutBusTest, NoChannelMeansNotInitialized)
{
    const auto log = logWindow();
    zarn::EVSEInternalSet settings;
    EXPECT_EQ(EVSEManager::instance().addEvse(settings, false), ErrorE::NotInitialized);
    EXPECT_TRUE(log.contains("warning", "[EVSE] RS485 service not available - no channels (default or dummy)"));
    EXPECT_TRUE(log.contains("warning", "[EVSE] Cannot add EVSE - RS485 bus not available"));
    EXPECT_EQ(EVSEManager::instance().count(), 0U);

    // The factory drops the charge point it registered for the board.
    const size_t registered = registry().getIds().size();
    zarn::cp::CPCreationContext context;
    const zarn::cp::CPCreationResult result = zarn::cp::DorvaneEVSEFactory::instance().create(context);
    EXPECT_EQ(result.status, ErrorE::NotInitialized);
    EXPECT_EQ(result.message, stl::String("Failed to add EVSE to manager"));
    EXPECT_EQ(registry().getIds().size(), registered);
}

// Channel 1 is configured but its port does not open: a board of that channel is not put on the
// dummy channel (where nothing would ever answer it); its charge point is refused with a message
// that names the channel, and the board of a channel nobody configured still goes on the dummy.
TEST_F(DorvaneManagerWithoutBusTest, BoardOfAConfiguredChannelThatDoesNotRunIsRefused)
{
    const nlohmann::json channel = {{"channel_id", 1}, {"serial_port", m_dir.file("no-such-tty")}};
    zarn::ConfigManager::instance().setSection("rs485", {{"channels", nlohmann::json::array({channel})}});
    ASSERT_TRUE(zarn::RS485Service::instance().start());  // the dummy channel runs
    ASSERT_FALSE(zarn::RS485Service::instance().available());
    const auto log = logWindow();

    const size_t registered = registry().getIds().size();
    zarn::cp::CPCreationContext context;
    context.config = {{"evse_id", 3}};
    const zarn::cp::CPCreationResult refused = zarn::cp::DorvaneEVSEFactory::instance().create(context);
    EXPECT_EQ(refused.status, ErrorE::DeviceNotAvailable);
    EXPECT_EQ(refused.message, stl::String("RS485 channel 1 of the board is not running; the charging point is "
                                           "activated at a start with the channel running"));
    EXPECT_TRUE(log.contains("warning", "[EVSE] Cannot add EVSE - RS485 channel 1 is not running"));
    EXPECT_FALSE(log.contains("info", "dummy channel"));
    EXPECT_EQ(EVSEManager::instance().count(), 0U);
    EXPECT_EQ(registry().getIds().size(), registered);

    zarn::EVSEInternalSet elsewhere;
    elsewhere.rs485ChannelId = 2U;
    EXPECT_EQ(EVSEManager::instance().addEvse(elsewhere, true), ErrorE::Ok);
    EXPECT_TRUE(log.contains("info",
                             "[EVSE] RS485 bus auto-initialized from RS485Service (dummy channel - "
                             "development mode)"));
    zarn::RS485Service::instance().stop();
}

TEST_F(DorvaneManagerWithoutBusTest, OnlyTheDummyChannelTakesTheBoards)
{
    ASSERT_TRUE(zarn::RS485Service::instance().start());  // no channel configured: the dummy one
    const auto log = logWindow();
    zarn::EVSEInternalSet settings;
    EXPECT_EQ(EVSEManager::instance().addEvse(settings, true), ErrorE::Ok);
    EXPECT_TRUE(log.contains("info",
                             "[EVSE] RS485 bus auto-initialized from RS485Service (dummy channel - "
                             "development mode)"));
    zarn::RS485Service::instance().stop();
}

}  // namespace
