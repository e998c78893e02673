// ctest-labels: concurrency
#include "zarn/current_limiter/current_limit_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/current_limiter_fixture.h"
#include "zarn/current_limiter/current_consumer_base.h"

namespace {

using zarn::CurrentConsumerBase;
using zarn::CurrentLimitManager;
using zarn::device::ChargingStrategyE;

constexpr int kWorkers = 4;
constexpr int kRounds = 300;

// Consumers come and go and change their requests on several threads while the meter events
// are fed in by the manager's event thread and the limits change: every path meets under the
// manager's lock, with consumer locks taken only after it.
TEST(CurrentLimitManagerConcurrencyTest, ConsumersComeAndGoWhileTheManagerDistributes)
{
    auto& manager = CurrentLimitManager::instance();
    auto& source = zarn::EnergymeterManager::instance().eventSource();
    manager.setMainCBIMax(63.0F);
    manager.setChrgCBIMax(63.0F);
    manager.setUserILimit(63.0F);
    manager.setExternILimit(63.0F);
    manager.setGridMeterId(zarn::test::kGridMeterId);
    manager.setEventReceiver(source.createReceiver());
    manager.startEventThread();

    std::atomic<bool> stop{false};
    std::thread meter([&] {
        bool present = true;
        for (int i = 0; !stop.load(); ++i) {
            source.emit(
                stl::makeUnique<zarn::EnergymeterStatusEvent>(zarn::test::exporting(static_cast<float>(i % 20))));
            if (i % 50 == 0) {
                source.emit(stl::makeUnique<zarn::EnergymeterENetEvent>(present));
                present = !present;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread settings([&] {
        const ChargingStrategyE strategies[] = {ChargingStrategyE::Normal, ChargingStrategyE::Eco,
                                                ChargingStrategyE::Boost};
        for (int i = 0; !stop.load(); ++i) {
            manager.setStrategy(strategies[i % 3]);
            manager.setExternILimit(static_cast<float>(16 + i % 48));
            manager.setPhaseCount(1 + static_cast<uint64_t>(i % 3));
            static_cast<void>(manager.getAvailableI());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::vector<std::thread> workers;
    std::vector<std::vector<std::unique_ptr<CurrentConsumerBase>>> owned(kWorkers);
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                auto consumer = std::make_unique<CurrentConsumerBase>();
                consumer->setPriority(static_cast<uint32_t>(round % 4));
                manager.registerConsumer(*consumer);
                consumer->setRequestedPower(static_cast<float>(1000 + round));
                static_cast<void>(manager.consumerRegistered(*consumer));
                if (round % 3 != 0) {
                    manager.unregisterConsumer(*consumer);
                    EXPECT_FLOAT_EQ(consumer->getAvailablePower(), 0.0F);
                } else {
                    owned[w].push_back(std::move(consumer));
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    stop.store(true);
    meter.join();
    settings.join();
    manager.stopEventThread();

    size_t kept = 0;
    for (auto& list : owned) {
        kept += list.size();
    }
    EXPECT_EQ(manager.getConsumerCount(), kept);
    for (auto& list : owned) {
        for (auto& consumer : list) {
            EXPECT_TRUE(manager.consumerRegistered(*consumer));
            manager.unregisterConsumer(*consumer);
            EXPECT_FLOAT_EQ(consumer->getAvailablePower(), 0.0F);
        }
    }
    EXPECT_EQ(manager.getConsumerCount(), 0U);
}

}  // namespace
