// ctest-labels: concurrency
// ctest-timeout: 300
// The server data documents built while the station changes: no change is lost to the delta's
// lowering of marks, and a snapshot taken beside card taps, registry changes and configuration
// stores ends (no lock is held across two owners).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/rfid_station_fixture.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_device.h"

namespace zarn {
namespace {

using nlohmann::json;

class ServerDataConcurrencyTest : public test::RFIDStationTest {
protected:
    void SetUp() override
    {
        test::RFIDStationTest::SetUp();
        ASSERT_EQ(device().configLoad(), stl::ErrorE::Ok);
        ASSERT_EQ(AuthTimerManager::loadTimerList(), stl::ErrorE::Ok);
    }

    static DeviceManager& device() { return DeviceManager::instance(); }
};

TEST_F(ServerDataConcurrencyTest, EveryChangeMadeWhileDeltasAreBuiltReachesSomeDelta)
{
    AuthTimer window;
    window.name.set(stl::String("W"));
    window.start_time.set(stl::time::TimeValue(stl::time::Mins(1)));
    window.stop_time.set(stl::time::TimeValue(stl::time::Mins(1000)));
    window.day_of_week.set(std::vector<uint32_t>{0});
    window.enable.set(true);
    cp::InternalId windowId;
    ASSERT_EQ(AuthTimerManager::addAuthTimer(window, windowId), stl::ErrorE::Ok);
    window.internal_id.set(windowId);
    const cp::InternalId card = whitelist("04CC0001");
    m_clock.advanceMs(3000);

    std::mutex seenMutex;
    std::set<long> starts;
    std::set<uint64_t> powers;
    std::set<std::string> names;
    std::atomic<bool> stop{false};
    std::atomic<int> built{0};
    std::thread builder([&] {
        while (!stop.load()) {
            json doc;
            unsigned long count = 0;
            if (device().getDeltaDataJSON(doc, count)) {
                std::lock_guard<std::mutex> guard(seenMutex);
                for (const json& t : doc.value("timers", json::array())) {
                    if (t["config"].contains("start_time_min")) {
                        starts.insert(t["config"]["start_time_min"].get<long>());
                    }
                }
                if (doc.contains("config") && doc["config"].contains("charging")) {
                    powers.insert(doc["config"]["charging"]["charging_power_user_max_w"].get<uint64_t>());
                }
                for (const json& c : doc.value("rfid_cards", json::array())) {
                    if (c["internal_id"] == card.value() && c.contains("config")) {
                        names.insert(c["config"]["custom_name"].get<std::string>());
                    }
                }
            }
            built.fetch_add(1);
        }
    });

    constexpr int kChanges = 30;
    for (int i = 1; i <= kChanges; ++i) {
        window.start_time.set(stl::time::TimeValue(stl::time::Mins(10 + i)));
        ASSERT_EQ(AuthTimerManager::editAuthTimer(window), stl::ErrorE::Ok);
        ASSERT_EQ(device().deviceUpdate(
                      [i](DeviceConfig& config) {
                          config.charging_power_user_max_w.set(static_cast<uint32_t>(1000 + i));
                          return stl::ErrorE::Ok;
                      },
                      true),
                  stl::ErrorE::Ok);
        rfid::RFIDCardConfig edit;
        edit.name.set(stl::String(("name" + std::to_string(i)).c_str()));
        ASSERT_EQ(manager().cardEdit(stl::String("04CC0001"), edit), stl::ErrorE::Ok);
        // A delta begun after the changes has ended before the next ones.
        const int target = built.load() + 2;
        while (built.load() < target) {
            std::this_thread::yield();
        }
    }
    stop.store(true);
    builder.join();

    std::lock_guard<std::mutex> guard(seenMutex);
    for (int i = 1; i <= kChanges; ++i) {
        EXPECT_EQ(starts.count(10 + i), 1U) << "window change " << i;
        EXPECT_EQ(powers.count(static_cast<uint64_t>(1000 + i)), 1U) << "configuration change " << i;
        EXPECT_EQ(names.count("name" + std::to_string(i)), 1U) << "card change " << i;
    }
}

TEST_F(ServerDataConcurrencyTest, SnapshotsBesideTapsRegistryChangesAndStoresEnd)
{
    addCP(1);
    for (int i = 0; i < 20; ++i) {
        whitelist(("04DD" + std::to_string(1000 + i)).c_str());
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
        int n = 0;
        while (!stop.load()) {
            manager().simulateScan(m_readerId, stl::String(("04DD" + std::to_string(1000 + n++ % 20)).c_str()));
        }
    });
    workers.emplace_back([&] {
        uint32_t id = 100;
        while (!stop.load()) {
            if (registry().registerCP(cp::InternalId(id), cp::common::CurrentFlowE::AC, nullptr) == stl::ErrorE::Ok) {
                registry().unregisterCP(cp::InternalId(id));
            }
            id = id == 120 ? 100 : id + 1;
        }
    });
    workers.emplace_back([&] {
        uint32_t power = 1000;
        while (!stop.load()) {
            device().deviceUpdate(
                [&power](DeviceConfig& config) {
                    config.charging_power_user_max_w.set(power++);
                    return stl::ErrorE::Ok;
                },
                true);
        }
    });
    for (int i = 0; i < 40; ++i) {
        const json doc = device().getDataJSON(ServerSyncVersions());
        EXPECT_EQ(doc["update_scope"], "full");
        EXPECT_GE(doc["rfid_cards"].size(), 20U);
    }
    stop.store(true);
    for (std::thread& worker : workers) {
        worker.join();
    }
}

TEST_F(ServerDataConcurrencyTest, AnApplyAndAnotherStoreAtOnceBothSurvive)
{
    constexpr int kRounds = 20;
    std::thread server([] {
        for (int i = 1; i <= kRounds; ++i) {
            const json arg = {{"config", {{"custom_name", "server " + std::to_string(i)}}}};
            EXPECT_EQ(device().applyDataJSON(arg), stl::ErrorE::Ok);
        }
    });
    std::thread local([] {
        for (int i = 1; i <= kRounds; ++i) {
            EXPECT_EQ(device().deviceUpdate(
                          [i](DeviceConfig& config) {
                              config.charging_power_user_max_w.set(static_cast<uint32_t>(2000 + i));
                              return stl::ErrorE::Ok;
                          },
                          false),
                      stl::ErrorE::Ok);
        }
    });
    server.join();
    local.join();
    const DeviceConfig config = device().deviceGet().config;
    EXPECT_STREQ(config.custom_name.get().c_str(), ("server " + std::to_string(kRounds)).c_str());
    EXPECT_EQ(config.charging_power_user_max_w.get(), static_cast<uint32_t>(2000 + kRounds));
}

}  // namespace
}  // namespace zarn
