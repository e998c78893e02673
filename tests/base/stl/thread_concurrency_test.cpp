// ctest-labels: concurrency
#include "stl/thread.h"

#include "fakes/fake_clock.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using zarn::test::msSince;
using zarn::test::waitFor;

// A thread body that runs until released, then reports that it has left.
struct Gate {
    std::atomic<bool> release{false};
    std::atomic<bool> left{false};
    void run()
    {
        waitFor(release, 60000);
        left = true;
    }
};

std::atomic<int> g_signals{0};
void countSignal(int)
{
    g_signals.fetch_add(1);
}

constexpr const char* kDetachWarning = "Thread destructor: join timed out, detaching thread";
constexpr const char* kMoveWarning = "Thread move assignment: replacing joinable thread, detaching";

}  // namespace

TEST(SleepConcurrency, SleepInterruptedBySignalsLastsItsFullTime)
{
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the sleep sees EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> sleeping{false};
    std::atomic<long> sleptMs{0};
    std::thread sleeper([&] {
        sleeping = true;
        const auto start = Clock::now();
        stl::thread::sleepFor(300);
        sleptMs = msSince(start);
    });
    ASSERT_TRUE(waitFor(sleeping));
    const pthread_t handle = sleeper.native_handle();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::pthread_kill(handle, SIGUSR1);
    }
    sleeper.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GE(g_signals.load(), 1);
    EXPECT_GE(sleptMs.load(), 300);
}

TEST(ThreadConcurrency, RunsTheFunctionWithItsArgumentsAndJoins)
{
    std::atomic<int> result{0};
    stl::Thread thread([&result](int a, int b) { result = a + b; }, 40, 2);
    EXPECT_TRUE(thread.joinable());
    thread.join();
    EXPECT_FALSE(thread.joinable());
    EXPECT_EQ(result.load(), 42);
    // Join and detach without a thread do nothing.
    thread.join();
    thread.detach();
}

TEST(ThreadConcurrency, EmptyThreadIsDestroyedAtOnce)
{
    zarn::test::LogCapture log;
    const auto start = Clock::now();
    {
        stl::Thread empty;
        EXPECT_FALSE(empty.joinable());
    }
    EXPECT_LT(msSince(start), 50);
    EXPECT_EQ(log.count("warning", kDetachWarning), 0u);
}

TEST(ThreadConcurrency, DestructorWaitsForAThreadThatEndsInTime)
{
    zarn::test::LogCapture log;
    std::atomic<bool> finished{false};
    const auto start = Clock::now();
    {
        stl::Thread thread([&finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            finished = true;
        });
    }
    const long waited = msSince(start);
    EXPECT_TRUE(finished.load());
    EXPECT_GE(waited, 1000);
    EXPECT_LT(waited, 4000);
    EXPECT_EQ(log.count("warning", kDetachWarning), 0u);
}

TEST(ThreadConcurrency, DestructorDetachesAThreadThatDoesNotEndWithinFiveSeconds)
{
    zarn::test::LogCapture log;
    // The limit runs on the real monotonic clock: a frozen process clock does not hold it up.
    zarn::test::FakeClock frozen;
    Gate gate;
    const auto start = Clock::now();
    {
        stl::Thread thread(&Gate::run, &gate);
    }
    const long waited = msSince(start);
    EXPECT_GE(waited, 5000);
    EXPECT_LT(waited, 5500);
    EXPECT_EQ(log.count("warning", kDetachWarning), 1u);
    EXPECT_FALSE(gate.left.load());

    // The detached thread runs on and can still finish.
    gate.release = true;
    EXPECT_TRUE(waitFor(gate.left));
}

TEST(ThreadConcurrency, MoveAssignmentOverAHeldThreadDetachesIt)
{
    zarn::test::LogCapture log;
    Gate first;
    Gate second;
    stl::Thread thread(&Gate::run, &first);
    thread = stl::Thread(&Gate::run, &second);
    EXPECT_EQ(log.count("warning", kMoveWarning), 1u);
    EXPECT_TRUE(thread.joinable());

    // The held thread is the second one: join returns once it is released.
    second.release = true;
    thread.join();
    EXPECT_TRUE(second.left.load());
    EXPECT_FALSE(first.left.load());

    first.release = true;
    EXPECT_TRUE(waitFor(first.left));
}

TEST(ThreadConcurrency, MoveConstructionTakesTheThreadOver)
{
    zarn::test::LogCapture log;
    Gate gate;
    stl::Thread original(&Gate::run, &gate);
    stl::Thread moved(std::move(original));
    EXPECT_FALSE(original.joinable());
    EXPECT_TRUE(moved.joinable());
    stl::Thread empty;
    empty = std::move(moved);  // nothing held before: no warning
    EXPECT_EQ(log.count("warning", kMoveWarning), 0u);
    gate.release = true;
    empty.join();
    EXPECT_TRUE(gate.left.load());
}
