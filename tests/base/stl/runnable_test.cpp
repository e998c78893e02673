#include "stl/runnable.h"

#include "support/child_run.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

void throwingWorker(const stl::RunnableBase::Params*, int*)
{
    throw std::runtime_error("boom");
}

using IntRunnable = stl::Runnable<void (*)(const stl::RunnableBase::Params*, int*), int*>;

// A worker that tells its system thread id and runs until it is stopped.
struct WorkerId {
    std::atomic<long> tid{0};
};
void idWorker(const stl::RunnableBase::Params* params, WorkerId* seen)
{
    seen->tid.store(zarn::test::currentThreadId());
    while (!params->stopRequested.load()) {
        stl::thread::sleepFor(5);
    }
}
using IdRunnable = stl::Runnable<void (*)(const stl::RunnableBase::Params*, WorkerId*), WorkerId*>;

}  // namespace

TEST(Runnable, StopWithoutStartOnlyLogs)
{
    IntRunnable runnable(stl::String("Idle"));
    zarn::test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    runnable.stop();
    runnable.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(log.count("info", "Stopping thread Idle..."), 2u);
    EXPECT_EQ(log.count("debug", "Thread Idle is not joinable"), 2u);
    EXPECT_FALSE(runnable.running());
    EXPECT_TRUE(runnable.waitForStop(1000));
}

TEST(Runnable, EmptyNameShowsAsUnnamed)
{
    IntRunnable runnable{stl::String()};
    zarn::test::LogCapture log;
    runnable.stop();
    EXPECT_TRUE(log.contains("info", "Stopping thread <unnamed>..."));
    EXPECT_TRUE(log.contains("debug", "Thread <unnamed> is not joinable"));
}

TEST(Runnable, StartWithoutFunctionEndsTheProcess)
{
    const zarn::test::ChildResult result = zarn::test::runInChild([] {
        IntRunnable runnable(stl::String("NoFn"));
        int value = 0;
        runnable.start(nullptr, &value);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.output.rfind("[assert] thread:", 0), 0u) << result.output;
}

TEST(Runnable, DestroyingANeverStartedRunnableWaitsForNothing)
{
    const auto start = std::chrono::steady_clock::now();
    {
        IntRunnable runnable(stl::String("Never"));
        EXPECT_FALSE(runnable.running());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

// Runs a worker thread in the child; kept out of the thread-sanitized suite because the assertion
// ends the child with that thread unjoined, which the sanitizer reports as a leak.
TEST(Runnable, StartAfterAFinishedRunWithoutStopEndsTheProcess)
{
    const zarn::test::ChildResult result = zarn::test::runInChild([] {
        IntRunnable runnable(stl::String("Finished"));
        int value = 0;
        runnable.start(&throwingWorker, &value);
        while (runnable.running()) {
            stl::thread::sleepFor(1);
        }
        // Started stays raised until stop(): a second start is a caller's error.
        runnable.start(&throwingWorker, &value);
        std::printf("second start returned\n");
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_NE(result.output.find("[assert] thread:"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("second start returned"), std::string::npos) << result.output;
}

// top -H, ps -L and debuggers tell the workers apart by the name the system shows for them.
TEST(Runnable, SystemShowsTheWorkersNameCutToFifteenCharacters)
{
    const std::string creator = zarn::test::systemThreadName(zarn::test::currentThreadId());
    struct Row {
        const char* name;
        std::string shown;
    };
    const Row rows[] = {
        {"RFID-Manager", "RFID-Manager"},
        {"Sunset-Scheduler", "Sunset-Schedule"},
        {"", creator},  // no name of its own: the creator's
    };
    for (const Row& row : rows) {
        IdRunnable runnable{stl::String(row.name)};
        WorkerId seen;
        runnable.start(&idWorker, &seen);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (seen.tid.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            stl::thread::sleepFor(1);
        }
        ASSERT_NE(seen.tid.load(), 0) << row.name;
        EXPECT_NE(seen.tid.load(), zarn::test::currentThreadId());
        EXPECT_EQ(zarn::test::systemThreadName(seen.tid.load()), row.shown) << row.name;
        runnable.stop();
    }
    EXPECT_EQ(zarn::test::systemThreadName(zarn::test::currentThreadId()), creator) << "the creator keeps its name";
}
