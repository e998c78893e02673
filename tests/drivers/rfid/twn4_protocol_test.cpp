// The TWN4 command protocol at the wire: request frames, reply parsing and its faults.
#include "drivers/rfid/twn4_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "emulators/common/pty_master.h"
#include "emulators/common/twn4_device.h"
#include "support/log_capture.h"

namespace {

using stl::driver::board::UART;
using stl::driver::board::UARTConfig;
using stl::driver::rfid::TWN4Protocol;
using zarn::emu::TWN4Device;
using Bytes = std::vector<uint8_t>;

class TWN4Wire : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.valid());
        ASSERT_TRUE(m_port.open(m_pty.slavePath(), UART::kOpenMode, UARTConfig{}));
        logging::setLevel(spdlog::level::trace);
    }
    void TearDown() override { logging::setLevel(spdlog::level::debug); }

    // What the protocol wrote, read from the device side.
    Bytes written(size_t count, int polls = 100)
    {
        Bytes out;
        for (int i = 0; i < polls && out.size() < count; ++i) {
            m_pty.readSome(out, 20);
        }
        return out;
    }
    // A reply waiting for the protocol before it asks.
    void reply(const Bytes& bytes) { ASSERT_TRUE(m_pty.writeAll(bytes)); }

    zarn::emu::PtyMaster m_pty;
    UART m_port;
    TWN4Protocol m_protocol{m_port};
};

TEST_F(TWN4Wire, CommandsAreFramedWithLengthAndCheckByte)
{
    struct Case {
        const char* what;
        std::function<void(TWN4Protocol&)> call;
        Bytes expected;
        bool replied;  // the command waits for a reply
    };
    const Bytes apdu{0x00, 0xA4, 0x04, 0x00};
    const Bytes block{0xAA, 0xBB};
    std::vector<uint8_t> response;
    stl::String version;
    uint8_t type = 0;
    Bytes uid;
    const Case cases[] = {
        {"version", [&](TWN4Protocol& p) { p.getVersionString(version); }, {0x02, 0x00, 0x02, 0x00, 0x04, 0x06}, true},
        {"search", [&](TWN4Protocol& p) { p.searchTag(type, uid); }, {0x02, 0x00, 0x02, 0x01, 0x00, 0x03}, true},
        {"beeper capped at 100",
         [](TWN4Protocol& p) { p.setBeeperVolume(150); },
         {0x02, 0x00, 0x03, 0x04, 0x07, 0x64, 0x64},
         true},
        {"bootloader", [](TWN4Protocol& p) { p.enterBootloader(); }, TWN4Device::frame({0x00, 0x01}), true},
        {"block, address least significant byte first",
         [&](TWN4Protocol& p) { p.writeBootloaderBlock(0x01020304, block.data(), 2); },
         TWN4Device::frame({0x00, 0x03, 0x04, 0x03, 0x02, 0x01, 0xAA, 0xBB}), true},
        {"apdu", [&](TWN4Protocol& p) { p.exchangeAPDU(apdu, response); },
         TWN4Device::frame({0x01, 0x12, 0x00, 0xA4, 0x04, 0x00}), true},
        {"reset", [](TWN4Protocol& p) { p.systemReset(); }, {0x02, 0x00, 0x02, 0x00, 0x00, 0x02}, false},
    };
    for (const Case& c : cases) {
        if (c.replied) {
            reply(TWN4Device::frame({0x00}));
        }
        c.call(m_protocol);
        EXPECT_EQ(written(c.expected.size()), c.expected) << c.what;
    }
}

TEST_F(TWN4Wire, RepliesAreReadAndTheirFaultsRefused)
{
    struct Case {
        const char* what;
        Bytes wire;
        bool ok;
        const char* level;
        const char* message;
    };
    Bytes badCheck = TWN4Device::frame({0x41, 0x42});
    badCheck.back() ^= 0x01;
    const Case cases[] = {
        {"one character", {0x02, 0x00, 0x01, 0x41, 0x40}, true, nullptr, nullptr},
        {"noise before STX",
         {0x55, 0xAA, 0x02, 0x00, 0x01, 0x41, 0x40},
         true,
         "trace",
         "TWN4: discarding unexpected byte 0xAA before STX"},
        {"oversized length", {0x02, 0x10, 0x01}, false, "warning", "TWN4: response DATA length 4097 exceeds maximum"},
        {"check byte", badCheck, false, "warning", "TWN4: BCC mismatch, expected 0x01 got 0x00"},
        {"data cut short", {0x02, 0x00, 0x02, 0x41}, false, "trace", "TWN4: timeout reading DATA+BCC, got 1/3"},
        {"length cut short", {0x02, 0x00}, false, "trace", "TWN4: timeout reading LEN bytes"},
        {"nothing", {}, false, "trace", "TWN4: timeout waiting for STX"},
    };
    for (const Case& c : cases) {
        zarn::test::LogCapture log;
        m_port.flush();
        reply(c.wire);
        Bytes data{0x99};
        EXPECT_EQ(m_protocol.readResponse(data, 300), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(data, (Bytes{0x41})) << c.what;
        } else {
            EXPECT_TRUE(data.empty()) << c.what;
        }
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.level, c.message)) << c.what << "\n" << log.text();
        }
    }
    // Both noise bytes were reported.
    zarn::test::LogCapture log;
    reply({0x55, 0xAA, 0x02, 0x00, 0x01, 0x41, 0x40});
    Bytes data;
    ASSERT_TRUE(m_protocol.readResponse(data, 300));
    EXPECT_EQ(log.count("trace", "before STX"), 2U);
}

TEST_F(TWN4Wire, VersionAndSearchTakeTheirReplies)
{
    reply({0x02, 0x00, 0x01, 0x41, 0x40});
    stl::String version("old");
    ASSERT_TRUE(m_protocol.getVersionString(version));
    EXPECT_EQ(version, "A");

    // A failed query leaves the text alone.
    zarn::test::LogCapture log;
    EXPECT_FALSE(m_protocol.getVersionString(version));
    EXPECT_EQ(version, "A");
    EXPECT_TRUE(log.contains("error", "TWN4: getVersionString read failed"));

    uint8_t type = 0;
    Bytes uid{0xEE};
    reply(TWN4Device::frame({0x04, 0x01, 0x02, 0x03, 0x04}));
    ASSERT_TRUE(m_protocol.searchTag(type, uid));
    EXPECT_EQ(type, 4);
    EXPECT_EQ(uid, (Bytes{0x01, 0x02, 0x03, 0x04}));

    reply(TWN4Device::frame({0x00}));  // one byte: no tag
    EXPECT_FALSE(m_protocol.searchTag(type, uid));
}

TEST_F(TWN4Wire, PausedReadCycleSendsNothing)
{
    uint8_t type = 0;
    Bytes uid;
    bool paused = false;
    {
        TWN4Protocol::ReadCyclePause pause(m_protocol);
        EXPECT_FALSE(m_protocol.searchTagUnlessPaused(type, uid, paused));
        EXPECT_TRUE(paused);
        unsigned char text[8];
        reply({'1', '2'});
        EXPECT_EQ(m_protocol.readText(text, sizeof(text), 50), 0U);
    }
    EXPECT_TRUE(written(1, 5).empty());
    EXPECT_FALSE(m_protocol.readCyclePaused());
}

TEST(TWN4Protocol, ClosedPortSendsNothing)
{
    UART port;
    TWN4Protocol protocol(port);
    logging::getLogger();  // the level applies to an existing logger only
    logging::setLevel(spdlog::level::trace);
    zarn::test::LogCapture log;
    stl::String version;
    EXPECT_FALSE(protocol.getVersionString(version));
    EXPECT_TRUE(log.contains("trace", "TWN4: UART not open"));
    EXPECT_TRUE(log.contains("error", "TWN4: getVersionString send failed"));
}

}  // namespace
