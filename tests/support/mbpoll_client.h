// Runs mbpoll, an independent Modbus master, once against a Modbus TCP server on loopback and
// reads what it printed; and a raw TCP master that sends exactly the bytes a test gives it (a
// half request, nothing at all). Header-only.
//
// Lock: none.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zarn::test {

// One run of mbpoll: what it printed (standard error included) and its exit status.
struct MbpollRun {
    std::string output;
    int status = -1;
    // The values it printed, by register address ("[4096]: 	32").
    std::map<long, std::string> values() const
    {
        std::map<long, std::string> found;
        size_t at = 0;
        while ((at = output.find('[', at)) != std::string::npos) {
            const size_t close = output.find("]:", at);
            const size_t end = output.find('\n', at);
            if (close == std::string::npos || (end != std::string::npos && close > end)) {
                ++at;
                continue;
            }
            const std::string address = output.substr(at + 1, close - at - 1);
            std::string value = output.substr(close + 2, end == std::string::npos ? end : end - close - 2);
            value.erase(0, value.find_first_not_of(" \t"));
            if (!address.empty() && address.find_first_not_of("0123456789") == std::string::npos) {
                found[std::stol(address)] = value;
            }
            at = close;
        }
        return found;
    }
};

// "mbpoll -m tcp -p <port> -0 -1 <args> 127.0.0.1 <values>": one poll with zero-based addresses;
// `values` are written. Bounded to 10 s.
inline MbpollRun mbpoll(uint16_t port, const std::string& args, const std::string& values = std::string())
{
    const std::string command =
        "timeout 10 mbpoll -m tcp -p " + std::to_string(port) + " -0 -1 " + args + " 127.0.0.1 " + values + " 2>&1";
    MbpollRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[512];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, got);
    }
    run.status = ::pclose(pipe);
    return run;
}

// A TCP connection to 127.0.0.1:port that sends only what it is told to; closed with the object.
class RawMaster {
public:
    explicit RawMaster(uint16_t port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawMaster()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    RawMaster(const RawMaster&) = delete;
    RawMaster& operator=(const RawMaster&) = delete;

    bool connected() const { return m_fd >= 0; }
    bool send(const std::vector<uint8_t>& bytes) const
    {
        return m_fd >= 0 &&
               ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Milliseconds until the server closed the connection (what it sent meanwhile is dropped), or
    // -1 when it is still open after `timeoutMs`.
    long closedWithinMs(long timeoutMs) const
    {
        const auto start = std::chrono::steady_clock::now();
        const auto elapsed = [&] {
            return static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                    .count());
        };
        while (m_fd >= 0 && elapsed() < timeoutMs) {
            pollfd fd{m_fd, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(timeoutMs - elapsed())) <= 0) {
                continue;
            }
            char sink[256];
            if (::recv(m_fd, sink, sizeof sink, 0) <= 0) {
                return elapsed();
            }
        }
        return -1;
    }

private:
    int m_fd = -1;
};

}  // namespace zarn::test
