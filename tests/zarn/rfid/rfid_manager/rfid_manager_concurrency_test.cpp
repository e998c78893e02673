// ctest-labels: concurrency
// ctest-timeout: 180
// Readers replaced while their threads are inside the card road: a TWN4 reader and a Netronix
// reader keep reporting a card whose decision takes a while, and the configuration is applied
// again and again meanwhile. Nothing deadlocks, no reader is used after it went, and a quiet
// text-mode reader never holds up a reconfiguration.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "emulators/common/device_runner.h"
#include "emulators/common/netronix_device.h"
#include "emulators/common/twn4_device.h"
#include "fakes/fake_direction_line.h"
#include "fakes/fake_protocol_service.h"
#include "support/log_capture.h"
#include "support/log_capture_mt.h"
#include "support/reader_recorder.h"
#include "support/rfid_station_fixture.h"
#include "zarn/protocol/protocol_proxy_manager.h"
#include "zarn/zarn_rs485_service.h"

namespace zarn::rfid {
namespace {

using stl::driver::rfid::ConnectionTypeE;
using stl::driver::rfid::ManufacturerE;
using stl::driver::rfid::ModelE;

class ReadersUnderLoad : public test::RFIDStationTest {
protected:
    void SetUp() override
    {
        // Real readers on real time: their reply time-outs and read periods follow the clock,
        // which the station fixture would otherwise hold still.
        stl::time::resetClock();
        test::RFIDStationTest::SetUp();
    }
    void TearDown() override
    {
        test::RFIDStationTest::TearDown();
        RS485Service::instance().stop();
    }

    RFIDConfig twn4Entry()
    {
        RFIDConfig config;
        config.manufacturer.set(ManufacturerE::Elatec);
        config.model.set(ModelE::TWN4);
        config.communication.set(ConnectionTypeE::Serial);
        config.serial.set(stl::String(m_twn4Pty.slavePath().c_str()));
        return config;
    }
    RFIDConfig netronixEntry()
    {
        RFIDConfig config;
        config.manufacturer.set(ManufacturerE::Netronix);
        config.model.set(ModelE::D4R);
        config.communication.set(ConnectionTypeE::RS485);
        config.rs485_id.set(1U);
        return config;
    }

    test::FakeDirectionLine m_line;
    emu::PtyMaster m_twn4Pty;
    emu::DeviceRunner<emu::TWN4Device> m_twn4{m_twn4Pty};
    emu::PtyMaster m_busPty;
    emu::DeviceRunner<emu::NetronixDevice> m_netronix{m_busPty};
};

TEST_F(ReadersUnderLoad, ReconfiguringWhileCardsAreBeingDecidedFinishesCleanly)
{
    ASSERT_TRUE(m_twn4Pty.valid());
    ASSERT_TRUE(m_busPty.valid());
    m_twn4.with([](emu::TWN4Device& d) { d.presentCard(1, {0x0A, 0x0B, 0x0C, 0x0D}); });
    m_netronix.with([](emu::NetronixDevice& d) { d.presentCard({0x04, 0x03, 0x02, 0x01, 0x00}); });
    m_twn4.start();
    m_netronix.start();
    ConfigManager::instance().setSection("rs485",
                                         {{"channels", {{{"channel_id", 1}, {"serial_port", m_busPty.slavePath()}}}}});
    ASSERT_TRUE(RS485Service::instance().start());

    // Unknown cards: every decision waits 150 ms for the central system on the reader's thread.
    auto* ocpp = new test::FakeProtocolService(protocol::ProtocolTypeE::Ocpp16, "ocpp16");
    ocpp->setAnswer(protocol::IProtocolService::kAuthorizeRejected);
    ocpp->setDelayMs(150);
    protocol::ProtocolProxyManager::instance().registerService(stl::UniquePtr<protocol::IProtocolService>(ocpp));

    RFIDManagerConfig config = manager().config();
    config.readers_config = {twn4Entry(), netronixEntry(), virtualReader()};
    manager().configure(config);
    config = manager().config();
    ASSERT_TRUE(ocpp->waitForQuestions(2, 10000));

    // Meanwhile other threads use the manager as the API would.
    std::atomic<bool> done{false};
    std::thread api([&] {
        while (!done.load()) {
            (void)manager().status();
            (void)manager().cardCount();
            (void)manager().simulateScan(config.readers_config[2].internal_id.get(), "API-CARD");
            std::vector<uint8_t> answer;
            (void)manager().exchangeAPDU({0x00, 0xA4}, answer);
        }
    });
    for (int round = 0; round < 8; ++round) {
        const size_t asked = ocpp->questions().size();
        manager().configure(config);  // every reader is destroyed and created anew
        ASSERT_EQ(manager().status().rfid_status_list.size(), 3U);
        ASSERT_TRUE(ocpp->waitForQuestions(asked + 1, 10000)) << round;
    }
    done.store(true);
    api.join();

    // Both hardware readers kept reporting through the rounds.
    bool twn4Seen = false;
    bool netronixSeen = false;
    for (const auto& question : ocpp->questions()) {
        twn4Seen = twn4Seen || question.token == "0A0B0C0D";
        netronixSeen = netronixSeen || question.token == "1020304";
    }
    EXPECT_TRUE(twn4Seen);
    EXPECT_TRUE(netronixSeen);
}

TEST_F(ReadersUnderLoad, QuietTextModeReaderIsReplacedWithoutWaitingForInput)
{
    ASSERT_TRUE(m_twn4Pty.valid());
    test::LogCapture log;  // attached before the reader's worker runs, let go after it is gone
    m_twn4.with([](emu::TWN4Device& d) { d.setMode(emu::TWN4Device::ModeE::Text); });
    m_twn4.start();
    RFIDManagerConfig config = manager().config();
    config.readers_config = {twn4Entry()};
    manager().configure(config);
    ASSERT_EQ(manager().status().rfid_status_list.size(), 1U);

    const auto begin = std::chrono::steady_clock::now();
    config.readers_config.clear();
    manager().configure(config);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
    EXPECT_TRUE(manager().status().rfid_status_list.empty());
    EXPECT_FALSE(log.contains("warning", "did not stop"));
}

TEST_F(ReadersUnderLoad, ReaderReplacedWhileItsWorkerOutlastsTheStopFinishesTheCardOnIt)
{
    ASSERT_TRUE(m_twn4Pty.valid());
    test::ThreadSafeLogCapture log;  // attached before the reader's worker runs
    m_twn4.with([](emu::TWN4Device& d) { d.presentCard(1, {0x0A, 0x0B, 0x0C, 0x0D}); });
    m_twn4.start();
    // The decision of the unknown card keeps the reader's worker in the card road for 600 ms,
    // far beyond the 50 ms its stop waits.
    auto* ocpp = new test::FakeProtocolService(protocol::ProtocolTypeE::Ocpp16, "ocpp16");
    ocpp->setAnswer(protocol::IProtocolService::kAuthorizeRejected);
    ocpp->setDelayMs(600);
    protocol::ProtocolProxyManager::instance().registerService(stl::UniquePtr<protocol::IProtocolService>(ocpp));
    manager().setReaderStopTimeoutMs(50);

    RFIDManagerConfig config = manager().config();
    config.readers_config = {twn4Entry()};
    manager().configure(config);
    ASSERT_TRUE(ocpp->waitForQuestions(1, 10000));

    // The reader is stopped (in vain), let go and replaced by none while its worker decides.
    config.readers_config.clear();
    manager().configure(config);
    EXPECT_TRUE(manager().status().rfid_status_list.empty());
    EXPECT_TRUE(log.contains("warning", "Thread RFIDSerialBase did not stop within 50ms"));

    // The worker finishes the card and its cycle on the reader it still holds, then ends.
    EXPECT_TRUE(test::eventually([&] { return log.contains("info", "Thread \"RFIDSerialBase\" stopped."); }, 5000));
    EXPECT_EQ(ocpp->questions().size(), 1U);
}

}  // namespace
}  // namespace zarn::rfid
