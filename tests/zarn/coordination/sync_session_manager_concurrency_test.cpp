// The process's one sync session manager: null until made, and start requests arriving together
// make exactly one.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zarn/coordination/sync_session_manager.h"

namespace zarn::coordination {
namespace {

TEST(SyncSessionProcessManager, ConcurrentCreationMakesExactlyOne)
{
    ASSERT_EQ(SyncSessionManager::processManager(), nullptr);
    constexpr int kThreads = 8;
    std::vector<SyncSessionManager*> made(kThreads, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            made[i] = &SyncSessionManager::createProcessManager();
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (SyncSessionManager* manager : made) {
        EXPECT_EQ(manager, made[0]);
    }
    EXPECT_EQ(SyncSessionManager::processManager(), made[0]);
}

TEST(SyncSessionProcessManager, IdleStatusIsTheInactiveSessionObject)
{
    const nlohmann::json status = SyncSessionManager::createProcessManager().getStatus().serialize();
    EXPECT_EQ(status, nlohmann::json({{"active", false},
                                      {"is_initiator", false},
                                      {"peer_ip", ""},
                                      {"progress", 0.0},
                                      {"current_item", ""},
                                      {"items_completed", 0},
                                      {"items_total", 0},
                                      {"files_completed", 0},
                                      {"files_total", 0},
                                      {"bytes_transferred", 0},
                                      {"bytes_total", 0}}));
}

}  // namespace
}  // namespace zarn::coordination
