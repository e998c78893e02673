// ctest-labels: concurrency
#include "drivers/board/rs485.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_direction_line.h"
#include "fakes/fake_rs485_slave.h"
#include "support/log_capture.h"
#include "support/pty_pair.h"

namespace {

using stl::ErrorE;
using stl::driver::board::RS485;
using stl::driver::board::UARTConfig;
using zarn::test::FakeClock;
using zarn::test::FakeDirectionLine;
using zarn::test::FakeRS485Slave;
using zarn::test::LogCapture;
using zarn::test::PtyPair;
using zarn::test::SlaveJournal;
using zarn::test::waitForFullPass;

using Entries = std::vector<std::string>;

constexpr long kPeriodMs = 1000;

// A started bus on a pseudo-terminal, its slaves' journal and a clock that only moves by hand,
// so that a slave falls due exactly when the test lets a period pass.
class RS485BusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.valid());
        ASSERT_TRUE(m_bus.start(m_pty.slavePath(), UARTConfig{}));
        ASSERT_TRUE(m_bus.isAvailable());
    }

    // Lets one period pass and waits for the worker to have served it.
    void nextPeriod(long ms = kPeriodMs)
    {
        m_clock.advanceMs(ms);
        ASSERT_TRUE(waitForFullPass(m_bus));
    }

    // Attached first and read only after the worker has stopped (see TearDown order).
    LogCapture m_log;
    FakeClock m_clock;
    FakeDirectionLine m_line;
    PtyPair m_pty;
    SlaveJournal m_journal;
    RS485 m_bus;
};

TEST_F(RS485BusTest, SlaveGoesThroughPreStepAndConfigurationThenPollsOncePerPeriod)
{
    FakeRS485Slave slave(m_bus, kPeriodMs, m_journal, "a");
    m_bus.attachSlave(&slave);

    ASSERT_TRUE(waitForFullPass(m_bus));
    EXPECT_TRUE(m_journal.entries().empty());  // nothing before the first period

    nextPeriod();
    EXPECT_EQ(m_journal.entries(), (Entries{"a:prestep"}));
    nextPeriod(kPeriodMs - 1);
    EXPECT_EQ(m_journal.size(), 1U);  // the period runs from the end of the last step
    nextPeriod(1);
    EXPECT_EQ(m_journal.entries(), (Entries{"a:prestep", "a:configure"}));
    nextPeriod();
    nextPeriod();
    // A long gap still gives one poll: a slave is served at most once per pass.
    nextPeriod(10 * kPeriodMs);
    EXPECT_EQ(m_journal.entries(), (Entries{"a:prestep", "a:configure", "a:poll", "a:poll", "a:poll"}));

    ASSERT_TRUE(m_bus.detachSlaveAndWait(&slave, 5000));
    m_bus.stop();
    EXPECT_TRUE(m_log.contains("info", "RS485: Slave configured"));
}

TEST_F(RS485BusTest, SlaveDetachedBeforeItsFirstPeriodIsNeverStepped)
{
    FakeRS485Slave slave(m_bus, kPeriodMs, m_journal, "a");
    m_bus.attachSlave(&slave);
    m_bus.detachSlave(&slave);
    ASSERT_TRUE(m_bus.detachSlaveAndWait(&slave, 5000));
    nextPeriod();
    EXPECT_EQ(m_journal.entries(), (Entries{"a:deinit", "a:detached"}));
    EXPECT_EQ(m_bus.slaveCount(), 0U);
}

TEST_F(RS485BusTest, DueSlavesAreSteppedLowerAddressFirst)
{
    struct Pair {
        FakeRS485Slave low;
        FakeRS485Slave high;
    };
    Pair pair{{m_bus, kPeriodMs, m_journal, "low"}, {m_bus, kPeriodMs, m_journal, "high"}};
    ASSERT_LT(&pair.low, &pair.high);
    // Both fall due before the worker looks: a scan running while the clock moved could find one
    // due and the other not yet. So the worker is stopped while they are attached and the period
    // passes, and its first scan after the start finds both.
    m_bus.stop();
    m_bus.attachSlave(&pair.high);
    m_bus.attachSlave(&pair.low);
    m_clock.advanceMs(kPeriodMs);
    ASSERT_TRUE(m_bus.start(m_pty.slavePath(), UARTConfig{}));
    ASSERT_TRUE(waitForFullPass(m_bus));
    EXPECT_EQ(m_journal.entries(), (Entries{"low:prestep", "high:prestep"}));
    m_bus.stop();
}

TEST_F(RS485BusTest, FailingPreStepIsRetriedEveryPeriodAndBlocksTheConfiguration)
{
    FakeRS485Slave slave(m_bus, kPeriodMs, m_journal, "a");
    slave.preStepResult = ErrorE::Timeout;
    m_bus.attachSlave(&slave);
    for (int i = 0; i < 3; ++i) {
        nextPeriod();
    }
    EXPECT_EQ(m_journal.entries(), (Entries{"a:prestep", "a:prestep", "a:prestep"}));
    m_bus.stop();
    EXPECT_EQ(m_log.count("warning", "RS485: Slave pre-step config failed: 84"), 3U);
    EXPECT_FALSE(slave.preStepDone());
}

TEST_F(RS485BusTest, FailingConfigurationAndPollKeepTheSlaveWhereItIs)
{
    FakeRS485Slave slave(m_bus, kPeriodMs, m_journal, "a");
    slave.configureResult = ErrorE::BusError;
    slave.pollResult = ErrorE::CRCError;
    m_bus.attachSlave(&slave);
    nextPeriod();
    nextPeriod();
    nextPeriod();
    ASSERT_TRUE(m_bus.detachSlaveAndWait(&slave, 5000));
    slave.configureResult = ErrorE::Ok;
    m_bus.attachSlave(&slave);
    nextPeriod();
    nextPeriod();
    m_bus.stop();
    EXPECT_EQ(m_journal.entries(), (Entries{"a:prestep", "a:configure", "a:configure", "a:deinit", "a:detached",
                                            "a:configure", "a:poll", "a:deinit", "a:detached"}));
    EXPECT_EQ(m_log.count("warning", "RS485: Slave config failed: 10"), 2U);
    EXPECT_TRUE(m_log.contains("debug", "RS485: Slave poll returned: 86"));
}

TEST_F(RS485BusTest, ReattachedSlaveKeepsItsConfigurationAndPollsAtOnce)
{
    FakeRS485Slave slave(m_bus, kPeriodMs, m_journal, "a");
    m_bus.attachSlave(&slave);
    nextPeriod();
    nextPeriod();
    ASSERT_TRUE(m_bus.detachSlaveAndWait(&slave, 5000));
    EXPECT_TRUE(slave.configured());
    m_journal.clear();

    m_bus.attachSlave(&slave);
    nextPeriod();
    EXPECT_EQ(m_journal.entries(), (Entries{"a:poll"}));
    m_bus.stop();
}

TEST_F(RS485BusTest, StopDetachesEverySlaveOnceWithoutALinePerSlave)
{
    FakeRS485Slave a(m_bus, kPeriodMs, m_journal, "a");
    FakeRS485Slave b(m_bus, kPeriodMs, m_journal, "b");
    m_bus.attachSlave(&a);
    m_bus.attachSlave(&b);
    m_bus.detachSlave(&b);  // pending or done: either way it is detached once
    m_bus.stop();

    EXPECT_FALSE(a.attached());
    EXPECT_FALSE(b.attached());
    EXPECT_FALSE(b.pendingDetach());
    EXPECT_EQ(m_bus.slaveCount(), 0U);
    EXPECT_FALSE(m_bus.isAvailable());
    EXPECT_FALSE(m_bus.isOpen());
    EXPECT_FALSE(m_bus.running());
    const Entries entries = m_journal.entries();
    for (const char* expected : {"a:deinit", "a:detached", "b:deinit", "b:detached"}) {
        EXPECT_EQ(std::count(entries.begin(), entries.end(), expected), 1) << expected;
    }
    EXPECT_EQ(entries.size(), 4U);
    // Only a detach the worker completes in a pass is logged per slave.
    EXPECT_LE(m_log.count("info", "RS485: Slave detached"), 1U);
    EXPECT_TRUE(m_log.contains("info", "RS485 worker stopped"));
}

TEST_F(RS485BusTest, PollExchangesBytesOnTheWireAndLeavesTheLineAtReceive)
{
    FakeRS485Slave slave(m_bus, kPeriodMs, m_journal, "a");
    std::string reply;
    slave.pollAction = [&](FakeRS485Slave& self) {
        const std::string request = "REQ";
        self.write(reinterpret_cast<const unsigned char*>(request.data()), request.size());
        // The device answers only after it has seen the whole request.
        for (int i = 0; i < 20 && self.available() < 3; ++i) {
            self.waitForInput(100);
        }
        unsigned char buffer[8];
        const unsigned long n = self.read(buffer, sizeof(buffer));
        reply.assign(reinterpret_cast<const char*>(buffer), n);
    };
    m_bus.attachSlave(&slave);
    nextPeriod();
    nextPeriod();
    m_line.clearSteps();

    std::thread device([&] {
        if (m_pty.readMaster(3, 5000) == "REQ") {
            m_pty.writeMaster("ACK");
        }
    });
    nextPeriod();
    device.join();
    ASSERT_TRUE(m_bus.detachSlaveAndWait(&slave, 5000));
    EXPECT_EQ(reply, "ACK");
    const auto steps = m_line.steps();
    ASSERT_GE(steps.size(), 2U);
    EXPECT_EQ(steps[0], FakeDirectionLine::level(stl::driver::board::GPIOLvlE::Low));
    EXPECT_EQ(steps.back(), FakeDirectionLine::level(stl::driver::board::GPIOLvlE::High));
}

TEST_F(RS485BusTest, ExchangeGuardKeepsTheWorkerOffTheBus)
{
    FakeRS485Slave slave(m_bus, kPeriodMs, m_journal, "a");
    std::atomic<bool> exchanging{false};
    std::atomic<bool> pollSawExchange{false};
    slave.pollAction = [&](FakeRS485Slave&) { pollSawExchange.store(exchanging.load()); };
    m_bus.attachSlave(&slave);
    nextPeriod();
    nextPeriod();

    {
        // A meter bound to the bus but not attached makes its exchange.
        RS485::ExchangeGuard guard(m_bus);
        exchanging.store(true);
        m_clock.advanceMs(kPeriodMs);
        stl::thread::sleepFor(50);
        exchanging.store(false);
    }
    EXPECT_EQ(m_journal.waitFor(3).size(), 3U);
    EXPECT_FALSE(pollSawExchange.load());
    m_bus.stop();
}

TEST_F(RS485BusTest, DestroyingAnAttachedSlaveWaitsForTheWorkersDetach)
{
    {
        FakeRS485Slave slave(m_bus, kPeriodMs, m_journal, "a");
        m_bus.attachSlave(&slave);
        ASSERT_TRUE(waitForFullPass(m_bus));
    }
    EXPECT_EQ(m_bus.slaveCount(), 0U);
    // The derived part was gone when the detach came, so no call reached it.
    EXPECT_TRUE(m_journal.entries().empty());
}

}  // namespace
