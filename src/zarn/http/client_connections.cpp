#include "zarn/http/client_connections.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "log/logging.h"

namespace zarn::http {

namespace {

constexpr size_t kReadChunk = 4096;
constexpr int kMaxEvents = 64;
constexpr uint64_t kWakeTag = 0;  // epoll tag of the wake-up descriptor; connections count from 1

long nowMs()
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Waits for `events` on `fd` until `deadlineMs`; true when they came.
bool waitFor(int fd, short events, long deadlineMs)
{
    for (;;) {
        const long left = std::max(0L, deadlineMs - nowMs());
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, 3600000L)));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

void addressOf(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port)
{
    char host[NI_MAXHOST] = {0};
    char service[NI_MAXSERV] = {0};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof(host), service, sizeof(service),
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

}  // namespace

struct ClientConnection {
    uint64_t id = 0;
    int fd = -1;
    std::string address;
    int port = 0;
    bool exempt = false;
    std::string buffer;  // bytes received and not yet handed to the library, from readPos on
    size_t readPos = 0;
    bool serving = false;  // a worker holds it
    bool peerClosed = false;
    long waitStartMs = 0;
    long deadlineMs = 0;  // of the current wait
    size_t served = 0;    // requests answered

    size_t unread() const { return buffer.size() - readPos; }
    void compact()
    {
        buffer.erase(0, readPos);
        readPos = 0;
    }
    // A whole head is buffered: a line holding only CR LF ends it.
    bool headComplete() const { return buffer.find("\n\r\n", readPos) != std::string::npos; }
};

// ----- ConnectionStream ----------------------------------------------------------------------

ConnectionStream::ConnectionStream(ClientConnection& connection, const ConnectionLimits& limits)
    : m_connection(connection), m_limits(limits)
{
}

long ConnectionStream::readDeadlineMs() const
{
    if (!m_inBody) {
        return m_connection.waitStartMs + m_limits.headDeadlineMs;
    }
    return std::min(nowMs() + m_limits.readTimeoutMs, m_bodyDeadlineMs);
}

bool ConnectionStream::waitReadable(long deadlineMs) const
{
    return waitFor(m_connection.fd, POLLIN, deadlineMs);
}

bool ConnectionStream::is_readable() const
{
    return m_connection.unread() > 0 || waitReadable(readDeadlineMs());
}

bool ConnectionStream::is_writable() const
{
    return waitFor(m_connection.fd, POLLOUT, nowMs() + m_limits.writeTimeoutMs);
}

ssize_t ConnectionStream::read(char* ptr, size_t size)
{
    if (size == 0) {
        return 0;
    }
    if (m_connection.unread() == 0) {
        const long deadline = readDeadlineMs();
        for (;;) {
            if (!waitReadable(deadline)) {
                return -1;
            }
            char chunk[kReadChunk];
            const ssize_t n = ::recv(m_connection.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n > 0) {
                m_connection.buffer.assign(chunk, static_cast<size_t>(n));
                m_connection.readPos = 0;
                break;
            }
            if (n == 0) {
                m_connection.peerClosed = true;
                return 0;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return -1;
            }
        }
    }
    const size_t n = std::min(size, m_connection.unread());
    std::memcpy(ptr, m_connection.buffer.data() + m_connection.readPos, n);
    m_connection.readPos += n;
    if (m_connection.readPos == m_connection.buffer.size()) {
        m_connection.buffer.clear();
        m_connection.readPos = 0;
    }
    if (m_inBody) {
        m_bodyRead += n;
    }
    return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size)
{
    const long deadline = nowMs() + m_limits.writeTimeoutMs;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::send(m_connection.fd, ptr + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
            waitFor(m_connection.fd, POLLOUT, deadline)) {
            continue;
        }
        return -1;
    }
    return static_cast<ssize_t>(size);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    ip = m_connection.address;
    port = m_connection.port;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(m_connection.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        addressOf(address, length, ip, port);
    }
}

socket_t ConnectionStream::socket() const
{
    return m_connection.fd;
}

void ConnectionStream::startBody(const httplib::Request& request)
{
    m_inBody = true;
    m_bodyDeadlineMs = nowMs() + m_limits.bodyDeadlineMs;
    if (request.has_header("Content-Length")) {
        m_expectedBody = std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10);
    } else if (request.has_header("Transfer-Encoding")) {
        m_expectedBody = 1;  // at least one byte (the last chunk) must have been read
    }
}

bool ConnectionStream::bodyLeftUnread() const
{
    return m_inBody && m_bodyRead < m_expectedBody;
}

bool ConnectionStream::lastRequest() const
{
    return m_connection.served + 1 >= m_limits.maxRequestsPerConnection || m_connection.peerClosed;
}

// ----- ClientConnections ---------------------------------------------------------------------

ClientConnections::ClientConnections(ConnectionLimits limits, IsExempt isExempt, OnRefused onRefused, Serve serve)
    : m_limits(limits), m_isExempt(std::move(isExempt)), m_onRefused(std::move(onRefused)), m_serve(std::move(serve))
{
}

ClientConnections::~ClientConnections()
{
    stop();
}

bool ClientConnections::start()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_running) {
        return true;
    }
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeTag;
    if (m_epoll < 0 || m_wakeFd < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &wake) != 0) {
        LOG_ERROR("HTTP connections cannot be watched: {}", std::strerror(errno));
        for (int* fd : {&m_epoll, &m_wakeFd}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
        return false;
    }
    m_workers = std::make_unique<WorkerPool>(m_limits.workers, m_limits.keptWorkers, m_limits.idleWorkerMs);
    m_stopping.store(false);
    m_running = true;
    m_plannedWakeMs = -1;
    m_thread = std::thread([this] { _loop(); });
    return true;
}

void ClientConnections::stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running) {
            return;
        }
        m_running = false;
        m_stopping.store(true);
    }
    _wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // Queued and running requests are answered; their connections close after them.
    m_workers->shutdown();
    std::lock_guard<std::mutex> guard(m_lock);
    m_workers.reset();
    ::close(m_epoll);
    ::close(m_wakeFd);
    m_epoll = -1;
    m_wakeFd = -1;
}

size_t ClientConnections::openCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connections.size();
}

void ClientConnections::admit(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    std::string address;
    int port = 0;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        addressOf(peer, length, address, port);
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // Commands the station runs (popen, fork and exec) must not inherit a client's connection:
    // a copy in a child would keep the connection open after the server closed it.
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD, 0) | FD_CLOEXEC);
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    const bool exempt = m_isExempt(address);

    bool refused = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running || m_stopping.load()) {
            ::close(fd);
            return;
        }
        const auto held = m_perAddress.find(address);
        if (!exempt && held != m_perAddress.end() && held->second >= m_limits.maxPerAddress) {
            refused = true;
        } else if (m_connections.size() >= m_limits.maxOpen) {
            // The connection that has waited longest without a byte of a request gives way.
            refused = true;
            for (const Deadline& deadline : m_deadlines) {
                const auto it = m_connections.find(deadline.second);
                if (it != m_connections.end() && it->second->unread() == 0) {
                    _close(deadline.second);
                    refused = false;
                    break;
                }
            }
        }
        if (!refused) {
            auto connection = std::make_unique<ClientConnection>();
            connection->id = m_nextId++;
            connection->fd = fd;
            connection->address = address;
            connection->port = port;
            connection->exempt = exempt;
            ClientConnection& added = *connection;
            m_connections.emplace(added.id, std::move(connection));
            if (!exempt) {
                ++m_perAddress[address];
            }
            epoll_event event{};
            event.events = EPOLLIN | EPOLLONESHOT;
            event.data.u64 = added.id;
            if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
                _close(added.id);
                return;
            }
            _wait(added, nowMs());
        }
    }
    if (refused) {
        ::close(fd);
        if (m_onRefused) {
            m_onRefused(address);
        }
    }
}

void ClientConnections::_wait(ClientConnection& connection, long now)
{
    connection.serving = false;
    connection.compact();
    connection.waitStartMs = now;
    connection.deadlineMs = now + (connection.unread() == 0 ? m_limits.idleTimeoutMs : m_limits.headDeadlineMs);
    m_deadlines.emplace(connection.deadlineMs, connection.id);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = connection.id;
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.fd, &event);
    if (m_plannedWakeMs < 0 || connection.deadlineMs < m_plannedWakeMs) {
        _wake();
    }
}

void ClientConnections::_close(Id id)
{
    const auto it = m_connections.find(id);
    if (it == m_connections.end()) {
        return;
    }
    ClientConnection& connection = *it->second;
    if (!connection.serving) {
        m_deadlines.erase({connection.deadlineMs, id});
    }
    ::close(connection.fd);
    if (!connection.exempt) {
        const auto held = m_perAddress.find(connection.address);
        if (held != m_perAddress.end() && --held->second == 0) {
            m_perAddress.erase(held);
        }
    }
    m_connections.erase(it);
}

void ClientConnections::_wake()
{
    const uint64_t one = 1;
    if (m_wakeFd >= 0) {
        const ssize_t n = ::write(m_wakeFd, &one, sizeof(one));
        (void)n;
    }
}

void ClientConnections::_loop()
{
    epoll_event events[kMaxEvents];
    while (!m_stopping.load()) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_deadlines.empty()) {
                m_plannedWakeMs = m_deadlines.begin()->first;
                timeout = static_cast<int>(std::max(0L, m_plannedWakeMs - nowMs()));
            } else {
                m_plannedWakeMs = -1;
            }
        }
        const int ready = ::epoll_wait(m_epoll, events, kMaxEvents, timeout);
        if (ready < 0 && errno != EINTR) {
            LOG_ERROR("HTTP connections are no longer watched: {}", std::strerror(errno));
            break;
        }
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.u64 == kWakeTag) {
                uint64_t count = 0;
                const ssize_t n = ::read(m_wakeFd, &count, sizeof(count));
                (void)n;
                continue;
            }
            _onReadable(events[i].data.u64);
        }
        _expire(nowMs());
    }
    _closeAll();
}

void ClientConnections::_onReadable(Id id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_connections.find(id);
    if (it == m_connections.end() || it->second->serving) {
        return;
    }
    ClientConnection& connection = *it->second;
    const bool hadBytes = connection.unread() > 0;
    for (;;) {
        char chunk[kReadChunk];
        const ssize_t n = ::recv(connection.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n > 0) {
            connection.buffer.append(chunk, static_cast<size_t>(n));
            if (connection.unread() > m_limits.maxHeadBytes) {
                break;
            }
            continue;
        }
        if (n == 0) {
            connection.peerClosed = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            connection.peerClosed = true;
        }
        break;
    }
    if (connection.headComplete()) {
        m_deadlines.erase({connection.deadlineMs, id});
        connection.serving = true;
        ClientConnection* served = &connection;
        m_workers->enqueue([this, served] { _serve(served); });
        return;
    }
    if (connection.peerClosed || connection.unread() > m_limits.maxHeadBytes) {
        _close(id);
        return;
    }
    if (!hadBytes && connection.unread() > 0) {
        // The first byte of a request: from now on the head deadline holds.
        m_deadlines.erase({connection.deadlineMs, id});
        connection.deadlineMs = connection.waitStartMs + m_limits.headDeadlineMs;
        m_deadlines.emplace(connection.deadlineMs, id);
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = id;
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.fd, &event);
}

void ClientConnections::_expire(long now)
{
    std::lock_guard<std::mutex> guard(m_lock);
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const Id id = m_deadlines.begin()->second;
        const auto it = m_connections.find(id);
        if (it != m_connections.end() && it->second->unread() > 0) {
            LOG_DEBUG("HTTP connection from {} cut: request head not complete within {} ms", it->second->address,
                      m_limits.headDeadlineMs);
        }
        if (it == m_connections.end() || it->second->serving) {
            m_deadlines.erase(m_deadlines.begin());  // left behind by a connection that moved on
            continue;
        }
        _close(id);
    }
}

void ClientConnections::_serve(ClientConnection* connection)
{
    for (;;) {
        ConnectionStream stream(*connection, m_limits);
        bool keep = false;
        try {
            keep = m_serve(stream);
        } catch (...) {
            keep = false;
        }
        ++connection->served;
        keep = keep && !stream.bodyLeftUnread() && !connection->peerClosed &&
               connection->served < m_limits.maxRequestsPerConnection;
        if (keep && connection->unread() == 0 && m_limits.lingerMs > 0 &&
            waitFor(connection->fd, POLLIN, nowMs() + m_limits.lingerMs)) {
            // A client on a kept connection usually sends its next request at once: taking it
            // here saves two hand-overs between threads.
            char chunk[kReadChunk];
            const ssize_t n = ::recv(connection->fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n > 0) {
                connection->buffer.assign(chunk, static_cast<size_t>(n));
                connection->readPos = 0;
            } else if (n == 0) {
                keep = false;
            }
        }
        std::lock_guard<std::mutex> guard(m_lock);
        if (!keep || m_stopping.load()) {
            _close(connection->id);
            return;
        }
        if (!connection->headComplete()) {
            _wait(*connection, nowMs());
            return;
        }
        // A pipelined request is buffered already: it starts its wait now and is served at once.
        connection->compact();
        connection->waitStartMs = nowMs();
    }
}

void ClientConnections::_closeAll()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (it->second->serving) {
            ++it;
            continue;
        }
        const Id id = it->first;
        ++it;
        _close(id);
    }
    m_deadlines.clear();
}

}  // namespace zarn::http
