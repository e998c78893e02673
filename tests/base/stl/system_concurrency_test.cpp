// ctest-labels: concurrency
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stl/system.h"

using stl::ErrorE;

// Commands run from several threads at once each get their own output and status, also while
// another thread's command runs into its time limit.
TEST(ShellCommandConcurrency, ParallelCommandsGetTheirOwnResults)
{
    constexpr int kThreads = 4;
    constexpr int kRuns = 15;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < kRuns; ++i) {
                const std::string tag = std::to_string(t) + "-" + std::to_string(i);
                const int status = (t * 7 + i) % 50;
                std::string out;
                std::string err;
                int exitCode = -99;
                const ErrorE result = stl::system::executeWithOutput(
                    "echo out-" + tag + "; echo err-" + tag + " >&2; exit " + std::to_string(status), 5000, out, err,
                    exitCode);
                if (result != ErrorE::Ok || out != "out-" + tag + "\n" || err != "err-" + tag + "\n" ||
                    exitCode != status) {
                    ++mismatches;
                }
            }
        });
    }
    std::string out;
    std::string err;
    int exitCode = 0;
    EXPECT_EQ(stl::system::executeWithOutput("sleep 5", 300, out, err, exitCode), ErrorE::OperationTimedOut);
    EXPECT_EQ(exitCode, -1);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}
