#include "stl/system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "stl/console.h"
#include "stl/thread.h"
#include "stl/time.h"

namespace stl {
namespace proces {

void panic()
{
    stl::cout << "*** SYSTEM PANICKED! ***\n";
    stl::cout.flush();
    for (;;) {
        stl::thread::sleepFor(500);
    }
}

}  // namespace proces

namespace system {

namespace {

constexpr long kPollLimitMs = 100;      // bound of one wait for output
constexpr long kIdlePollLimitMs = 5;    // wait step once both pipes are at their end
constexpr size_t kChunkSize = 4096;     // read buffer; one read takes at most kChunkSize - 1
constexpr int kExecFailedStatus = 127;  // the shell's own status for a command it cannot run

// A descriptor closed on every path.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    void close()
    {
        if (m_fd != -1) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

// In the child, between fork and exec: only async-signal-safe calls. The child leads a process
// group of its own, so that a time-out can end every program it started; it keeps no descriptor
// but its standard three (input from /dev/null), so that no program can hold a socket or file of
// the firmware or read the firmware's own input.
[[noreturn]] void runChild(int inRead, int outWrite, int errWrite, const char* path, char* const* argv, long maxFd)
{
    ::setpgid(0, 0);
    // Move every end above the standard descriptors first, so that dup2 never meets one that
    // already sits on 0, 1 or 2.
    const int in = inRead >= 0 ? ::fcntl(inRead, F_DUPFD_CLOEXEC, 3) : -1;
    const int out = ::fcntl(outWrite, F_DUPFD_CLOEXEC, 3);
    const int err = ::fcntl(errWrite, F_DUPFD_CLOEXEC, 3);
    if (out == -1 || err == -1 || ::dup2(out, STDOUT_FILENO) == -1 || ::dup2(err, STDERR_FILENO) == -1) {
        ::_exit(kExecFailedStatus);
    }
    if (in != -1) {
        ::dup2(in, STDIN_FILENO);
    } else {
        ::close(STDIN_FILENO);
    }
    if (::close_range(3, ~0U, 0) != 0) {
        for (long fd = 3; fd < maxFd && fd < 65536; ++fd) {
            ::close(static_cast<int>(fd));
        }
    }
    // A program runs as from a shell: SIGPIPE at its default and no signal blocked, whatever the
    // firmware set for itself.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path, argv);
    ::_exit(kExecFailedStatus);
}

// One output stream of the child: what is kept of it and whether some was dropped.
struct Sink {
    std::string* text;
    bool* truncated;
    size_t limit;
    bool cutAtNul;
};

// Reads once; keeps the chunk (up to its first zero byte with cutAtNul) as far as the limit
// allows. Returns the read's result: > 0 bytes, 0 at the end, < 0 on error (EAGAIN: nothing there).
ssize_t readChunk(int fd, const Sink& sink)
{
    char chunk[kChunkSize];
    const ssize_t n = ::read(fd, chunk, kChunkSize - 1);
    if (n > 0) {
        size_t length = sink.cutAtNul ? ::strnlen(chunk, static_cast<size_t>(n)) : static_cast<size_t>(n);
        const size_t room = sink.limit - std::min(sink.limit, sink.text->size());
        if (length > room) {
            length = room;
            *sink.truncated = true;
        }
        sink.text->append(chunk, length);
    }
    return n;
}

void drain(int fd, const Sink& sink)
{
    while (readChunk(fd, sink) >= 1) {
    }
}

pid_t waitForChild(pid_t pid, int& status, int options)
{
    pid_t r = 0;
    do {
        r = ::waitpid(pid, &status, options);
    } while (r < 0 && errno == EINTR && options == 0);
    return r;
}

// True once the child has ended, without reaping it: its process group stays reserved, so the
// group can still be signalled safely.
bool childEnded(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

void signalGroup(pid_t pid, int signal)
{
    if (::kill(-pid, signal) != 0) {
        ::kill(pid, signal);
    }
}

long elapsedMs(const stl::time::TimeValue& start)
{
    return stl::time::Millis(stl::time::getUpTime() - start).value();
}

bool isExecutable(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int exitCodeOf(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return -WTERMSIG(status);
    }
    return -1;
}

}  // namespace

std::string findOnPath(const std::string& name)
{
    if (name.empty()) {
        return std::string();
    }
    if (name.find('/') != std::string::npos) {
        return isExecutable(name) ? name : std::string();
    }
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (isExecutable(candidate)) {
                return candidate;
            }
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return std::string();
}

stl::ErrorE execute(const std::string& command, int& status)
{
    status = std::system(command.c_str());
    return stl::ErrorE::Ok;
}

stl::ErrorE run(const std::vector<std::string>& argv, const RunOptions& options, RunResult& result)
{
    result = RunResult();
    if (argv.empty()) {
        return stl::ErrorE::NotFound;
    }
    // Everything the child needs is built before the fork: after it only exec-safe calls follow.
    const std::string path = findOnPath(argv[0]);
    if (path.empty()) {
        return stl::ErrorE::NotFound;
    }
    std::vector<std::string> args = argv;
    std::vector<char*> childArgv;
    childArgv.reserve(args.size() + 1);
    for (std::string& arg : args) {
        childArgv.push_back(arg.data());
    }
    childArgv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        return stl::ErrorE::UnknownError;
    }
    Fd outRead(outPipe[0]);
    Fd outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        return stl::ErrorE::UnknownError;
    }
    Fd errRead(errPipe[0]);
    Fd errWrite(errPipe[1]);
    Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    const long maxFd = ::sysconf(_SC_OPEN_MAX);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return stl::ErrorE::UnknownError;
    }
    if (pid == 0) {
        runChild(devNull.get(), outWrite.get(), errWrite.get(), path.c_str(), childArgv.data(), maxFd);
    }
    // Set the group from this side as well, so that it exists before any kill below whatever the
    // order in which parent and child run.
    ::setpgid(pid, pid);
    outWrite.close();
    errWrite.close();
    devNull.close();
    ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(errRead.get(), F_SETFL, O_NONBLOCK);
    int status = 0;

    // The child's end wakes the wait at once where the kernel offers process descriptors.
    Fd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const stl::time::TimeValue start = stl::time::getUpTime();

    pollfd fds[3] = {};
    fds[0].fd = outRead.get();
    fds[1].fd = errRead.get();
    fds[2].fd = exitFd.get();
    for (pollfd& p : fds) {
        p.events = POLLIN;
    }
    const Sink sinks[2] = {{&result.out, &result.outTruncated, options.maxOutputBytes, options.cutAtNul},
                           {&result.err, &result.errTruncated, options.maxOutputBytes, options.cutAtNul}};

    // The moment, from the start, at which the next signal is due: SIGTERM (or SIGKILL without a
    // grace) at the limit, then SIGKILL after the grace.
    long deadline = static_cast<long>(options.timeoutMs);
    bool terminated = false;
    bool finished = false;
    for (;;) {
        if (options.cancel != nullptr && options.cancel->load()) {
            signalGroup(pid, SIGKILL);
            waitForChild(pid, status, 0);
            result.exitCode = -1;
            return stl::ErrorE::OperationCanceled;
        }
        const long elapsed = elapsedMs(start);
        if (deadline <= elapsed) {
            result.timedOut = true;
            if (options.killGraceMs == 0 || terminated) {
                signalGroup(pid, SIGKILL);
                waitForChild(pid, status, 0);
                if (options.killGraceMs == 0) {
                    result.exitCode = -1;
                    return stl::ErrorE::OperationTimedOut;
                }
                finished = true;
                break;
            }
            signalGroup(pid, SIGTERM);
            terminated = true;
            deadline = elapsed + static_cast<long>(options.killGraceMs);
        }
        long waitMs = std::min(kPollLimitMs, deadline - elapsedMs(start));
        waitMs = std::max(0L, waitMs);
        if (fds[0].fd == -1 && fds[1].fd == -1 && fds[2].fd == -1) {
            waitMs = std::min(waitMs, kIdlePollLimitMs);
        }
        if (::poll(fds, 3, static_cast<int>(waitMs)) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd != -1 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                    readChunk(fds[i].fd, sinks[i]) == 0) {
                    fds[i].fd = -1;  // at its end: polling it again would return at once
                }
            }
            if (fds[2].fd != -1 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                fds[2].fd = -1;  // the child ended: the reap below sees it
            }
        }
        if (terminated && childEnded(pid)) {
            // What the stopped program left running in its group goes with it.
            signalGroup(pid, SIGKILL);
        }
        const pid_t r = waitForChild(pid, status, WNOHANG);
        if (r == pid) {
            finished = true;
            break;
        }
        if (r < 0 && errno != EINTR) {
            break;
        }
    }

    if (!finished) {
        // The child was reaped elsewhere or cannot be waited for: its end was never seen.
        result.exitCode = -1;
        return stl::ErrorE::UnknownError;
    }
    drain(outRead.get(), sinks[0]);
    drain(errRead.get(), sinks[1]);
    result.exitCode = exitCodeOf(status);
    return stl::ErrorE::Ok;
}

stl::ErrorE executeWithOutput(const std::string& command, unsigned int timeoutMs, std::string& out, std::string& err,
                              int& exitCode)
{
    RunOptions options;
    options.timeoutMs = timeoutMs;
    options.cutAtNul = true;
    RunResult result;
    const stl::ErrorE code = run({"/bin/sh", "-c", command}, options, result);
    if (code == stl::ErrorE::NotFound) {
        return stl::ErrorE::UnknownError;  // no shell: nothing was started
    }
    if (code == stl::ErrorE::UnknownError && result.out.empty() && result.err.empty()) {
        exitCode = -1;  // pipes or fork failed, or the end was never seen: the outputs stay as they were
        return code;
    }
    out = std::move(result.out);
    err = std::move(result.err);
    exitCode = result.exitCode;
    if (code == stl::ErrorE::OperationTimedOut) {
        err = "Command timed out";
    }
    return code;
}

// ---------------------------------------------------------------------------------------------
// Reboot

namespace {

class LinuxRebootPlatform : public IRebootPlatform {
public:
    const char* rebootToolPath() const override { return "/sbin/reboot"; }
    int restart() override
    {
        ::sync();
        // RB_AUTOBOOT is the kernel's restart command (LINUX_REBOOT_CMD_RESTART).
        return ::reboot(RB_AUTOBOOT) == 0 ? 0 : errno;
    }
};

LinuxRebootPlatform g_linuxReboot;
std::atomic<IRebootPlatform*> g_rebootPlatform{&g_linuxReboot};

}  // namespace

void setRebootPlatform(IRebootPlatform* platform)
{
    g_rebootPlatform.store(platform != nullptr ? platform : &g_linuxReboot);
}

void resetRebootPlatform()
{
    setRebootPlatform(nullptr);
}

stl::ErrorE rebootPossible()
{
    struct stat info {};
    if (::stat(g_rebootPlatform.load()->rebootToolPath(), &info) != 0) {
        return stl::ErrorE::FileNotOpen;
    }
    return (info.st_mode & S_IXUSR) != 0 ? stl::ErrorE::Ok : stl::ErrorE::PermissionError;
}

stl::ErrorE reboot()
{
    const stl::ErrorE possible = rebootPossible();
    if (possible != stl::ErrorE::Ok) {
        return possible;
    }
    return g_rebootPlatform.load()->restart() == 0 ? stl::ErrorE::Ok : stl::ErrorE::UnknownError;
}

}  // namespace system
}  // namespace stl
