// A TCP proxy on 127.0.0.1 in front of a local port, for tests of links that die silently: it
// forwards both ways until told to become a black hole, which swallows every byte both ways
// (no close, no reset; new connections are taken and get no answer), as a link that lost its
// route does. When the hole ends the connections it swallowed are closed (their streams lost
// bytes) and new ones are forwarded again. Header-only; one thread, joined by the destructor.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

namespace zarn::test {

class TcpProxy {
public:
    explicit TcpProxy(uint16_t targetPort) : m_target(targetPort)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(m_listen, 16) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
            return;
        }
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { loop(); });
    }
    ~TcpProxy()
    {
        m_stop = true;
        if (m_wake[1] >= 0) {
            const char c = 0;
            (void)::write(m_wake[1], &c, 1);
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        for (const Pair& pair : m_pairs) {
            closePair(pair);
        }
        for (int fd : {m_listen, m_wake[0], m_wake[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    // 0 when it could not listen.
    uint16_t port() const { return m_port; }
    void setBlackHole(bool on) { m_hole = on; }

private:
    struct Pair {
        int down = -1;  // the client's side
        int up = -1;    // the target's side (-1: taken during a hole, never forwarded)
        bool swallowed = false;
    };

    static void closePair(const Pair& pair)
    {
        for (int fd : {pair.down, pair.up}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    int connectTarget() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(m_target);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static bool writeAll(int fd, const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    void loop()
    {
        bool wasHole = false;
        char buffer[16384];
        while (!m_stop) {
            const bool hole = m_hole;
            if (wasHole && !hole) {
                // What passed through the hole lost bytes: those connections end.
                std::vector<Pair> kept;
                for (const Pair& pair : m_pairs) {
                    if (pair.swallowed) {
                        closePair(pair);
                    } else {
                        kept.push_back(pair);
                    }
                }
                m_pairs.swap(kept);
            }
            wasHole = hole;
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            for (const Pair& pair : m_pairs) {
                fds.push_back({pair.down, POLLIN, 0});
                fds.push_back({pair.up, POLLIN, 0});  // -1 is left out by poll
            }
            if (::poll(fds.data(), fds.size(), 100) <= 0) {
                continue;
            }
            // Only the pairs polled above have entries in `fds`; one accepted below waits for
            // the next round.
            const size_t polled = m_pairs.size();
            if ((fds[0].revents & POLLIN) != 0) {
                const int down = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (down >= 0) {
                    const int up = hole ? -1 : connectTarget();
                    if (!hole && up < 0) {
                        ::close(down);
                    } else {
                        m_pairs.push_back({down, up, hole});
                    }
                }
            }
            std::vector<size_t> ended;
            for (size_t i = 0; i < polled; ++i) {
                Pair& pair = m_pairs[i];
                for (int side = 0; side < 2; ++side) {
                    const pollfd& p = fds[2 + i * 2 + static_cast<size_t>(side)];
                    if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                        continue;
                    }
                    const ssize_t n = ::recv(p.fd, buffer, sizeof(buffer), 0);
                    if (n <= 0) {
                        ended.push_back(i);
                        break;
                    }
                    if (hole || pair.up < 0) {
                        pair.swallowed = true;
                        continue;
                    }
                    if (!writeAll(side == 0 ? pair.up : pair.down, buffer, static_cast<size_t>(n))) {
                        ended.push_back(i);
                        break;
                    }
                }
            }
            for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
                closePair(m_pairs[*it]);
                m_pairs.erase(m_pairs.begin() + static_cast<std::ptrdiff_t>(*it));
            }
        }
    }

    uint16_t m_target;
    uint16_t m_port = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hole{false};
    std::vector<Pair> m_pairs;  // the proxy thread's only
    std::thread m_thread;
};

}  // namespace zarn::test
