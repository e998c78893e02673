// ctest-labels: concurrency
#include "stl/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using zarn::test::msSince;
using zarn::test::waitFor;

}  // namespace

TEST(MutexConcurrency, TryLockOnALockHeldElsewhereFailsAtOnce)
{
    stl::Mutex mutex;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        stl::LockGuard<stl::Mutex> guard(mutex);
        held = true;
        waitFor(release);
    });
    ASSERT_TRUE(waitFor(held));
    const auto start = Clock::now();
    EXPECT_FALSE(mutex.tryLock());
    EXPECT_LT(msSince(start), 100);
    release = true;
    holder.join();
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST(MutexConcurrency, LockWaitsForTheHolderToRelease)
{
    stl::Mutex mutex;
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::atomic<bool> acquiredBeforeRelease{false};
    std::thread holder([&] {
        mutex.lock();
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = true;
        mutex.unlock();
    });
    ASSERT_TRUE(waitFor(held));
    {
        stl::LockGuard<stl::Mutex> guard(mutex);
        acquiredBeforeRelease = !released.load();
    }
    holder.join();
    EXPECT_FALSE(acquiredBeforeRelease.load());
}

TEST(MutexConcurrency, GuardedCounterLosesNoIncrement)
{
    constexpr int kThreads = 8;
    constexpr int kIncrements = 20000;
    stl::Mutex mutex;
    long counter = 0;  // plain on purpose: only the mutex protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                stl::LockGuard<stl::Mutex> guard(mutex);
                ++counter;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kIncrements);
}

TEST(MutexConcurrency, AtomicIsSafeAcrossThreads)
{
    stl::Atomic<bool> flag;
    std::atomic<int> seenTrue{0};
    std::thread writer([&] {
        for (int i = 0; i < 10000; ++i) {
            flag.store(i % 2 == 0);
        }
        flag.store(true);
    });
    std::thread reader([&] {
        for (int i = 0; i < 10000; ++i) {
            if (flag.load()) {
                ++seenTrue;
            }
        }
    });
    writer.join();
    reader.join();
    EXPECT_TRUE(flag.load());
}
