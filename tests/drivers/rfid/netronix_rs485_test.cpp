// The Netronix RS-485 readers: frames and CRC, the UID text, the reply checks, and the whole
// exchange against the reader emulator on a pseudo-terminal bus.
#include "drivers/rfid/netronix_rs485.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulators/common/device_runner.h"
#include "emulators/common/netronix_device.h"
#include "fakes/fake_direction_line.h"
#include "support/emulator_process.h"
#include "support/log_capture.h"
#include "support/reader_recorder.h"

namespace {

using stl::driver::board::RS485;
using stl::driver::board::UARTConfig;
using stl::driver::rfid::NetronixD4R_RS485;
using stl::driver::rfid::NetronixNANOUS_RS485;
using stl::driver::rfid::RFIDConnectionStateE;
using zarn::emu::NetronixDevice;
using zarn::test::LogCapture;
using zarn::test::ReaderRecorder;

using Bytes = std::vector<uint8_t>;

// A 13-byte read-card reply built by the emulator's own CRC code.
Bytes cardReply(uint8_t address, const Bytes& uid, uint8_t status = 0xFF, uint8_t command = 0x13)
{
    Bytes data{0x00, 0x00};
    data.insert(data.end(), uid.begin(), uid.end());
    data.push_back(status);
    return NetronixDevice::frame(address, command, data);
}

TEST(NetronixFrames, CrcAndRequestFramesAreThoseOnTheWire)
{
    const char* check = "123456789";
    EXPECT_EQ(NetronixD4R_RS485::calcCRC(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);

    RS485 bus;
    const NetronixD4R_RS485 reader(bus, 1);
    EXPECT_EQ(reader.createReadCardPacket(), (Bytes{0x01, 0x05, 0x12, 0xFA, 0xB6}));
    EXPECT_EQ(reader.createConfigPacket(), (Bytes{0x01, 0x0B, 0x58, 0x02, 0x14, 0x00, 0x20, 0x02, 0xFF, 0xBC, 0xFE}));
    EXPECT_EQ(reader.createSetTransponderTypePacket(), (Bytes{0x01, 0x07, 0x02, 0x01, 0x02, 0x86, 0x6F}));
    EXPECT_EQ(reader.createBuzzerVolumeConfigPacket(), (Bytes{0x01, 0x06, 0xD8, 0x00, 0x58, 0x9A}));

    const NetronixNANOUS_RS485 other(bus, 0x2A);
    const Bytes frame = other.createReadCardPacket();
    ASSERT_EQ(frame.size(), 5U);
    EXPECT_EQ(frame[0], 0x2A);
    EXPECT_EQ(frame[1], 0x05);
    EXPECT_EQ(NetronixDevice::crc16(frame.data(), 3), (frame[3] << 8) | frame[4]);
}

TEST(NetronixReplies, UidTextDropsTheTopByteAndLeadingZeros)
{
    struct Case {
        Bytes uid;  // reply offsets 5..9, least significant first
        const char* text;
    };
    const Case cases[] = {
        {{0x78, 0x56, 0x34, 0x12, 0xAB}, "12345678"},  // top byte dropped whatever it holds
        {{0x78, 0x56, 0x34, 0x12, 0x00}, "12345678"},
        {{0x05, 0x00, 0x00, 0x00, 0x00}, "5"},  // one digit for a byte below 0x10
        {{0x1F, 0x00, 0x00, 0x00, 0x9C}, "1F"},
        {{0x00, 0x00, 0x0A, 0x00, 0x99}, "A0000"},
        {{0x00, 0x00, 0x00, 0x00, 0x07}, "0700000000"},  // nothing left after the top byte: all ten
        {{0x00, 0x00, 0x00, 0x00, 0x00}, "0000000000"},
    };
    RS485 bus;
    NetronixD4R_RS485 reader(bus, 1);
    ReaderRecorder recorder;
    recorder.install(reader);
    for (const Case& c : cases) {
        recorder.clear();
        reader.processReadCardPacketResponse(Bytes(7, 0x00));  // the previous card left
        reader.processReadCardPacketResponse(cardReply(1, c.uid));
        ASSERT_EQ(recorder.reads().size(), 1U) << c.text;
        EXPECT_EQ(recorder.reads().front(), c.text);
    }
}

TEST(NetronixReplies, MalformedRepliesAreDroppedWithTheirWarning)
{
    const Bytes uid{0x78, 0x56, 0x34, 0x12, 0x00};
    Bytes badCrc = cardReply(1, uid);
    badCrc.back() ^= 0x01;
    Bytes wrongLength = cardReply(1, uid);
    wrongLength[1] = 12;  // the length byte disagrees with the size; the CRC is made to fit
    const uint16_t crc = NetronixDevice::crc16(wrongLength.data(), 11);
    wrongLength[11] = static_cast<uint8_t>(crc >> 8);
    wrongLength[12] = static_cast<uint8_t>(crc & 0xFF);

    struct Case {
        const char* what;
        Bytes reply;
        const char* warning;  // null: dropped silently
    };
    const Case cases[] = {
        {"bad CRC", badCrc, "[rfid] Invalid packet response CRC"},
        {"other reader", cardReply(2, uid), "[rfid] Unexpected packet response id [2 x 1]"},
        {"length byte", wrongLength, "[rfid] Invalid packet response size [12 x 13]"},
        {"command", cardReply(1, uid, 0xFF, 0x14), "[rfid] Invalid packet response command [20 x 19]"},
        {"status", cardReply(1, uid, 0x01), "[rfid] Command [19 x 19] not successful [1]"},
        {"12 bytes", Bytes(12, 0x01), nullptr},
        {"empty", Bytes(), nullptr},
    };
    RS485 bus;
    NetronixD4R_RS485 reader(bus, 1);
    ReaderRecorder recorder;
    recorder.install(reader);
    for (const Case& c : cases) {
        LogCapture log;
        reader.processReadCardPacketResponse(c.reply);
        EXPECT_TRUE(recorder.reads().empty()) << c.what;
        EXPECT_EQ(recorder.removals(), 0U) << c.what;
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.contains("warning", c.warning)) << c.what << "\n" << log.text();
        } else {
            EXPECT_EQ(log.count("warning", ""), 0U) << c.what;
        }
    }

    // Seven bytes mean no card, whatever they hold.
    reader.processReadCardPacketResponse(Bytes(7, 0xEE));
    EXPECT_EQ(recorder.removals(), 1U);
}

// A reader on a bus whose port is the emulator's pseudo-terminal.
class NetronixOnTheBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.valid());
        m_runner.start();
        ASSERT_TRUE(m_bus.start(m_pty.slavePath(), UARTConfig{}));
    }
    void TearDown() override { m_bus.stop(); }

    template <typename Fn>
    auto device(Fn&& fn)
    {
        return m_runner.with(std::forward<Fn>(fn));
    }
    size_t readCardRequests()
    {
        return device([](NetronixDevice& d) { return d.readCardRequests(); });
    }

    // Attached before the bus worker starts and let go after it has stopped: the logger's sink
    // list must not change while the worker logs.
    LogCapture m_log;
    zarn::test::FakeDirectionLine m_line;
    zarn::emu::PtyMaster m_pty;
    zarn::emu::DeviceRunner<NetronixDevice> m_runner{m_pty};
    RS485 m_bus;
};

TEST_F(NetronixOnTheBus, ConfiguresThenPollsAndReportsCardsAndRemovals)
{
    device([](NetronixDevice& d) { d.presentCard({0x78, 0x56, 0x34, 0x12, 0x00}); });
    NetronixD4R_RS485 reader(m_bus, 1);
    ReaderRecorder recorder;
    recorder.install(reader);
    ASSERT_EQ(reader.configureHardwareCustom(), stl::ErrorE::Ok);

    ASSERT_TRUE(recorder.waitForReads(1));
    EXPECT_EQ(recorder.reads().front(), "12345678");
    EXPECT_EQ(reader.connectionState(), RFIDConnectionStateE::Online);
    ASSERT_FALSE(recorder.states().empty());
    EXPECT_EQ(recorder.states().front(), RFIDConnectionStateE::Online);

    const std::vector<Bytes> requests = device([](NetronixDevice& d) { return d.requests(); });
    ASSERT_GE(requests.size(), 4U);
    EXPECT_EQ(requests[0], (Bytes{0x01, 0x0B, 0x58, 0x02, 0x14, 0x00, 0x20, 0x02, 0xFF, 0xBC, 0xFE}));
    EXPECT_EQ(requests[1], (Bytes{0x01, 0x07, 0x02, 0x01, 0x02, 0x86, 0x6F}));
    EXPECT_EQ(requests[2], (Bytes{0x01, 0x06, 0xD8, 0x00, 0x58, 0x9A}));
    EXPECT_EQ(requests[3], (Bytes{0x01, 0x05, 0x12, 0xFA, 0xB6}));

    // Lying on the reader, the card is read at every poll but reported once.
    ASSERT_TRUE(zarn::test::eventually([&] { return readCardRequests() >= 4; }));
    EXPECT_EQ(recorder.reads().size(), 1U);

    // Card taken away: the 7-byte reply of every poll calls the removal callback; put back, it
    // is reported again.
    device([](NetronixDevice& d) { d.removeCard(); });
    ASSERT_TRUE(recorder.waitForRemovals(2));
    device([](NetronixDevice& d) { d.presentCard({0x78, 0x56, 0x34, 0x12, 0x00}); });
    ASSERT_TRUE(recorder.waitForReads(2));
    EXPECT_EQ(recorder.reads()[1], "12345678");
}

TEST_F(NetronixOnTheBus, GarbageLengthByteIsRejectedWithoutOverrunAndTheReaderRecovers)
{
    // 200 would not fit the 128-byte reply buffer; 3 is shorter than any frame.
    for (const uint8_t lengthByte : {uint8_t{200}, uint8_t{3}}) {
        SCOPED_TRACE(static_cast<int>(lengthByte));
        device([&](NetronixDevice& d) {
            d.clearRequests();
            d.setGarbageLength(lengthByte, 160);
            d.presentCard({0x11, 0x22, 0x33, 0x44, 0x00});
        });
        NetronixD4R_RS485 reader(m_bus, 1);
        ReaderRecorder recorder;
        recorder.install(reader);
        ASSERT_EQ(reader.configureHardwareCustom(), stl::ErrorE::Ok);

        ASSERT_TRUE(recorder.waitForState(RFIDConnectionStateE::Offline));
        EXPECT_TRUE(
            m_log.contains("warning", "[rfid] Invalid packet length byte [" + std::to_string(lengthByte) + "]"));
        EXPECT_TRUE(recorder.reads().empty());

        // Proper replies again: the next poll goes through.
        device([](NetronixDevice& d) { d.setGarbageLength(0, 0); });
        ASSERT_TRUE(recorder.waitForReads(1));
        EXPECT_EQ(recorder.reads().front(), "44332211");
        EXPECT_EQ(reader.connectionState(), RFIDConnectionStateE::Online);
        reader.deinitHardwareCustom();
        EXPECT_FALSE(reader.attached());
    }
}

TEST_F(NetronixOnTheBus, ReplyCutShortIsIgnoredAndTheReaderStaysOnline)
{
    device([](NetronixDevice& d) {
        d.presentCard({0x11, 0x22, 0x33, 0x44, 0x00});
        d.setCutAfter(9);  // every reply stops short; its length byte still says 13 (or 6)
    });
    NetronixD4R_RS485 reader(m_bus, 1);
    ReaderRecorder recorder;
    recorder.install(reader);
    reader.configureHardwareCustom();

    // The configuration replies (6 bytes) are whole; the 13-byte card reply is cut at 9 and
    // returned short after the reply time-out.
    ASSERT_TRUE(zarn::test::eventually([&] { return readCardRequests() >= 2; }, 10000));
    EXPECT_TRUE(recorder.reads().empty());
    EXPECT_EQ(recorder.removals(), 0U);
    EXPECT_EQ(reader.connectionState(), RFIDConnectionStateE::Online);
}

TEST_F(NetronixOnTheBus, SilentReaderGoesOfflineAfterTheReplyTimeout)
{
    NetronixD4R_RS485 reader(m_bus, 1);
    ReaderRecorder recorder;
    recorder.install(reader);
    reader.configureHardwareCustom();
    ASSERT_TRUE(recorder.waitForRemovals(1));
    ASSERT_EQ(reader.connectionState(), RFIDConnectionStateE::Online);

    device([](NetronixDevice& d) { d.setSilent(true); });
    ASSERT_TRUE(recorder.waitForState(RFIDConnectionStateE::Offline, 8000));
    // One change is one callback: Online once, then Offline once.
    EXPECT_EQ(recorder.states(),
              (std::vector<RFIDConnectionStateE>{RFIDConnectionStateE::Online, RFIDConnectionStateE::Offline}));
}

TEST(NetronixEmulatorProgram, ServesTheReaderOverItsPseudoTerminal)
{
    zarn::test::EmulatorProcess emulator("netronix_reader_emulator");
    ASSERT_TRUE(emulator.valid());
    ASSERT_TRUE(emulator.send("card 0D0C0B0A00"));
    zarn::test::FakeDirectionLine line;
    RS485 bus;
    ASSERT_TRUE(bus.start(emulator.ptyPath(), UARTConfig{}));
    {
        NetronixD4R_RS485 reader(bus, 1);
        ReaderRecorder recorder;
        recorder.install(reader);
        reader.configureHardwareCustom();
        ASSERT_TRUE(recorder.waitForReads(1));
        EXPECT_EQ(recorder.reads().front(), "A0B0C0D");
    }
    bus.stop();
    bool ok = false;
    const std::vector<std::string> log = emulator.command("log", ok);
    ASSERT_TRUE(ok);
    ASSERT_GE(log.size(), 4U);
    EXPECT_EQ(log[0], "RX 01 0B 58 02 14 00 20 02 FF BC FE");
    EXPECT_EQ(log[3], "RX 01 05 12 FA B6");
}

}  // namespace
