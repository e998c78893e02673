#include <cstring>
#include <string>

#include <poll.h>

#include <gtest/gtest.h>

#include "base/stl/network/netns.h"
#include "stl/network/client_socket.h"
#include "stl/network/server_socket.h"
#include "support/child_run.h"
#include "support/log_capture.h"

using network::ComTypeE;
using network::ConnectionlessClientSocket;
using network::ConnectionlessServerSocket;
using network::ConnectionOrientedClientSocket;
using network::IPProtoE;
using network::IPVerE;
using network::NetworkAddress;
using network::ServerSocket;
using network::Session;
using stl::ErrorE;
using zarn::test::LogCapture;

namespace {

struct Listener {
    Listener()
    {
        EXPECT_EQ(socket.open(IPVerE::IPv4, ComTypeE::Stream, IPProtoE::TCP), ErrorE::Ok);
        EXPECT_EQ(socket.bind(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
        EXPECT_EQ(socket.listen(16), ErrorE::Ok);
        EXPECT_EQ(socket.getSockName(address), ErrorE::Ok);
    }
    bool waitPending()
    {
        pollfd p{socket.fd(), POLLIN, 0};
        return ::poll(&p, 1, 5000) == 1;
    }
    ServerSocket socket;
    NetworkAddress address;
};

// A connected client with its local address.
struct Client {
    explicit Client(const NetworkAddress& server)
    {
        EXPECT_EQ(socket.open(IPVerE::IPv4, ComTypeE::Stream, IPProtoE::TCP), ErrorE::Ok);
        EXPECT_EQ(socket.connect(server), ErrorE::Ok);
        EXPECT_EQ(socket.getSockName(local), ErrorE::Ok);
    }
    // The result of one blocking receive of one byte.
    ErrorE receiveOne()
    {
        unsigned char byte = 0;
        unsigned long received = 0;
        return socket.receive(&byte, 1, received);
    }
    ConnectionOrientedClientSocket socket;
    NetworkAddress local;
};

// Waits for a datagram in the socket's own 10 ms steps, at most 5 s.
bool waitReadable(network::SocketBase& socket)
{
    for (int i = 0; i < 500; ++i) {
        if (socket.waitFor(network::SockEventE::Readable) == ErrorE::Ok) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(StreamServer, AcceptWithNothingPendingWouldBlock)
{
    Listener listener;
    ASSERT_EQ(listener.socket.blocking(false), ErrorE::Ok);
    LogCapture log;
    stl::UniquePtr<Session> session;
    EXPECT_EQ(listener.socket.accept(session), ErrorE::OpWouldBlock);
    EXPECT_FALSE(session);
    EXPECT_TRUE(log.contains("warning", "Accepting incoming connection"));
    EXPECT_FALSE(log.contains("error", "Network error"));
}

TEST(StreamServer, AcceptedSessionIsConnectedAndNamesThePeer)
{
    Listener listener;
    Client client(listener.address);
    ASSERT_TRUE(listener.waitPending());
    LogCapture log;
    stl::UniquePtr<Session> session;
    ASSERT_EQ(listener.socket.accept(session), ErrorE::Ok);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->remoteAddress().getPort(), client.local.getPort());
    EXPECT_EQ(session->remoteAddress().getIPStr(), "127.0.0.1");
    network::ServerClientSocket& accepted = session->socket();
    EXPECT_TRUE(accepted.connected());
    EXPECT_EQ(accepted.ipVersion(), IPVerE::Unspecified);
    EXPECT_EQ(accepted.comType(), ComTypeE::NotOpened);
    EXPECT_EQ(accepted.protocol(), IPProtoE::NotOpened);
    EXPECT_TRUE(log.contains("debug", "ServerClientSocket SocketContainerT const"));
    EXPECT_TRUE(log.contains("info", "[" + std::string(stl::string::toString(client.local).c_str()) +
                                         "] SOCKET accepted " + std::to_string(accepted.fd())))
        << log.text();
    EXPECT_FALSE(session->timeout().active());
}

TEST(StreamServer, AcceptIntoAHeldSessionClosesItsOldConnection)
{
    Listener listener;
    Client first(listener.address);
    ASSERT_TRUE(listener.waitPending());
    stl::UniquePtr<Session> holder;
    ASSERT_EQ(listener.socket.accept(holder), ErrorE::Ok);
    Session& session = *holder;

    Client second(listener.address);
    ASSERT_TRUE(listener.waitPending());
    ASSERT_EQ(listener.socket.accept(session), ErrorE::Ok);
    EXPECT_EQ(session.remoteAddress().getPort(), second.local.getPort());
    EXPECT_EQ(first.receiveOne(), ErrorE::ConnectionClosed);

    // The connection now held still works.
    const unsigned char byte = 'x';
    unsigned long sent = 0;
    ASSERT_EQ(session.socket().send(&byte, 1, sent), ErrorE::Ok);
    EXPECT_EQ(second.receiveOne(), ErrorE::Ok);
}

TEST(StreamServer, FailedAcceptLeavesTheSessionAlone)
{
    Listener listener;
    Client client(listener.address);
    ASSERT_TRUE(listener.waitPending());
    stl::UniquePtr<Session> holder;
    ASSERT_EQ(listener.socket.accept(holder), ErrorE::Ok);
    ASSERT_EQ(listener.socket.blocking(false), ErrorE::Ok);
    EXPECT_EQ(listener.socket.accept(*holder), ErrorE::OpWouldBlock);
    EXPECT_EQ(holder->remoteAddress().getPort(), client.local.getPort());
    EXPECT_TRUE(holder->socket().isOpen());
}

TEST(StreamServer, SessionMoveAssignmentClosesTheConnectionItHeld)
{
    Listener listener;
    Client a(listener.address);
    ASSERT_TRUE(listener.waitPending());
    stl::UniquePtr<Session> sa;
    ASSERT_EQ(listener.socket.accept(sa), ErrorE::Ok);
    Client b(listener.address);
    ASSERT_TRUE(listener.waitPending());
    stl::UniquePtr<Session> sb;
    ASSERT_EQ(listener.socket.accept(sb), ErrorE::Ok);

    *sa = std::move(*sb);
    EXPECT_EQ(a.receiveOne(), ErrorE::ConnectionClosed);
    EXPECT_EQ(sa->remoteAddress().getPort(), b.local.getPort());
    sb.reset();  // the moved-from session owns nothing any more
    const unsigned char byte = 'y';
    unsigned long sent = 0;
    ASSERT_EQ(sa->socket().send(&byte, 1, sent), ErrorE::Ok);
    EXPECT_EQ(b.receiveOne(), ErrorE::Ok);
}

TEST(StreamServer, CallerErrorsAreAssertions)
{
    const auto backlog = zarn::test::runInChild([] {
        ServerSocket server;
        server.open(IPVerE::IPv4, ComTypeE::Stream, IPProtoE::TCP);
        server.listen(4097);
    });
    EXPECT_TRUE(backlog.exited);
    EXPECT_EQ(backlog.exitCode, 255);
    EXPECT_NE(backlog.output.find("[assert] server_socket:"), std::string::npos) << backlog.output;

    const auto emptySession =
        zarn::test::runInChild([] { Session(stl::UniquePtr<network::ServerClientSocket>(), NetworkAddress()); });
    EXPECT_EQ(emptySession.exitCode, 255);
    EXPECT_NE(emptySession.output.find("[assert] server_socket:"), std::string::npos) << emptySession.output;
}

// The discovery layout: a server bound to the wildcard address on port 25400 and joined to the
// multicast group, a client sending to the group and to loopback.
TEST(DatagramServer, MulticastGroupMemberReceivesWhatIsSentToTheGroup)
{
    const auto r = zarn::test::runInNetworkNamespace(
        {"ip link set lo up", "ip link set lo multicast on", "ip route add 239.0.0.0/8 dev lo"}, [] {
            ConnectionlessServerSocket server;
            ASSERT_EQ(server.open(IPVerE::IPv4, ComTypeE::Datagram, IPProtoE::UDP), ErrorE::Ok);
            ASSERT_EQ(server.setU8(network::SocketBase::U8E::MulticastTTL, 1), ErrorE::Ok);
            ASSERT_EQ(server.setBool(network::SocketBase::BoolE::MulticastLoop, true), ErrorE::Ok);
            ASSERT_EQ(server.setBool(network::SocketBase::BoolE::ReuseAddress, true), ErrorE::Ok);
            ASSERT_EQ(server.bind(NetworkAddress("0.0.0.0", 25400)), ErrorE::Ok);
            ASSERT_EQ(server.joinMulticast(network::IPv4("239.255.0.1")), ErrorE::Ok);
            ASSERT_EQ(server.blocking(false), ErrorE::Ok);

            unsigned char buffer[64] = {};
            unsigned long received = 0;
            NetworkAddress sender;
            {
                LogCapture log;
                EXPECT_EQ(server.receiveFrom(buffer, sizeof buffer, sender, received), ErrorE::OpWouldBlock);
                EXPECT_EQ(received, 0u);
                EXPECT_TRUE(log.lines().empty()) << log.text();
            }

            ConnectionlessClientSocket client;
            ASSERT_EQ(client.open(IPVerE::IPv4, ComTypeE::Datagram, IPProtoE::UDP), ErrorE::Ok);
            ASSERT_EQ(client.setU8(network::SocketBase::U8E::MulticastTTL, 1), ErrorE::Ok);
            ASSERT_EQ(client.setBool(network::SocketBase::BoolE::MulticastLoop, true), ErrorE::Ok);
            ASSERT_EQ(client.blocking(false), ErrorE::Ok);

            for (const char* destination : {"239.255.0.1", "127.0.0.1"}) {
                const std::string payload = std::string("announce to ") + destination;
                unsigned long sent = 0;
                ASSERT_EQ(client.sendTo(NetworkAddress(destination, 25400),
                                        reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), sent),
                          ErrorE::Ok);
                EXPECT_EQ(sent, payload.size());
                ASSERT_TRUE(waitReadable(server));
                received = 0;
                ASSERT_EQ(server.receiveFrom(buffer, sizeof buffer, sender, received), ErrorE::Ok) << destination;
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), received), payload);
                EXPECT_EQ(sender.getIPVer(), IPVerE::IPv4);
                EXPECT_NE(sender.getPort(), 0);
            }
        });
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}
