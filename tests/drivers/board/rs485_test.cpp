#include "drivers/board/rs485.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_direction_line.h"
#include "fakes/fake_rs485_slave.h"
#include "support/log_capture.h"

namespace {

using stl::driver::board::RS485;
using stl::driver::board::UARTConfig;
using zarn::test::FakeDirectionLine;
using zarn::test::FakeRS485Slave;
using zarn::test::LogCapture;
using zarn::test::SlaveJournal;

// These buses never start a worker.
TEST(RS485Bus, SlaveIOIsEmptyWhileThePortIsClosed)
{
    RS485 bus;
    SlaveJournal journal;
    FakeRS485Slave slave(bus, 100, journal, "a");
    unsigned char buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(slave.write(buffer, sizeof(buffer)), 0U);
    EXPECT_EQ(slave.read(buffer, sizeof(buffer)), 0U);
    EXPECT_EQ(slave.available(), 0U);
    EXPECT_FALSE(bus.isAvailable());
}

TEST(RS485Bus, PortThatDoesNotOpenLeavesTheBusWithoutWorker)
{
    FakeDirectionLine line;
    LogCapture log;
    RS485 bus;
    EXPECT_FALSE(bus.start("/nonexistent/ttyAMA7", UARTConfig{}));
    EXPECT_TRUE(log.contains("error", "Could not open serial port"));
    EXPECT_FALSE(bus.running());
    EXPECT_FALSE(bus.isAvailable());
    EXPECT_FALSE(bus.isOpen());
}

TEST(RS485Bus, AttachRefusesNullRepeatedAndForeignSlaves)
{
    RS485 bus;
    RS485 otherBus;
    SlaveJournal journal;
    FakeRS485Slave slave(bus, 100, journal, "a");
    FakeRS485Slave foreign(otherBus, 100, journal, "f");
    LogCapture log;

    bus.attachSlave(nullptr);
    EXPECT_TRUE(log.contains("error", "RS485: Cannot attach null slave"));

    bus.attachSlave(&slave);
    EXPECT_TRUE(slave.attached());
    EXPECT_TRUE(log.contains("info", "RS485: Slave attached (total: 1)"));
    bus.attachSlave(&slave);
    EXPECT_TRUE(log.contains("warning", "RS485: Slave already attached"));
    EXPECT_EQ(bus.slaveCount(), 1U);

    // Its I/O would reach another port than the one this bus serialises.
    bus.attachSlave(&foreign);
    EXPECT_FALSE(foreign.attached());
    EXPECT_EQ(bus.slaveCount(), 1U);
    EXPECT_TRUE(journal.entries().empty());
}

TEST(RS485Bus, DetachWithoutWorkerCompletesAtOnce)
{
    RS485 bus;
    SlaveJournal journal;
    FakeRS485Slave slave(bus, 100, journal, "a");
    FakeRS485Slave stranger(bus, 100, journal, "s");

    bus.detachSlave(&stranger);  // not attached: nothing happens
    EXPECT_TRUE(journal.entries().empty());

    bus.attachSlave(&slave);
    // No worker will ever come: waiting owners would hang, so the detach is done here.
    EXPECT_TRUE(bus.detachSlaveAndWait(&slave, 0));
    EXPECT_FALSE(slave.attached());
    EXPECT_FALSE(slave.pendingDetach());
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"a:deinit", "a:detached"}));
    EXPECT_EQ(bus.slaveCount(), 0U);
}

TEST(RS485Bus, DestroyingAnAttachedSlaveOfAStoppedBusReturns)
{
    RS485 bus;
    SlaveJournal journal;
    {
        FakeRS485Slave slave(bus, 100, journal, "a");
        bus.attachSlave(&slave);
    }
    EXPECT_EQ(bus.slaveCount(), 0U);
    // Its derived part was gone when the base detached it: no call reached it.
    EXPECT_TRUE(journal.entries().empty());
}

TEST(RS485Bus, StoppingABusThatNeverRanDetachesItsSlaves)
{
    RS485 bus;
    SlaveJournal journal;
    FakeRS485Slave a(bus, 100, journal, "a");
    bus.attachSlave(&a);
    bus.stop();
    EXPECT_FALSE(a.attached());
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"a:deinit", "a:detached"}));
}

}  // namespace
