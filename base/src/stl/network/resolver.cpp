#include "stl/network/resolver.h"

#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log/logging.h"

namespace network {

namespace {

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

// Closes a descriptor on every path.
struct ScopedFd {
    int fd = -1;
    ~ScopedFd()
    {
        if (fd != -1) {
            ::close(fd);
        }
    }
};

NetworkAddress fromSockAddr(const sockaddr* sa, socklen_t len)
{
    NetworkAddress address;
    const socklen_t size = len < NetworkAddress::sizeMax() ? len : NetworkAddress::sizeMax();
    std::memcpy(address.sockAddr(), sa, size);
    return address;
}

// The resolver found nothing for the name (as opposed to failing to ask, a DNS time-out for one).
bool noAnswer(int rc, const addrinfo* answers)
{
    if (rc == 0) {
        return answers == nullptr;
    }
    return rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY;
}

}  // namespace

stl::ErrorE resolve(const stl::String& host, stl::Optional<NetworkAddress>& first, IPVerE version,
                    std::vector<NetworkAddress>* all)
{
    return resolve(host.c_str(), first, version, all);
}

stl::ErrorE resolve(const char* host, stl::Optional<NetworkAddress>& first, IPVerE version,
                    std::vector<NetworkAddress>* all)
{
    if (host == nullptr || host[0] == '\0') {
        return stl::ErrorE::InvalidParam;
    }
    if (NetworkAddress::detectIpVersion(host) != IPVerE::Unspecified) {
        NetworkAddress literal;
        if (literal.set(host, 0)) {
            first = literal;
            if (all != nullptr) {
                all->push_back(literal);
            }
            return stl::ErrorE::Ok;
        }
    }

    // Answers only for the address versions the host has configured; the system counts no
    // loopback address there, so on a station whose cable is out that first question has no
    // answer even for a loopback name, and is asked once more without the filter.
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_family = addressFamily(version);
    hints.ai_socktype = SOCK_STREAM;
    AddrInfoList answers;
    int rc = ::getaddrinfo(host, nullptr, &hints, &answers.head);
    if (noAnswer(rc, answers.head)) {
        if (answers.head != nullptr) {
            ::freeaddrinfo(answers.head);
            answers.head = nullptr;
        }
        hints.ai_flags = 0;
        rc = ::getaddrinfo(host, nullptr, &hints, &answers.head);
    }
    if (rc != 0) {
        LOG_ERROR("DNS resolution failed for \"{}\": {}", host, ::gai_strerror(rc));
        return stl::ErrorE::HostNotFound;
    }

    std::vector<NetworkAddress> v4;
    std::vector<NetworkAddress> v6;
    for (const addrinfo* ai = answers.head; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            v4.push_back(fromSockAddr(ai->ai_addr, ai->ai_addrlen));
        } else if (ai->ai_family == AF_INET6) {
            v6.push_back(fromSockAddr(ai->ai_addr, ai->ai_addrlen));
        }
    }
    if (v4.empty() && v6.empty()) {
        return stl::ErrorE::HostNotFound;
    }

    const std::vector<NetworkAddress>& preferred = version == IPVerE::IPv6 ? v6 : v4;
    const std::vector<NetworkAddress>& other = version == IPVerE::IPv6 ? v4 : v6;
    if (all != nullptr) {
        all->insert(all->end(), preferred.begin(), preferred.end());
        all->insert(all->end(), other.begin(), other.end());
    }
    first = preferred.empty() ? other.front() : preferred.front();
    return stl::ErrorE::Ok;
}

stl::ErrorE isReachable(const NetworkAddress& address, unsigned int timeoutMs)
{
    ScopedFd probe;
    probe.fd = ::socket(address.getIPVer() == IPVerE::IPv4 ? AF_INET : AF_INET6,
                        SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (probe.fd == -1) {
        return stl::ErrorE::UnknownError;
    }
    if (::connect(probe.fd, address.sockAddr(), address.size()) == 0) {
        return stl::ErrorE::Ok;
    }
    if (errno != EINPROGRESS) {
        return stl::ErrorE::NetworkNotReachable;
    }
    pollfd p{};
    p.fd = probe.fd;
    p.events = POLLOUT;
    const int timeout = timeoutMs > static_cast<unsigned int>(INT32_MAX) ? INT32_MAX : static_cast<int>(timeoutMs);
    const int ready = ::poll(&p, 1, timeout);
    if (ready == 0) {
        return stl::ErrorE::OperationTimedOut;
    }
    if (ready < 0) {
        return stl::ErrorE::NetworkNotReachable;
    }
    int pending = 0;
    socklen_t len = sizeof pending;
    if (::getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
        return stl::ErrorE::NetworkNotReachable;
    }
    if (pending == 0) {
        return stl::ErrorE::Ok;
    }
    return pending == ECONNREFUSED ? stl::ErrorE::ConnectionRefused : stl::ErrorE::NetworkNotReachable;
}

stl::ErrorE isReachable(const stl::String& host, unsigned short port, unsigned int timeoutMs)
{
    return isReachable(host.c_str(), port, timeoutMs);
}

stl::ErrorE isReachable(const char* host, unsigned short port, unsigned int timeoutMs)
{
    stl::Optional<NetworkAddress> resolved;
    if (resolve(host, resolved, IPVerE::Unspecified, nullptr) != stl::ErrorE::Ok || !resolved.hasValue()) {
        return stl::ErrorE::HostNotFound;
    }
    NetworkAddress target = resolved.value();
    if (port != 0) {
        if (target.getIPVer() == IPVerE::IPv4) {
            target.set(target.getAsIPv4(), port);
        } else {
            target.set(target.getAsIPv6(), port);
        }
    }
    return isReachable(target, timeoutMs);
}

}  // namespace network
