// Drives tests/system/cloud_peer.js (a cloud link server with mutual TLS on the npm package "ws")
// from a test: the peer runs as a child process, takes JSON commands on its standard input and
// reports every event as a JSON line on its standard output, which this class collects.
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace zarn::test {

class CloudPeer {
public:
    static bool available() { return fileExists(sourceDir() + "/tests/system/node_modules/ws/package.json"); }

    // `host`: the address the peer listens on.
    CloudPeer(const std::string& cert, const std::string& key, const std::string& ca,
              const std::string& host = "127.0.0.1")
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        const std::string script = sourceDir() + "/tests/system/cloud_peer.js";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            ::execlp("node", "node", script.c_str(), cert.c_str(), key.c_str(), ca.c_str(), host.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
        waitFor([this] { return count("listening") > 0; }, 10000);
        for (const auto& event : m_events) {
            if (event.value("ev", "") == "listening") {
                m_port = event.value("port", 0);
            }
        }
    }

    ~CloudPeer()
    {
        if (m_in >= 0) {
            ::close(m_in);
        }
        if (m_pid > 0) {
            for (int i = 0; i < 300 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) {
                ::poll(nullptr, 0, 10);
            }
            if (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_out >= 0) {
            ::close(m_out);
        }
    }

    CloudPeer(const CloudPeer&) = delete;
    CloudPeer& operator=(const CloudPeer&) = delete;

    int port() const { return m_port; }

    void command(const nlohmann::json& cmd)
    {
        const std::string line = cmd.dump() + "\n";
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(m_in, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ASSERT_GT(n, 0) << "peer input closed";
            done += static_cast<size_t>(n);
        }
    }

    bool waitFor(const std::function<bool()>& done, long timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            const long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) {
                return false;
            }
            readSome(static_cast<int>(std::min<long>(left, 20)));
        }
        return true;
    }
    void drainFor(long ms)
    {
        waitFor([] { return false; }, ms);
    }

    // Events named `ev`, oldest first.
    std::vector<nlohmann::json> events(const std::string& ev) const
    {
        std::vector<nlohmann::json> out;
        for (const auto& event : m_events) {
            if (event.value("ev", "") == ev) {
                out.push_back(event);
            }
        }
        return out;
    }
    size_t count(const std::string& ev) const { return events(ev).size(); }

    // The JSON of the station's requests whose "cmd" is `cmd`, oldest first.
    std::vector<nlohmann::json> requests(const std::string& cmd) const
    {
        std::vector<nlohmann::json> out;
        for (const auto& m : events("message")) {
            if ((m.value("flags", 0) & 0x01) != 0 && m.contains("json") && m["json"].is_object() &&
                m["json"].value("cmd", "") == cmd) {
                out.push_back(m["json"]);
            }
        }
        return out;
    }

    // Sends `document` to the station as a notification (one frame) on `streamId`.
    void notify(const nlohmann::json& document, uint32_t streamId)
    {
        command({{"cmd", "frame"}, {"streamId", streamId}, {"flags", 0x4d}, {"payload", toHex(document.dump())}});
    }

    static std::string toHex(const std::string& bytes)
    {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (const unsigned char c : bytes) {
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
        return out;
    }

private:
    void readSome(int timeoutMs)
    {
        pollfd pfd{m_out, POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs) <= 0) {
            return;
        }
        char buffer[65536];
        const ssize_t n = ::read(m_out, buffer, sizeof(buffer));
        if (n <= 0) {
            ::poll(nullptr, 0, timeoutMs);
            return;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n', start)) {
            const auto event = nlohmann::json::parse(m_pending.substr(start, end - start), nullptr, false);
            if (!event.is_discarded()) {
                m_events.push_back(event);
            }
            start = end + 1;
        }
        m_pending.erase(0, start);
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_port = 0;
    std::string m_pending;
    std::vector<nlohmann::json> m_events;
};

}  // namespace zarn::test
