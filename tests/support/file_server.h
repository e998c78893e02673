// tests/system/file_server.js as a child process: a loopback HTTP server that stores what is
// PUT to it in a folder and serves it back. Header-only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace zarn::test {

// tests/system/file_server.js as a child process serving `folder`.
class FileServer {
public:
    explicit FileServer(const std::string& folder)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        const std::string script = sourceDir() + "/tests/system/file_server.js";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execlp("node", "node", script.c_str(), folder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
        std::string line;
        while (m_port == 0 && readLine(line)) {
            if (line.rfind("PORT ", 0) == 0) {
                m_port = std::atoi(line.c_str() + 5);
            }
        }
    }
    ~FileServer() { stop(); }
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(m_port) + "/" + name; }
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_out >= 0) {
            ::close(m_out);
            m_out = -1;
        }
    }

private:
    bool readLine(std::string& line)
    {
        line.clear();
        for (;;) {
            pollfd fd{m_out, POLLIN, 0};
            if (::poll(&fd, 1, 10000) <= 0) {
                return false;
            }
            char c = 0;
            if (::read(m_out, &c, 1) != 1) {
                return false;
            }
            if (c == '\n') {
                return true;
            }
            line += c;
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_port = 0;
};

}  // namespace zarn::test
