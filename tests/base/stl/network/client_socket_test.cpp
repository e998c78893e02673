// ctest-cost: 30
// ctest-timeout: 150
// The pending connect waits out the full 30 s connect bound in its own case.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/stl/network/netns.h"
#include "stl/network/client_socket.h"
#include "stl/network/server_socket.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "support/wait.h"

using network::ComTypeE;
using network::ConnectionlessClientSocket;
using network::ConnectionOrientedClientSocket;
using network::IPProtoE;
using network::IPVerE;
using network::NetworkAddress;
using network::ServerSocket;
using network::Session;
using stl::ErrorE;
using zarn::test::LogCapture;

namespace {

using Clock = std::chrono::steady_clock;
using zarn::test::msSince;

// A listening TCP socket on an ephemeral loopback port.
struct Listener {
    explicit Listener(const char* ip = "127.0.0.1", unsigned long backlog = 16)
    {
        const IPVerE version = NetworkAddress::detectIpVersion(ip);
        EXPECT_EQ(socket.open(version, ComTypeE::Stream, IPProtoE::TCP), ErrorE::Ok);
        EXPECT_EQ(socket.bind(NetworkAddress(ip, 0)), ErrorE::Ok);
        EXPECT_EQ(socket.listen(backlog), ErrorE::Ok);
        EXPECT_EQ(socket.getSockName(address), ErrorE::Ok);
    }
    // Waits for the pending connection and takes it.
    stl::UniquePtr<Session> accept()
    {
        pollfd p{socket.fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 5000), 1);
        stl::UniquePtr<Session> session;
        EXPECT_EQ(socket.accept(session), ErrorE::Ok);
        return session;
    }
    ServerSocket socket;
    NetworkAddress address;
};

// A TCP port on loopback that is bound but has no listener: connects to it are refused.
struct RefusingPort {
    RefusingPort()
    {
        EXPECT_EQ(socket.open(IPVerE::IPv4, ComTypeE::Stream, IPProtoE::TCP), ErrorE::Ok);
        EXPECT_EQ(socket.bind(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
        EXPECT_EQ(socket.getSockName(address), ErrorE::Ok);
    }
    ServerSocket socket;
    NetworkAddress address;
};

ConnectionOrientedClientSocket openTcp(IPVerE version = IPVerE::IPv4)
{
    ConnectionOrientedClientSocket socket;
    EXPECT_EQ(socket.open(version, ComTypeE::Stream, IPProtoE::TCP), ErrorE::Ok);
    return socket;
}

ConnectionlessClientSocket openUdp()
{
    ConnectionlessClientSocket socket;
    EXPECT_EQ(socket.open(IPVerE::IPv4, ComTypeE::Datagram, IPProtoE::UDP), ErrorE::Ok);
    return socket;
}

void sendAll(network::ConnectionOrientedClientSocketBase& socket, const std::string& data)
{
    size_t offset = 0;
    while (offset < data.size()) {
        unsigned long sent = 0;
        const ErrorE result =
            socket.send(reinterpret_cast<const unsigned char*>(data.data()) + offset, data.size() - offset, sent);
        ASSERT_EQ(result, ErrorE::Ok);
        offset += sent;
    }
}

std::string receiveExactly(network::ConnectionOrientedClientSocketBase& socket, size_t size)
{
    std::string data;
    std::vector<unsigned char> buffer(size);
    while (data.size() < size) {
        unsigned long received = 0;
        const ErrorE result = socket.receive(buffer.data(), size - data.size(), received);
        if (result != ErrorE::Ok) {
            ADD_FAILURE() << "receive gave " << stlErrorToString(result);
            break;
        }
        data.append(reinterpret_cast<const char*>(buffer.data()), received);
    }
    return data;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Connect

TEST(StreamClient, ConnectToAPortWithoutListenerIsRefused)
{
    RefusingPort port;
    for (const bool blocking : {true, false}) {
        ConnectionOrientedClientSocket client = openTcp();
        ASSERT_EQ(client.blocking(blocking), ErrorE::Ok);
        LogCapture log;
        const auto start = Clock::now();
        EXPECT_EQ(client.connect(port.address), ErrorE::ConnectionRefused) << "blocking " << blocking;
        EXPECT_LT(msSince(start), 5000);  // the non-blocking wait ends when the socket turns writable
        EXPECT_FALSE(client.connected());
        EXPECT_EQ(log.count("error", "Network error: [111]"), 1u) << log.text();
        EXPECT_FALSE(log.contains("info", "Connected to"));
        EXPECT_FALSE(log.contains("debug", "Connected to"));
    }
}

TEST(StreamClient, ConnectSucceedsOnBlockingAndNonBlockingSockets)
{
    Listener listener;
    const unsigned short port = listener.address.getPort();
    {
        ConnectionOrientedClientSocket client = openTcp();
        LogCapture log;
        EXPECT_EQ(client.connect(network::IPv4("127.0.0.1"), port), ErrorE::Ok);
        EXPECT_TRUE(client.connected());
        EXPECT_TRUE(log.contains("info", "Connected to 127.0.0.1:" + std::to_string(port))) << log.text();
    }
    {
        ConnectionOrientedClientSocket client = openTcp();
        ASSERT_EQ(client.blocking(false), ErrorE::Ok);
        LogCapture log;
        EXPECT_EQ(client.connect(listener.address), ErrorE::Ok);
        EXPECT_TRUE(client.connected());
        EXPECT_TRUE(log.contains("debug", "Connected to 127.0.0.1:" + std::to_string(port))) << log.text();
        EXPECT_TRUE(log.lines().size() == 1u) << log.text();  // EINPROGRESS writes no error line
    }
}

TEST(StreamClient, ConnectOverIpv6NamesTheAddressInBrackets)
{
    Listener listener("::1");
    ConnectionOrientedClientSocket client = openTcp(IPVerE::IPv6);
    LogCapture log;
    EXPECT_EQ(client.connect(network::IPv6(listener.address.getIPv6NetworkAddr()), listener.address.getPort()),
              ErrorE::Ok);
    EXPECT_TRUE(log.contains("info", "Connected to [::1]:" + std::to_string(listener.address.getPort()))) << log.text();
}

TEST(StreamClient, ConnectArgumentsAreChecked)
{
    ConnectionOrientedClientSocket client = openTcp();
    EXPECT_EQ(client.connect(NetworkAddress()), ErrorE::InvalidParam);
    EXPECT_EQ(client.connect("", 80), ErrorE::InvalidParam);
    EXPECT_EQ(client.connect(static_cast<const char*>(nullptr), 80), ErrorE::InvalidParam);
    EXPECT_FALSE(client.connected());
    ConnectionOrientedClientSocket unopened;
    EXPECT_EQ(unopened.connect(NetworkAddress("127.0.0.1", 1)), ErrorE::InvalidSocket);
}

TEST(StreamClient, ConnectToANameWithoutAnswerGivesHostNotFound)
{
    ConnectionOrientedClientSocket client = openTcp();
    LogCapture log;
    EXPECT_EQ(client.connect("no-such-host.invalid", 80), ErrorE::HostNotFound);
    EXPECT_TRUE(log.contains("error", "DNS resolution failed for \"no-such-host.invalid\": ")) << log.text();
    EXPECT_FALSE(client.connected());
}

TEST(StreamClient, ConnectByLiteralTextSkipsTheResolver)
{
    Listener listener;
    ConnectionOrientedClientSocket client = openTcp();
    LogCapture log;
    EXPECT_EQ(client.connect("127.0.0.1", listener.address.getPort()), ErrorE::Ok);
    EXPECT_FALSE(log.contains("debug", "Trying to connect to"));
}

TEST(StreamClient, ConnectByNameTriesTheAnswersInOrderOnOneSocket)
{
    zarn::test::TempDir dir;
    zarn::test::writeFile(dir.file("hosts"), "127.0.0.2 twohost\n127.0.0.1 twohost\n");
    const auto r = zarn::test::runInNetworkNamespace(
        {"ip link set lo up"},
        [] {
            // The resolver may sort the answers; listen on whichever it gives second.
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* answers = nullptr;
            ASSERT_EQ(::getaddrinfo("twohost", "1", &hints, &answers), 0);
            std::vector<std::string> order;
            for (addrinfo* ai = answers; ai != nullptr; ai = ai->ai_next) {
                NetworkAddress a;
                std::memcpy(a.sockAddr(), ai->ai_addr, sizeof(sockaddr_in));
                order.push_back(a.getIPStr().c_str());
            }
            ::freeaddrinfo(answers);
            ASSERT_EQ(order.size(), 2u);

            Listener listener(order[1].c_str());
            ConnectionOrientedClientSocket client = openTcp();
            LogCapture log;
            EXPECT_EQ(client.connect("twohost", listener.address.getPort()), ErrorE::Ok);
            EXPECT_TRUE(client.connected());
            EXPECT_EQ(log.count("debug", "Trying to connect to twohost (IPv4: "), 2u) << log.text();
            EXPECT_TRUE(log.contains("debug", "(IPv4: " + order[0] + ")"));
            EXPECT_TRUE(log.contains("error", "Network error: [111]"));
        },
        dir.file("hosts"));
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

// A connect that the peer never answers: the backlog of a listener that never accepts is full,
// so the SYN is never answered and the non-blocking connect waits out its 30 s bound.
TEST(StreamClient, PendingConnectTimesOutAfterThirtySeconds)
{
    Listener listener("127.0.0.1", 0);
    std::vector<int> fillers;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_NE(fd, -1);
        fillers.push_back(fd);
        ::connect(fd, listener.address.sockAddr(), listener.address.size());
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 300) == 0) {
            break;  // this one is left pending: the queue is full
        }
    }
    pollfd last{fillers.back(), POLLOUT, 0};
    ASSERT_EQ(::poll(&last, 1, 0), 0) << "the listen queue never filled up";

    ConnectionOrientedClientSocket client = openTcp();
    ASSERT_EQ(client.blocking(false), ErrorE::Ok);
    LogCapture log;
    const auto start = Clock::now();
    EXPECT_EQ(client.connect(listener.address), ErrorE::OperationTimedOut);
    const long elapsed = msSince(start);
    EXPECT_GE(elapsed, 29500);
    EXPECT_LE(elapsed, 33000);
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(log.contains("info", "Connected to"));
    EXPECT_FALSE(log.contains("debug", "Connected to"));
    for (const int fd : fillers) {
        ::close(fd);
    }
}

// ---------------------------------------------------------------------------------------------
// Stream transfer

TEST(StreamClient, SendAndReceiveThroughAListener)
{
    Listener listener;
    ConnectionOrientedClientSocket client = openTcp();
    ASSERT_EQ(client.connect(listener.address), ErrorE::Ok);
    stl::UniquePtr<Session> session = listener.accept();
    ASSERT_TRUE(session);

    const std::string request(100000, 'q');
    sendAll(client, request);
    EXPECT_EQ(receiveExactly(session->socket(), request.size()), request);
    sendAll(session->socket(), "reply");
    EXPECT_EQ(receiveExactly(client, 5), "reply");
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(session->socket().connected());
}

TEST(StreamClient, PeerCloseGivesConnectionClosedAndClearsConnected)
{
    Listener listener;
    ConnectionOrientedClientSocket client = openTcp();
    ASSERT_EQ(client.connect(listener.address), ErrorE::Ok);
    stl::UniquePtr<Session> session = listener.accept();
    session.reset();  // closes the accepted connection

    LogCapture log;
    unsigned char buffer[16];
    unsigned long received = 99;
    EXPECT_EQ(client.receive(buffer, sizeof buffer, received), ErrorE::ConnectionClosed);
    EXPECT_EQ(received, 0u);
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(client.isOpen());  // the owner closes it
    EXPECT_FALSE(log.contains("error", "Network error"));
}

TEST(StreamClient, SendingToAClosedPeerIsAResultNotAProcessEnd)
{
    Listener listener;
    ConnectionOrientedClientSocket client = openTcp();
    ASSERT_EQ(client.connect(listener.address), ErrorE::Ok);
    listener.accept().reset();

    // The first send may still be taken; the peer's reset then makes a later one fail. Without
    // MSG_NOSIGNAL that failure would end this process with SIGPIPE.
    const unsigned char data[1024] = {};
    ErrorE result = ErrorE::Ok;
    const auto start = Clock::now();
    while (result == ErrorE::Ok && msSince(start) < 5000) {
        unsigned long sent = 0;
        result = client.send(data, sizeof data, sent);
    }
    EXPECT_TRUE(result == ErrorE::ConnectionReset || result == ErrorE::UnknownError) << stlErrorToString(result);
    EXPECT_FALSE(client.connected());
}

TEST(StreamClient, NonBlockingReceiveWithNothingQueuedWouldBlock)
{
    Listener listener;
    ConnectionOrientedClientSocket client = openTcp();
    ASSERT_EQ(client.connect(listener.address), ErrorE::Ok);
    stl::UniquePtr<Session> session = listener.accept();
    ASSERT_EQ(client.blocking(false), ErrorE::Ok);
    LogCapture log;
    unsigned char buffer[8];
    unsigned long received = 5;
    EXPECT_EQ(client.receive(buffer, sizeof buffer, received), ErrorE::OpWouldBlock);
    EXPECT_EQ(received, 5u);
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST(TransferLimits, SizesAboveTheLimitAreRefusedBeforeAnySystemCall)
{
    const unsigned long tooLarge = 2147483648UL;
    unsigned char byte = 0;
    unsigned long count = 42;

    ConnectionOrientedClientSocket tcp = openTcp();
    EXPECT_EQ(tcp.send(&byte, tooLarge, count), ErrorE::InvalidParam);
    EXPECT_EQ(tcp.receive(&byte, tooLarge, count), ErrorE::InvalidParam);

    ConnectionlessClientSocket udp = openUdp();
    EXPECT_EQ(udp.sendTo(NetworkAddress("127.0.0.1", 9), &byte, tooLarge, count), ErrorE::InvalidParam);
    NetworkAddress sender;
    EXPECT_EQ(udp.receiveFrom(&byte, tooLarge, sender, count), ErrorE::InvalidParam);
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(tcp.getLastSysError(), 0);
    EXPECT_EQ(udp.getLastSysError(), 0);
}

// ---------------------------------------------------------------------------------------------
// Datagrams

TEST(DatagramClient, DatagramsCarryTheirSenderAndAreCutToTheBuffer)
{
    ConnectionlessClientSocket receiver = openUdp();
    ASSERT_EQ(receiver.bind(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
    NetworkAddress where;
    ASSERT_EQ(receiver.getSockName(where), ErrorE::Ok);
    ConnectionlessClientSocket sender = openUdp();
    ASSERT_EQ(sender.bind(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
    NetworkAddress from;
    ASSERT_EQ(sender.getSockName(from), ErrorE::Ok);

    const unsigned char data[] = "0123456789";
    unsigned long sent = 0;
    ASSERT_EQ(sender.sendTo(where, data, 10, sent), ErrorE::Ok);
    EXPECT_EQ(sent, 10u);
    ASSERT_EQ(sender.sendTo(where, data, 10, sent), ErrorE::Ok);

    unsigned char buffer[16] = {};
    unsigned long received = 0;
    NetworkAddress origin;
    ASSERT_EQ(receiver.receiveFrom(buffer, sizeof buffer, origin, received), ErrorE::Ok);
    EXPECT_EQ(received, 10u);
    EXPECT_EQ(std::memcmp(buffer, data, 10), 0);
    EXPECT_EQ(origin.getPort(), from.getPort());
    EXPECT_FALSE(receiver.connected());

    ASSERT_EQ(receiver.receiveFrom(buffer, 4, origin, received), ErrorE::Ok);
    EXPECT_EQ(received, 4u);
}

TEST(DatagramClient, EmptyQueueAndEmptyDatagram)
{
    ConnectionlessClientSocket receiver = openUdp();
    ASSERT_EQ(receiver.bind(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
    ASSERT_EQ(receiver.blocking(false), ErrorE::Ok);
    NetworkAddress where;
    ASSERT_EQ(receiver.getSockName(where), ErrorE::Ok);

    unsigned char buffer[8];
    unsigned long received = 3;
    NetworkAddress origin;
    {
        LogCapture log;
        EXPECT_EQ(receiver.receiveFrom(buffer, sizeof buffer, origin, received), ErrorE::OpWouldBlock);
        EXPECT_EQ(received, 0u);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }

    ConnectionlessClientSocket sender = openUdp();
    unsigned long sent = 0;
    const unsigned char none = 0;
    ASSERT_EQ(::sendto(sender.fd(), &none, 0, 0, where.sockAddr(), where.size()), 0);
    ASSERT_EQ(receiver.blocking(true), ErrorE::Ok);
    received = 3;
    EXPECT_EQ(receiver.receiveFrom(buffer, sizeof buffer, origin, received), ErrorE::ConnectionClosed);
    EXPECT_EQ(received, 3u);
    (void)sent;
}
