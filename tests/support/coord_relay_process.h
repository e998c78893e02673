// tests/system/coord_relay.js as a child process: it links the given stations' local WebSocket
// servers pairwise as stations on one network would be linked; commands go to its standard input
// ({"cmd":"cut"|"join","a":..,"b":..}), its events land in a file.
//
// Lock: none; used by the test's own thread only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace zarn::test {

class CoordRelayProcess {
public:
    // One station as its id and the URL of its local WebSocket server.
    using Station = std::pair<std::string, std::string>;

    // `prefix` runs the relay through another program (nsenter into a network namespace).
    explicit CoordRelayProcess(const std::vector<Station>& stations, const std::vector<std::string>& prefix = {})
    {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [id, url] : stations) {
            list.push_back({{"id", id}, {"url", url}});
        }
        writeFile(m_dir.file("relay.json"), nlohmann::json{{"stations", list}}.dump());
        int toChild[2];
        if (::pipe(toChild) != 0) {
            return;
        }
        const std::string script = sourceDir() + "/tests/system/coord_relay.js";
        const std::string config = m_dir.file("relay.json");
        const std::string out = m_dir.file("relay.log");
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fd, STDOUT_FILENO);
            std::vector<std::string> args = prefix;
            args.insert(args.end(), {"node", script, config});
            std::vector<char*> argv;
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(toChild[0]);
        m_in = toChild[1];
    }
    ~CoordRelayProcess()
    {
        command(nlohmann::json{{"cmd", "exit"}});
        if (m_pid > 0) {
            for (int i = 0; i < 30 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_in >= 0) {
            ::close(m_in);
        }
    }
    CoordRelayProcess(const CoordRelayProcess&) = delete;
    CoordRelayProcess& operator=(const CoordRelayProcess&) = delete;

    void command(const nlohmann::json& c)
    {
        const std::string line = c.dump() + "\n";
        if (m_in >= 0) {
            (void)!::write(m_in, line.data(), line.size());
        }
    }
    void cut(const std::string& a, const std::string& b) { command({{"cmd", "cut"}, {"a", a}, {"b", b}}); }
    void join(const std::string& a, const std::string& b) { command({{"cmd", "join"}, {"a", a}, {"b", b}}); }
    // Frames from `from` stop reaching `to` (the other direction goes on), and again.
    void mute(const std::string& from, const std::string& to)
    {
        command({{"cmd", "mute"}, {"from", from}, {"to", to}});
    }
    void unmute(const std::string& from, const std::string& to)
    {
        command({{"cmd", "unmute"}, {"from", from}, {"to", to}});
    }
    // Every connection was open once.
    bool ready() const { return readFile(m_dir.file("relay.log")).find("\"ready\"") != std::string::npos; }

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_in = -1;
};

}  // namespace zarn::test
