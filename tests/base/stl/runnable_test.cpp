#include "stl/runnable.h"

#include "support/child_run.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

void throwingWorker(const stl::RunnableBase::Params*, int*) { throw std::runtime_error("boom"); }

using IntRunnable = stl::Runnable<void (*)(const stl::RunnableBase::Params*, int*), int*>;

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
