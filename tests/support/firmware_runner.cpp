#include "support/firmware_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

namespace zarn::test {

namespace {

// Pause between two looks at the child's output or state, ms.
constexpr long kPollMs = 20;
// Time a supervisor has to stop the firmware it started before it is killed, ms.
constexpr long kSupervisorStopMs = 20000;

std::string stripEscapes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && text[i] != 'm') {
                ++i;
            }
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

FirmwareRunner::FirmwareRunner(const std::string& folder, const std::string& supervisor)
    : m_folder(folder), m_supervised(!supervisor.empty())
{
    const std::string binary = firmwarePath();
    const std::string out = folder + "/stdout.log";
    const std::string err = folder + "/stderr.log";
    const std::string dataRoot = folder + "/data";
    // The logs of an earlier run in the same folder must not be read as this run's.
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    m_pid = ::fork();
    if (m_pid == 0) {
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(errFd, STDERR_FILENO) < 0 ||
            ::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::setenv("ZARN_DATA_ROOT", dataRoot.c_str(), 1);
        ::setenv("ZARN_MEDIA_DIR", (folder + "/media").c_str(), 1);
        if (!supervisor.empty()) {
            ::execl(supervisor.c_str(), supervisor.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        } else {
            ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
}

FirmwareRunner::~FirmwareRunner()
{
    // A supervisor's firmware runs in a session of its own and outlives a killed supervisor:
    // the supervisor is asked to stop it first.
    if (m_supervised && m_pid > 0 && !m_ended) {
        ::kill(m_pid, SIGTERM);
        waitExit(kSupervisorStopMs);
    }
    if (m_pid > 0 && !m_ended) {
        ::kill(m_pid, SIGKILL);
        reap(true);
    }
}

bool FirmwareRunner::reap(bool block)
{
    if (m_ended || m_pid <= 0) {
        return m_ended;
    }
    int status = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got != m_pid) {
        return false;
    }
    m_ended = true;
    if (WIFEXITED(status)) {
        m_exited = true;
        m_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        m_signal = WTERMSIG(status);
    }
    return true;
}

bool FirmwareRunner::waitFor(const std::string& text, bool standardError, long timeoutMs)
{
    const auto holds = [&] { return (standardError ? errorOutput() : output()).find(text) != std::string::npos; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (holds()) {
            return true;
        }
        if (reap(false) || std::chrono::steady_clock::now() >= deadline) {
            return holds();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

bool FirmwareRunner::waitForOutput(const std::string& text, long timeoutMs)
{
    return waitFor(text, false, timeoutMs);
}

bool FirmwareRunner::waitForErrorOutput(const std::string& text, long timeoutMs)
{
    return waitFor(text, true, timeoutMs);
}

void FirmwareRunner::signal(int signal)
{
    if (m_pid > 0 && !m_ended) {
        ::kill(m_pid, signal);
    }
}

bool FirmwareRunner::waitExit(long timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return true;
}

std::string FirmwareRunner::output() const
{
    return stripEscapes(readFile(m_folder + "/stdout.log"));
}

std::string FirmwareRunner::errorOutput() const
{
    return readFile(m_folder + "/stderr.log");
}

}  // namespace zarn::test
