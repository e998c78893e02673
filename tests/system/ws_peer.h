// Drives tests/system/ws_peer.js (WebSocket clients of the npm package "ws") from a test: the
// peer runs as a child process, takes commands on its standard input and reports every event on
// its standard output, which this class collects. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace zarn::test {

class WsPeer {
public:
    struct Frame {
        std::string text;
        int64_t receivedMs = 0;  // the peer's clock, ms since the epoch
        std::string event;       // the frame's top-level "event", empty when it has none
    };

    static std::string scriptPath() { return sourceDir() + "/tests/system/ws_peer.js"; }
    static bool available() { return fileExists(sourceDir() + "/tests/system/node_modules/ws/package.json"); }

    // `prefix` runs the peer through another program (nsenter into a network namespace).
    explicit WsPeer(const std::vector<std::string>& prefix = {})
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        const std::string script = scriptPath();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            std::vector<std::string> args = prefix;
            args.insert(args.end(), {"node", script});
            std::vector<char*> argv;
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
    }

    ~WsPeer()
    {
        if (m_in >= 0) {
            ::close(m_in);  // the peer leaves when its input ends
        }
        if (m_pid > 0 && !waitExit(3000)) {
            ::kill(m_pid, SIGKILL);
            waitExit(3000);
        }
        if (m_out >= 0) {
            ::close(m_out);
        }
    }

    WsPeer(const WsPeer&) = delete;
    WsPeer& operator=(const WsPeer&) = delete;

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

    // Opens a connection and waits until it is open; false (with the peer's error) otherwise.
    bool open(const std::string& id, uint16_t port, long timeoutMs = 5000)
    {
        return openUrl(id, "ws://127.0.0.1:" + std::to_string(port), nlohmann::json::object(), timeoutMs);
    }
    // The same to any URL, with the client options of ws_peer.js ("headers", "origin",
    // "localAddress").
    bool openUrl(const std::string& id, const std::string& url, const nlohmann::json& options, long timeoutMs = 5000)
    {
        nlohmann::json cmd = options;
        cmd["cmd"] = "open";
        cmd["id"] = id;
        cmd["url"] = url;
        command(cmd);
        return waitFor([&] { return has(id, "open") || has(id, "close") || has(id, "error"); }, timeoutMs) &&
               has(id, "open");
    }
    // The HTTP status of a refused upgrade of `id`; 0 when none was reported.
    int refusedStatus(const std::string& id) const
    {
        for (const nlohmann::json& event : m_events) {
            if (event.value("id", "") == id && event.value("ev", "") == "error" && event.contains("status")) {
                return event.value("status", 0);
            }
        }
        return 0;
    }
    void send(const std::string& id, const std::string& text)
    {
        command({{"cmd", "send"}, {"id", id}, {"text", text}});
    }
    void flood(const std::string& id, const std::string& text, size_t count)
    {
        command({{"cmd", "flood"}, {"id", id}, {"text", text}, {"count", count}});
    }
    void pause(const std::string& id) { command({{"cmd", "pause"}, {"id", id}}); }
    void close(const std::string& id) { command({{"cmd", "close"}, {"id", id}}); }

    // Collects the peer's events until `done` holds or the time is up; the result of `done`.
    bool waitFor(const std::function<bool()>& done, long timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            // Short slices: `done` may also wait on the code under test, not only on the peer.
            readSome(static_cast<int>(std::min<long>(left.count(), kSliceMs)));
        }
        return true;
    }
    // Collects what the peer reports within the next `ms` (for checks that nothing arrives).
    void drainFor(long ms)
    {
        waitFor([] { return false; }, ms);
    }

    // Frames received on a connection, oldest first.
    std::vector<Frame> frames(const std::string& id) const
    {
        const auto found = m_frames.find(id);
        return found == m_frames.end() ? std::vector<Frame>() : found->second;
    }
    // Frames whose top-level "event" is `name`.
    std::vector<Frame> frames(const std::string& id, const std::string& name) const
    {
        std::vector<Frame> out;
        const auto found = m_frames.find(id);
        if (found != m_frames.end()) {
            for (const Frame& frame : found->second) {
                if (frame.event == name) {
                    out.push_back(frame);
                }
            }
        }
        return out;
    }
    size_t count(const std::string& id, const std::string& name) const
    {
        const auto found = m_frames.find(id);
        if (found == m_frames.end()) {
            return 0;
        }
        size_t n = 0;
        for (const Frame& frame : found->second) {
            n += frame.event == name ? 1 : 0;
        }
        return n;
    }
    bool has(const std::string& id, const std::string& ev) const
    {
        for (const nlohmann::json& event : m_events) {
            if (event.value("id", "") == id && event.value("ev", "") == ev) {
                return true;
            }
        }
        return false;
    }
    // The peer's events other than frames (open, close, error, flooded), oldest first.
    const std::vector<nlohmann::json>& events() const { return m_events; }

private:
    static constexpr long kSliceMs = 20;

    void readSome(int timeoutMs)
    {
        pollfd pfd{m_out, POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs) <= 0) {
            return;
        }
        char buffer[65536];
        const ssize_t n = ::read(m_out, buffer, sizeof(buffer));
        if (n <= 0) {
            // The peer is gone: nothing more will come, so let the wait run out without spinning.
            ::poll(nullptr, 0, timeoutMs);
            return;
        }
        const size_t scanFrom = m_pending.size();
        m_pending.append(buffer, static_cast<size_t>(n));
        size_t lineStart = 0;
        for (size_t end = m_pending.find('\n', scanFrom); end != std::string::npos;
             end = m_pending.find('\n', lineStart)) {
            addEvent(m_pending.substr(lineStart, end - lineStart));
            lineStart = end + 1;
        }
        m_pending.erase(0, lineStart);
    }

    // Frames are kept apart with their event name, so that the waits need not parse them again.
    void addEvent(const std::string& line)
    {
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_discarded()) {
            return;
        }
        if (event.value("ev", "") == "message") {
            Frame frame{event.value("data", ""), event.value("t", int64_t{0}), ""};
            const nlohmann::json content = nlohmann::json::parse(frame.text, nullptr, false);
            if (content.is_object() && content.contains("event") && content["event"].is_string()) {
                frame.event = content["event"].get<std::string>();
            }
            m_frames[event.value("id", "")].push_back(std::move(frame));
            return;
        }
        m_events.push_back(std::move(event));
    }

    bool waitExit(long timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid || (done < 0 && errno == ECHILD)) {
                m_pid = -1;
                return true;
            }
            ::poll(nullptr, 0, 20);
        }
        return false;
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
    std::vector<nlohmann::json> m_events;                // everything but the frames
    std::map<std::string, std::vector<Frame>> m_frames;  // by connection id
};

}  // namespace zarn::test
