#include "support/emulator_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "support/test_support.h"

namespace zarn::test {

EmulatorProcess::EmulatorProcess(const std::string& name)
{
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    const std::string program = emulatorPath(name);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_toChild = in[1];
    m_fromChild = out[0];
    if (m_pid < 0) {
        return;
    }
    std::string line;
    if (readLine(line, 5000) && line.compare(0, 4, "PTY ") == 0) {
        m_ptyPath = line.substr(4);
    }
}

EmulatorProcess::~EmulatorProcess()
{
    if (m_toChild >= 0) {
        ::close(m_toChild);  // end of input: the emulator quits
    }
    if (m_pid > 0) {
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            ::usleep(20000);
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
    }
    if (m_fromChild >= 0) {
        ::close(m_fromChild);
    }
}

bool EmulatorProcess::readLine(std::string& line, long timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        const long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || m_fromChild < 0) {
            return false;
        }
        pollfd p{m_fromChild, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(m_fromChild, buffer, sizeof(buffer));
        if (n > 0) {
            m_pending.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return false;
        }
    }
}

std::vector<std::string> EmulatorProcess::command(const std::string& line, bool& ok, long timeoutMs)
{
    ok = false;
    std::vector<std::string> lines;
    const std::string text = line + "\n";
    if (m_toChild < 0 || ::write(m_toChild, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return lines;
    }
    std::string reply;
    while (readLine(reply, timeoutMs)) {
        if (reply == "OK") {
            ok = true;
            return lines;
        }
        if (reply.compare(0, 4, "ERR ") == 0) {
            return lines;
        }
        lines.push_back(reply);
    }
    return lines;
}

bool EmulatorProcess::send(const std::string& line)
{
    bool ok = false;
    command(line, ok);
    return ok;
}

}  // namespace zarn::test
