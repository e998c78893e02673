// Drives tests/system/csms.js (a strict ocpp-rpc central system) from a test: the peer runs as a
// child process, takes commands on its standard input and reports every event on its standard
// output, which this class collects. Header-only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace zarn::test {

class CsmsPeer {
public:
    static bool available() { return fileExists(sourceDir() + "/tests/system/node_modules/ocpp-rpc/package.json"); }

    CsmsPeer() : CsmsPeer({"node", sourceDir() + "/tests/system/csms.js"}) {}
    // Another peer program that speaks the same way: events as JSON lines on its standard output,
    // and it ends when its standard input closes.
    explicit CsmsPeer(const std::vector<std::string>& command)
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        std::vector<char*> argv;
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
    }

    ~CsmsPeer()
    {
        if (m_in >= 0) {
            ::close(m_in);
        }
        if (m_pid > 0 && !waitExit(3000)) {
            ::kill(m_pid, SIGKILL);
            waitExit(3000);
        }
        if (m_out >= 0) {
            ::close(m_out);
        }
    }
    CsmsPeer(const CsmsPeer&) = delete;
    CsmsPeer& operator=(const CsmsPeer&) = delete;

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

    // Starts listening (plain, or TLS with the given options) and returns the port, 0 on failure.
    // A station CALL unanswered for `stationTimeoutMs` (0: the script's 2 s) counts as given up
    // by the station, so that the next one is no second CALL outstanding.
    int listen(const nlohmann::json& tls = nullptr, long stationTimeoutMs = 0)
    {
        nlohmann::json cmd{{"cmd", "listen"}, {"port", 0}};
        if (!tls.is_null()) {
            cmd["tls"] = tls;
        }
        if (stationTimeoutMs > 0) {
            cmd["stationTimeoutMs"] = stationTimeoutMs;
        }
        command(cmd);
        const nlohmann::json* ev = waitEvent("listening", 10000);
        m_port = ev != nullptr ? (*ev)["port"].get<int>() : 0;
        return m_port;
    }
    int port() const { return m_port; }

    // Scripts the answers to `action`; with `match`, only to the CALLs whose params hold its
    // members (csms.js).
    void answer(const std::string& action, const nlohmann::json& replies, const nlohmann::json& match = nullptr)
    {
        nlohmann::json cmd{{"cmd", "answer"}, {"action", action}, {"replies", replies}};
        if (!match.is_null()) {
            cmd["match"] = match;
        }
        command(cmd);
    }
    void raw(const std::string& text) { command({{"cmd", "raw"}, {"text", text}}); }
    void kill()
    {
        command({{"cmd", "kill"}});
        waitEvent("killed", 10000);
    }
    void restart()
    {
        command({{"cmd", "restart"}});
        waitEvent("listening", 10000, countOf("listening"));
    }

    // Sends a central-system CALL and waits for its answer event ("callResult" or "callError");
    // null when none came in time. A copy: a missing member then reads as null.
    nlohmann::json request(const std::string& action, const nlohmann::json& params, long timeoutMs = 5000)
    {
        const std::string ref = "q" + std::to_string(++m_requests);
        command({{"cmd", "call"}, {"ref", ref}, {"action", action}, {"params", params}});
        nlohmann::json answer;
        waitFor(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (const auto& e : m_events) {
                    const std::string ev = e.value("ev", "");
                    if ((ev == "callResult" || ev == "callError") && e.value("ref", "") == ref) {
                        answer = e;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return answer;
    }

    // Waits for the (skip+1)-th event named `ev`; null when none came in time.
    const nlohmann::json* waitEvent(const std::string& ev, long timeoutMs, size_t skip = 0)
    {
        const nlohmann::json* found = nullptr;
        waitFor(
            [&] {
                found = nth(ev, skip);
                return found != nullptr;
            },
            timeoutMs);
        return found;
    }

    bool waitFor(const std::function<bool()>& done, long timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            readSome(static_cast<int>(std::min<long>(left.count(), 20)));
        }
        return true;
    }
    void drainFor(long ms)
    {
        waitFor([] { return false; }, ms);
    }

    // Events so far (a copy: a reader thread of a test may add while another looks).
    std::vector<nlohmann::json> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    size_t countOf(const std::string& ev) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(),
                                                 [&](const nlohmann::json& e) { return e.value("ev", "") == ev; }));
    }
    // Frames the station sent ("in" at the central system), parsed, oldest first.
    std::vector<nlohmann::json> stationFrames() const { return frames("in"); }
    std::vector<nlohmann::json> csmsFrames() const { return frames("out"); }
    // The station's CALLs of one action, with the peer's receive time in ms.
    std::vector<std::pair<nlohmann::json, int64_t>> stationCalls(const std::string& action) const
    {
        std::vector<std::pair<nlohmann::json, int64_t>> out;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& e : m_events) {
            if (e.value("ev", "") != "frame" || e.value("dir", "") != "in") {
                continue;
            }
            const auto frame = nlohmann::json::parse(e["text"].get<std::string>(), nullptr, false);
            if (frame.is_array() && frame.size() == 4 && frame[0] == 2 && frame[2] == action) {
                out.emplace_back(frame, e["t"].get<int64_t>());
            }
        }
        return out;
    }
    // What strict mode or the harness found wrong: "strict", "badMessage", "violation" events.
    std::vector<nlohmann::json> faults() const
    {
        std::vector<nlohmann::json> out;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& e : m_events) {
            const std::string ev = e.value("ev", "");
            if (ev == "strict" || ev == "badMessage" || ev == "violation") {
                out.push_back(e);
            }
        }
        return out;
    }

private:
    std::vector<nlohmann::json> frames(const char* dir) const
    {
        std::vector<nlohmann::json> out;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& e : m_events) {
            if (e.value("ev", "") == "frame" && e.value("dir", "") == dir) {
                out.push_back(nlohmann::json::parse(e["text"].get<std::string>(), nullptr, false));
            }
        }
        return out;
    }

    const nlohmann::json* nth(const std::string& ev, size_t skip) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& e : m_events) {
            if (e.value("ev", "") == ev) {
                if (skip == 0) {
                    return &e;
                }
                --skip;
            }
        }
        return nullptr;
    }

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
            auto event = nlohmann::json::parse(m_pending.substr(start, end - start), nullptr, false);
            if (!event.is_discarded()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_events.push_back(std::move(event));
            }
            start = end + 1;
        }
        m_pending.erase(0, start);
    }

    bool waitExit(int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                return true;
            }
            ::poll(nullptr, 0, 20);
        }
        return false;
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_port = 0;
    int m_requests = 0;
    std::string m_pending;
    mutable std::mutex m_mutex;
    std::vector<nlohmann::json> m_events;
};

}  // namespace zarn::test
