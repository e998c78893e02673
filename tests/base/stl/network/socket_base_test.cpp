#include <cerrno>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "stl/network/client_socket.h"
#include "stl/network/server_socket.h"
#include "stl/network/socket_base.h"
#include "support/log_capture.h"

using network::ComTypeE;
using network::ConnectionlessClientSocket;
using network::ConnectionOrientedClientSocket;
using network::IPProtoE;
using network::IPVerE;
using network::NetworkAddress;
using network::SocketBase;
using stl::ErrorE;
using zarn::test::LogCapture;

namespace {

int intOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t len = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &len), 0);
    return value;
}

bool descriptorOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

ino_t socketInode(int fd)
{
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    return info.st_ino;
}

// Whether any descriptor of this process refers to the socket with that inode.
bool processHoldsSocket(ino_t inode)
{
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        char target[256] = {};
        const ssize_t n = ::readlink(entry.path().c_str(), target, sizeof target - 1);
        if (n > 0 && wanted == target) {
            return true;
        }
    }
    return false;
}

ConnectionlessClientSocket openUdp(IPVerE version = IPVerE::IPv4)
{
    ConnectionlessClientSocket socket;
    EXPECT_EQ(socket.open(version, ComTypeE::Datagram, IPProtoE::UDP), ErrorE::Ok);
    return socket;
}

}  // namespace

TEST(SocketErrors, TranslationTableAndWhichErrorsAreLogged)
{
    struct Row {
        int error;
        ErrorE result;
        bool logged;
    };
    const Row rows[] = {
        {0, ErrorE::Ok, false},
        {EINTR, ErrorE::OpWouldBlock, true},
        {EAGAIN, ErrorE::OpWouldBlock, false},
        {ENETDOWN, ErrorE::NetworkDown, true},
        {ENETUNREACH, ErrorE::NetworkNotReachable, true},
        {ECONNRESET, ErrorE::ConnectionReset, true},
        {ECONNREFUSED, ErrorE::ConnectionRefused, true},
        {EINPROGRESS, ErrorE::UnknownError, false},
        {EPIPE, ErrorE::UnknownError, true},
        {EBADF, ErrorE::UnknownError, true},
    };
    for (const Row& row : rows) {
        ConnectionlessClientSocket socket;
        LogCapture log;
        socket.setSysError("test", 321, row.error);
        EXPECT_EQ(socket.getLastSysError(), row.error);
        EXPECT_EQ(socket.translateSysError(), row.result) << row.error;
        if (row.logged) {
            ASSERT_EQ(log.lines().size(), 1u) << row.error;
            EXPECT_TRUE(log.contains("error",
                                     "[<unknown address version>] Network error: [" + std::to_string(row.error) + "] "))
                << log.text();
            EXPECT_TRUE(log.contains("error", " #321")) << log.text();
        } else {
            EXPECT_TRUE(log.lines().empty()) << row.error << ": " << log.text();
        }
    }
}

TEST(SocketErrors, ThreadErrorNumberIsTakenWhenNoneIsGiven)
{
    ConnectionlessClientSocket socket;
    errno = ENETDOWN;
    socket.setSysError("test", 1);
    EXPECT_EQ(socket.getLastSysError(), ENETDOWN);
    EXPECT_EQ(socket.translateSysError(), ErrorE::NetworkDown);
}

TEST(SocketOptions, BooleanOptionsReachTheSystem)
{
    ConnectionlessClientSocket udp = openUdp();
    EXPECT_EQ(udp.setBool(SocketBase::BoolE::ReuseAddress, true), ErrorE::Ok);
    EXPECT_EQ(intOption(udp.fd(), SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(udp.setBool(SocketBase::BoolE::MulticastLoop, false), ErrorE::Ok);
    EXPECT_EQ(intOption(udp.fd(), IPPROTO_IP, IP_MULTICAST_LOOP), 0);
    EXPECT_EQ(udp.setBool(static_cast<SocketBase::BoolE>(7), true), ErrorE::UnsupportedParam);

    ConnectionlessClientSocket udp6 = openUdp(IPVerE::IPv6);
    EXPECT_EQ(udp6.setBool(SocketBase::BoolE::MulticastLoop, false), ErrorE::Ok);
    EXPECT_EQ(intOption(udp6.fd(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP), 0);

    ConnectionOrientedClientSocket tcp;
    ASSERT_EQ(tcp.open(IPVerE::IPv4, ComTypeE::Stream, IPProtoE::TCP), ErrorE::Ok);
    EXPECT_EQ(tcp.setBool(SocketBase::BoolE::NoDelay, true), ErrorE::Ok);
    EXPECT_EQ(intOption(tcp.fd(), IPPROTO_TCP, TCP_NODELAY), 1);
}

TEST(SocketOptions, FailedOptionGivesUnknownErrorNotTheTranslation)
{
    // TCP_NODELAY on a datagram socket is refused by the system.
    ConnectionlessClientSocket udp = openUdp();
    LogCapture log;
    EXPECT_EQ(udp.setBool(SocketBase::BoolE::NoDelay, true), ErrorE::UnknownError);
    EXPECT_NE(udp.getLastSysError(), 0);  // NoDelay failures are recorded
    EXPECT_EQ(udp.setU32(SocketBase::U32E::KeepAliveIdle, 10), ErrorE::UnknownError);
}

TEST(SocketOptions, MulticastTtlTakesTheFormOfTheVersion)
{
    ConnectionlessClientSocket v4 = openUdp();
    EXPECT_EQ(v4.setU8(SocketBase::U8E::MulticastTTL, 1), ErrorE::Ok);
    unsigned char ttl = 0;
    socklen_t len = sizeof ttl;
    ASSERT_EQ(::getsockopt(v4.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len), 0);
    EXPECT_EQ(ttl, 1);

    ConnectionlessClientSocket v6 = openUdp(IPVerE::IPv6);
    EXPECT_EQ(v6.setU8(SocketBase::U8E::MulticastTTL, 3), ErrorE::Ok);
    EXPECT_EQ(intOption(v6.fd(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS), 3);

    EXPECT_EQ(v4.setU8(static_cast<SocketBase::U8E>(1), 1), ErrorE::UnsupportedParam);
    EXPECT_EQ(v4.setU32(static_cast<SocketBase::U32E>(9), 1), ErrorE::UnsupportedParam);
    EXPECT_EQ(v4.setString(static_cast<SocketBase::StringE>(0), stl::String("x")), ErrorE::UnsupportedParam);
}

TEST(SocketOptions, KeepAliveSendsTimingOnlyWhenEnabled)
{
    ConnectionOrientedClientSocket tcp;
    ASSERT_EQ(tcp.open(IPVerE::IPv4, ComTypeE::Stream, IPProtoE::TCP), ErrorE::Ok);
    const int idleBefore = intOption(tcp.fd(), IPPROTO_TCP, TCP_KEEPIDLE);

    network::KeepAliveConfig off;
    off.enabled = false;
    off.idleSec = 999;
    EXPECT_EQ(tcp.setKeepAlive(off), ErrorE::Ok);
    EXPECT_EQ(intOption(tcp.fd(), SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(intOption(tcp.fd(), IPPROTO_TCP, TCP_KEEPIDLE), idleBefore);

    network::KeepAliveConfig on;
    on.enabled = true;
    on.idleSec = 60;
    on.intervalSec = 10;
    on.count = 5;
    EXPECT_EQ(tcp.setKeepAlive(on), ErrorE::Ok);
    EXPECT_EQ(intOption(tcp.fd(), SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(intOption(tcp.fd(), IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(intOption(tcp.fd(), IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(intOption(tcp.fd(), IPPROTO_TCP, TCP_KEEPCNT), 5);

    EXPECT_EQ(tcp.setU32(SocketBase::U32E::SendBufferSize, 65536), ErrorE::Ok);
    EXPECT_GE(intOption(tcp.fd(), SOL_SOCKET, SO_SNDBUF), 65536);
}

TEST(SocketState, BlockingModeFollowsTheDescriptorFlag)
{
    ConnectionlessClientSocket udp = openUdp();
    EXPECT_TRUE(udp.isBlocking());
    EXPECT_EQ(udp.blocking(false), ErrorE::Ok);
    EXPECT_NE(::fcntl(udp.fd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_FALSE(udp.isBlocking());
    EXPECT_EQ(udp.blocking(true), ErrorE::Ok);
    EXPECT_EQ(::fcntl(udp.fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(SocketState, BindOfTheOtherVersionIsRefusedButRemembered)
{
    ConnectionlessClientSocket udp = openUdp();
    const NetworkAddress v6("::1", 4000);
    EXPECT_EQ(udp.bind(v6), ErrorE::InconsistentAddress);
    EXPECT_EQ(stl::string::toString(udp.address()), "::1:4000");
    NetworkAddress local;
    ASSERT_EQ(udp.getSockName(local), ErrorE::Ok);
    EXPECT_EQ(local.getPort(), 0);  // nothing was bound

    EXPECT_EQ(udp.bind(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
    ASSERT_EQ(udp.getSockName(local), ErrorE::Ok);
    EXPECT_EQ(local.getIPStr(), "127.0.0.1");
    EXPECT_NE(local.getPort(), 0);
}

TEST(SocketState, SuccessfulCallDoesNotRecordAStaleErrorNumber)
{
    ConnectionlessClientSocket udp = openUdp();
    ASSERT_EQ(udp.bind(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
    LogCapture log;
    NetworkAddress local;
    errno = EPIPE;  // left over from some earlier call of this thread
    EXPECT_EQ(udp.getSockName(local), ErrorE::Ok);
    EXPECT_EQ(udp.getLastSysError(), 0);
    EXPECT_TRUE(log.lines().empty()) << log.text();

    NetworkAddress peer;
    EXPECT_EQ(udp.getPeerName(peer), ErrorE::UnknownError);  // not connected
    EXPECT_EQ(udp.getLastSysError(), ENOTCONN);
}

TEST(SocketState, OutOfRangeEventsAndDirectionsAreRefused)
{
    ConnectionlessClientSocket udp = openUdp();
    bool ready = false;
    EXPECT_EQ(udp.waitFor(static_cast<network::SockEventE>(3)), ErrorE::InvalidParam);
    EXPECT_EQ(udp.is(static_cast<network::SockEventE>(3), ready), ErrorE::InvalidParam);
    LogCapture log;
    EXPECT_EQ(udp.shutdown(static_cast<network::SockDirE>(3)), ErrorE::InvalidParam);
    EXPECT_TRUE(log.contains("warning", "Calling shutdown.."));
    EXPECT_EQ(udp.openDirections(), 3);
    EXPECT_EQ(udp.select(), ErrorE::UnsupportedFunction);
    EXPECT_EQ(udp.poll(), ErrorE::UnsupportedFunction);
}

TEST(SocketState, ShutdownClearsTheDirectionBits)
{
    network::ServerSocket listener;
    ASSERT_EQ(listener.open(IPVerE::IPv4, ComTypeE::Stream, IPProtoE::TCP), ErrorE::Ok);
    ASSERT_EQ(listener.bind(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
    ASSERT_EQ(listener.listen(4), ErrorE::Ok);
    NetworkAddress where;
    ASSERT_EQ(listener.getSockName(where), ErrorE::Ok);

    ConnectionOrientedClientSocket tcp;
    ASSERT_EQ(tcp.open(IPVerE::IPv4, ComTypeE::Stream, IPProtoE::TCP), ErrorE::Ok);
    ASSERT_EQ(tcp.connect(where), ErrorE::Ok);
    EXPECT_EQ(tcp.shutdown(network::SockDirE::Write), ErrorE::Ok);
    EXPECT_EQ(tcp.openDirections(), 1);
    EXPECT_TRUE(tcp.connected());
}

TEST(SocketState, ReadinessWaitsReportQueuedData)
{
    ConnectionlessClientSocket receiver = openUdp();
    ASSERT_EQ(receiver.bind(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
    NetworkAddress where;
    ASSERT_EQ(receiver.getSockName(where), ErrorE::Ok);

    bool ready = false;
    EXPECT_EQ(receiver.is(network::SockEventE::Readable, ready), ErrorE::OpWouldBlock);
    EXPECT_FALSE(ready);
    EXPECT_EQ(receiver.waitFor(network::SockEventE::Readable), ErrorE::OpWouldBlock);
    EXPECT_EQ(receiver.readReady(), ErrorE::OperationTimedOut);
    EXPECT_EQ(receiver.waitFor(network::SockEventE::Writable), ErrorE::Ok);

    ConnectionlessClientSocket sender = openUdp();
    const unsigned char byte = 7;
    unsigned long sent = 0;
    ASSERT_EQ(sender.sendTo(where, &byte, 1, sent), ErrorE::Ok);
    EXPECT_EQ(receiver.waitFor(network::SockEventE::Readable), ErrorE::Ok);
    EXPECT_EQ(receiver.is(network::SockEventE::Readable, ready), ErrorE::Ok);
    EXPECT_TRUE(ready);
    EXPECT_EQ(receiver.readReady(), ErrorE::Ok);
    EXPECT_EQ(receiver.available(), 1u);
}

TEST(SocketState, StatsCopyConnectedAndLeaveUdpTimingAtZero)
{
    ConnectionlessClientSocket udp = openUdp();
    network::SocketStats stats;
    stats.rttMs = 55;
    EXPECT_EQ(udp.getStats(stats), ErrorE::Ok);
    EXPECT_EQ(stats.rttMs, 0u);
    EXPECT_EQ(stats.sendCongestionWindow, 0u);
    EXPECT_FALSE(stats.connected);
}

TEST(SocketLifecycle, SecondCloseReportsTheBadDescriptor)
{
    ConnectionlessClientSocket udp = openUdp();
    LogCapture log;
    EXPECT_EQ(udp.close(), ErrorE::Ok);
    EXPECT_FALSE(udp.isOpen());
    EXPECT_EQ(udp.close(), ErrorE::UnknownError);
    EXPECT_EQ(log.count("warning", "Socket closed"), 2u);
    EXPECT_TRUE(log.contains("error", "Network error: [" + std::to_string(EBADF) + "]")) << log.text();
}

TEST(SocketLifecycle, DestroyingAnOpenUdpSocketShutsDownAndCloses)
{
    int fd = -1;
    LogCapture log;
    {
        ConnectionlessClientSocket udp = openUdp();
        fd = udp.fd();
        log.clear();
    }
    EXPECT_FALSE(descriptorOpen(fd));
    EXPECT_TRUE(log.contains("error", "Network error: [" + std::to_string(ENOTCONN) + "]")) << log.text();
    EXPECT_TRUE(log.contains("warning", "Socket closed"));
}

TEST(SocketLifecycle, OpenOnAnOpenSocketClosesTheOldDescriptor)
{
    ConnectionlessClientSocket udp = openUdp();
    const ino_t first = socketInode(udp.fd());
    LogCapture log;
    ASSERT_EQ(udp.open(IPVerE::IPv4, ComTypeE::Datagram, IPProtoE::UDP), ErrorE::Ok);
    EXPECT_TRUE(log.contains("warning", "Socket closed"));
    EXPECT_NE(socketInode(udp.fd()), first);
    EXPECT_FALSE(processHoldsSocket(first));
}

TEST(SocketLifecycle, OpenWithoutVersionFailsAndStaysReusable)
{
    ConnectionlessClientSocket udp;
    LogCapture log;
    EXPECT_NE(udp.open(IPVerE::Unspecified, ComTypeE::Datagram, IPProtoE::UDP), ErrorE::Ok);
    EXPECT_FALSE(udp.isOpen());
    EXPECT_EQ(udp.open(IPVerE::IPv4, ComTypeE::Datagram, IPProtoE::UDP), ErrorE::Ok);
    EXPECT_TRUE(udp.isOpen());
}

TEST(SocketLifecycle, MoveAssignmentClosesTheTargetsDescriptor)
{
    ConnectionlessClientSocket target = openUdp();
    ConnectionlessClientSocket source = openUdp();
    const int targetFd = target.fd();
    const int sourceFd = source.fd();
    LogCapture log;
    target = std::move(source);
    EXPECT_TRUE(log.contains("info", "SocketBase move const"));
    EXPECT_FALSE(descriptorOpen(targetFd));
    EXPECT_EQ(target.fd(), sourceFd);
    EXPECT_TRUE(descriptorOpen(sourceFd));
    EXPECT_FALSE(source.isOpen());
}

TEST(SocketLifecycle, MovedFromSocketHasNoContainer)
{
    ConnectionlessClientSocket source = openUdp();
    const int fd = source.fd();
    ConnectionlessClientSocket taken(std::move(source));
    EXPECT_EQ(taken.fd(), fd);
    EXPECT_FALSE(source.isOpen());
    EXPECT_EQ(source.setU32(SocketBase::U32E::SendBufferSize, 1), ErrorE::NotInitialized);
    network::SocketStats stats;
    EXPECT_EQ(source.getStats(stats), ErrorE::NotInitialized);
    EXPECT_EQ(source.open(IPVerE::IPv4, ComTypeE::Datagram, IPProtoE::UDP), ErrorE::NotInitialized);
}

TEST(SocketLifecycle, SocketFromAnOpenDescriptorIsConnected)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(fd, -1);
    auto container = stl::makeUnique<SocketBase::SocketDataContainer>();
    container->fd = fd;
    network::ServerSocket adopted(std::move(container));
    EXPECT_TRUE(adopted.isOpen());
    EXPECT_TRUE(adopted.connected());
    EXPECT_EQ(adopted.fd(), fd);
    EXPECT_EQ(adopted.ipVersion(), IPVerE::Unspecified);
    EXPECT_EQ(adopted.comType(), ComTypeE::NotOpened);
}

TEST(SocketLifecycle, ContainerAssignmentClosesTheDescriptorHeldBefore)
{
    network::ServerSocket server;
    ASSERT_EQ(server.open(IPVerE::IPv4, ComTypeE::Stream, IPProtoE::TCP), ErrorE::Ok);
    const int old = server.fd();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    auto container = stl::makeUnique<SocketBase::SocketDataContainer>();
    container->fd = fd;
    server = std::move(container);
    EXPECT_EQ(server.fd(), fd);
    EXPECT_FALSE(descriptorOpen(old));
}
