// ctest-labels: concurrency
// ctest-timeout: 180
// Readers replaced while their threads are inside the card road: a TWN4 reader and a Netronix
// reader keep reporting a card whose decision takes a while, and the configuration is applied
// again and again meanwhile. Nothing deadlocks, no reader is used after it went, and a quiet
// text-mode reader never holds up a reconfiguration. A card list replace whose events are slow to
// deliver does not hold up look-ups, and card events keep the order of the card operations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
#include "zarn/zarn_database.h"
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

// A receiver of card list events that holds the delivery of one card's event until it is let go,
// and records the uids of the events it saw in order.
class HeldCardEvents {
public:
    explicit HeldCardEvents(std::string heldUid) : m_heldUid(std::move(heldUid)) {}

    bool filter(stl::event::EventBase& event)
    {
        std::string uid;
        if (const auto* added = dynamic_cast<const RFIDCardAddedEvent*>(&event)) {
            uid = added->card.uid.get().c_str();
        } else if (const auto* deleted = dynamic_cast<const RFIDCardDeletedEvent*>(&event)) {
            uid = "-" + std::string(deleted->uid.c_str());
        } else {
            return false;
        }
        std::unique_lock<std::mutex> guard(m_mutex);
        m_uids.push_back(uid);
        if (uid == m_heldUid) {
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait_for(guard, std::chrono::seconds(10), [this] { return m_open; });
        }
        return false;
    }
    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, std::chrono::seconds(5), [this] { return m_entered; });
    }
    void letGo()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    std::vector<std::string> uids() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_uids;
    }

private:
    const std::string m_heldUid;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
    std::vector<std::string> m_uids;
};

class CardEventsUnderLoad : public test::RFIDStationTest {
protected:
    static RFIDCardData card(const std::string& uid)
    {
        RFIDCardData entry;
        entry.uid.set(stl::String(uid.c_str()));
        entry.name.set(stl::String(("Card " + uid).c_str()));
        return entry;
    }
};

TEST_F(CardEventsUnderLoad, LookUpIsAnsweredWhileAReplaceIsDeliveredAndLaterEventsFollowIt)
{
    constexpr int kCards = 50;
    cp::InternalId oldId;
    ASSERT_EQ(manager().cardAdd(card("OLD"), oldId), stl::ErrorE::Ok);
    HeldCardEvents held("R0");
    stl::event::channel::EventReceiver receiver;
    ASSERT_TRUE(manager().subscribe(receiver, [&held](stl::event::EventBase& event) { return held.filter(event); }));

    std::vector<RFIDCardData> list;
    std::vector<std::string> expected;
    for (int i = 0; i < kCards; ++i) {
        list.push_back(card("R" + std::to_string(i)));
        expected.push_back("R" + std::to_string(i));
    }
    expected.push_back("-OLD");
    expected.push_back("LATE");

    std::promise<stl::ErrorE> replaced;
    std::thread replacer([&] { replaced.set_value(manager().cardsReplace(list)); });
    ASSERT_TRUE(held.waitUntilHeld());

    // The first event of the replace is stuck in a receiver: the last card is already held and
    // a look-up finds it.
    auto lookUp = std::async(std::launch::async, [] {
        RFIDCardData found;
        return manager().cardGetByUID(stl::String("R49"), found);
    });
    const bool answered = lookUp.wait_for(std::chrono::seconds(3)) == std::future_status::ready;

    // A card added meanwhile is stored at once, and its event waits for the replace's events.
    std::thread adder([] {
        cp::InternalId id;
        EXPECT_EQ(manager().cardAdd(card("LATE"), id), stl::ErrorE::Ok);
    });
    EXPECT_TRUE(test::eventually([] {
        RFIDCardData found;
        return ZARNDatabase::instance().getRFIDCardByUID(stl::String("LATE"), found) == stl::ErrorE::Ok;
    }));
    // Gives the adder time to reach its emission before the replace's delivery goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.letGo();
    replacer.join();
    adder.join();

    EXPECT_TRUE(answered);
    EXPECT_EQ(lookUp.get(), stl::ErrorE::Ok);
    EXPECT_EQ(replaced.get_future().get(), stl::ErrorE::Ok);
    EXPECT_EQ(held.uids(), expected);
    EXPECT_EQ(manager().cardCount(), static_cast<uint64_t>(kCards + 1));
}

}  // namespace
}  // namespace zarn::rfid
