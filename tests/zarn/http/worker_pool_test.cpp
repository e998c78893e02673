// ctest-labels: concurrency
// The request workers: none before the first task, one more only when a task finds no idle
// worker, never more than the limit (further tasks wait in order), back to the kept ones after
// their idle time also under a light steady load, and a shutdown that runs what is queued and
// joins every worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "zarn/http/worker_pool.h"

namespace {

using zarn::http::WorkerPool;

// Holds every task that enters until it is opened; counts how many run at once.
class Gate {
public:
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_inside;
        m_most = std::max(m_most, m_inside);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        --m_inside;
        ++m_done;
        m_changed.notify_all();
    }
    void open()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    bool waitInside(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_inside >= count; });
    }
    bool waitDone(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_done >= count; });
    }
    int most()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_most;
    }
    int done()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_done;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_inside = 0;
    int m_most = 0;
    int m_done = 0;
};

template <typename Pred>
bool eventually(Pred pred, long timeoutMs = 5000)
{
    const auto start = zarn::test::SteadyClock::now();
    while (!pred()) {
        if (zarn::test::msSince(start) > timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(WorkerPool, GrowsOnDemandToItsLimitAndShrinksToTheKeptWorkers)
{
    WorkerPool pool(4, 2, 50);
    EXPECT_EQ(pool.workers(), 0U) << "no thread before the first task";

    // One task at a time needs one worker.
    for (int i = 0; i < 5; ++i) {
        std::atomic<bool> ran{false};
        pool.enqueue([&] { ran = true; });
        ASSERT_TRUE(zarn::test::waitFor(ran));
        ASSERT_TRUE(eventually([&] { return pool.idleWorkers() == pool.workers(); }));
    }
    EXPECT_EQ(pool.workers(), 1U);

    // Ten held tasks: four run at once, six wait; opening the gate runs them all.
    Gate gate;
    for (int i = 0; i < 10; ++i) {
        pool.enqueue([&] { gate.pass(); });
    }
    ASSERT_TRUE(gate.waitInside(4));
    EXPECT_EQ(pool.workers(), 4U);
    gate.open();
    ASSERT_TRUE(gate.waitDone(10));
    EXPECT_EQ(gate.most(), 4);

    // After their idle time only the kept workers remain, and they serve the next task.
    EXPECT_TRUE(eventually([&] { return pool.workers() == 2U; })) << pool.workers();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(pool.workers(), 2U) << "the kept workers stay";
    std::atomic<bool> ran{false};
    pool.enqueue([&] { ran = true; });
    EXPECT_TRUE(zarn::test::waitFor(ran));
    EXPECT_EQ(pool.workers(), 2U);
}

// A burst of 40 requests grows the pool to its 32 workers; then one request every 5 ms (a UI
// polling, here much faster than the idle time) is served by the worker idle last, so the others
// reach their idle time and end: within the idle time and a margin only the kept ones are left,
// and they stay while the load goes on.
TEST(WorkerPool, AfterABurstALightSteadyLoadLeavesOnlyTheKeptWorkers)
{
    constexpr long kIdleMs = 400;
    constexpr long kMarginMs = 600;
    WorkerPool pool(32, 2, kIdleMs);
    Gate gate;
    for (int i = 0; i < 40; ++i) {
        pool.enqueue([&] { gate.pass(); });
    }
    ASSERT_TRUE(gate.waitInside(32));
    EXPECT_EQ(pool.workers(), 32U);
    gate.open();
    ASSERT_TRUE(gate.waitDone(40));

    const auto request = [&pool] {
        std::atomic<bool> ran{false};
        pool.enqueue([&ran] { ran = true; });
        ASSERT_TRUE(zarn::test::waitFor(ran));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    const auto burstEnd = zarn::test::SteadyClock::now();
    long keptAfterMs = -1;
    while (zarn::test::msSince(burstEnd) < kIdleMs + kMarginMs) {
        request();
        if (pool.workers() == 2U) {
            keptAfterMs = zarn::test::msSince(burstEnd);
            break;
        }
    }
    EXPECT_GE(keptAfterMs, 0) << pool.workers() << " workers left after " << kIdleMs + kMarginMs << " ms";
    std::cout << "back to the kept workers " << keptAfterMs << " ms after the burst (idle time " << kIdleMs << " ms)\n";
    const auto steady = zarn::test::SteadyClock::now();
    while (zarn::test::msSince(steady) < 200) {
        request();
    }
    EXPECT_EQ(pool.workers(), 2U) << "the kept workers serve the load";
}

TEST(WorkerPool, ShutdownRunsWhatIsQueuedAndJoinsEveryWorker)
{
    WorkerPool pool(2, 1, 60000);
    Gate gate;
    for (int i = 0; i < 6; ++i) {
        pool.enqueue([&] { gate.pass(); });
    }
    ASSERT_TRUE(gate.waitInside(2));
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.open();
    });
    pool.shutdown();
    opener.join();
    EXPECT_EQ(gate.done(), 6);
    EXPECT_EQ(pool.workers(), 0U);
    std::atomic<bool> ran{false};
    pool.enqueue([&] { ran = true; });  // after the shutdown: dropped
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ran.load());
}

TEST(WorkerPool, TasksFromManyThreadsAllRunWithinTheLimit)
{
    WorkerPool pool(8, 2, 5);  // short idle time: workers end and start again while tasks come
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    constexpr int kThreads = 8;
    constexpr int kTasksEach = 300;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < kTasksEach; ++i) {
                pool.enqueue([&] {
                    const int now = ++running;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    if (now % 7 == 0) {
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                    --running;
                    ++done;
                });
                if (i % 50 == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    EXPECT_TRUE(eventually([&] { return done.load() == kThreads * kTasksEach; })) << done.load();
    EXPECT_LE(most.load(), 8);
    EXPECT_LE(pool.workers(), 8U);
    pool.shutdown();
    EXPECT_EQ(pool.workers(), 0U);
}

}  // namespace
