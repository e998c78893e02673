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
// group of its own, so that a time-out can end every command it started; it keeps no descriptor
// but its standard three, so that no command can hold a socket or file of the firmware.
[[noreturn]] void runChild(int outWrite, int errWrite, const char* command, long maxFd)
{
    ::setpgid(0, 0);
    // Move both write ends above the standard descriptors first, so that dup2 never meets a pipe
    // end that already sits on 1 or 2.
    const int out = ::fcntl(outWrite, F_DUPFD_CLOEXEC, 3);
    const int err = ::fcntl(errWrite, F_DUPFD_CLOEXEC, 3);
    if (out == -1 || err == -1 || ::dup2(out, STDOUT_FILENO) == -1 || ::dup2(err, STDERR_FILENO) == -1) {
        ::_exit(kExecFailedStatus);
    }
    if (::close_range(3, ~0U, 0) != 0) {
        for (long fd = 3; fd < maxFd; ++fd) {
            ::close(static_cast<int>(fd));
        }
    }
    // A command runs as from a shell: SIGPIPE at its default and no signal blocked, whatever the
    // firmware set for itself.
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    ::_exit(kExecFailedStatus);
}

// Reads once; appends the chunk up to its first zero byte (the output is taken as text).
// Returns the read's result: > 0 bytes, 0 at the end, < 0 on error (EAGAIN: nothing there).
ssize_t readChunk(int fd, std::string& to)
{
    char chunk[kChunkSize];
    const ssize_t n = ::read(fd, chunk, kChunkSize - 1);
    if (n > 0) {
        to.append(chunk, ::strnlen(chunk, static_cast<size_t>(n)));
    }
    return n;
}

void drain(int fd, std::string& to)
{
    while (readChunk(fd, to) >= 1) {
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

long elapsedMs(const stl::time::TimeValue& start)
{
    return stl::time::Millis(stl::time::getUpTime() - start).value();
}

}  // namespace

stl::ErrorE execute(const std::string& command, int& status)
{
    status = std::system(command.c_str());
    return stl::ErrorE::Ok;
}

stl::ErrorE executeWithOutput(const std::string& command, unsigned int timeoutMs, std::string& out, std::string& err,
                              int& exitCode)
{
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

    const long maxFd = ::sysconf(_SC_OPEN_MAX);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return stl::ErrorE::UnknownError;
    }
    if (pid == 0) {
        runChild(outWrite.get(), errWrite.get(), command.c_str(), maxFd);
    }
    // Set the group from this side as well, so that it exists before any kill below whatever the
    // order in which parent and child run.
    ::setpgid(pid, pid);
    outWrite.close();
    errWrite.close();
    ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(errRead.get(), F_SETFL, O_NONBLOCK);
    out.clear();
    err.clear();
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
    std::string* sinks[2] = {&out, &err};

    bool finished = false;
    for (;;) {
        const long elapsed = elapsedMs(start);
        if (static_cast<long>(timeoutMs) <= elapsed) {
            if (::kill(-pid, SIGKILL) != 0) {
                ::kill(pid, SIGKILL);
            }
            waitForChild(pid, status, 0);
            exitCode = -1;
            err = "Command timed out";
            return stl::ErrorE::OperationTimedOut;
        }
        long waitMs = std::min(kPollLimitMs, static_cast<long>(timeoutMs) - elapsed);
        if (fds[0].fd == -1 && fds[1].fd == -1 && fds[2].fd == -1) {
            waitMs = std::min(waitMs, kIdlePollLimitMs);
        }
        if (::poll(fds, 3, static_cast<int>(waitMs)) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd != -1 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                    readChunk(fds[i].fd, *sinks[i]) == 0) {
                    fds[i].fd = -1;  // at its end: polling it again would return at once
                }
            }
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
        exitCode = -1;
        return stl::ErrorE::UnknownError;
    }
    drain(outRead.get(), out);
    drain(errRead.get(), err);
    if (WIFEXITED(status)) {
        exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exitCode = -WTERMSIG(status);
    } else {
        exitCode = -1;
    }
    return stl::ErrorE::Ok;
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
