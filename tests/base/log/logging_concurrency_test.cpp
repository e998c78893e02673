// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "log/logging.h"

namespace {

TEST(LoggerConcurrency, FirstUseFromManyThreadsCreatesOneLogger)
{
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<spdlog::logger*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            seen[i] = logging::getLogger().get();
            logging::setLevel(logging::LvlE::Info);
            LOG_DEBUG("suppressed {}", i);
        });
    }
    go.store(true);
    for (auto& t : threads) {
        t.join();
    }
    for (spdlog::logger* logger : seen) {
        EXPECT_EQ(logger, logging::getLogger().get());
    }
}

}  // namespace
