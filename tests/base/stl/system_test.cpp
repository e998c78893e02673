#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "stl/system.h"
#include "support/test_support.h"
#include "support/wait.h"

using stl::ErrorE;

namespace {

using Clock = std::chrono::steady_clock;
using zarn::test::msSince;

// Processes (zombies aside) whose process group is `group`.
int liveProcessesInGroup(pid_t group)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        int pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group &&
            state != 'Z') {
            ++count;
        }
    }
    return count;
}

// Waits until no live process is left in the group, at most 3 s.
bool groupGone(pid_t group)
{
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (liveProcessesInGroup(group) > 0) {
        if (Clock::now() > deadline) {
            return false;
        }
        ::usleep(10000);
    }
    return true;
}

long cpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

struct CommandRun {
    ErrorE result = ErrorE::UnknownError;
    std::string out = "untouched";
    std::string err = "untouched";
    int exitCode = 12345;
    long ms = 0;
};

CommandRun run(const std::string& command, unsigned int timeoutMs = 5000)
{
    CommandRun r;
    const auto start = Clock::now();
    r.result = stl::system::executeWithOutput(command, timeoutMs, r.out, r.err, r.exitCode);
    r.ms = msSince(start);
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// executeWithOutput

TEST(ShellCommand, OutputStreamsAndExitStatusAreCaptured)
{
    struct Row {
        const char* command;
        const char* out;
        const char* err;  // exact, or a part of it when `errPart` is set
        bool errPart;
        int exitCode;
    };
    const Row rows[] = {
        {"echo hi; echo err >&2; exit 3", "hi\n", "err\n", false, 3},
        {"exit 0", "", "", false, 0},
        {"printf 'line one\\nline two\\n'", "line one\nline two\n", "", false, 0},
        {"kill -TERM $$", "", "", false, -15},
        {"kill -KILL $$", "", "", false, -9},
        {"no_such_command_zarn_test", "", "not found", true, 127},
        {"printf 'ab\\0cd\\n'", "ab", "", false, 0},  // a chunk is text up to its first zero byte
    };
    for (const Row& row : rows) {
        const CommandRun r = run(row.command, 1000);
        EXPECT_EQ(r.result, ErrorE::Ok) << row.command;
        EXPECT_EQ(r.out, row.out) << row.command;
        if (row.errPart) {
            EXPECT_NE(r.err.find(row.err), std::string::npos) << row.command << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, row.err) << row.command;
        }
        EXPECT_EQ(r.exitCode, row.exitCode) << row.command;
    }
}

TEST(ShellCommand, LargeOutputIsReadWhileTheCommandRuns)
{
    // Far more than a pipe holds: the command would block for ever if nobody read.
    const CommandRun r =
        run("head -c 1000000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2", 20000);
    ASSERT_EQ(r.result, ErrorE::Ok);
    EXPECT_EQ(r.out.size(), 1000000u);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), 'a'), 1000000);
    EXPECT_EQ(r.err.size(), 300000u);
    EXPECT_EQ(r.exitCode, 0);
}

TEST(ShellCommand, TimeOutKillsEveryProcessOfTheCommand)
{
    const CommandRun r = run("echo $$; sleep 5 & sleep 5; echo x", 200);
    EXPECT_EQ(r.result, ErrorE::OperationTimedOut);
    EXPECT_GE(r.ms, 195);
    EXPECT_LT(r.ms, 350);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.err, "Command timed out");
    ASSERT_FALSE(r.out.empty());  // what was read before the kill stays
    EXPECT_EQ(r.out.find('x'), std::string::npos);
    const pid_t group = static_cast<pid_t>(std::stol(r.out));
    EXPECT_TRUE(groupGone(group)) << "a process of the timed-out command survived";
}

TEST(ShellCommand, CancelKillsEveryProcessOfTheCommandAtOnce)
{
    std::atomic<bool> cancel{false};
    stl::system::RunOptions options;
    options.timeoutMs = 30000;
    options.cancel = &cancel;
    stl::system::RunResult result;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    const ErrorE code = stl::system::run({"/bin/sh", "-c", "echo $$; sleep 30 & sleep 30"}, options, result);
    const long ms = zarn::test::msSince(start);
    canceller.join();
    EXPECT_EQ(code, ErrorE::OperationCanceled);
    EXPECT_GE(ms, 295);
    EXPECT_LT(ms, 600);
    ASSERT_FALSE(result.out.empty());
    EXPECT_TRUE(groupGone(static_cast<pid_t>(std::stol(result.out)))) << "a process of the cancelled command survived";
}

TEST(ShellCommand, ZeroTimeLimitKillsAtOnce)
{
    const CommandRun r = run("echo never", 0);
    EXPECT_EQ(r.result, ErrorE::OperationTimedOut);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.err, "Command timed out");
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.ms, 100);
}

TEST(ShellCommand, CommandInheritsOnlyTheStandardDescriptors)
{
    // Descriptors of the firmware (a file and a socket, opened without close-on-exec).
    const int file = ::open("/dev/null", O_RDONLY);
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(file, 3);
    ASSERT_GE(sock, 3);
    const std::string probe = "for f in 0 1 2 " + std::to_string(file) + " " + std::to_string(sock) +
                              "; do if [ -e /proc/$$/fd/$f ]; then echo open; else echo closed; fi; done";
    const CommandRun r = run(probe);
    ::close(file);
    ::close(sock);
    ASSERT_EQ(r.result, ErrorE::Ok);
    EXPECT_EQ(r.out, "open\nopen\nopen\nclosed\nclosed\n");
}

TEST(ShellCommand, CommandRunsWithSigpipeAtItsDefault)
{
    // The firmware ignores SIGPIPE for itself; a pipeline must still end as in a shell.
    struct sigaction previous {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const CommandRun r = run("yes | head -n 1");
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_EQ(r.result, ErrorE::Ok);
    EXPECT_EQ(r.out, "y\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
}

TEST(ShellCommand, ClosedOutputsAreNotPolledInATightLoop)
{
    const long cpuBefore = cpuMs();
    const CommandRun r = run("exec >&- 2>&-; sleep 0.4");
    const long cpu = cpuMs() - cpuBefore;
    ASSERT_EQ(r.result, ErrorE::Ok);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_GE(r.ms, 390);
    EXPECT_LT(cpu, 150) << "the wait spun while the command ran";
}

TEST(ShellCommand, BackgroundChildDoesNotHoldTheCall)
{
    const CommandRun r = run("echo $$; sleep 3 & echo started");
    ASSERT_EQ(r.result, ErrorE::Ok);
    EXPECT_LT(r.ms, 1500);
    EXPECT_NE(r.out.find("started\n"), std::string::npos);
    EXPECT_EQ(r.exitCode, 0);
    ::kill(-static_cast<pid_t>(std::stol(r.out)), SIGKILL);  // the background sleep
}

TEST(ShellCommand, PlainExecuteGivesTheRawWaitStatus)
{
    int status = -1;
    EXPECT_EQ(stl::system::execute("exit 3", status), ErrorE::Ok);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

// ---------------------------------------------------------------------------------------------
// run: a program from an argument vector

namespace {

struct VectorRun {
    ErrorE result = ErrorE::UnknownError;
    stl::system::RunResult r;
    long ms = 0;
};

VectorRun runVector(const std::vector<std::string>& argv, stl::system::RunOptions options = {})
{
    VectorRun v;
    const auto start = Clock::now();
    v.result = stl::system::run(argv, options, v.r);
    v.ms = msSince(start);
    return v;
}

}  // namespace

TEST(ArgumentVector, EveryElementReachesTheProgramAsOneArgument)
{
    // Texts a shell would split, expand or run reach the program unchanged.
    const std::vector<std::string> texts = {"a b", "'quoted'", "$(touch /tmp/zarn-never)", "; exit 7", "*", ""};
    std::vector<std::string> argv = {"printf", "[%s]\\n"};
    argv.insert(argv.end(), texts.begin(), texts.end());
    const VectorRun v = runVector(argv);
    ASSERT_EQ(v.result, ErrorE::Ok);
    std::string expected;
    for (const std::string& text : texts) {
        expected += "[" + text + "]\n";
    }
    EXPECT_EQ(v.r.out, expected);
    EXPECT_EQ(v.r.exitCode, 0);
    EXPECT_FALSE(v.r.timedOut);
}

TEST(ArgumentVector, NameIsLookedUpOnPathAndAMissingProgramRunsNothing)
{
    struct Row {
        std::vector<std::string> argv;
        ErrorE result;
    };
    const Row rows[] = {
        {{"sh", "-c", "exit 4"}, ErrorE::Ok},
        {{"/bin/sh", "-c", "exit 4"}, ErrorE::Ok},
        {{"no-such-program-zarn"}, ErrorE::NotFound},
        {{"/no/such/program"}, ErrorE::NotFound},
        {{}, ErrorE::NotFound},
    };
    for (const Row& row : rows) {
        const VectorRun v = runVector(row.argv);
        EXPECT_EQ(v.result, row.result) << (row.argv.empty() ? "(empty)" : row.argv[0]);
        if (row.result == ErrorE::Ok) {
            EXPECT_EQ(v.r.exitCode, 4);
        }
    }
    EXPECT_EQ(stl::system::findOnPath("sh").empty(), false);
    EXPECT_EQ(stl::system::findOnPath("no-such-program-zarn"), "");
}

TEST(ArgumentVector, StandardInputIsEmpty)
{
    // A program that reads its input ends at once instead of waiting on the firmware's.
    const VectorRun v = runVector({"sh", "-c", "cat; echo end"});
    ASSERT_EQ(v.result, ErrorE::Ok);
    EXPECT_EQ(v.r.out, "end\n");
    EXPECT_LT(v.ms, 1000);
}

TEST(ArgumentVector, EachStreamKeepsAtMostItsLimitAndTheRestIsDropped)
{
    stl::system::RunOptions options;
    options.timeoutMs = 20000;
    options.maxOutputBytes = 100000;
    const VectorRun v = runVector(
        {"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' a; head -c 500 /dev/zero | tr '\\0' b >&2; exit 2"}, options);
    ASSERT_EQ(v.result, ErrorE::Ok);
    EXPECT_EQ(v.r.out, std::string(100000, 'a'));
    EXPECT_TRUE(v.r.outTruncated);
    EXPECT_EQ(v.r.err, std::string(500, 'b'));
    EXPECT_FALSE(v.r.errTruncated);
    EXPECT_EQ(v.r.exitCode, 2);  // the child was not blocked by the dropped bytes
}

TEST(ArgumentVector, ZeroBytesAreKeptUnlessOutputIsTakenAsText)
{
    const VectorRun raw = runVector({"printf", "ab\\0cd"});
    EXPECT_EQ(raw.r.out, std::string("ab\0cd", 5));
    stl::system::RunOptions text;
    text.cutAtNul = true;
    const VectorRun cut = runVector({"printf", "ab\\0cd"}, text);
    EXPECT_EQ(cut.r.out, "ab");
}

TEST(ArgumentVector, TimeLimitTerminatesThenKillsAfterTheGrace)
{
    struct Row {
        const char* script;
        long minMs;
        long maxMs;
    };
    const Row rows[] = {
        // Ends on SIGTERM: stopped at the limit.
        {"echo $$; exec sleep 30", 280, 900},
        // Ignores SIGTERM: killed one grace later.
        {"echo $$; trap '' TERM; while :; do sleep 0.05; done", 1250, 2200},
    };
    for (const Row& row : rows) {
        stl::system::RunOptions options;
        options.timeoutMs = 300;
        options.killGraceMs = 1000;
        const VectorRun v = runVector({"sh", "-c", row.script}, options);
        EXPECT_EQ(v.result, ErrorE::Ok) << row.script;
        EXPECT_TRUE(v.r.timedOut) << row.script;
        EXPECT_LT(v.r.exitCode, 0) << row.script;  // ended by a signal
        EXPECT_GE(v.ms, row.minMs) << row.script;
        EXPECT_LT(v.ms, row.maxMs) << row.script;
        ASSERT_FALSE(v.r.out.empty());
        EXPECT_TRUE(groupGone(static_cast<pid_t>(std::stol(v.r.out)))) << row.script;
    }
}

TEST(ArgumentVector, ProgramEndingBeforeTheLimitIsNotTimedOut)
{
    stl::system::RunOptions options;
    options.timeoutMs = 2000;
    options.killGraceMs = 1000;
    const VectorRun v = runVector({"sh", "-c", "sleep 0.1; echo done"}, options);
    ASSERT_EQ(v.result, ErrorE::Ok);
    EXPECT_FALSE(v.r.timedOut);
    EXPECT_EQ(v.r.out, "done\n");
    EXPECT_LT(v.ms, 1000);
}

// ---------------------------------------------------------------------------------------------
// Reboot, through a platform whose tool path the test controls. The real restart is never called.

namespace {

class FakeReboot : public stl::system::IRebootPlatform {
public:
    explicit FakeReboot(std::string path) : m_path(std::move(path)) {}
    const char* rebootToolPath() const override
    {
        ++pathAsked;
        return m_path.c_str();
    }
    int restart() override
    {
        ++restarts;
        return restartError;
    }
    mutable int pathAsked = 0;
    int restarts = 0;
    int restartError = 0;

private:
    std::string m_path;
};

class RebootTest : public ::testing::Test {
protected:
    void SetUp() override { stl::system::setRebootPlatform(&fake); }
    void TearDown() override { stl::system::resetRebootPlatform(); }

    void makeTool(mode_t mode)
    {
        zarn::test::writeFile(tool, "#!/bin/sh\n");
        ASSERT_EQ(::chmod(tool.c_str(), mode), 0);
    }
    // Calls reboot() only when the fake is the platform in use, so that no test can ever reach
    // the real restart.
    ErrorE safeReboot()
    {
        const int before = fake.pathAsked;
        stl::system::rebootPossible();
        if (fake.pathAsked == before) {
            ADD_FAILURE() << "the test platform is not installed; reboot() not called";
            return ErrorE::Assert;
        }
        return stl::system::reboot();
    }

    zarn::test::TempDir dir;
    std::string tool = dir.file("reboot");
    FakeReboot fake{tool};
};

}  // namespace

TEST_F(RebootTest, ToolExaminationDecidesWhetherRebootIsPossible)
{
    struct Row {
        bool present;
        mode_t mode;
        ErrorE result;
    };
    const Row rows[] = {
        {false, 0, ErrorE::FileNotOpen},
        {true, 0644, ErrorE::PermissionError},
        {true, 0655, ErrorE::PermissionError},  // only the owner's execute bit counts
        {true, 0744, ErrorE::Ok},
        {true, 0700, ErrorE::Ok},
    };
    for (const Row& row : rows) {
        std::filesystem::remove(tool);
        if (row.present) {
            makeTool(row.mode);
        }
        EXPECT_EQ(stl::system::rebootPossible(), row.result) << std::oct << row.mode;
    }
    EXPECT_EQ(fake.restarts, 0);  // examining runs nothing
}

TEST_F(RebootTest, RebootRestartsOnlyWhenPossible)
{
    EXPECT_EQ(safeReboot(), ErrorE::FileNotOpen);
    makeTool(0644);
    EXPECT_EQ(safeReboot(), ErrorE::PermissionError);
    EXPECT_EQ(fake.restarts, 0);

    makeTool(0755);
    EXPECT_EQ(safeReboot(), ErrorE::Ok);
    EXPECT_EQ(fake.restarts, 1);

    fake.restartError = EPERM;  // the kernel refuses
    EXPECT_EQ(safeReboot(), ErrorE::UnknownError);
    EXPECT_EQ(fake.restarts, 2);
}

// ---------------------------------------------------------------------------------------------
// Panic

TEST(Panic, WritesItsLineAndParksTheThread)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        stl::proces::panic();
    }
    ::close(pipeFds[1]);
    std::string output;
    pollfd p{pipeFds[0], POLLIN, 0};
    while (output.find('\n') == std::string::npos && ::poll(&p, 1, 5000) == 1) {
        char buf[128];
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        output.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(output, "*** SYSTEM PANICKED! ***\n");
    // Past more than one of its 500 ms sleeps the process is still there.
    ::usleep(700000);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ::close(pipeFds[0]);
}
