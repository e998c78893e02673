// The TWN4 serial reader against the reader emulator: the choice of command or text mode at
// configuration, the card texts it reports in each, and its stop.
#include "drivers/rfid/elatec_twn4_serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "emulators/common/device_runner.h"
#include "emulators/common/twn4_device.h"
#include "support/emulator_process.h"
#include "support/log_capture.h"
#include "support/reader_recorder.h"

namespace {

using stl::driver::rfid::ElatecTWN4_Serial;
using stl::driver::rfid::RFIDConnectionStateE;
using zarn::emu::TWN4Device;
using zarn::test::eventually;
using zarn::test::LogCapture;
using zarn::test::ReaderRecorder;

class TWN4Reader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.valid());
        m_runner.start();
    }

    template <typename Fn>
    auto device(Fn&& fn)
    {
        return m_runner.with(std::forward<Fn>(fn));
    }

    // A configured reader with the recorder installed.
    std::unique_ptr<ElatecTWN4_Serial> configured(ReaderRecorder& recorder)
    {
        auto reader = std::make_unique<ElatecTWN4_Serial>(m_pty.slavePath());
        recorder.install(*reader);
        EXPECT_EQ(reader->configureHardwareCustom(), stl::ErrorE::Ok);
        return reader;
    }

    zarn::emu::PtyMaster m_pty;
    zarn::emu::DeviceRunner<TWN4Device> m_runner{m_pty};
};

TEST_F(TWN4Reader, CommandModeReadsTheVersionSetsTheVolumeAndReportsPrefixedCards)
{
    device([](TWN4Device& d) { d.setVersion("TWN4/B1.23"); });
    ReaderRecorder recorder;
    auto reader = std::make_unique<ElatecTWN4_Serial>(m_pty.slavePath());
    recorder.install(*reader);
    reader->setSpeakerVolume(150);
    EXPECT_EQ(reader->speakerVolume(), 100U);
    ASSERT_EQ(reader->configureHardwareCustom(), stl::ErrorE::Ok);
    EXPECT_FALSE(reader->asciiMode());
    EXPECT_EQ(reader->version(), "TWN4/B1.23");
    EXPECT_EQ(reader->connectionState(), RFIDConnectionStateE::Online);
    EXPECT_EQ(recorder.states(), std::vector<RFIDConnectionStateE>{RFIDConnectionStateE::Online});

    const std::vector<std::vector<uint8_t>> frames = device([](TWN4Device& d) { return d.frames(); });
    ASSERT_GE(frames.size(), 2U);
    EXPECT_EQ(frames[0], (std::vector<uint8_t>{0x00, 0x04}));  // the version query comes first
    EXPECT_EQ(frames[1], (std::vector<uint8_t>{0x04, 0x07, 0x64}));
    EXPECT_EQ(device([](TWN4Device& d) { return d.beeperVolume(); }), 100U);

    struct Case {
        uint8_t type;
        std::vector<uint8_t> uid;
        const char* text;
    };
    const Case cases[] = {
        {4, {0x04, 0xA1, 0xB2, 0xC3}, "DF:04A1B2C3"},
        {7, {0xE0, 0x04, 0x01, 0x50}, "V:E0040150"},
        {1, {0xde, 0xad, 0xbe, 0xef}, "DEADBEEF"},
        {2, {0x01}, "01"},
    };
    for (const Case& c : cases) {
        recorder.clear();
        device([&](TWN4Device& d) { d.presentCard(c.type, c.uid); });
        ASSERT_TRUE(recorder.waitForReads(1)) << c.text;
        EXPECT_EQ(recorder.reads().front(), c.text);
    }

    // The last card stays in the field: found at every cycle, reported once; taken away and
    // put back, it is reported again.
    const size_t searches = device([](TWN4Device& d) { return d.searches(); });
    ASSERT_TRUE(eventually([&] { return device([](TWN4Device& d) { return d.searches(); }) >= searches + 3; }));
    EXPECT_EQ(recorder.reads().size(), 1U);
    device([](TWN4Device& d) { d.removeCard(); });
    const size_t emptySearch = device([](TWN4Device& d) { return d.searches(); });
    ASSERT_TRUE(eventually([&] { return device([](TWN4Device& d) { return d.searches(); }) > emptySearch; }));
    device([](TWN4Device& d) { d.presentCard(2, {0x01}); });
    ASSERT_TRUE(recorder.waitForReads(2));
    EXPECT_EQ(recorder.reads()[1], "01");

    reader->deinitHardwareCustom();
    EXPECT_FALSE(reader->running());
}

TEST_F(TWN4Reader, ReaderThatDoesNotAnswerIsReadInTextMode)
{
    device([](TWN4Device& d) { d.setMode(TWN4Device::ModeE::Text); });
    LogCapture log;
    ReaderRecorder recorder;
    auto reader = configured(recorder);
    EXPECT_TRUE(reader->asciiMode());
    EXPECT_TRUE(log.contains("warning", "ELATEC TWN4: no Simple Protocol response — using Standard/ASCII mode"));
    EXPECT_EQ(reader->connectionState(), RFIDConnectionStateE::Online);

    // Each typed line is followed by a good one: when the first gives nothing, the good one is
    // the next read.
    struct Case {
        const char* typed;
        const char* read;  // null: nothing
    };
    const Case cases[] = {
        {"12ab34CD\r", "12AB34CD"},
        {"1234567\r", nullptr},                                   // odd length
        {"123456\r", nullptr},                                    // shorter than 8
        {"0123456789ABCDEF0123\n", "0123456789ABCDEF0123"},       // 20 digits
        {"0123456789ABCDEF012345\r", nullptr},                    // 22 digits
        {"1234 5678ABCD\r", "5678ABCD"},                          // a blank starts over
        {"0123456789012345678901234567890123456789\n", nullptr},  // 40 digits, kept to 32
        {"12345678\r\n", "12345678"},                             // the empty line after CR is nothing
    };
    for (const Case& c : cases) {
        recorder.clear();
        device([&](TWN4Device& d) {
            d.type(c.typed);
            d.type("CAFE0001\r");
        });
        if (c.read != nullptr) {
            ASSERT_TRUE(recorder.waitForReads(2)) << c.typed;
            EXPECT_EQ(recorder.reads(), (std::vector<std::string>{c.read, "CAFE0001"})) << c.typed;
        } else {
            ASSERT_TRUE(recorder.waitForReads(1)) << c.typed;
            EXPECT_EQ(recorder.reads(), std::vector<std::string>{"CAFE0001"}) << c.typed;
        }
    }
}

TEST_F(TWN4Reader, QuietTextModeReaderStopsWithinItsShortPoll)
{
    device([](TWN4Device& d) { d.setMode(TWN4Device::ModeE::Text); });
    LogCapture log;  // attached before the reader's worker runs
    ReaderRecorder recorder;
    auto reader = configured(recorder);
    ASSERT_TRUE(reader->asciiMode());
    const auto begin = std::chrono::steady_clock::now();
    reader->deinitHardwareCustom();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
    EXPECT_TRUE(log.contains("info", "Thread RFIDSerialBase stopped successfully"));
    EXPECT_FALSE(reader->running());
    EXPECT_FALSE(reader->portOpen());
}

TEST(TWN4ReaderWithoutDevice, UnopenedPortMeansTextModeAndTheReaderIsStillAnnounced)
{
    logging::getLogger();
    logging::setLevel(spdlog::level::trace);
    LogCapture log;
    ReaderRecorder recorder;
    ElatecTWN4_Serial reader("/nonexistent/ttyS9");
    recorder.install(reader);
    EXPECT_EQ(reader.configureHardwareCustom(), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("trace", "TWN4: UART not open"));
    EXPECT_TRUE(reader.asciiMode());
    EXPECT_EQ(reader.connectionState(), RFIDConnectionStateE::Online);
    reader.deinitHardwareCustom();
}

TEST(TWN4EmulatorProgram, ServesTheReaderInBothModesOverItsPseudoTerminal)
{
    zarn::test::EmulatorProcess emulator("twn4_reader_emulator");
    ASSERT_TRUE(emulator.valid());
    ASSERT_TRUE(emulator.send("card 4 04A1B2C3"));
    {
        ReaderRecorder recorder;
        ElatecTWN4_Serial reader(emulator.ptyPath());
        recorder.install(reader);
        ASSERT_EQ(reader.configureHardwareCustom(), stl::ErrorE::Ok);
        ASSERT_TRUE(recorder.waitForReads(1));
        EXPECT_EQ(recorder.reads().front(), "DF:04A1B2C3");
        reader.deinitHardwareCustom();
    }
    bool ok = false;
    const std::vector<std::string> log = emulator.command("log", ok);
    ASSERT_TRUE(ok);
    ASSERT_GE(log.size(), 3U);
    EXPECT_EQ(log[0], "RX 00 04");
    EXPECT_EQ(log[1], "RX 04 07 64");
    EXPECT_EQ(log[2], "RX 01 00");

    ASSERT_TRUE(emulator.send("mode text"));
    ReaderRecorder recorder;
    ElatecTWN4_Serial reader(emulator.ptyPath());
    recorder.install(reader);
    ASSERT_EQ(reader.configureHardwareCustom(), stl::ErrorE::Ok);
    ASSERT_TRUE(reader.asciiMode());
    ASSERT_TRUE(emulator.send("type 0A0B0C0D"));
    ASSERT_TRUE(recorder.waitForReads(1));
    EXPECT_EQ(recorder.reads().front(), "0A0B0C0D");
    reader.deinitHardwareCustom();
}

}  // namespace
