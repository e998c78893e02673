// ctest-timeout: 90
// The process entry's mechanics: the signal handlers (in child processes, with their standard
// error captured), the open-file limit and the supervised stop of the service root.
#include "zarn/process/process_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_run.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace zarn::process {
namespace {

struct ChildEnd {
    bool exited = false;
    int status = -1;
    std::string stderrText;
};

// Runs `body` in a child whose standard error goes to a file; the child ends with 0 when body
// returns.
template <typename Body>
ChildEnd runWithStderr(Body body)
{
    test::TempDir dir;
    const std::string path = dir.file("stderr");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
            ::_exit(120);
        }
        ::close(fd);
        body();
        ::_exit(0);
    }
    ChildEnd end;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        end.exited = true;
        end.status = WEXITSTATUS(status);
    }
    end.stderrText = test::readFile(path);
    return end;
}

TEST(ProcessEntryTest, SignalSequencesTable)
{
    const std::string shutdown = kShutdownNotice;
    const std::string forced = kForcedExitNotice;
    struct Case {
        std::vector<int> signals;
        int status;  // 0: the child survived and returned
        std::string stderrText;
    };
    const Case cases[] = {
        {{SIGTERM}, 0, ""},
        {{SIGINT}, 0, shutdown},
        {{SIGINT, SIGINT}, kForcedExitStatus, shutdown + forced},
        {{SIGINT, SIGTERM}, kForcedExitStatus, shutdown},
        {{SIGTERM, SIGINT}, kForcedExitStatus, forced},
        {{SIGTERM, SIGTERM}, kForcedExitStatus, ""},
    };
    for (const Case& c : cases) {
        const ChildEnd end = runWithStderr([&] {
            if (!installSignalHandlers()) {
                ::_exit(121);
            }
            for (const int signal : c.signals) {
                ::raise(signal);
            }
            // Only a surviving child gets here: the stop request must be raised.
            ::_exit(serviceStop.load() ? 0 : 122);
        });
        ASSERT_TRUE(end.exited);
        EXPECT_EQ(end.status, c.status) << "signals " << c.signals.size();
        EXPECT_EQ(end.stderrText, c.stderrText) << "signals " << c.signals.size();
    }
}

TEST(ProcessEntryTest, NoticesHaveTheirExactLengths)
{
    EXPECT_EQ(std::string(kShutdownNotice).size(), 55U);
    EXPECT_EQ(std::string(kForcedExitNotice).size(), 36U);
}

TEST(ProcessEntryTest, SoftOpenFileLimitIsRaisedToTheHardLimit)
{
    struct Case {
        rlim_t soft;
        rlim_t hard;
        bool raised;  // the info line
        bool low;     // the low-limit warning
    };
    const Case cases[] = {
        {256, 4096, true, false},
        {2048, 2048, false, false},
        {512, 512, false, true},  // already at the hard limit, and low
        {100, 800, true, true},   // raised, still low
    };
    for (const Case& c : cases) {
        const test::ChildResult result = test::runInChild([&] {
            struct rlimit limit {
                c.soft, c.hard
            };
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                ::_exit(121);
            }
            test::LogCapture log;
            const bool ok = increaseFileDescriptorLimit();
            struct rlimit after {};
            ::getrlimit(RLIMIT_NOFILE, &after);
            const bool raised = log.contains("info", "Increased file descriptor limit to " + std::to_string(c.hard));
            const bool low = log.contains("warning", "is low, may cause issues");
            ::_exit(ok && after.rlim_cur == c.hard && raised == c.raised && low == c.low ? 0 : 122);
        });
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 0) << c.soft << "/" << c.hard;
    }
}

TEST(ProcessEntryTest, SupervisedStopReturnsAsSoonAsTheStopHasRun)
{
    std::atomic<bool> ran{false};
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(supervisedStop([&ran] { ran.store(true); }));
    EXPECT_TRUE(ran.load());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
}

TEST(ProcessEntryTest, SupervisedStopGivesUpAfterItsLimitAndSurvivesALateStop)
{
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    test::LogCapture log;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(supervisedStop(
        [&] {
            while (!release.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            finished.store(true);
        },
        10, 20));
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_TRUE(log.contains("warning", "Shutdown timed out after"));
    // The stop thread finishes after the supervisor gave up; its completion record is still there.
    release.store(true);
    for (int i = 0; i < 200 && !finished.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(finished.load());
}

TEST(ProcessEntryTest, HungStopEndsTheProcessAfterFifteenSecondsWithStatusZero)
{
    const auto begin = std::chrono::steady_clock::now();
    const test::ChildResult result = test::runInChild([] {
        if (!supervisedStop([] {
                for (;;) {
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                }
            })) {
            exitWithoutTeardown(0);
        }
        ::_exit(3);
    });
    const auto waited = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("[Main] Shutdown timed out after 15 seconds, exiting"), std::string::npos)
        << result.output;
    EXPECT_GE(waited, std::chrono::seconds(15));
    EXPECT_LT(waited, std::chrono::seconds(20));
}

}  // namespace
}  // namespace zarn::process
