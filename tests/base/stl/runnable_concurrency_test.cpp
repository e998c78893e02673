// ctest-labels: concurrency
// ctest-timeout: 180
#include "stl/runnable.h"

#include "fakes/fake_clock.h"
#include "support/log_capture_mt.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using zarn::test::msSince;
using zarn::test::waitFor;

enum class Behaviour { LoopUntilStop, ReturnAtOnce, ThrowStd, ThrowOther, IgnoreStopUntilReleased };

// What one worker run does, and what it saw. Lives outside the runnable, so that a detached
// worker never touches a destroyed object.
struct Control {
    std::atomic<Behaviour> behaviour{Behaviour::LoopUntilStop};
    std::atomic<bool> release{false};        // lets an IgnoreStopUntilReleased worker leave
    std::atomic<int> runs{0};                // worker runs begun
    std::atomic<int> inside{0};              // worker runs currently inside the function
    std::atomic<bool> stopSeenAtEnd{false};  // the stop request as the last run saw it when leaving
    std::atomic<bool> stopSeenAtBegin{true};
};

void work(const stl::RunnableBase::Params* params, Control* control)
{
    control->stopSeenAtBegin = params->stopRequested.load();
    control->runs.fetch_add(1);
    control->inside.fetch_add(1);
    struct Leave {
        Control* control;
        const stl::RunnableBase::Params* params;
        ~Leave()
        {
            control->stopSeenAtEnd = params->stopRequested.load();
            control->inside.fetch_sub(1);
        }
    } leave{control, params};

    switch (control->behaviour.load()) {
    case Behaviour::LoopUntilStop:
        while (!params->stopRequested.load()) {
            stl::thread::sleepFor(5);
        }
        break;
    case Behaviour::ReturnAtOnce:
        break;
    case Behaviour::ThrowStd:
        throw std::runtime_error("boom");
    case Behaviour::ThrowOther:
        throw 42;
    case Behaviour::IgnoreStopUntilReleased:
        waitFor(control->release, 60000);
        break;
    }
}

using Worker = stl::Runnable<void (*)(const stl::RunnableBase::Params*, Control*), Control*>;

bool startWorker(Worker& worker, Control& control, Behaviour behaviour)
{
    control.behaviour = behaviour;
    return worker.start(&work, &control);
}

bool waitUntilNotRunning(const Worker& worker, long timeoutMs = 5000)
{
    const auto start = Clock::now();
    while (worker.running()) {
        if (msSince(start) > timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(RunnableConcurrency, StartRunsTheWorkerAndStopJoinsIt)
{
    zarn::test::ThreadSafeLogCapture log;
    Control control;
    Worker worker(stl::String("Loop"));
    ASSERT_TRUE(startWorker(worker, control, Behaviour::LoopUntilStop));
    EXPECT_TRUE(worker.running());
    // start() returns once the thread runs; the worker function's first step may come a moment later.
    const auto began = Clock::now();
    while (control.runs.load() == 0 && msSince(began) < 5000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(control.stopSeenAtBegin.load());
    EXPECT_TRUE(log.contains("info", "Thread Loop created!"));
    EXPECT_TRUE(log.contains("info", "Thread Loop started!"));

    const auto start = Clock::now();
    worker.stop();
    EXPECT_LT(msSince(start), 1000);
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(control.inside.load(), 0);
    EXPECT_TRUE(log.contains("info", "Stopping thread Loop..."));
    EXPECT_TRUE(log.contains("info", "Thread \"Loop\" stopped."));
    EXPECT_TRUE(log.contains("info", "Thread Loop stopped successfully"));

    // A second stop finds nothing to stop.
    worker.stop();
    EXPECT_TRUE(log.contains("debug", "Thread Loop is not joinable"));
}

TEST(RunnableConcurrency, StopRightAfterStartAlwaysFindsTheWorker)
{
    zarn::test::ThreadSafeLogCapture log;
    Control control;
    Worker worker(stl::String("Quick"));
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_TRUE(startWorker(worker, control, Behaviour::LoopUntilStop)) << "cycle " << cycle;
        worker.stop();
        ASSERT_EQ(control.inside.load(), 0) << "cycle " << cycle << ": worker left running";
    }
    EXPECT_EQ(control.runs.load(), 20);
    EXPECT_EQ(log.count("info", "Thread Quick stopped successfully"), 20u);
    EXPECT_EQ(log.count("debug", "Thread Quick is not joinable"), 0u);
}

TEST(RunnableConcurrency, WorkerThatReturnsAtOnceIsJoinedByStopAndCanRunAgain)
{
    zarn::test::ThreadSafeLogCapture log;
    Control control;
    Worker worker(stl::String("Once"));
    ASSERT_TRUE(startWorker(worker, control, Behaviour::ReturnAtOnce));
    ASSERT_TRUE(waitUntilNotRunning(worker));
    const auto start = Clock::now();
    worker.stop();
    EXPECT_LT(msSince(start), 100);
    EXPECT_TRUE(log.contains("info", "Thread Once stopped successfully"));

    ASSERT_TRUE(startWorker(worker, control, Behaviour::LoopUntilStop));
    EXPECT_TRUE(worker.running());
    worker.stop();
    EXPECT_EQ(control.runs.load(), 2);
}

TEST(RunnableConcurrency, ExceptionsFromTheWorkerAreLoggedAndEndTheRun)
{
    struct Row {
        Behaviour behaviour;
        const char* message;
    };
    const Row rows[] = {
        {Behaviour::ThrowStd, "Thread Thrower std exception occured: boom"},
        {Behaviour::ThrowOther, "Thread Thrower exception occured!"},
    };
    for (const Row& row : rows) {
        zarn::test::ThreadSafeLogCapture log;
        Control control;
        Worker worker(stl::String("Thrower"));
        ASSERT_TRUE(startWorker(worker, control, row.behaviour));
        ASSERT_TRUE(log.waitFor("info", "Thread \"Thrower\" stopped.")) << row.message;
        EXPECT_TRUE(waitUntilNotRunning(worker)) << row.message;
        EXPECT_EQ(log.count("critical", row.message), 1u);
        // The exception line comes before the stopped line.
        const auto lines = log.lines();
        size_t exceptionAt = lines.size();
        size_t stoppedAt = lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(row.message) != std::string::npos) {
                exceptionAt = i;
            }
            if (lines[i].find("Thread \"Thrower\" stopped.") != std::string::npos) {
                stoppedAt = i;
            }
        }
        EXPECT_LT(exceptionAt, stoppedAt) << row.message;
        worker.stop();
    }
}

TEST(RunnableConcurrency, WorkerIgnoringTheStopRequestIsDetachedAfterFiveSeconds)
{
    zarn::test::ThreadSafeLogCapture log;
    // The stop limit runs on the real monotonic clock: a frozen process clock does not hold it up.
    zarn::test::FakeClock frozen;
    Control control;
    Worker worker(stl::String("Stuck"));
    ASSERT_TRUE(startWorker(worker, control, Behaviour::IgnoreStopUntilReleased));

    const auto start = Clock::now();
    worker.stop();
    const long waited = msSince(start);
    EXPECT_GE(waited, 5000);
    EXPECT_LE(waited, 5300);
    EXPECT_EQ(log.count("warning", "Thread Stuck did not stop within 5000ms"), 1u);
    EXPECT_EQ(log.count("warning", "Detaching thread Stuck to avoid deadlock"), 1u);
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(control.inside.load(), 1);

    control.release = true;
    ASSERT_TRUE(log.waitFor("info", "Thread \"Stuck\" stopped."));
    // The detached worker kept its own stop request raised to the end.
    EXPECT_TRUE(control.stopSeenAtEnd.load());
}

TEST(RunnableConcurrency, RestartAfterTimedOutStopRunsNewWorker)
{
    zarn::test::ThreadSafeLogCapture log;
    Control stuck;
    Control fresh;
    Worker worker(stl::String("Restart"));
    ASSERT_TRUE(startWorker(worker, stuck, Behaviour::IgnoreStopUntilReleased));
    worker.stopWithTimeout(200);
    EXPECT_TRUE(log.contains("warning", "Thread Restart did not stop within 200ms"));
    EXPECT_FALSE(worker.running());

    // While the detached worker still runs, a new start is refused instead of running a second
    // worker on the same object.
    EXPECT_FALSE(startWorker(worker, fresh, Behaviour::LoopUntilStop));
    EXPECT_TRUE(log.contains("error", "Thread Restart cannot be started: its detached worker still runs"));
    EXPECT_EQ(fresh.runs.load(), 0);
    EXPECT_FALSE(worker.running());

    stuck.release = true;
    ASSERT_TRUE(log.waitFor("info", "Thread \"Restart\" stopped."));
    ASSERT_TRUE(waitFor(stuck.stopSeenAtEnd));

    // Once it has left, a start runs the new worker with a cleared stop request.
    ASSERT_TRUE(startWorker(worker, fresh, Behaviour::LoopUntilStop));
    EXPECT_TRUE(worker.running());
    EXPECT_EQ(fresh.runs.load(), 1);
    EXPECT_FALSE(fresh.stopSeenAtBegin.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(fresh.inside.load(), 1) << "the new worker saw the old stop request and left";

    worker.stop();
    EXPECT_TRUE(log.contains("info", "Thread Restart stopped successfully"));
    EXPECT_EQ(fresh.inside.load(), 0);
    EXPECT_EQ(stuck.runs.load(), 1);
}

TEST(RunnableConcurrency, WaitForStopReportsWhetherTheWorkerHasLeft)
{
    zarn::test::ThreadSafeLogCapture log;
    Control control;
    Worker worker(stl::String("Wait"));
    ASSERT_TRUE(startWorker(worker, control, Behaviour::IgnoreStopUntilReleased));
    const auto start = Clock::now();
    EXPECT_FALSE(worker.waitForStop(100));
    EXPECT_GE(msSince(start), 100);
    control.release = true;
    EXPECT_TRUE(worker.waitForStop(5000));
    worker.stop();
}

TEST(RunnableConcurrency, DestructorJoinsAWorkerThatLeavesInTime)
{
    zarn::test::ThreadSafeLogCapture log;
    Control control;
    {
        Worker worker(stl::String("Scoped"));
        ASSERT_TRUE(startWorker(worker, control, Behaviour::LoopUntilStop));
    }
    EXPECT_EQ(control.inside.load(), 0);
    EXPECT_TRUE(control.stopSeenAtEnd.load());
    EXPECT_EQ(log.count("warning", "did not stop in time"), 0u);
}

TEST(RunnableConcurrency, DestructorDetachesAWorkerThatDoesNotLeave)
{
    zarn::test::ThreadSafeLogCapture log;
    Control control;
    const auto start = Clock::now();
    {
        Worker worker(stl::String("Stubborn"));
        ASSERT_TRUE(startWorker(worker, control, Behaviour::IgnoreStopUntilReleased));
    }
    const long waited = msSince(start);
    EXPECT_GE(waited, 5000);
    EXPECT_LE(waited, 5500);
    EXPECT_EQ(log.count("warning", "RunnableBase destructor: thread Stubborn did not stop in time, detaching"), 1u);

    // The detached worker outlives the runnable and still ends cleanly.
    control.release = true;
    EXPECT_TRUE(log.waitFor("info", "Thread \"Stubborn\" stopped."));
}

TEST(RunnableConcurrency, RunningIsSafeToReadFromOtherThreads)
{
    zarn::test::ThreadSafeLogCapture log;
    Control control;
    Worker worker(stl::String("Observed"));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread observer([&] {
        while (!done.load()) {
            (void)worker.running();
            reads.fetch_add(1);
            std::this_thread::yield();
        }
    });
    for (int cycle = 0; cycle < 5; ++cycle) {
        ASSERT_TRUE(startWorker(worker, control, Behaviour::LoopUntilStop));
        worker.stop();
    }
    done = true;
    observer.join();
    EXPECT_GT(reads.load(), 0);
}
