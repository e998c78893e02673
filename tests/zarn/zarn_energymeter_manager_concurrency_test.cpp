// ctest-labels: concurrency
// The energy-meter manager while RTU meters report from the RS-485 bus worker: list changes that
// remove a meter in the middle of its poll, reads of the list and the charge points' lookups all
// run at once, and the meters left on the bus go on reporting afterwards.
#include "zarn/zarn_energymeter_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fakes/fake_direction_line.h"
#include "support/emulator_process.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_rs485_service.h"

namespace {

using namespace zarn;
namespace em = stl::driver::energymeter;

constexpr uint32_t kPairedCP = 12;

EnergymeterSet rtuMeter(uint32_t id, uint32_t slave)
{
    EnergymeterSet s;
    s.manufacturer.set(em::ManufacturerE::Eastron);
    s.model.set(em::ModelE::SDM630);
    s.communication.set(em::ConnectionTypeE::RS485);
    s.rs485_id.set(slave);
    s.rs485_channel_id.set(1);
    s.internal_id.set(cp::InternalId(id));
    s.evse_id.set(cp::InternalId(kPairedCP));
    return s;
}

class MeterManagerConcurrency : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_emulator.valid());
        for (const char* line : {"meter 1 sdm630", "meter 2 sdm630", "meter 3 sdm630"}) {
            ASSERT_TRUE(m_emulator.send(line)) << line;
        }
        ASSERT_EQ(ConfigManager::instance().init(m_dir.file("config.json")), stl::ErrorE::Ok);
        const nlohmann::json channel = {
            {"channel_id", 1}, {"serial_port", m_emulator.ptyPath()}, {"baud_rate", 115200}};
        ConfigManager::instance().setSection("rs485", {{"channels", nlohmann::json::array({channel})}});
        ASSERT_TRUE(m_emulator.send("baud 115200"));
        ASSERT_TRUE(RS485Service::instance().start());
        ASSERT_TRUE(RS485Service::instance().available());
    }
    void TearDown() override
    {
        EnergymeterManager::instance().stop();
        RS485Service::instance().stop();
    }

    // Meters online with a reading of the emulator (230.1 V on L1).
    static size_t onlineCount()
    {
        size_t n = 0;
        for (const EnergymeterGet& meter : EnergymeterManager::instance().get()) {
            n += meter.online() && meter.status.measurement->phases[0].voltage > 200.0F ? 1U : 0U;
        }
        return n;
    }

    test::TempDir m_dir;
    test::FakeDirectionLine m_line;
    test::EmulatorProcess m_emulator{"modbus_rtu_meter_emulator"};
};

TEST_F(MeterManagerConcurrency, MetersRemovedMidPollWhileReportsAndReadsGoOn)
{
    EnergymeterManager& manager = EnergymeterManager::instance();
    const std::vector<EnergymeterSet> all = {rtuMeter(101, 1), rtuMeter(102, 2), rtuMeter(103, 3)};
    const std::vector<EnergymeterSet> fewer = {rtuMeter(101, 1), rtuMeter(103, 3)};
    ASSERT_EQ(manager.set(all), stl::ErrorE::Ok);

    std::atomic<bool> stop{false};
    std::atomic<unsigned long> reads{0};
    std::vector<std::thread> readers;
    readers.emplace_back([&] {
        while (!stop.load()) {
            const std::vector<EnergymeterGet> meters = manager.get();
            for (const EnergymeterGet& meter : meters) {
                EXPECT_NE(meter.config.internal_id->value(), 0U);
            }
            reads.fetch_add(1);
        }
    });
    readers.emplace_back([&] {
        em::Measurement reading;
        while (!stop.load()) {
            manager.getForEvse(cp::InternalId(kPairedCP));
            manager.getMeterReadingForCP(cp::InternalId(kPairedCP), reading);
            manager.getPulsesPerKwh(cp::InternalId(kPairedCP));
            reads.fetch_add(1);
        }
    });
    readers.emplace_back([&] {
        while (!stop.load()) {
            manager.getUpdate();
            manager.supportedStrategies();
            manager.checkPendingResumes();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // Changes at uneven intervals, so that removals fall at different points of the poll cycle.
    for (int round = 0; round < 24; ++round) {
        EXPECT_EQ(manager.set(round % 2 == 0 ? fewer : all), stl::ErrorE::Ok);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + (round * 37) % 90));
    }
    ASSERT_EQ(manager.set(all), stl::ErrorE::Ok);

    // The meters on the bus report again after the last change.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (onlineCount() < all.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop.store(true);
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(onlineCount(), all.size());
    EXPECT_GT(reads.load(), 0U);
    const std::vector<EnergymeterGet> meters = manager.get();
    ASSERT_EQ(meters.size(), all.size());
    EXPECT_EQ(meters[1].config.internal_id->value(), 102U);
    EXPECT_GT(meters[1].status.measurement->phases[0].voltage, 200.0F) << "the emulator's 230.1 V";
}

}  // namespace
