#include "drivers/board/uart.h"
#include "drivers/board/uart_termios.h"

#include <fcntl.h>
#include <termios.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_direction_line.h"
#include "fakes/fake_gpio_chip.h"
#include "support/log_capture.h"
#include "support/pty_pair.h"
#include "stl/thread.h"
#include "support/test_support.h"

namespace {

using stl::driver::board::GPIODirE;
using stl::driver::board::GPIOLvlE;
using stl::driver::board::UART;
using stl::driver::board::UARTConfig;
using stl::driver::board::UARTKindE;
using zarn::test::FakeDirectionLine;
using zarn::test::LogCapture;
using zarn::test::PtyPair;

using Step = FakeDirectionLine::Step;

const Step kOutput = FakeDirectionLine::direction(GPIODirE::Output);
const Step kTransmit = FakeDirectionLine::level(GPIOLvlE::Low);
const Step kReceive = FakeDirectionLine::level(GPIOLvlE::High);

UARTConfig framing(uint32_t baud, uint32_t parity, uint32_t stopBits, uint32_t charSize)
{
    UARTConfig config;
    config.baudRate = baud;
    config.parity = parity;
    config.stopBits = stopBits;
    config.charSize = charSize;
    return config;
}

std::string readAll(UART& port, size_t count)
{
    std::string out;
    for (int i = 0; i < 20 && out.size() < count; ++i) {
        if (!port.waitForInput(100)) {
            continue;
        }
        unsigned char buffer[64];
        const unsigned long n = port.read(buffer, sizeof(buffer));
        out.append(reinterpret_cast<const char*>(buffer), n);
    }
    return out;
}

TEST(UARTFraming, CodesGiveTheirTermiosFlags)
{
    struct Row {
        const char* what;
        uint32_t parity, stopBits, charSize;
        bool accepted;
        tcflag_t size;
        bool parenb, parodd, cstopb;
    };
    const Row rows[] = {
        {"8N1", 0, 0, 0, true, CS8, false, false, false},
        {"7 bits, odd", 1, 0, 1, true, CS7, true, true, false},
        {"6 bits, even, two stop bits", 2, 1, 2, true, CS6, true, false, true},
        {"5 bits", 0, 0, 3, true, CS5, false, false, false},
        {"parity code 3", 3, 0, 0, false, 0, false, false, false},
        {"stop-bits code 2", 0, 2, 0, false, 0, false, false, false},
        {"character-size code 4", 0, 0, 4, false, 0, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        termios tio{};
        // Start from flags that a previous user of the port may have left behind.
        tio.c_cflag = CS5 | PARENB | PARODD | CSTOPB;
        tio.c_lflag = ICANON | ECHO | ECHOE | ISIG;
        tio.c_oflag = OPOST;
        ASSERT_EQ(stl::driver::board::applyUARTConfig(tio, framing(9600, row.parity, row.stopBits, row.charSize)),
                  row.accepted);
        if (!row.accepted) {
            continue;
        }
        EXPECT_EQ(tio.c_cflag & CSIZE, row.size);
        EXPECT_EQ((tio.c_cflag & PARENB) != 0, row.parenb);
        EXPECT_EQ((tio.c_cflag & PARODD) != 0, row.parodd);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, row.cstopb);
        EXPECT_NE(tio.c_cflag & CREAD, 0U);
        EXPECT_NE(tio.c_cflag & CLOCAL, 0U);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0U);
        EXPECT_EQ(tio.c_oflag & OPOST, 0U);
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 100);
        EXPECT_EQ(cfgetospeed(&tio), B9600);
        EXPECT_EQ(cfgetispeed(&tio), B9600);
    }
}

TEST(UARTFraming, RatesOutsideTheBaudTableGiveSpeedZero)
{
    const struct {
        uint32_t rate;
        speed_t speed;
    } rows[] = {{50, B50},  {9600, B9600}, {115200, B115200}, {4000000, B4000000},
                {7200, B0}, {0, B0},       {14400, B0},       {4000001, B0}};
    for (const auto& row : rows) {
        EXPECT_EQ(stl::driver::board::baudRateToSpeed(row.rate), row.speed) << row.rate;
    }
}

class UARTOnPty : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_pty.valid()); }

    PtyPair m_pty;
    FakeDirectionLine m_line;
};

TEST_F(UARTOnPty, OpenAppliesTheFramingAndLeavesABlockingDescriptor)
{
    UART port(UARTKindE::RS485);
    const UARTConfig config = framing(19200, 1, 1, 3);
    ASSERT_TRUE(port.open(m_pty.slavePath(), UART::kOpenMode, config));

    termios tio{};
    ASSERT_TRUE(m_pty.slaveTermios(tio));
    // The pseudo-terminal driver forces eight data bits and no parity enable on its own; the rest
    // of the framing reaches the device as the port set it.
    EXPECT_EQ(cfgetospeed(&tio), B19200);
    EXPECT_NE(tio.c_cflag & PARODD, 0U);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0U);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0U);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0U);
    EXPECT_EQ(tio.c_oflag & OPOST, 0U);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 100);
    EXPECT_EQ(port.framing().charSize, 3U);
    EXPECT_EQ(port.framing().parity, 1U);
    EXPECT_EQ(UART::kOpenMode, 31U);
}

TEST_F(UARTOnPty, RateOutsideTheTableOpensAtSpeedZero)
{
    UART port(UARTKindE::RS485);
    ASSERT_TRUE(port.open(m_pty.slavePath(), UART::kOpenMode, framing(7200, 0, 0, 0)));
    termios tio{};
    ASSERT_TRUE(m_pty.slaveTermios(tio));
    EXPECT_EQ(cfgetospeed(&tio), B0);
}

TEST_F(UARTOnPty, RefusedFramingFailsTheOpenAndClosesThePort)
{
    const struct {
        const char* what;
        UARTConfig config;
    } rows[] = {
        {"stop-bits code 2", framing(9600, 0, 2, 0)},
        {"parity code 3", framing(9600, 3, 0, 0)},
        {"character-size code 4", framing(9600, 0, 0, 4)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        UART port(UARTKindE::RS485);
        EXPECT_FALSE(port.open(m_pty.slavePath(), UART::kOpenMode, row.config));
        EXPECT_FALSE(port.isOpen());
        unsigned char byte = 0;
        EXPECT_EQ(port.read(&byte, 1), 0U);
        EXPECT_EQ(port.write(&byte, 1), 0U);
        EXPECT_EQ(port.available(), 0U);
    }
}

TEST_F(UARTOnPty, MissingDeviceFailsWithTheStreamMessage)
{
    LogCapture log;
    UART port(UARTKindE::Plain);
    EXPECT_FALSE(port.open("/nonexistent/ttyUSB9", UART::kOpenMode, UARTConfig{}));
    EXPECT_TRUE(log.contains("error", "UART FStream open failed"));
}

TEST_F(UARTOnPty, RS485WriteDrainsAndReturnsTheLineToReceive)
{
    UART port(UARTKindE::RS485);
    ASSERT_TRUE(port.open(m_pty.slavePath(), UART::kOpenMode, UARTConfig{}));
    EXPECT_EQ(m_line.reservations(), 1);
    EXPECT_EQ(m_line.reservedPin(), UART::kDirectionPin);
    EXPECT_EQ(m_line.steps(), (std::vector<Step>{kOutput}));
    m_line.clearSteps();

    const std::string request = "\x01\x02\x03request";
    EXPECT_EQ(port.write(request.c_str(), request.size()), request.size());
    // Transmit for the bytes, then receive at once, so the device's reply is never masked.
    EXPECT_EQ(m_line.steps(), (std::vector<Step>{kTransmit, kReceive}));
    EXPECT_EQ(m_pty.readMaster(request.size(), 2000), request);

    m_line.clearSteps();
    ASSERT_TRUE(m_pty.writeMaster("reply"));
    EXPECT_EQ(readAll(port, 5), "reply");
    for (const Step& step : m_line.steps()) {
        EXPECT_EQ(step, kReceive);
    }

    // Neither available nor flush touches the line.
    m_line.clearSteps();
    ASSERT_TRUE(m_pty.writeMaster("stale"));
    for (int i = 0; i < 20 && port.available() < 5; ++i) {
        port.waitForInput(100);
    }
    EXPECT_EQ(port.available(), 5U);
    port.flush();
    EXPECT_EQ(port.available(), 0U);
    EXPECT_TRUE(m_line.steps().empty());
}

TEST_F(UARTOnPty, WaitForInputReportsWaitingBytesWithoutTakingThem)
{
    UART port(UARTKindE::Plain);
    EXPECT_FALSE(port.waitForInput(0));  // closed
    ASSERT_TRUE(port.open(m_pty.slavePath(), UART::kOpenMode, UARTConfig{}));
    EXPECT_FALSE(port.waitForInput(20));
    ASSERT_TRUE(m_pty.writeMaster("abc"));
    EXPECT_TRUE(port.waitForInput(2000));
    EXPECT_TRUE(port.waitForInput(0));
    EXPECT_EQ(readAll(port, 3), "abc");
}

TEST_F(UARTOnPty, SecondPortKeepsTheLineButMakesItAnOutputAgain)
{
    PtyPair other;
    ASSERT_TRUE(other.valid());
    UART first(UARTKindE::RS485);
    UART second(UARTKindE::RS485);
    ASSERT_TRUE(first.open(m_pty.slavePath(), UART::kOpenMode, UARTConfig{}));
    ASSERT_TRUE(second.open(other.slavePath(), UART::kOpenMode, UARTConfig{}));
    EXPECT_EQ(m_line.reservations(), 1);
    EXPECT_EQ(m_line.steps(), (std::vector<Step>{kOutput, kOutput}));
}

TEST_F(UARTOnPty, PlainPortNeverReservesOrDrivesTheLine)
{
    // A USB serial reader must open on a board without the line.
    m_line.refuseReservation(true);
    UART port(UARTKindE::Plain);
    ASSERT_TRUE(port.open(m_pty.slavePath(), UART::kOpenMode, UARTConfig{}));
    EXPECT_EQ(port.write("ping", 4), 4U);
    EXPECT_EQ(m_pty.readMaster(4, 2000), "ping");
    ASSERT_TRUE(m_pty.writeMaster("pong"));
    EXPECT_EQ(readAll(port, 4), "pong");
    port.setModeTransmit();
    port.setModeReceive();
    EXPECT_EQ(m_line.reservations(), 0);
    EXPECT_TRUE(m_line.steps().empty());
}

TEST_F(UARTOnPty, RS485PortWithoutALineFailsAndTriesAgainAtTheNextOpen)
{
    struct Row {
        const char* what;
        bool throws;
        const char* message;
    };
    const Row rows[] = {
        {"provider gives no line", false, "UART transmitter init failed"},
        {"provider throws", true, "Failed to reserve UART mode GPIO 4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeDirectionLine line;
        line.refuseReservation(!row.throws);
        line.throwOnReservation(row.throws);
        LogCapture log;
        UART port(UARTKindE::RS485);
        EXPECT_FALSE(port.open(m_pty.slavePath(), UART::kOpenMode, UARTConfig{}));
        EXPECT_TRUE(log.contains("error", row.message));
        EXPECT_FALSE(port.isOpen());

        line.refuseReservation(false);
        line.throwOnReservation(false);
        EXPECT_TRUE(port.open(m_pty.slavePath(), UART::kOpenMode, UARTConfig{}));
        EXPECT_EQ(line.reservations(), 2);
    }
}

TEST_F(UARTOnPty, LineThatCannotBecomeAnOutputFailsTheOpen)
{
    m_line.failDirection(true);
    UART port(UARTKindE::RS485);
    EXPECT_FALSE(port.open(m_pty.slavePath(), UART::kOpenMode, UARTConfig{}));
}

TEST(UARTDirectionLine, DefaultLineIsGPIO4OfTheFirstChip)
{
    zarn::test::FakeGPIOChip chip;
    stl::driver::board::UART::setDirectionLineProvider(nullptr);
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    UART port(UARTKindE::RS485);
    ASSERT_TRUE(port.open(pty.slavePath(), UART::kOpenMode, UARTConfig{}));
    EXPECT_EQ(chip.openedPath(), "/dev/gpiochip0");
    EXPECT_TRUE(chip.requested(4));
    EXPECT_EQ(chip.settings(4).direction, GPIODirE::Output);

    ASSERT_EQ(port.write("x", 1), 1U);
    // Reserved low; transmit is low already, receive drives it high.
    EXPECT_EQ(chip.valueWrites(4), (std::vector<bool>{false, true}));
    // The line is held for the process, not by the port.
    port.close();
    EXPECT_TRUE(chip.requested(4));
    stl::driver::board::UART::setDirectionLineProvider(nullptr);
    EXPECT_FALSE(chip.requested(4));
}

}  // namespace
