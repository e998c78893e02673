// ctest-labels: concurrency
// The device manager from many threads at once: sync versions stay unique and rising per thread
// and reach the file, tombstones recorded while others purge and read, and the configuration,
// status and pairing paths used side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"

namespace zarn {
namespace {

using nlohmann::json;

class DeviceConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<test::ScopedCwd>(m_dir.path());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
        ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
        ASSERT_EQ(DeviceManager::instance().configLoad(), stl::ErrorE::Ok);
    }

    test::TempDir m_dir;
    std::unique_ptr<test::ScopedCwd> m_cwd;
};

TEST_F(DeviceConcurrencyTest, SyncVersionsFromManyThreadsAreUniqueRisingAndSaved)
{
    constexpr int kThreads = 8;
    constexpr int kDraws = 40;
    std::vector<std::vector<uint64_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &drawn] {
            for (int i = 0; i < kDraws; ++i) {
                drawn[t].push_back(nextSyncVersion());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<uint64_t> all;
    for (const std::vector<uint64_t>& values : drawn) {
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        all.insert(values.begin(), values.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kDraws)) << "no number handed out twice";
    const json saved = json::parse(test::readFile(m_dir.file("config.json")));
    EXPECT_EQ(saved["device"]["sync_version"].get<uint64_t>(), *all.rbegin()) << "the last number reached the file";
}

TEST_F(DeviceConcurrencyTest, TombstonesRecordedWhileOthersReadAndPurge)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (uint32_t i = 1; i <= 20; ++i) {
                const cp::InternalId id(static_cast<uint32_t>(t * 100) + i);
                switch (i % 3) {
                case 0:
                    addEvseTombstone(id);
                    break;
                case 1:
                    addTimerTombstone(id);
                    break;
                default:
                    addRfidCardTombstone(id);
                    break;
                }
            }
        });
    }
    std::thread reader([&stop] {
        while (!stop.load()) {
            json report = json::object();
            DeviceManager::instance().appendTombstonesJSON(report);
            const uint64_t mark = DeviceManager::instance().tombstoneHighWaterMark();
            // Purging up to a mark taken earlier never drops a newer tombstone.
            DeviceManager::instance().purgeTombstonesUpTo(mark / 2);
        }
    });
    for (std::thread& writer : writers) {
        writer.join();
    }
    stop.store(true);
    reader.join();

    const uint64_t last = DeviceManager::instance().syncVersion();
    EXPECT_EQ(DeviceManager::instance().tombstoneHighWaterMark(), last) << "the newest tombstone is never purged";
    DeviceManager::instance().purgeTombstonesUpTo(last);
    EXPECT_EQ(DeviceManager::instance().tombstoneHighWaterMark(), 0U);
    std::vector<PersistedTombstone> rows;
    ASSERT_EQ(ZARNDatabase::instance().getAllTombstones(rows), stl::ErrorE::Ok);
    EXPECT_TRUE(rows.empty());
}

TEST_F(DeviceConcurrencyTest, ConfigurationStatusAndPairingSideBySide)
{
    std::atomic<bool> stop{false};
    std::thread setter([] {
        for (int i = 0; i < 30; ++i) {
            DeviceSet request;
            request.config = DeviceManager::instance().deviceGet().config;
            request.config.deactivate.set(i % 2 == 0);
            request.config.charging_power_user_max_w.set(static_cast<uint32_t>(1000 * (i + 1)));
            DeviceManager::instance().deviceSet(request, i % 3 == 0);
        }
    });
    std::thread checker([&stop] {
        while (!stop.load()) {
            DeviceManager::instance().checkTemporaryDeactivation();
            DeviceManager::instance().autoAuthorize();
            const DeviceGet snapshot = DeviceManager::instance().deviceGet();
            (void)snapshot.status.status.get();
        }
    });
    std::thread pairing([&stop] {
        while (!stop.load()) {
            DeviceManager::instance().pairingStart();
            const stl::String code = DeviceManager::instance().pairingCode();
            DeviceManager::instance().tryPair(code);
            DeviceManager::instance().pairingStatus();
        }
    });
    std::thread cloud([&stop] {
        while (!stop.load()) {
            DeviceManager::instance().tryPair(stl::String("000000"));
            DeviceManager::instance().pairingRemaining();
            DeviceManager::instance().groupConfig();
        }
    });
    setter.join();
    stop.store(true);
    checker.join();
    pairing.join();
    cloud.join();
    const DeviceGet last = DeviceManager::instance().deviceGet();
    EXPECT_EQ(last.config.charging_power_user_max_w.get(), 30000U);
    EXPECT_EQ(last.status.status.get(), device::StateE::Operational) << "the 30th set cleared deactivate";
}

TEST_F(DeviceConcurrencyTest, MergesOfTwoWritersAtOnceAreAllKept)
{
    // Each writer raises its own field by one per store; a store that merged into a stale copy
    // would undo the other writer's steps.
    constexpr uint32_t kSteps = 25;
    DeviceManager& manager = DeviceManager::instance();
    const uint32_t power0 = manager.deviceGet().config.charging_power_user_max_w.get();
    const uint32_t delay0 = manager.deviceGet().config.ocpp_connection_loss_deauth_delay_sec.get();
    std::thread power([&] {
        for (uint32_t i = 0; i < kSteps; ++i) {
            EXPECT_EQ(manager.deviceUpdate(
                          [](DeviceConfig& config) {
                              config.charging_power_user_max_w.set(config.charging_power_user_max_w.get() + 1);
                              return stl::ErrorE::Ok;
                          },
                          true),
                      stl::ErrorE::Ok);
        }
    });
    std::thread delay([&] {
        for (uint32_t i = 0; i < kSteps; ++i) {
            EXPECT_EQ(manager.deviceUpdate(
                          [](DeviceConfig& config) {
                              config.ocpp_connection_loss_deauth_delay_sec.set(
                                  config.ocpp_connection_loss_deauth_delay_sec.get() + 1);
                              return stl::ErrorE::Ok;
                          },
                          false),
                      stl::ErrorE::Ok);
        }
    });
    power.join();
    delay.join();
    const DeviceConfig config = manager.deviceGet().config;
    EXPECT_EQ(config.charging_power_user_max_w.get(), power0 + kSteps);
    EXPECT_EQ(config.ocpp_connection_loss_deauth_delay_sec.get(), delay0 + kSteps);
    const json saved = json::parse(test::readFile(m_dir.file("config.json")));
    EXPECT_EQ(saved["device"]["charging_power_user_max_w"], power0 + kSteps) << "the last store reached the file";
    EXPECT_EQ(saved["device"]["ocpp_connection_loss_deauth_delay_sec"], delay0 + kSteps);
}

}  // namespace
}  // namespace zarn
