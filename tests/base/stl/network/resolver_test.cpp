#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <netdb.h>

#include <gtest/gtest.h>

#include "base/stl/network/netns.h"
#include "stl/network/resolver.h"
#include "stl/network/server_socket.h"
#include "support/log_capture.h"
#include "support/test_support.h"

using network::ComTypeE;
using network::IPProtoE;
using network::IPVerE;
using network::NetworkAddress;
using stl::ErrorE;
using zarn::test::LogCapture;

namespace {

std::string text(const NetworkAddress& address)
{
    return stl::string::toString(address).c_str();
}

std::vector<std::string> texts(const std::vector<NetworkAddress>& addresses)
{
    std::vector<std::string> out;
    for (const NetworkAddress& a : addresses) {
        out.push_back(text(a));
    }
    return out;
}

// What the system resolver answers for the host and family, in its order, as "ip:0".
std::vector<std::string> systemAnswers(const char* host, int family)
{
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    std::vector<std::string> out;
    if (::getaddrinfo(host, nullptr, &hints, &answers) != 0) {
        return out;
    }
    for (addrinfo* ai = answers; ai != nullptr; ai = ai->ai_next) {
        NetworkAddress a;
        std::memcpy(a.sockAddr(), ai->ai_addr, ai->ai_addrlen);
        out.push_back(text(a));
    }
    ::freeaddrinfo(answers);
    return out;
}

struct Listener {
    Listener()
    {
        EXPECT_EQ(socket.open(IPVerE::IPv4, ComTypeE::Stream, IPProtoE::TCP), ErrorE::Ok);
        EXPECT_EQ(socket.bind(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
        EXPECT_EQ(socket.listen(4), ErrorE::Ok);
        EXPECT_EQ(socket.getSockName(address), ErrorE::Ok);
    }
    network::ServerSocket socket;
    NetworkAddress address;
};

}  // namespace

TEST(Resolve, LiteralIsTakenAsItIsWhateverTheVersionAsked)
{
    stl::Optional<NetworkAddress> first;
    std::vector<NetworkAddress> all{NetworkAddress("10.0.0.1", 1)};
    LogCapture log;
    EXPECT_EQ(network::resolve("192.168.1.10", first, IPVerE::IPv6, &all), ErrorE::Ok);
    ASSERT_TRUE(first.hasValue());
    EXPECT_EQ(text(first.value()), "192.168.1.10:0");
    EXPECT_EQ(texts(all), (std::vector<std::string>{"10.0.0.1:1", "192.168.1.10:0"}));  // appended
    EXPECT_EQ(network::resolve(stl::String("fe80::1"), first), ErrorE::Ok);
    EXPECT_EQ(text(first.value()), "fe80::1:0");
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST(Resolve, EmptyHostIsAnInvalidParameter)
{
    stl::Optional<NetworkAddress> first;
    EXPECT_EQ(network::resolve("", first), ErrorE::InvalidParam);
    EXPECT_EQ(network::resolve(static_cast<const char*>(nullptr), first), ErrorE::InvalidParam);
    EXPECT_FALSE(first.hasValue());
}

TEST(Resolve, NameIsClassifiedFirstThenResolved)
{
    stl::Optional<NetworkAddress> first;
    LogCapture log;
    EXPECT_EQ(network::resolve("localhost", first, IPVerE::IPv4), ErrorE::Ok);
    EXPECT_TRUE(log.contains("error", "detectIpVersion: neither ':' nor '.' present"));
    ASSERT_TRUE(first.hasValue());
    EXPECT_EQ(first.value().getIPVer(), IPVerE::IPv4);
    EXPECT_EQ(first.value().getPort(), 0);
}

TEST(Resolve, UnknownNameLeavesTheResultAlone)
{
    stl::Optional<NetworkAddress> first = NetworkAddress("10.0.0.9", 9);
    std::vector<NetworkAddress> all;
    LogCapture log;
    EXPECT_EQ(network::resolve("no-such-host.invalid", first, IPVerE::Unspecified, &all), ErrorE::HostNotFound);
    EXPECT_TRUE(log.contains("error", "DNS resolution failed for \"no-such-host.invalid\": ")) << log.text();
    EXPECT_EQ(text(first.value()), "10.0.0.9:9");
    EXPECT_TRUE(all.empty());
}

// A name with IPv4 and IPv6 answers, in a namespace whose interfaces carry both versions (the
// resolver is asked to answer only for configured versions) and whose hosts file names it.
TEST(Resolve, DualStackAnswersAreOrderedByTheRequestedVersion)
{
    zarn::test::TempDir dir;
    zarn::test::writeFile(dir.file("hosts"),
                          "fd11::5 dualhost\n10.9.9.5 dualhost\nfd11::6 dualhost\n10.9.9.6 dualhost\n");
    const auto r = zarn::test::runInNetworkNamespace(
        {"ip link set lo up", "ip link add veth0 type veth peer name veth1", "ip addr add 10.9.9.1/24 dev veth0",
         "ip addr add fd11::1/64 nodad dev veth0", "ip link set veth0 up", "ip link set veth1 up"},
        [] {
            const std::vector<std::string> v4 = systemAnswers("dualhost", AF_INET);
            const std::vector<std::string> v6 = systemAnswers("dualhost", AF_INET6);
            ASSERT_EQ(v4.size(), 2u);
            ASSERT_EQ(v6.size(), 2u);

            stl::Optional<NetworkAddress> first;
            std::vector<NetworkAddress> all;
            ASSERT_EQ(network::resolve("dualhost", first, IPVerE::Unspecified, &all), ErrorE::Ok);
            EXPECT_EQ(text(first.value()), v4[0]);
            EXPECT_EQ(texts(all), (std::vector<std::string>{v4[0], v4[1], v6[0], v6[1]}));

            all.clear();
            ASSERT_EQ(network::resolve("dualhost", first, IPVerE::IPv6, &all), ErrorE::Ok);
            EXPECT_EQ(text(first.value()), v6[0]);
            EXPECT_EQ(texts(all), v6);  // only IPv6 answers are asked for

            all.clear();
            ASSERT_EQ(network::resolve("dualhost", first, IPVerE::IPv4, &all), ErrorE::Ok);
            EXPECT_EQ(texts(all), v4);
        },
        dir.file("hosts"));
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

// A station whose cable is out: only loopback is up, so the resolver's filter on configured
// address versions leaves no answer for any name; loopback names and literals still resolve.
TEST(Resolve, LoopbackNamesResolveWithOnlyLoopbackUp)
{
    zarn::test::TempDir dir;
    zarn::test::writeFile(dir.file("hosts"), "127.0.0.1 localhost\n::1 localhost6\n127.0.0.5 broker\n");
    const auto r = zarn::test::runInNetworkNamespace(
        {"ip link set lo up"},
        [] {
            struct Row {
                const char* host;
                IPVerE version;
                const char* first;
            };
            const Row rows[] = {
                {"localhost", IPVerE::IPv4, "127.0.0.1:0"},
                {"localhost", IPVerE::Unspecified, "127.0.0.1:0"},
                {"localhost6", IPVerE::IPv6, "::1:0"},
                {"localhost6", IPVerE::Unspecified, "::1:0"},
                {"broker", IPVerE::IPv4, "127.0.0.5:0"},
                {"127.0.0.1", IPVerE::IPv4, "127.0.0.1:0"},
                {"::1", IPVerE::IPv6, "::1:0"},
            };
            for (const Row& row : rows) {
                stl::Optional<NetworkAddress> first;
                std::vector<NetworkAddress> all;
                EXPECT_EQ(network::resolve(row.host, first, row.version, &all), ErrorE::Ok) << row.host;
                ASSERT_TRUE(first.hasValue()) << row.host;
                EXPECT_EQ(text(first.value()), row.first) << row.host;
                EXPECT_EQ(texts(all), std::vector<std::string>{row.first}) << row.host;
            }
            // A name the hosts file does not hold still fails, and the caller's result stays.
            stl::Optional<NetworkAddress> kept = NetworkAddress("10.0.0.9", 9);
            EXPECT_EQ(network::resolve("no-such-host.invalid", kept, IPVerE::IPv4), ErrorE::HostNotFound);
            EXPECT_EQ(text(kept.value()), "10.0.0.9:9");

            Listener listener;
            EXPECT_EQ(network::isReachable("localhost", listener.address.getPort(), 1000), ErrorE::Ok);
        },
        dir.file("hosts"));
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

TEST(Reachability, ListenerRefusalAndMissingHost)
{
    Listener listener;
    EXPECT_EQ(network::isReachable(listener.address, 1000), ErrorE::Ok);
    EXPECT_EQ(network::isReachable("127.0.0.1", listener.address.getPort(), 1000), ErrorE::Ok);
    EXPECT_EQ(network::isReachable(stl::String("localhost"), listener.address.getPort(), 1000), ErrorE::Ok);

    network::ServerSocket bound;  // bound without a listener: connects are refused
    ASSERT_EQ(bound.open(IPVerE::IPv4, ComTypeE::Stream, IPProtoE::TCP), ErrorE::Ok);
    ASSERT_EQ(bound.bind(NetworkAddress("127.0.0.1", 0)), ErrorE::Ok);
    NetworkAddress refusing;
    ASSERT_EQ(bound.getSockName(refusing), ErrorE::Ok);
    EXPECT_EQ(network::isReachable(refusing, 1000), ErrorE::ConnectionRefused);
    EXPECT_EQ(network::isReachable("127.0.0.1", 0, 1000), ErrorE::ConnectionRefused);  // port 0 is probed

    EXPECT_EQ(network::isReachable("no-such-host.invalid", 80, 1000), ErrorE::HostNotFound);
    EXPECT_EQ(network::isReachable("", 80, 1000), ErrorE::HostNotFound);
}

// Addresses that never answer and routes that refuse at once, inside a namespace.
TEST(Reachability, SilentPeerTimesOutAndUnreachableRouteFailsAtOnce)
{
    const auto r = zarn::test::runInNetworkNamespace(
        {"ip link set lo up", "ip link add veth0 type veth peer name veth1", "ip addr add 10.9.9.1/24 dev veth0",
         "ip link set veth0 up", "ip route add unreachable 10.77.0.0/16"},
        [] {
            using Clock = std::chrono::steady_clock;
            // 10.9.9.2 is on the link but nobody answers for it.
            auto start = Clock::now();
            EXPECT_EQ(network::isReachable(NetworkAddress("10.9.9.2", 80), 200), ErrorE::OperationTimedOut);
            const auto waited = Clock::now() - start;
            EXPECT_GE(waited, std::chrono::milliseconds(190));
            EXPECT_LT(waited, std::chrono::milliseconds(2000));

            start = Clock::now();
            EXPECT_EQ(network::isReachable(NetworkAddress("10.77.0.1", 80), 5000), ErrorE::NetworkNotReachable);
            EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
        });
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}
