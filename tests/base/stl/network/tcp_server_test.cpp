#include <chrono>
#include <string>
#include <vector>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "stl/network/client_socket.h"
#include "stl/network/tcp_server.h"
#include "support/child_run.h"
#include "support/log_capture.h"

using network::ComTypeE;
using network::ConnectionOrientedClientSocket;
using network::IPProtoE;
using network::IPVerE;
using network::NetworkAddress;
using network::ServerSocket;
using network::Session;
using network::TCPServer;
using stl::ErrorE;
using zarn::test::LogCapture;

namespace {

using Clock = std::chrono::steady_clock;

// Keeps every session it is handed.
class KeepingServer : public TCPServer {
public:
    void handleConnection(Session&& session) override { sessions.push_back(std::move(session)); }
    std::vector<Session> sessions;
};

// Looks at each session and lets it go.
class DroppingServer : public TCPServer {
public:
    void handleConnection(Session&& session) override { remotes.push_back(session.remoteAddress()); }
    std::vector<NetworkAddress> remotes;
};

NetworkAddress localAddress(network::SocketBase& socket)
{
    NetworkAddress address;
    EXPECT_EQ(socket.getSockName(address), ErrorE::Ok);
    return address;
}

ConnectionOrientedClientSocket connectTo(const NetworkAddress& address)
{
    ConnectionOrientedClientSocket client;
    EXPECT_EQ(client.open(IPVerE::IPv4, ComTypeE::Stream, IPProtoE::TCP), ErrorE::Ok);
    EXPECT_EQ(client.connect(address), ErrorE::Ok);
    return client;
}

// Runs update until the server was handed `count` connections, at most 5 s.
template <typename Handled>
bool updateUntil(TCPServer& server, Handled handled)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!handled() && Clock::now() < deadline) {
        EXPECT_EQ(server.update(), ErrorE::Ok);
    }
    return handled();
}

}  // namespace

TEST(TcpServerLoop, BeginOpensBindsAndListensInOrder)
{
    ServerSocket endpoint;
    KeepingServer server;
    server.setEndpoint(endpoint);
    LogCapture log;
    ASSERT_EQ(server.begin(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
    const std::vector<std::string> expected = {"info|Opening TCP socket: IPv4", "info|Starting TCP server ->",
                                               "info|Binding address ..", "info|Opening server socket for listening ..",
                                               "info|TCP server ready!"};
    EXPECT_EQ(log.lines(), expected);
    int listening = 0;
    socklen_t len = sizeof listening;
    ASSERT_EQ(::getsockopt(endpoint.fd(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &len), 0);
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(server.end(), ErrorE::Ok);
    EXPECT_TRUE(endpoint.isOpen());  // the endpoint belongs to its owner
}

TEST(TcpServerLoop, BindFailureNamesAddressAndResult)
{
    ServerSocket first;
    KeepingServer one;
    one.setEndpoint(first);
    ASSERT_EQ(one.begin(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
    const NetworkAddress taken = localAddress(first);

    ServerSocket second;
    KeepingServer two;
    two.setEndpoint(second);
    LogCapture log;
    EXPECT_EQ(two.begin(taken), ErrorE::UnknownError);
    EXPECT_TRUE(log.contains(
        "error", "Could not bind address " + std::string(stl::string::toString(taken).c_str()) + " {UnknownError}"))
        << log.text();
    EXPECT_FALSE(log.contains("info", "TCP server ready!"));
}

TEST(TcpServerLoop, UpdateWithNothingPendingReturnsAtOnceAndSilently)
{
    ServerSocket endpoint;
    KeepingServer server;
    server.setEndpoint(endpoint);
    ASSERT_EQ(server.begin(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
    LogCapture log;
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(server.update(), ErrorE::Ok);
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));  // ten waits of about 1 ms
    EXPECT_TRUE(log.lines().empty()) << log.text();
    EXPECT_TRUE(server.sessions.empty());
}

TEST(TcpServerLoop, UpdateHandsEachConnectionToTheServer)
{
    ServerSocket endpoint;
    KeepingServer server;
    server.setEndpoint(endpoint);
    ASSERT_EQ(server.begin(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
    LogCapture log;
    ConnectionOrientedClientSocket a = connectTo(localAddress(endpoint));
    ConnectionOrientedClientSocket b = connectTo(localAddress(endpoint));
    ASSERT_TRUE(updateUntil(server, [&] { return server.sessions.size() == 2; }));
    EXPECT_EQ(server.sessions[0].remoteAddress().getPort(), localAddress(a).getPort());
    EXPECT_EQ(server.sessions[1].remoteAddress().getPort(), localAddress(b).getPort());
    EXPECT_TRUE(
        log.contains("info", "Client " + std::string(stl::string::toString(localAddress(a)).c_str()) + " accepted!"))
        << log.text();

    // The kept session is a live connection.
    const unsigned char byte = 'k';
    unsigned long count = 0;
    ASSERT_EQ(server.sessions[1].socket().send(&byte, 1, count), ErrorE::Ok);
    unsigned char got = 0;
    ASSERT_EQ(b.receive(&got, 1, count), ErrorE::Ok);
    EXPECT_EQ(got, 'k');
}

TEST(TcpServerLoop, SessionNotTakenOverIsClosed)
{
    ServerSocket endpoint;
    DroppingServer server;
    server.setEndpoint(endpoint);
    ASSERT_EQ(server.begin(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
    ConnectionOrientedClientSocket client = connectTo(localAddress(endpoint));
    ASSERT_TRUE(updateUntil(server, [&] { return server.remotes.size() == 1; }));
    unsigned char byte = 0;
    unsigned long received = 0;
    EXPECT_EQ(client.receive(&byte, 1, received), ErrorE::ConnectionClosed);
}

TEST(TcpServerLoop, CallerErrorsAreAssertions)
{
    for (const auto& result :
         {zarn::test::runInChild([] { TCPServer().update(); }), zarn::test::runInChild([] { TCPServer().end(); })}) {
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_NE(result.output.find("[assert] tcp_server:"), std::string::npos) << result.output;
    }

    // A server that does not take over its sessions.
    const auto result = zarn::test::runInChild([] {
        ServerSocket endpoint;
        TCPServer server;
        server.setEndpoint(endpoint);
        server.begin(NetworkAddress("127.0.0.1", 0));
        ConnectionOrientedClientSocket client = connectTo(localAddress(endpoint));
        for (int i = 0; i < 5000; ++i) {
            server.update();
        }
    });
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_NE(result.output.find("[assert] tcp_server:"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("handleConnection"), std::string::npos) << result.output;
}
