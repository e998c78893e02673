#include "support/firmware_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace zarn::test {

namespace {

long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr long kPollMs = 20;

// Claims a port among the test processes of this machine: an exclusive lock on a file named
// after it, held until the process ends (the system drops it then, also after a crash).
bool claimPort(uint16_t port)
{
    static const std::string folder = [] {
        const std::string path = (std::filesystem::temp_directory_path() / "zarn-test-ports").string();
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
        return path;
    }();
    const std::string file = folder + "/" + std::to_string(port);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return true;  // a folder this user cannot write (made by another one): no claims to honour
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open: it holds the claim
}

bool portBindable(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return free;
}

}  // namespace

uint16_t freeTcpPort()
{
    // Ports below the system's ephemeral range (32768 and up), so that no outgoing connection or
    // bind to port 0 takes one between this check and the firmware's bind; claimed, so that no
    // other test process running at the same time picks it too. The walk starts at a place that
    // differs between test processes.
    constexpr uint32_t kFirst = 20000;
    constexpr uint32_t kCount = 12000;
    static std::mutex lock;
    static uint32_t next = static_cast<uint32_t>(::getpid()) * 7919U + static_cast<uint32_t>(nowMs());
    std::lock_guard<std::mutex> guard(lock);
    for (uint32_t attempt = 0; attempt < kCount; ++attempt) {
        const uint16_t port = static_cast<uint16_t>(kFirst + (next++ % kCount));
        if (claimPort(port) && portBindable(port)) {
            return port;
        }
    }
    return 0;
}

bool waitForListener(uint16_t port, long timeoutMs)
{
    const long deadline = nowMs() + timeoutMs;
    while (nowMs() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (connected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return false;
}

FirmwareProcess::FirmwareProcess(const std::string& workDir) : m_logPath(workDir + "/firmware.log")
{
    const std::string binary = firmwarePath();
    const std::string dataRoot = workDir + "/data";
    m_pid = ::fork();
    if (m_pid == 0) {
        const int fd = ::open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::chdir(workDir.c_str()) != 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
            ::_exit(121);
        }
        ::setenv("ZARN_DATA_ROOT", dataRoot.c_str(), 1);
        // No test reboots the machine: the reboot commands run <workDir>/reboot instead, which
        // is not there unless a test puts one there.
        ::setenv("ZARN_REBOOT_PROGRAM", (workDir + "/reboot").c_str(), 1);
        ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(122);
    }
}

FirmwareProcess::~FirmwareProcess()
{
    if (m_pid > 0 && m_status < 0) {
        stop();
    }
}

bool FirmwareProcess::waitExit(long timeoutMs, int& status)
{
    if (m_status >= 0) {
        status = m_status;
        return true;
    }
    if (m_pid <= 0) {
        return false;
    }
    const long deadline = nowMs() + timeoutMs;
    while (true) {
        int raw = 0;
        const pid_t done = ::waitpid(m_pid, &raw, WNOHANG);
        if (done == m_pid) {
            m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            status = m_status;
            return true;
        }
        if (done < 0 && errno != EINTR) {
            return false;
        }
        if (nowMs() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

int FirmwareProcess::stop(long timeoutMs)
{
    int status = -1;
    if (m_status >= 0 || m_pid <= 0) {
        return m_status;
    }
    ::kill(m_pid, SIGTERM);
    if (!waitExit(timeoutMs, status)) {
        ::kill(m_pid, SIGKILL);
        waitExit(5000, status);
    }
    return status;
}

int FirmwareProcess::kill()
{
    int status = -1;
    if (m_status >= 0 || m_pid <= 0) {
        return m_status;
    }
    ::kill(m_pid, SIGKILL);
    waitExit(5000, status);
    return status;
}

std::string FirmwareProcess::output() const
{
    return readFile(m_logPath);
}

bool FirmwareProcess::waitForOutput(const std::string& text, long timeoutMs) const
{
    const long deadline = nowMs() + timeoutMs;
    while (!outputContains(text)) {
        if (nowMs() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return true;
}

}  // namespace zarn::test
