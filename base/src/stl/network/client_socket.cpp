#include "stl/network/client_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log/logging.h"
#include "stl/assert.h"
#include "stl/string_utils.h"

namespace network {

namespace {

constexpr int kConnectWaitStepMs = 1000;  // one wait of a non-blocking connect

// Frees a resolver answer on every path.
struct AddrInfoList {
    addrinfo* head = nullptr;
    ~AddrInfoList()
    {
        if (head != nullptr) {
            ::freeaddrinfo(head);
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// ClientSocketCommon

uint64_t ClientSocketCommon::available()
{
    stl::_Assert(static_cast<bool>(m_container), "client_socket", __LINE__);
    int count = 0;
    if (::ioctl(m_container->fd, FIONREAD, &count) != 0) {
        setSysError("client_socket", __LINE__);
        return 0;
    }
    return count > 0 ? static_cast<uint64_t>(count) : 0;
}

stl::ErrorE ClientSocketCommon::transferAllowed(const unsigned char* data, unsigned long size) const
{
    stl::_Assert(data != nullptr, "client_socket", __LINE__);
    stl::_Assert(static_cast<bool>(m_container), "client_socket", __LINE__);
    if (!isOpen()) {
        return stl::ErrorE::InvalidSocket;
    }
    if (size > kMaxTransfer) {
        return stl::ErrorE::InvalidParam;
    }
    return stl::ErrorE::Ok;
}

// ---------------------------------------------------------------------------------------------
// Stream transfer

stl::ErrorE ConnectionOrientedClientSocketBase::send(const unsigned char* data, unsigned long size, unsigned long& sent)
{
    const stl::ErrorE allowed = transferAllowed(data, size);
    if (allowed != stl::ErrorE::Ok) {
        return allowed;
    }
    const ssize_t n = ::send(m_container->fd, data, size, MSG_NOSIGNAL);
    if (n >= 1) {
        sent = static_cast<unsigned long>(n);
        return stl::ErrorE::Ok;
    }
    sent = 0;
    setSysError("client_socket", __LINE__);
    const stl::ErrorE result = translateSysError();
    if (result != stl::ErrorE::OpWouldBlock && result != stl::ErrorE::Ok) {
        m_connected = false;
    }
    return result;
}

stl::ErrorE ConnectionOrientedClientSocketBase::receive(unsigned char* buffer, unsigned long size,
                                                        unsigned long& received)
{
    const stl::ErrorE allowed = transferAllowed(buffer, size);
    if (allowed != stl::ErrorE::Ok) {
        return allowed;
    }
    const ssize_t n = ::recv(m_container->fd, buffer, size, 0);
    if (n == 0) {
        received = 0;
        m_connected = false;
        return stl::ErrorE::ConnectionClosed;
    }
    if (n < 0) {
        setSysError("client_socket", __LINE__);
        const stl::ErrorE result = translateSysError();
        if (result != stl::ErrorE::OpWouldBlock && result != stl::ErrorE::Ok) {
            m_connected = false;
        }
        return result;
    }
    received = static_cast<unsigned long>(n);
    return stl::ErrorE::Ok;
}

// ---------------------------------------------------------------------------------------------
// Datagram transfer

stl::ErrorE ConnectionlessClientSocketBase::sendTo(const NetworkAddress& destination, const unsigned char* data,
                                                   unsigned long size, unsigned long& sent)
{
    const stl::ErrorE allowed = transferAllowed(data, size);
    if (allowed != stl::ErrorE::Ok) {
        return allowed;
    }
    const ssize_t n = ::sendto(m_container->fd, data, size, 0, destination.sockAddr(), destination.size());
    if (n < 1) {
        sent = 0;
        setSysError("client_socket", __LINE__);
        return translateSysError();
    }
    sent = static_cast<unsigned long>(n);
    return stl::ErrorE::Ok;
}

stl::ErrorE ConnectionlessClientSocketBase::receiveFrom(unsigned char* buffer, unsigned long size,
                                                        NetworkAddress& sender, unsigned long& received)
{
    const stl::ErrorE allowed = transferAllowed(buffer, size);
    if (allowed != stl::ErrorE::Ok) {
        return allowed;
    }
    socklen_t len = NetworkAddress::sizeMax();
    const ssize_t n = ::recvfrom(m_container->fd, buffer, size, 0, sender.sockAddr(), &len);
    if (n == 0) {
        return stl::ErrorE::ConnectionClosed;
    }
    if (n < 0) {
        received = 0;
        setSysError("client_socket", __LINE__);
        return translateSysError();
    }
    received = static_cast<unsigned long>(n);
    return stl::ErrorE::Ok;
}

// ---------------------------------------------------------------------------------------------
// ConnectionOrientedClientSocket

ConnectionOrientedClientSocket::ConnectionOrientedClientSocket()
    : m_connectCountdown(stl::time::Millis(kConnectTimeoutMs))
{
}

ConnectionOrientedClientSocket::ConnectionOrientedClientSocket(ConnectionOrientedClientSocket&& other) noexcept
    : SocketBase(std::move(other)), m_connectCountdown(other.m_connectCountdown)
{
}

ConnectionOrientedClientSocket& ConnectionOrientedClientSocket::operator=(
    ConnectionOrientedClientSocket&& other) noexcept
{
    SocketBase::operator=(std::move(other));
    m_connectCountdown = other.m_connectCountdown;
    return *this;
}

stl::ErrorE ConnectionOrientedClientSocket::postConnectAction()
{
    return stl::ErrorE::Ok;
}

stl::ErrorE ConnectionOrientedClientSocket::connect(const IPv4& address, unsigned short port)
{
    NetworkAddress target;
    target.set(address, port);
    return connectTo(target);
}

stl::ErrorE ConnectionOrientedClientSocket::connect(const IPv6& address, unsigned short port)
{
    NetworkAddress target;
    target.set(address, port);
    return connectTo(target);
}

stl::ErrorE ConnectionOrientedClientSocket::connect(const NetworkAddress& address)
{
    m_address = address;
    if (address.getIPVer() == IPVerE::Unspecified) {
        return stl::ErrorE::InvalidParam;
    }
    return connectTo(address);
}

stl::ErrorE ConnectionOrientedClientSocket::connectTo(const NetworkAddress& target)
{
    stl::_Assert(static_cast<bool>(m_container), "client_socket", __LINE__);
    if (!isOpen()) {
        return stl::ErrorE::InvalidSocket;
    }
    m_connected = false;
    const bool v6 = target.getIPVer() == IPVerE::IPv6;
    const stl::String ip = target.getIPStr();
    const unsigned short port = target.getPort();

    const int rc = ::connect(m_container->fd, target.sockAddr(), target.size());
    const int error = rc == 0 ? 0 : errno;
    m_connectCountdown.reset();
    if (rc == 0) {
        if (v6) {
            LOG_INFO("Connected to [{}]:{}", ip, port);
        } else {
            LOG_INFO("Connected to {}:{}", ip, port);
        }
        m_connected = true;
        return stl::ErrorE::Ok;
    }
    setSysError("client_socket", __LINE__, error);
    if (error != EINPROGRESS) {
        return translateSysError();
    }

    // A non-blocking connect in progress: wait for writability in steps of at most a second,
    // bounded by the connect countdown.
    bool writable = false;
    for (;;) {
        const long remainingMs = stl::time::Millis(m_connectCountdown.remaining()).value();
        pollfd p{};
        p.fd = m_container->fd;
        p.events = POLLOUT;
        const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long>(remainingMs, 1, kConnectWaitStepMs)));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            setSysError("client_socket", __LINE__);
            return translateSysError();
        }
        if (ready > 0) {
            writable = true;
            break;
        }
        m_connectCountdown.check();
        if (m_connectCountdown.expired()) {
            break;
        }
    }

    int pending = 0;
    socklen_t len = sizeof pending;
    if (::getsockopt(m_container->fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
        setSysError("client_socket", __LINE__);
        return translateSysError();
    }
    if (pending != 0) {
        setSysError("client_socket", __LINE__, pending);
        return translateSysError();
    }
    if (!writable) {
        return stl::ErrorE::OperationTimedOut;
    }
    if (v6) {
        LOG_DEBUG("Connected to [{}]:{}", ip, port);
    } else {
        LOG_DEBUG("Connected to {}:{}", ip, port);
    }
    m_connected = true;
    return stl::ErrorE::Ok;
}

stl::ErrorE ConnectionOrientedClientSocket::connect(const char* host, unsigned short port)
{
    if (host == nullptr || host[0] == '\0') {
        return stl::ErrorE::InvalidParam;
    }
    if (!isOpen()) {
        return stl::ErrorE::InvalidSocket;
    }
    if (NetworkAddress::detectIpVersion(host) != IPVerE::Unspecified) {
        NetworkAddress literal;
        if (literal.set(host, port)) {
            return connectTo(literal);
        }
    }

    addrinfo hints{};
    hints.ai_family = addressFamily(m_ipVer);
    const auto type = static_cast<uint32_t>(m_comType);
    const auto proto = static_cast<uint32_t>(m_proto);
    hints.ai_socktype = type <= 2 ? _typeLUT[type] : 0;
    hints.ai_protocol = proto <= 2 ? _protoLUT[proto] : 0;
    const stl::String service = stl::string::toString(static_cast<unsigned int>(port));
    AddrInfoList answers;
    const int rc = ::getaddrinfo(host, service.c_str(), &hints, &answers.head);
    if (rc != 0) {
        LOG_ERROR("DNS resolution failed for \"{}\": {}", host, ::gai_strerror(rc));
        return stl::ErrorE::HostNotFound;
    }

    stl::ErrorE result = stl::ErrorE::HostNotFound;
    for (const addrinfo* ai = answers.head; ai != nullptr; ai = ai->ai_next) {
        NetworkAddress candidate;
        if (ai->ai_family == AF_INET) {
            std::memcpy(candidate.sockAddr(), ai->ai_addr, sizeof(sockaddr_in));
            LOG_DEBUG("Trying to connect to {} (IPv4: {})", host, candidate.getIPStr());
        } else if (ai->ai_family == AF_INET6) {
            std::memcpy(candidate.sockAddr(), ai->ai_addr, sizeof(sockaddr_in6));
            LOG_DEBUG("Trying to connect to {} (IPv6: {})", host, candidate.getIPStr());
        } else {
            continue;
        }
        result = connectTo(candidate);
        if (result == stl::ErrorE::Ok) {
            break;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// ConnectionlessClientSocket

ConnectionlessClientSocket::ConnectionlessClientSocket(ConnectionlessClientSocket&& other) noexcept
    : SocketBase(std::move(other))
{
}

ConnectionlessClientSocket& ConnectionlessClientSocket::operator=(ConnectionlessClientSocket&& other) noexcept
{
    SocketBase::operator=(std::move(other));
    return *this;
}

}  // namespace network
