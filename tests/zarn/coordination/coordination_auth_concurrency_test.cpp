// ctest-labels: concurrency
// One signed message delivered on several threads at once: exactly one delivery is accepted,
// the others are replays (the nonce is checked again under the lock after the slow signature
// check).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zarn/coordination/coordination_auth.h"

namespace zarn::coordination {
namespace {

TEST(CoordinationAuthConcurrency, SimultaneousDeliveriesOfOneMessageAcceptItOnce)
{
    uint8_t seed[32] = {};
    seed[0] = 9;
    constexpr uint64_t kNow = 1767225600000;
    CoordinationAuth sender;
    CoordinationAuth receiver;
    for (CoordinationAuth* station : {&sender, &receiver}) {
        station->setClock([] { return kNow; });
        ASSERT_TRUE(station->loadSeed(seed, sizeof(seed)));
    }
    sender.setIdentity("A", 0, 0, false);
    receiver.setIdentity("B", 0, 0, true);
    CoordinationMessageBase heartbeat(MessageTypeE::HEARTBEAT);
    heartbeat.station_id = "A";
    heartbeat.timestamp = kNow;

    constexpr int kRounds = 5;
    constexpr int kThreads = 4;
    for (int round = 0; round < kRounds; ++round) {
        const nlohmann::json message = sender.signAndSerialize(heartbeat);
        std::atomic<int> accepted{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                accepted += receiver.verifyIncomingMessage(message) ? 1 : 0;
            });
        }
        go = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(accepted.load(), 1) << "round " << round;
    }
}

}  // namespace
}  // namespace zarn::coordination
