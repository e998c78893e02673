#include <algorithm>
#include <string>
#include <vector>

#include <net/if.h>

#include <gtest/gtest.h>

#include "base/stl/network/netns.h"
#include "stl/network/interfaces.h"
#include "support/log_capture.h"

using network::InterfaceInfo;
using network::IPVerE;
using network::NetworkAddress;
using stl::ErrorE;
using zarn::test::LogCapture;

namespace {

std::string text(const NetworkAddress& address)
{
    return stl::string::toString(address).c_str();
}

// A veth link whose one end carries 10.9.9.1/24 (with its broadcast address) and fd11::1/64, and
// no link-local address, so that it has exactly a link-layer, an IPv4 and an IPv6 entry.
const std::vector<std::string> kVethSetup = {
    "ip link set lo up",
    "ip link add veth0 type veth peer name veth1",
    "ip link set veth0 addrgenmode none",
    "ip link set veth1 addrgenmode none",
    "ip addr add 10.9.9.1/24 brd + dev veth0",
    "ip addr add fd11::1/64 nodad dev veth0",
    "ip link set veth0 up",
    "ip link set veth1 up",
};

template <typename Body>
void inVethNamespace(Body body)
{
    const auto r = zarn::test::runInNetworkNamespace(kVethSetup, body);
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

std::vector<InterfaceInfo> entriesOf(const std::vector<InterfaceInfo>& all, const char* name)
{
    std::vector<InterfaceInfo> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [&](const InterfaceInfo& info) { return info.name == name; });
    return out;
}

}  // namespace

TEST(InterfaceAddresses, VethEntriesCarryNetmaskAndBroadcastForIpv4Only)
{
    inVethNamespace([] {
        stl::Optional<std::vector<InterfaceInfo>> result;
        ASSERT_EQ(network::getInterfaceAddrs(result), ErrorE::Ok);
        ASSERT_TRUE(result.hasValue());
        const std::vector<InterfaceInfo> veth = entriesOf(result.value(), "veth0");
        ASSERT_EQ(veth.size(), 3u);

        const InterfaceInfo& link = veth[0];  // the link-layer entry
        EXPECT_EQ(link.address.getIPVer(), IPVerE::Unspecified);
        EXPECT_NE(link.flags & IFF_UP, 0u);

        const auto v4 = std::find_if(veth.begin(), veth.end(),
                                     [](const InterfaceInfo& i) { return i.address.getIPVer() == IPVerE::IPv4; });
        ASSERT_NE(v4, veth.end());
        EXPECT_EQ(text(v4->address), "10.9.9.1:0");
        EXPECT_EQ(text(v4->netmask), "255.255.255.0:0");
        EXPECT_EQ(text(v4->broadcast), "10.9.9.255:0");
        EXPECT_NE(v4->flags & IFF_UP, 0u);
        EXPECT_EQ(v4->flags & IFF_LOOPBACK, 0u);

        const auto v6 = std::find_if(veth.begin(), veth.end(),
                                     [](const InterfaceInfo& i) { return i.address.getIPVer() == IPVerE::IPv6; });
        ASSERT_NE(v6, veth.end());
        EXPECT_EQ(text(v6->address), "fd11::1:0");
        EXPECT_EQ(v6->netmask.getIPVer(), IPVerE::Unspecified);
        EXPECT_EQ(v6->broadcast.getIPVer(), IPVerE::Unspecified);

        const std::vector<InterfaceInfo> lo = entriesOf(result.value(), "lo");
        ASSERT_FALSE(lo.empty());
        EXPECT_NE(lo[0].flags & IFF_LOOPBACK, 0u);

        // A held list is replaced, not appended to.
        const size_t count = result.value().size();
        ASSERT_EQ(network::getInterfaceAddrs(result), ErrorE::Ok);
        EXPECT_EQ(result.value().size(), count);
    });
}

TEST(InterfaceAddresses, LocalAddressesSkipLoopbackAndFollowTheFilter)
{
    inVethNamespace([] {
        struct Row {
            IPVerE filter;
            std::vector<std::string> expected;
        };
        const Row rows[] = {
            {IPVerE::IPv4, {"10.9.9.1:0"}},
            {IPVerE::IPv6, {"fd11::1:0"}},
            {IPVerE::Unspecified, {"10.9.9.1:0", "fd11::1:0"}},
        };
        for (const Row& row : rows) {
            std::vector<NetworkAddress> out{NetworkAddress("1.1.1.1", 1)};
            ASSERT_EQ(network::getLocalIPAddresses(out, row.filter), ErrorE::Ok);
            std::vector<std::string> got;
            for (const NetworkAddress& a : out) {
                got.push_back(text(a));
            }
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, row.expected) << stl::string::toString(row.filter).c_str();
        }
    });
}

TEST(InterfaceAddresses, BroadcastAddressOfAnInterface)
{
    inVethNamespace([] {
        stl::Optional<NetworkAddress> broadcast;
        LogCapture log;
        ASSERT_EQ(network::getBroadcastAddr(stl::String("veth0"), broadcast), ErrorE::Ok);
        EXPECT_EQ(text(broadcast.value()), "10.9.9.255:0");
        EXPECT_TRUE(log.contains("info", "Broadcast address: 10.9.9.255:0"));

        stl::Optional<NetworkAddress> none;
        EXPECT_EQ(network::getBroadcastAddr(stl::String("nosuchif0"), none), ErrorE::UnknownError);
        EXPECT_FALSE(none.hasValue());
        EXPECT_TRUE(log.contains("error", "Could not get broadcast address [")) << log.text();
    });
}

TEST(InterfaceUtils, NamesAreListedOncePerAddressEntry)
{
    inVethNamespace([] {
        std::vector<stl::String> names{stl::String("stale")};
        ASSERT_EQ(network::utils::getInterfaceNames(names), ErrorE::Ok);
        EXPECT_EQ(std::count(names.begin(), names.end(), stl::String("veth0")), 3);
        EXPECT_EQ(std::count(names.begin(), names.end(), stl::String("stale")), 0);
    });
}

TEST(InterfaceUtils, InfoGivesTheIpv4AddressAndNetmask)
{
    inVethNamespace([] {
        network::utils::InterfaceInfo info;
        ASSERT_EQ(network::utils::getInterfaceInfo(stl::String("veth0"), info), ErrorE::Ok);
        EXPECT_EQ(info.name, "veth0");
        EXPECT_EQ(info.address.getIPStr(), "10.9.9.1");
        EXPECT_EQ(info.netmask.getIPStr(), "255.255.255.0");
        EXPECT_EQ(info.gateway.getIPVer(), IPVerE::Unspecified);
        EXPECT_TRUE(info.mac.empty());

        network::utils::InterfaceInfo untouched;
        untouched.name = stl::String("kept");
        EXPECT_EQ(network::utils::getInterfaceInfo(stl::String("VETH0"), untouched), ErrorE::NotFound);
        EXPECT_EQ(network::utils::getInterfaceInfo(stl::String("nosuchif0"), untouched), ErrorE::NotFound);
        EXPECT_EQ(untouched.name, "kept");
    });
}
