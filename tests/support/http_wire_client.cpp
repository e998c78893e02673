#include "support/http_wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace zarn::test {

namespace {

long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool toAddress(const std::string& ip, uint16_t port, sockaddr_in& address)
{
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) == 1;
}

}  // namespace

std::string WireResponse::header(const std::string& name) const
{
    const auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

bool WireResponse::hasHeader(const std::string& name) const
{
    return headers.count(lower(name)) > 0;
}

std::string WireRequest::text() const
{
    std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& header : headers) {
        out += header.first + ": " + header.second + "\r\n";
    }
    if (!keepAlive) {
        out += "Connection: close\r\n";
    }
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}

WireConnection::WireConnection(const std::string& sourceIp, uint16_t port, const std::string& destIp)
{
    sockaddr_in source{};
    sockaddr_in dest{};
    if (!toAddress(sourceIp, 0, source) || !toAddress(destIp, port, dest)) {
        return;
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        return;
    }
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0 ||
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&dest), sizeof(dest)) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

WireConnection::~WireConnection()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool WireConnection::sendRaw(const std::string& bytes)
{
    size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return m_fd >= 0;
}

bool WireConnection::fill(long deadlineMs)
{
    if (m_fd < 0) {
        return false;
    }
    const long left = deadlineMs - nowMs();
    if (left <= 0) {
        return false;
    }
    pollfd pfd{m_fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) {
        return false;
    }
    char chunk[16384];
    const ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
    if (n <= 0) {
        return false;
    }
    m_buffer.append(chunk, static_cast<size_t>(n));
    return true;
}

WireResponse WireConnection::read(bool headRequest, long timeoutMs)
{
    WireResponse response;
    const long deadline = nowMs() + timeoutMs;
    size_t end = std::string::npos;
    while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(deadline)) {
            return response;
        }
    }
    const std::string head = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 4);

    size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    const size_t space = statusLine.find(' ');
    if (space == std::string::npos) {
        return response;
    }
    response.status = std::atoi(statusLine.c_str() + space + 1);
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        response.headers.emplace(lower(line.substr(0, colon)), value);
    }

    size_t length = 0;
    if (!headRequest && response.status != 204 && response.status != 304 && response.hasHeader("content-length")) {
        length = static_cast<size_t>(std::strtoull(response.header("content-length").c_str(), nullptr, 10));
    }
    while (m_buffer.size() < length) {
        if (!fill(deadline)) {
            return response;
        }
    }
    response.body = m_buffer.substr(0, length);
    m_buffer.erase(0, length);
    response.complete = true;
    return response;
}

WireResponse WireConnection::roundTrip(const WireRequest& request, long timeoutMs)
{
    if (!sendRaw(request.text())) {
        return WireResponse();
    }
    return read(request.method == "HEAD", timeoutMs);
}

bool WireConnection::waitClosed(long timeoutMs)
{
    const long deadline = nowMs() + timeoutMs;
    while (m_fd >= 0) {
        const long left = deadline - nowMs();
        if (left <= 0) {
            return false;
        }
        pollfd pfd{m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            return true;
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

WireResponse wireRequest(const std::string& sourceIp, uint16_t port, const WireRequest& request)
{
    WireConnection connection(sourceIp, port);
    return connection.roundTrip(request);
}

}  // namespace zarn::test
