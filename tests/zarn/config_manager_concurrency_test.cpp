// ctest-labels: concurrency
#include "zarn/config_manager.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using zarn::ConfigManager;

// Writers on different sections meet in the same document: every change made under a locked
// section must be in the file once everyone has saved.
TEST(ConfigManagerConcurrencyTest, ParallelSectionChangesAllReachTheFile)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("config.json");
    ASSERT_EQ(ConfigManager::instance().init(path), stl::ErrorE::Ok);

    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    std::vector<stl::ErrorE> results(kThreads, stl::ErrorE::Ok);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &results] {
            auto& manager = ConfigManager::instance();
            const stl::String name(("worker_" + std::to_string(t)).c_str());
            for (int round = 0; round < kRounds; ++round) {
                {
                    auto section = manager.lockSection(name);
                    (*section)["round"] = round;
                    (*section)["rounds"].push_back(round);
                }
                {
                    // Readers of a shared section run alongside the writers.
                    const auto device = manager.lockSectionConst("device");
                    EXPECT_EQ((*device)["model"], "Vireo");
                }
                const auto saved = manager.saveIfDirty();
                if (saved != stl::ErrorE::Ok) {
                    results[t] = saved;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], stl::ErrorE::Ok) << "worker " << t;
    }
    EXPECT_FALSE(ConfigManager::instance().dirty());
    const json saved = json::parse(zarn::test::readFile(path));
    for (int t = 0; t < kThreads; ++t) {
        const json& section = saved["worker_" + std::to_string(t)];
        EXPECT_EQ(section["round"], kRounds - 1) << "worker " << t;
        EXPECT_EQ(section["rounds"].size(), static_cast<size_t>(kRounds)) << "worker " << t;
    }
    EXPECT_EQ(saved["version"], "1.0");
}

}  // namespace
