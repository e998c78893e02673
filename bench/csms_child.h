// The strict test central system (tests/system/csms.js) as a child process of a benchmark: its
// commands on standard input, its event lines on standard output; and a bare WebSocket client
// timing Heartbeat frames against it, the floor a round trip through the OCPP layer is set
// beside. Header-only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ocpp/rpc/rpc_client.h"
#include "zarn/ws/lws_client.h"

namespace bench {

using Clock = std::chrono::steady_clock;

struct Csms {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int port = 0;
    std::string pending;  // a partly read event line

    bool start()
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            return false;
        }
        const std::string script = std::string(ZARN_SOURCE_DIR) + "/tests/system/csms.js";
        pid = ::fork();
        if (pid == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            ::execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        if (!send({{"cmd", "listen"}, {"port", 0}})) {
            return false;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline && port == 0) {
            readEvents(100, [&](const nlohmann::json& event) {
                if (event.value("ev", "") == "listening") {
                    port = event.value("port", 0);
                }
            });
        }
        return port > 0;
    }
    bool send(const nlohmann::json& command) const
    {
        const std::string line = command.dump() + "\n";
        return ::write(in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    // Reads what the peer wrote within `timeoutMs` and hands each complete event line over.
    void readEvents(int timeoutMs, const std::function<void(const nlohmann::json&)>& onEvent)
    {
        pollfd pfd{out, POLLIN, 0};
        for (int wait = timeoutMs; ::poll(&pfd, 1, wait) > 0; wait = 0) {
            char buffer[65536];
            const ssize_t n = ::read(out, buffer, sizeof(buffer));
            if (n <= 0) {
                return;
            }
            pending.append(buffer, static_cast<size_t>(n));
            size_t begin = 0;
            for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', begin)) {
                const nlohmann::json event = nlohmann::json::parse(pending.substr(begin, end - begin), nullptr, false);
                if (!event.is_discarded()) {
                    onEvent(event);
                }
                begin = end + 1;
            }
            pending.erase(0, begin);
        }
    }
    // Sends a command line and waits up to 10 s for the event `ev`; other events are dropped.
    bool command(const std::string& line, const std::string& ev)
    {
        const std::string text = line + "\n";
        if (::write(in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            return false;
        }
        bool seen = false;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!seen && Clock::now() < deadline) {
            readEvents(100, [&](const nlohmann::json& event) {
                if (event.value("ev", "") == ev) {
                    seen = true;
                }
            });
        }
        return seen;
    }
    // Its event lines are read and dropped, so that its output pipe never fills.
    void drain()
    {
        char buffer[65536];
        pollfd pfd{out, POLLIN, 0};
        while (::poll(&pfd, 1, 0) > 0 && ::read(out, buffer, sizeof(buffer)) > 0) {
        }
        pending.clear();
    }
    ~Csms()
    {
        if (in >= 0) {
            ::close(in);
        }
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) {
            ::close(out);
        }
    }
};

inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// Round trips in ms of `calls` Heartbeat frames sent one at a time by a bare WebSocket client
// with the connection settings of the layer; empty when it cannot connect.
inline std::vector<double> bareHeartbeats(Csms& csms, const ocpp::rpc::RpcConnectSettings& settings, int calls)
{
    zarn::ws::lws::Client bare;
    std::mutex mutex;
    std::condition_variable cv;
    int answers = 0;
    bare.setOnReceive([&](const uint8_t*, size_t, bool, bool final) {
        if (final) {
            std::lock_guard<std::mutex> lock(mutex);
            ++answers;
            cv.notify_all();
        }
    });
    zarn::ws::lws::ClientConfig config;
    std::string why;
    ocpp::rpc::toClientConfig(settings, config, why);
    std::vector<double> times;
    if (bare.connect(config, std::chrono::milliseconds(2000)) != stl::ErrorE::Ok) {
        return times;
    }
    for (int i = 0; i < calls; ++i) {
        const std::string frame = "[2,\"" + std::to_string(100000 + i) + "\",\"Heartbeat\",{}]";
        const auto start = Clock::now();
        int expected;
        {
            std::lock_guard<std::mutex> lock(mutex);
            expected = answers + 1;
        }
        bare.send(std::vector<uint8_t>(frame.begin(), frame.end()), 0);
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(2), [&] { return answers >= expected; });
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        lock.unlock();
        if (i % 200 == 0) {
            csms.drain();
        }
    }
    bare.close();
    csms.drain();
    return times;
}

}  // namespace bench
