#include "stl/network/socket_base.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log/logging.h"
#include "stl/assert.h"
#include "stl/string_utils.h"

namespace network {

const int _typeLUT[3] = {SOCK_STREAM, SOCK_DGRAM, SOCK_RAW};
const int _protoLUT[3] = {IPPROTO_TCP, IPPROTO_UDP, IPPROTO_RAW};
const int _dirLUT[3] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
const uint8_t SocketBase::m_dirBitLUT[3] = {1, 2, 3};

namespace {

constexpr int kWaitForMs = 10;  // bound of waitFor and readReady
constexpr int kIsMs = 1;        // bound of is
constexpr int kErrorTextSize = 1024;

// POLLRDHUP needs _GNU_SOURCE, which g++ defines.
constexpr short kPollFaultMask = POLLERR | POLLHUP | POLLNVAL | POLLRDHUP;

bool eventMask(SockEventE event, short& mask)
{
    switch (event) {
    case SockEventE::Readable:
        mask = POLLIN;
        return true;
    case SockEventE::Writable:
        mask = POLLOUT;
        return true;
    case SockEventE::ReadOrWrite:
        mask = POLLIN | POLLOUT;
        return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction, move, destruction

SocketBase::SocketBase()
    : m_container(stl::makeUnique<SocketDataContainer>()),
      m_spareCountdown1(stl::time::Millis(kSpareCountdownMs)),
      m_spareCountdown2(stl::time::Millis(kSpareCountdownMs))
{
}

SocketBase::SocketBase(SocketContainerT&& container)
    : m_container(std::move(container)),
      m_spareCountdown1(stl::time::Millis(kSpareCountdownMs)),
      m_spareCountdown2(stl::time::Millis(kSpareCountdownMs)),
      m_connected(true)
{
    if (!m_container) {
        m_container = stl::makeUnique<SocketDataContainer>();
        m_connected = false;
    }
}

SocketBase::SocketBase(SocketBase&& other) noexcept
    : m_spareCountdown1(other.m_spareCountdown1), m_spareCountdown2(other.m_spareCountdown2)
{
    LOG_INFO("SocketBase move const");
    takeFieldsFrom(other);
}

SocketBase& SocketBase::operator=(SocketBase&& other) noexcept
{
    if (this != &other) {
        LOG_INFO("SocketBase move const");
        // The descriptor this socket held would otherwise leak.
        releaseDescriptor();
        takeFieldsFrom(other);
    }
    return *this;
}

void SocketBase::takeFieldsFrom(SocketBase& other)
{
    m_container = std::move(other.m_container);
    m_ipVer = other.m_ipVer;
    m_comType = other.m_comType;
    m_proto = other.m_proto;
    m_openDirs = other.m_openDirs;
    m_lastSysError = other.m_lastSysError;
    m_address = other.m_address;
    m_errorFilter = other.m_errorFilter;
    m_spareCountdown1 = other.m_spareCountdown1;
    m_spareCountdown2 = other.m_spareCountdown2;
    m_blocking = other.m_blocking;
    m_connected = other.m_connected;
}

SocketBase::~SocketBase()
{
    releaseDescriptor();
}

void SocketBase::releaseDescriptor()
{
    if (!isOpen()) {
        return;
    }
    if (::shutdown(m_container->fd, SHUT_RDWR) != 0) {
        setSysError("socket_base", __LINE__);
    }
    LOG_WARN("Socket closed");
    if (::close(m_container->fd) != 0) {
        setSysError("socket_base", __LINE__);
    }
    m_connected = false;
    m_container->fd = -1;
}

// ---------------------------------------------------------------------------------------------
// Accessors and virtual hooks

stl::ErrorE SocketBase::preCloseAction()
{
    return stl::ErrorE::Ok;
}

stl::ErrorE SocketBase::setString(StringE, const stl::String&)
{
    return stl::ErrorE::UnsupportedParam;
}

int SocketBase::fd() const
{
    stl::_Assert(static_cast<bool>(m_container), "socket_base", __LINE__);
    return m_container->fd;
}

bool SocketBase::isOpen() const
{
    return m_container && m_container->fd != -1;
}

// ---------------------------------------------------------------------------------------------
// System errors

void SocketBase::setSysError(const char* file, unsigned int line)
{
    setSysError(file, line, errno);
}

void SocketBase::setSysError(const char* /*file*/, unsigned int line, int error)
{
    m_lastSysError = error;
    if (error == 0 || error == EAGAIN || error == EINPROGRESS) {
        return;
    }
    char buffer[kErrorTextSize];
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    if (m_errorFilter == nullptr) {
        LOG_ERROR("[{}] Network error: [{}] {} #{}", stl::string::toString(m_address), error, text, line);
        return;
    }
    const std::string message =
        fmt::format("[{}] Network error: [{}] {} #{}", stl::string::toString(m_address), error, text, line);
    // The macro reads its level more than once: the filter is asked once.
    const auto level = m_errorFilter->level(message, spdlog::level::err);
    ZARN_LOG_AT(level, "{}", message);
}

stl::ErrorE SocketBase::translateSysError() const
{
    switch (m_lastSysError) {
    case 0:
        return stl::ErrorE::Ok;
    case EINTR:
    case EAGAIN:
        return stl::ErrorE::OpWouldBlock;
    case ENETDOWN:
        return stl::ErrorE::NetworkDown;
    case ENETUNREACH:
        return stl::ErrorE::NetworkNotReachable;
    case ECONNRESET:
        return stl::ErrorE::ConnectionReset;
    case ECONNREFUSED:
        return stl::ErrorE::ConnectionRefused;
    default:
        return stl::ErrorE::UnknownError;
    }
}

stl::ErrorE SocketBase::recordAndTranslate(unsigned int line)
{
    setSysError("socket_base", line);
    return translateSysError();
}

// ---------------------------------------------------------------------------------------------
// Options

stl::ErrorE SocketBase::setBool(BoolE option, bool value)
{
    const int v = value ? 1 : 0;
    int level = 0;
    int name = 0;
    bool recorded = false;
    switch (option) {
    case BoolE::ReuseAddress:
        level = SOL_SOCKET;
        name = SO_REUSEADDR;
        break;
    case BoolE::MulticastLoop:
        if (m_ipVer == IPVerE::IPv6) {
            level = IPPROTO_IPV6;
            name = IPV6_MULTICAST_LOOP;
        } else {
            level = IPPROTO_IP;
            name = IP_MULTICAST_LOOP;
        }
        break;
    case BoolE::NoDelay:
        level = IPPROTO_TCP;
        name = TCP_NODELAY;
        recorded = true;
        break;
    case BoolE::KeepAlive:
        level = SOL_SOCKET;
        name = SO_KEEPALIVE;
        recorded = true;
        break;
    default:
        return stl::ErrorE::UnsupportedParam;
    }
    if (::setsockopt(isOpen() ? m_container->fd : -1, level, name, &v, sizeof v) != 0) {
        if (recorded) {
            setSysError("socket_base", __LINE__);
        }
        return stl::ErrorE::UnknownError;
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE SocketBase::setU8(U8E option, unsigned char value)
{
    if (option != U8E::MulticastTTL) {
        return stl::ErrorE::UnsupportedParam;
    }
    const int fd = isOpen() ? m_container->fd : -1;
    int rc = 0;
    if (m_ipVer == IPVerE::IPv6) {
        const int hops = value;
        rc = ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    } else {
        rc = ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value);
    }
    return rc == 0 ? stl::ErrorE::Ok : stl::ErrorE::UnknownError;
}

stl::ErrorE SocketBase::setU32(U32E option, unsigned int value)
{
    int level = 0;
    int name = 0;
    switch (option) {
    case U32E::SendBufferSize:
        level = SOL_SOCKET;
        name = SO_SNDBUF;
        break;
    case U32E::ReceiveBufferSize:
        level = SOL_SOCKET;
        name = SO_RCVBUF;
        break;
    case U32E::KeepAliveIdle:
        level = IPPROTO_TCP;
        name = TCP_KEEPIDLE;
        break;
    case U32E::KeepAliveInterval:
        level = IPPROTO_TCP;
        name = TCP_KEEPINTVL;
        break;
    case U32E::KeepAliveCount:
        level = IPPROTO_TCP;
        name = TCP_KEEPCNT;
        break;
    default:
        return stl::ErrorE::UnsupportedParam;
    }
    if (!m_container) {
        return stl::ErrorE::NotInitialized;
    }
    const int v = static_cast<int>(value);
    if (::setsockopt(m_container->fd, level, name, &v, sizeof v) != 0) {
        setSysError("socket_base", __LINE__);
        return stl::ErrorE::UnknownError;
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE SocketBase::setKeepAlive(const KeepAliveConfig& config)
{
    stl::ErrorE result = setBool(BoolE::KeepAlive, config.enabled);
    if (result != stl::ErrorE::Ok || !config.enabled) {
        return result;
    }
    result = setU32(U32E::KeepAliveIdle, config.idleSec);
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    result = setU32(U32E::KeepAliveInterval, config.intervalSec);
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    return setU32(U32E::KeepAliveCount, config.count);
}

// ---------------------------------------------------------------------------------------------
// Blocking mode, multicast, binding, addresses

stl::ErrorE SocketBase::blocking(bool on)
{
    stl::_Assert(static_cast<bool>(m_container), "socket_base", __LINE__);
    if (!isOpen()) {
        return stl::ErrorE::InvalidSocket;
    }
    const int flags = ::fcntl(m_container->fd, F_GETFL);
    if (flags == -1) {
        return recordAndTranslate(__LINE__);
    }
    const int wanted = on ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(m_container->fd, F_SETFL, wanted) == -1) {
        return recordAndTranslate(__LINE__);
    }
    m_blocking = on;
    return stl::ErrorE::Ok;
}

stl::ErrorE SocketBase::joinMulticast(IPv4 group)
{
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group.netAddr();
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(isOpen() ? m_container->fd : -1, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
        setSysError("socket_base", __LINE__);
        return stl::ErrorE::UnknownError;
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE SocketBase::joinMulticast(IPv6 group)
{
    ipv6_mreq request{};
    std::memcpy(request.ipv6mr_multiaddr.s6_addr, group.netAddr(), IPv6::kBytes);
    request.ipv6mr_interface = 0;
    if (::setsockopt(isOpen() ? m_container->fd : -1, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request) !=
        0) {
        setSysError("socket_base", __LINE__);
        return stl::ErrorE::UnknownError;
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE SocketBase::bind(const NetworkAddress& address)
{
    m_address = address;
    stl::_Assert(static_cast<bool>(m_container), "socket_base", __LINE__);
    if (!isOpen()) {
        return stl::ErrorE::InvalidSocket;
    }
    if (m_ipVer != address.getIPVer()) {
        return stl::ErrorE::InconsistentAddress;
    }
    if (::bind(m_container->fd, address.sockAddr(), address.size()) != 0) {
        return recordAndTranslate(__LINE__);
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE SocketBase::getPeerName(NetworkAddress& out)
{
    socklen_t len = NetworkAddress::sizeMax();
    if (::getpeername(isOpen() ? m_container->fd : -1, out.sockAddr(), &len) != 0) {
        return recordAndTranslate(__LINE__);
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE SocketBase::getSockName(NetworkAddress& out)
{
    socklen_t len = NetworkAddress::sizeMax();
    if (::getsockname(isOpen() ? m_container->fd : -1, out.sockAddr(), &len) != 0) {
        return recordAndTranslate(__LINE__);
    }
    return stl::ErrorE::Ok;
}

// ---------------------------------------------------------------------------------------------
// Readiness

stl::ErrorE SocketBase::waitFor(SockEventE event)
{
    short mask = 0;
    if (!eventMask(event, mask)) {
        return stl::ErrorE::InvalidParam;
    }
    pollfd p{};
    p.fd = isOpen() ? m_container->fd : -1;
    p.events = mask;
    int rc = 0;
    do {
        rc = ::poll(&p, 1, kWaitForMs);
        if (rc < 0) {
            setSysError("socket_base", __LINE__);
        }
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        return stl::ErrorE::OpWouldBlock;
    }
    if (rc < 0) {
        return stl::ErrorE::UnknownError;
    }
    if ((p.revents & kPollFaultMask) != 0) {
        errno = ECONNRESET;
        return stl::ErrorE::ConnectionReset;
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE SocketBase::is(SockEventE event, bool& ready)
{
    short mask = 0;
    if (!eventMask(event, mask)) {
        return stl::ErrorE::InvalidParam;
    }
    pollfd p{};
    p.fd = isOpen() ? m_container->fd : -1;
    p.events = mask;
    const int rc = ::poll(&p, 1, kIsMs);
    if (rc == 0) {
        return stl::ErrorE::OpWouldBlock;
    }
    if (rc < 0) {
        if (errno == EINTR) {
            ready = false;
            return stl::ErrorE::Ok;
        }
        return stl::ErrorE::UnknownError;
    }
    if ((p.revents & kPollFaultMask) != 0) {
        errno = ECONNRESET;
        return stl::ErrorE::ConnectionReset;
    }
    ready = true;
    return stl::ErrorE::Ok;
}

stl::ErrorE SocketBase::readReady()
{
    stl::_Assert(static_cast<bool>(m_container), "socket_base", __LINE__);
    if (!isOpen()) {
        return stl::ErrorE::InvalidSocket;
    }
    // poll rather than select: a descriptor number above the select set's size would write past
    // the set.
    pollfd p{};
    p.fd = m_container->fd;
    p.events = POLLIN | POLLPRI;
    const int rc = ::poll(&p, 1, kWaitForMs);
    if (rc < 0) {
        return recordAndTranslate(__LINE__);
    }
    if (rc > 0 && (p.revents & POLLIN) != 0) {
        return stl::ErrorE::Ok;
    }
    return stl::ErrorE::OperationTimedOut;
}

stl::ErrorE SocketBase::select()
{
    return stl::ErrorE::UnsupportedFunction;
}

stl::ErrorE SocketBase::poll()
{
    return stl::ErrorE::UnsupportedFunction;
}

// ---------------------------------------------------------------------------------------------
// Shutdown and close

stl::ErrorE SocketBase::shutdown(SockDirE direction)
{
    LOG_WARN("Calling shutdown..");
    const auto index = static_cast<uint32_t>(direction);
    if (index > 2) {
        return stl::ErrorE::InvalidParam;
    }
    m_openDirs = static_cast<uint8_t>(m_openDirs & ~m_dirBitLUT[index]);
    stl::_Assert(static_cast<bool>(m_container), "socket_base", __LINE__);
    if (!isOpen()) {
        return stl::ErrorE::InvalidSocket;
    }
    if (::shutdown(m_container->fd, _dirLUT[index]) != 0) {
        m_connected = false;
        return recordAndTranslate(__LINE__);
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE SocketBase::close()
{
    LOG_WARN("Socket closed");
    stl::_Assert(static_cast<bool>(m_container), "socket_base", __LINE__);
    const int rc = ::close(m_container->fd);
    const int error = errno;
    m_connected = false;
    m_container->fd = -1;
    if (rc != 0) {
        setSysError("socket_base", __LINE__, error);
        return translateSysError();
    }
    return stl::ErrorE::Ok;
}

// ---------------------------------------------------------------------------------------------
// Statistics

stl::ErrorE SocketBase::getStats(SocketStats& out) const
{
    if (!m_container) {
        return stl::ErrorE::NotInitialized;
    }
    out = SocketStats{};
    out.connected = m_connected;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (m_container->fd != -1 && ::getsockopt(m_container->fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0) {
        out.rttMs = info.tcpi_rtt / 1000;
        out.sendCongestionWindow = info.tcpi_snd_cwnd;
    }
    return stl::ErrorE::Ok;
}

// ---------------------------------------------------------------------------------------------
// SocketOpenerBase

SocketOpenerBase::SocketOpenerBase(SocketContainerT&& container) : SocketBase(std::move(container))
{
}

SocketOpenerBase::SocketOpenerBase(SocketOpenerBase&& other) noexcept : SocketBase(std::move(other))
{
}

SocketOpenerBase& SocketOpenerBase::operator=(SocketOpenerBase&& other) noexcept
{
    SocketBase::operator=(std::move(other));
    return *this;
}

SocketOpenerBase& SocketOpenerBase::operator=(SocketContainerT&& container)
{
    SocketBase adopted(std::move(container));
    SocketBase::operator=(std::move(adopted));
    return *this;
}

stl::ErrorE SocketOpenerBase::postOpenAction()
{
    return stl::ErrorE::Ok;
}

stl::ErrorE SocketOpenerBase::open(IPVerE version, ComTypeE type, IPProtoE protocol)
{
    if (isOpen()) {
        close();
    }
    m_ipVer = version;
    m_comType = type;
    m_proto = protocol;
    m_openDirs = 3;
    stl::_Assert(static_cast<uint32_t>(version) <= 2, "socket_base", __LINE__);
    stl::_Assert(static_cast<uint32_t>(type) <= 2, "socket_base", __LINE__);
    stl::_Assert(static_cast<uint32_t>(protocol) <= 2, "socket_base", __LINE__);
    if (!m_container) {
        return stl::ErrorE::NotInitialized;
    }
    // An address without version has no family: the system refuses it and the refusal is
    // recorded like any other.
    const int fd = ::socket(addressFamily(version), _typeLUT[static_cast<uint32_t>(type)] | SOCK_CLOEXEC,
                            _protoLUT[static_cast<uint32_t>(protocol)]);
    if (fd == -1) {
        m_container->fd = -1;
        return recordAndTranslate(__LINE__);
    }
    m_container->fd = fd;
    return postOpenAction();
}

}  // namespace network
