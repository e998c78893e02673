// The board driver's wire exchanges: receiving frames, discarding stale input, the start-up read
// of the vendor items and the configuration request.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dorvane_board_fixture.h"
#include "support/log_capture.h"
#include "support/pty_pair.h"

namespace {

using hardware::evse::EVSEChargingModeE;
using hardware::evse::EVSEFeatureE;
using stl::ErrorE;
using zarn::EVSE;
using zarn::EVSEInternalConfig;
using zarn::dorvane::Frame;
using zarn::test::DorvaneBusTest;
using zarn::test::FakeDirectionLine;
using zarn::test::LogCapture;
using zarn::test::PtyPair;

// A bus on a bare terminal whose far end the test writes byte by byte.
class DorvaneWireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.valid());
        ASSERT_TRUE(m_bus.start(m_pty.slavePath(), stl::driver::board::UARTConfig{115200}));
        EVSEInternalConfig config;
        config.evseId = 1;
        m_device = std::make_unique<EVSE::EVSEDevice>(m_bus, stl::time::Millis(1000), config);
    }
    void TearDown() override
    {
        m_device.reset();
        m_bus.stop();
    }

    bool pull(Frame& frame)
    {
        stl::LockGuard<stl::Mutex> guard(m_device->deviceLock());
        return m_device->pull(frame);
    }
    bool push(const Frame& frame)
    {
        stl::LockGuard<stl::Mutex> guard(m_device->deviceLock());
        return m_device->push(frame);
    }

    // Head bytes of a frame whose length field says `length`, followed by `body` more bytes.
    static std::string frameBytes(uint16_t length, size_t body)
    {
        std::string bytes = {static_cast<char>(0x54), static_cast<char>(0xDC), static_cast<char>(length & 0xFF),
                             static_cast<char>(length >> 8)};
        bytes.append(body, '\x11');
        return bytes;
    }

    zarn::test::LogWindow logWindow() const { return zarn::test::LogWindow(m_log); }

    zarn::test::ThreadSafeLogCapture m_log;  // in place before the bus worker starts
    FakeDirectionLine m_line;
    PtyPair m_pty;
    stl::driver::board::RS485 m_bus;
    std::unique_ptr<EVSE::EVSEDevice> m_device;
};

TEST_F(DorvaneWireTest, LengthFieldMustLieBetween4And2048)
{
    struct Row {
        uint16_t length;
        bool accepted;
    };
    const Row rows[] = {{3, false}, {4, true}, {2048, true}, {2049, false}};
    for (const Row& row : rows) {
        const auto log = logWindow();
        const size_t body = row.accepted ? row.length - 4U : 0U;
        ASSERT_TRUE(m_pty.writeMaster(frameBytes(row.length, body)));
        Frame frame;
        EXPECT_EQ(pull(frame), row.accepted) << row.length;
        if (row.accepted) {
            EXPECT_EQ(frame.size(), row.length);
        } else {
            EXPECT_TRUE(
                log.contains("error", "[EVSE] EVSE 1 invalid packet size in header: " + std::to_string(row.length)));
        }
        m_bus.flush();
    }
}

TEST_F(DorvaneWireTest, ReplyThatStopsPartWayTimesOutAfterItsHead)
{
    const auto log = logWindow();
    ASSERT_TRUE(m_pty.writeMaster(frameBytes(36, 10)));
    Frame frame;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pull(frame));
    const long waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 2900);
    EXPECT_LT(waited, 4500);
    EXPECT_TRUE(log.contains("error", "[EVSE] EVSE 1 body read timeout (got 14 of 36 bytes)"));
}

TEST_F(DorvaneWireTest, SilentBoardTimesOutOnTheHead)
{
    const auto log = logWindow();
    Frame frame;
    EXPECT_FALSE(pull(frame));
    EXPECT_TRUE(log.contains("error", "[EVSE] EVSE 1 header read timeout"));
}

TEST_F(DorvaneWireTest, RequestDiscardsWhatAnEarlierExchangeLeftUnread)
{
    // A reply that came after its time-out sits in the input when the next request goes out.
    const std::string stale = frameBytes(36, 32);
    ASSERT_TRUE(m_pty.writeMaster(stale));
    ASSERT_TRUE(m_pty.readMaster(0, 100).empty());
    // Let the bytes reach the device end's input queue.
    for (int i = 0; i < 100 && m_bus.available() < stale.size(); ++i) {
        stl::thread::sleepFor(5);
    }
    ASSERT_EQ(m_bus.available(), stale.size());

    const Frame request = zarn::dorvane::createVendorStringPacket(1, hardware::evse::EVSEVStrReqE::FirmwareVersion);
    ASSERT_TRUE(push(request));
    EXPECT_EQ(m_pty.readMaster(request.size(), 1000).size(), request.size());
    ASSERT_TRUE(m_pty.writeMaster(frameBytes(8, 4)));
    Frame reply;
    ASSERT_TRUE(pull(reply));
    EXPECT_EQ(reply.size(), 8U);  // the fresh reply, not the stale 36 bytes
}

// ----- start-up against the emulated board -----------------------------------------------------

class DorvaneStartUpTest : public DorvaneBusTest {
protected:
    void SetUp() override
    {
        DorvaneBusTest::SetUp();
        openBus();
    }

    // The vendor items the start-up asked for, in order.
    std::vector<uint16_t> itemsAsked() const
    {
        std::vector<uint16_t> items;
        for (const dorvane_emu::Request& r : requestsWithId(zarn::dorvane::kVendorStringId)) {
            items.push_back(dorvane_emu::le16(r.bytes, 8));
        }
        return items;
    }
};

TEST_F(DorvaneStartUpTest, FirmwareVersionDecidesTheItemsAndModes)
{
    using Modes = std::vector<EVSEChargingModeE>;
    const std::vector<uint16_t> base = {0, 1, 4, 5, 7, 8, 9, 10, 13, 14, 15};
    struct Row {
        const char* firmware;
        const char* phases;
        std::vector<uint16_t> extraItems;
        Modes modes;
    };
    const Row rows[] = {
        {"4.9.9", "3-phase", {}, {EVSEChargingModeE::Off, EVSEChargingModeE::Mode1F, EVSEChargingModeE::Mode3F}},
        {"7.6.9", "3-phase", {}, {EVSEChargingModeE::Off, EVSEChargingModeE::Mode1F, EVSEChargingModeE::Mode3F}},
        {"7.7.0", "3-phase", {16}, {EVSEChargingModeE::Off, EVSEChargingModeE::Mode3F, EVSEChargingModeE::Mode1F}},
        {"7.7.0", "1-phase", {16}, {EVSEChargingModeE::Off, EVSEChargingModeE::Mode1F}},
        {"7.9.5", "1-phase", {16, 18, 17}, {EVSEChargingModeE::Off, EVSEChargingModeE::Mode1F}},
        {"7.23.3",
         "3-phase",
         {16, 18, 17, 19},
         {EVSEChargingModeE::Off, EVSEChargingModeE::Mode3F, EVSEChargingModeE::Mode1F}},
    };
    uint32_t id = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.firmware) + " " + row.phases);
        board(std::string("vendor 1 0 ") + row.firmware);
        board(std::string("vendor 1 16 ") + row.phases);
        m_emulator.clearRequests();
        auto device = makeDevice(settings(++id));
        ASSERT_EQ(device->configureHardware(), ErrorE::Ok);

        std::vector<uint16_t> expected = base;
        expected.insert(expected.end(), row.extraItems.begin(), row.extraItems.end());
        EXPECT_EQ(itemsAsked(), expected);
        // The configuration request closes the start-up.
        const std::vector<dorvane_emu::Request> all = m_emulator.requests();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back().id(), zarn::dorvane::kConfigRequestId);
        EXPECT_EQ(device->evseInternalGet().supportedChargingModes.get(), row.modes);
    }
}

TEST_F(DorvaneStartUpTest, MaximumCurrentTextIsReadWithoutRegardToCase)
{
    struct Row {
        const char* text;
        ErrorE result;
        uint32_t maxCurrent;
    };
    const Row rows[] = {{"3X32", ErrorE::Ok, 32},
                        {"1x16", ErrorE::Ok, 16},
                        {"64", ErrorE::Ok, 64},
                        {"2x16", ErrorE::FormatError, 0},
                        {"", ErrorE::FormatError, 0}};
    uint32_t id = 200;
    for (const Row& row : rows) {
        board(std::string("vendor 1 14 ") + row.text);
        auto device = makeDevice(settings(++id));
        EXPECT_EQ(device->configureHardware(), row.result) << row.text;
        EXPECT_EQ(device->evseGet().maxCurrent.get(), row.maxCurrent) << row.text;
    }
}

TEST_F(DorvaneStartUpTest, CurrentMeasurementTypeDecidesTheFeatures)
{
    const std::vector<EVSEFeatureE> basic = {EVSEFeatureE::CurrentMeasurement,       EVSEFeatureE::EnergyMeasurement,
                                             EVSEFeatureE::LineFrequencyMeasurement, EVSEFeatureE::SocketState,
                                             EVSEFeatureE::TemperatureMeasurement,   EVSEFeatureE::VoltageMeasurement};
    const std::vector<EVSEFeatureE> none(basic.begin() + 2, basic.end());
    board("vendor 1 7 basic");
    auto first = makeDevice(settings(301));
    ASSERT_EQ(first->configureHardware(), ErrorE::Ok);
    EXPECT_EQ(first->evseGet().features.get(), basic);
    EXPECT_TRUE(first->evseGet().basicCurrentMeasurement.get());

    board("vendor 1 7 none");
    auto second = makeDevice(settings(302));
    ASSERT_EQ(second->configureHardware(), ErrorE::Ok);
    EXPECT_EQ(second->evseGet().features.get(), none);
    EXPECT_FALSE(second->evseGet().basicCurrentMeasurement.get());
}

TEST_F(DorvaneStartUpTest, RefusedItemEndsTheStartUpThere)
{
    board("vendor-status 1 5 0");
    auto device = makeDevice(settings(400));
    const auto log = logWindow();
    EXPECT_EQ(device->configureHardware(), ErrorE::BusError);
    EXPECT_TRUE(log.contains("warning", "[EVSE] Device rejected command (status=0)"));
    EXPECT_EQ(itemsAsked(), (std::vector<uint16_t>{0, 1, 4, 5}));
    EXPECT_TRUE(requestsWithId(zarn::dorvane::kConfigRequestId).empty());
}

TEST_F(DorvaneStartUpTest, SilentBoardFailsTheStartUpWithBusError)
{
    board("fault 1 silence forever");
    auto device = makeDevice(settings(401));
    const auto log = logWindow();
    EXPECT_EQ(device->configureHardware(), ErrorE::BusError);
    EXPECT_TRUE(log.contains("error", "[EVSE] getString pull failed for request 0"));
}

TEST_F(DorvaneStartUpTest, ConfigurationRequestCarriesTheStationsSettings)
{
    struct Row {
        const char* what;
        hardware::evse::EVSEGridTypeE grid;
        uint32_t outlet;
        uint32_t phaseSelection;
        uint8_t byte8;
        uint8_t byte9;
    };
    using hardware::evse::EVSEGridTypeE;
    const Row rows[] = {
        // No paired meter: the board measures itself (low nibble 1).
        {"socket, default phase selection", EVSEGridTypeE::TNS, 1, 1, 0x11, 0x30},
        {"cable on IT, phase selection 2", EVSEGridTypeE::IT, 2, 2, 0x21, 0x11},
        {"socket with lock, 3", EVSEGridTypeE::USAIT, 3, 3, 0x31, 0x22},
        {"type 2 cable, no grid change", EVSEGridTypeE::NoChange, 4, 1, 0x01, 0x10},
        {"unknown outlet", EVSEGridTypeE::TNS, 9, 1, 0x11, 0x00},
    };
    uint32_t id = 500;
    for (const Row& row : rows) {
        EVSEInternalConfig config = settings(++id);
        config.gridType = row.grid;
        config.outletType = row.outlet;
        config.phaseSelection = row.phaseSelection;
        auto device = makeDevice(config);
        stl::LockGuard<stl::Mutex> guard(device->deviceLock());
        const Frame frame = device->createConfigurationPacket();
        ASSERT_EQ(frame.size(), 16U);
        EXPECT_EQ(frame[8], row.byte8) << row.what;
        EXPECT_EQ(frame[9], row.byte9) << row.what;
    }
}

TEST_F(DorvaneStartUpTest, BoardGridTypeLeavesTheConfiguredOne)
{
    board("vendor 1 5 IT");
    auto device = makeDevice(settings(600));
    ASSERT_EQ(device->configureHardware(), ErrorE::Ok);
    EXPECT_EQ(device->evseGet().boardGridType.get(), hardware::evse::EVSEGridTypeE::IT);
    const std::vector<dorvane_emu::Request> config = requestsWithId(zarn::dorvane::kConfigRequestId);
    ASSERT_EQ(config.size(), 1U);
    EXPECT_EQ(config[0].bytes[8] >> 4, 1);  // TN-S, as configured
}

TEST(DorvaneBoardTexts, ConversionsOfTheBoardsAnswers)
{
    using D = EVSE::EVSEDevice;
    using hardware::evse::EVSEGridTypeE;
    EXPECT_EQ(D::stringToGridType("TN-S"), EVSEGridTypeE::TNS);
    EXPECT_EQ(D::stringToGridType("USA-IT"), EVSEGridTypeE::USAIT);
    EXPECT_EQ(D::stringToGridType("no-change"), EVSEGridTypeE::NoChange);
    LogCapture log;
    EXPECT_EQ(D::stringToGridType("tn-s"), EVSEGridTypeE::NoChange);  // exact comparison
    EXPECT_TRUE(log.contains("warning", "[EVSE] Unknown grid type string: 'tn-s'"));
    EXPECT_EQ(D::stringToPhase("1-phase"), EVSEChargingModeE::Mode1F);
    EXPECT_EQ(D::stringToPhase("3-phase"), EVSEChargingModeE::Mode3F);
    EXPECT_EQ(D::stringToPhase("3-Phase"), EVSEChargingModeE::Unknown);
    EXPECT_EQ(D::stringToCurrentMeasurementType("basic"), 2U);
    EXPECT_EQ(D::stringToCurrentMeasurementType("none"), 1U);
    EXPECT_EQ(D::stringToCurrentMeasurementType("Basic"), 1U);
}

}  // namespace
