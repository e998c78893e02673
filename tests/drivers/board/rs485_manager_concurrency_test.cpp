// ctest-labels: concurrency
#include "drivers/board/rs485_manager.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_direction_line.h"
#include "fakes/fake_rs485_slave.h"
#include "support/log_capture_mt.h"
#include "support/pty_pair.h"

namespace {

using stl::driver::board::RS485Channel;
using stl::driver::board::RS485ChannelConfig;
using stl::driver::board::RS485Manager;
using zarn::test::FakeClock;
using zarn::test::FakeDirectionLine;
using zarn::test::FakeRS485Slave;
using zarn::test::PtyPair;
using zarn::test::SlaveJournal;
using zarn::test::ThreadSafeLogCapture;
using zarn::test::waitForFullPass;

using Ids = std::vector<uint32_t>;
using Entries = std::vector<std::string>;

RS485ChannelConfig channel(uint32_t id, const std::string& port, bool dummy = false, bool enabled = true)
{
    RS485ChannelConfig settings;
    settings.channelId = id;
    settings.serialPort = port.c_str();
    settings.dummy = dummy;
    settings.enabled = enabled;
    return settings;
}

class RS485ManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_pty.valid()); }
    void TearDown() override { manager().stopAll(); }

    RS485Manager& manager() { return RS485Manager::instance(); }

    // Attached before any worker runs; read only after the channels are stopped.
    ThreadSafeLogCapture m_log;
    FakeClock m_clock;
    FakeDirectionLine m_line;
    PtyPair m_pty;
    SlaveJournal m_journal;
};

TEST_F(RS485ManagerTest, RealChannelOpensItsPortAndKeepsItsSettings)
{
    RS485ChannelConfig settings = channel(1, m_pty.slavePath());
    settings.baudRate = 19200;
    settings.charSize = 7;
    ASSERT_TRUE(manager().initChannel(settings));

    RS485Channel* bus = manager().getChannel(1);
    ASSERT_NE(bus, nullptr);
    EXPECT_FALSE(bus->dummy());
    EXPECT_TRUE(bus->isOpen());
    EXPECT_TRUE(manager().isChannelAvailable(1));
    EXPECT_EQ(bus->framing().baudRate, 19200U);
    EXPECT_EQ(bus->framing().charSize, 1U);
    const auto stored = manager().getChannelConfig(1);
    ASSERT_TRUE(stored.hasValue());
    EXPECT_EQ(stored->serialPort, m_pty.slavePath().c_str());
    EXPECT_EQ(manager().getActiveChannels(), Ids{1});
}

TEST_F(RS485ManagerTest, RefusedChannelsAreNotKept)
{
    ASSERT_TRUE(manager().initChannel(channel(1, m_pty.slavePath())));
    EXPECT_FALSE(manager().initChannel(channel(16, m_pty.slavePath())));
    EXPECT_FALSE(manager().initChannel(channel(1, m_pty.slavePath())));
    EXPECT_FALSE(manager().initChannel(channel(3, "/nonexistent/ttyAMA3")));
    EXPECT_EQ(manager().getChannel(3), nullptr);
    EXPECT_FALSE(manager().getChannelConfig(3).hasValue());
    EXPECT_EQ(manager().getActiveChannels(), Ids{1});

    // A failed start leaves the id free for a later attempt.
    PtyPair other;
    ASSERT_TRUE(other.valid());
    EXPECT_TRUE(manager().initChannel(channel(3, other.slavePath())));
    EXPECT_EQ(manager().getActiveChannels(), (Ids{1, 3}));

    manager().stopAll();
    EXPECT_TRUE(m_log.contains("error", "RS485Manager: Invalid channel ID 16"));
    EXPECT_TRUE(m_log.contains("warning", "RS485Manager: Channel 1 already initialized"));
    EXPECT_TRUE(m_log.contains("error", "Could not open serial port"));
    EXPECT_TRUE(m_log.contains("error", "RS485Manager: Failed to start channel 3"));
}

TEST_F(RS485ManagerTest, ChannelZeroIsADummyThatOpensNoPortAndIsNeverAvailable)
{
    // The settings name a port that does not exist and do not ask for a dummy: id 0 decides.
    ASSERT_TRUE(manager().initChannel(channel(0, "/nonexistent/ttyUSB0")));
    RS485Channel* bus = manager().getChannel(0);
    ASSERT_NE(bus, nullptr);
    EXPECT_TRUE(bus->dummy());
    EXPECT_FALSE(bus->isOpen());
    EXPECT_TRUE(bus->running());
    EXPECT_FALSE(manager().isChannelAvailable(0));
    EXPECT_FALSE(manager().isChannelAvailable(5));
}

TEST_F(RS485ManagerTest, DummyWorkerStepsItsSlavesOnlyWhileEnabled)
{
    ASSERT_TRUE(manager().initChannel(channel(2, "", true, true)));
    ASSERT_TRUE(manager().initChannel(channel(3, "", true, false)));
    RS485Channel* enabled = manager().getChannel(2);
    RS485Channel* disabled = manager().getChannel(3);
    ASSERT_NE(enabled, nullptr);
    ASSERT_NE(disabled, nullptr);

    FakeRS485Slave served(*enabled, 1000, m_journal, "served");
    FakeRS485Slave idle(*disabled, 1000, m_journal, "idle");
    served.configureResult = stl::ErrorE::BusError;
    unsigned long written = 99;
    served.pollAction = [&](FakeRS485Slave& self) {
        written = self.write(reinterpret_cast<const unsigned char*>("x"), 1);
    };
    enabled->attachSlave(&served);
    disabled->attachSlave(&idle);

    for (int i = 0; i < 3; ++i) {
        m_clock.advanceMs(1000);
        ASSERT_TRUE(waitForFullPass(*enabled));
        ASSERT_TRUE(waitForFullPass(*disabled));
        if (i == 1) {
            ASSERT_TRUE(enabled->detachSlaveAndWait(&served, 5000));
            served.configureResult = stl::ErrorE::Ok;
            enabled->attachSlave(&served);
            m_clock.advanceMs(1000);
            ASSERT_TRUE(waitForFullPass(*enabled));
        }
    }
    // Detaches are served whether or not the channel is enabled.
    ASSERT_TRUE(disabled->detachSlaveAndWait(&idle, 5000));
    ASSERT_TRUE(enabled->detachSlaveAndWait(&served, 5000));
    manager().stopAll();

    EXPECT_EQ(m_journal.entries(),
              (Entries{"served:prestep", "served:configure", "served:deinit", "served:detached", "served:configure",
                       "served:poll", "idle:deinit", "idle:detached", "served:deinit", "served:detached"}));
    EXPECT_EQ(written, 0U);  // no port behind a dummy channel
    EXPECT_TRUE(m_log.contains("info", "RS485 Dummy: Slave configured"));
    EXPECT_FALSE(m_log.contains("warning", "RS485: Slave config failed"));
    EXPECT_TRUE(m_log.contains("info", "RS485 Channel 2 (DUMMY) started"));
    EXPECT_TRUE(m_log.contains("info", "RS485 Dummy Channel 2 worker stopped"));
}

TEST_F(RS485ManagerTest, ChannelWithAttachedSlavesIsNotRemoved)
{
    ASSERT_TRUE(manager().initChannel(channel(1, m_pty.slavePath())));
    RS485Channel* bus = manager().getChannel(1);
    ASSERT_NE(bus, nullptr);
    FakeRS485Slave board(*bus, 1000, m_journal, "board");
    bus->attachSlave(&board);

    EXPECT_FALSE(manager().stopChannel(1));
    manager().removeChannel(1);
    EXPECT_EQ(manager().getChannel(1), bus);
    EXPECT_TRUE(manager().isChannelAvailable(1));

    ASSERT_TRUE(bus->detachSlaveAndWait(&board, 5000));
    EXPECT_TRUE(manager().stopChannel(1));
    EXPECT_EQ(manager().getChannel(1), nullptr);
    EXPECT_FALSE(manager().getChannelConfig(1).hasValue());
    EXPECT_FALSE(manager().stopChannel(1));
    EXPECT_TRUE(m_log.contains("warning", "RS485Manager: Channel 1 has 1 attached slave(s) - not removed"));
    EXPECT_TRUE(m_log.contains("info", "RS485Manager: Channel 1 stopped"));
}

TEST_F(RS485ManagerTest, StopAllLeavesNoChannel)
{
    ASSERT_TRUE(manager().initChannel(channel(0, "")));
    ASSERT_TRUE(manager().initChannel(channel(1, m_pty.slavePath())));
    RS485Channel* bus = manager().getChannel(1);
    ASSERT_NE(bus, nullptr);
    FakeRS485Slave board(*bus, 1000, m_journal, "board");
    bus->attachSlave(&board);

    // Shutting down stops every bus, detaching its slaves first.
    manager().stopAll();
    EXPECT_FALSE(board.attached());
    EXPECT_TRUE(manager().getActiveChannels().empty());
    EXPECT_EQ(manager().getChannel(0), nullptr);
    EXPECT_TRUE(m_log.contains("info", "RS485Manager: All channels stopped"));
}

// Waits up to `timeoutMs` for the condition.
template <typename Condition>
bool waitUntil(Condition done, long timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(RS485ManagerTest, WorkerThatOutlivesItsStopFinishesOnItsChannel)
{
    ASSERT_TRUE(manager().initChannel(channel(1, m_pty.slavePath())));
    RS485Channel* bus = manager().getChannel(1);
    ASSERT_NE(bus, nullptr);
    bus->setStopTimeoutMs(50);  // a board exchange lasts longer than the stop waits

    std::atomic<bool> inStep{false};
    std::atomic<bool> release{false};
    FakeRS485Slave board(*bus, 1000, m_journal, "board");
    board.pollAction = [&](FakeRS485Slave& self) {
        inStep.store(true);
        waitUntil([&] { return release.load(); });
        self.write(reinterpret_cast<const unsigned char*>("x"), 1);
    };
    bus->attachSlave(&board);
    m_clock.advanceMs(1000);
    ASSERT_TRUE(waitForFullPass(*bus));
    m_clock.advanceMs(1000);
    ASSERT_TRUE(waitForFullPass(*bus));
    m_clock.advanceMs(1000);  // the poll falls due and blocks
    ASSERT_TRUE(waitUntil([&] { return inStep.load(); }));

    // The exchange ends well after the stop has given up on the worker; the port is closed only
    // once it has ended, and the manager has let the channel go by then.
    std::thread exchangeEnds([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        release.store(true);
    });
    manager().stopAll();
    exchangeEnds.join();
    EXPECT_TRUE(m_log.contains("warning", "Thread RS485 did not stop within 50ms"));
    EXPECT_EQ(manager().getChannel(1), nullptr);

    // The worker leaves its pass, detaches its slaves and ends, on a channel that is still there.
    ASSERT_TRUE(waitUntil([&] { return !board.attached(); }));
    EXPECT_TRUE(waitUntil([&] { return m_log.contains("info", "RS485 worker stopped"); }));
    EXPECT_FALSE(bus->isOpen());
    EXPECT_EQ(m_journal.entries(),
              (Entries{"board:prestep", "board:configure", "board:poll", "board:deinit", "board:detached"}));
}

}  // namespace
