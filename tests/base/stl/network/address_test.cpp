#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "log/logging.h"
#include "stl/network/address.h"
#include "support/log_capture.h"

using network::IPv4;
using network::IPv6;
using network::IPVerE;
using network::NetworkAddress;
using zarn::test::LogCapture;

namespace {

std::array<unsigned char, 16> bytesOf(const IPv6& address)
{
    std::array<unsigned char, 16> out{};
    std::memcpy(out.data(), address.netAddr(), out.size());
    return out;
}

std::array<unsigned char, 16> bytesFromGroups(std::array<unsigned, 8> groups)
{
    std::array<unsigned char, 16> out{};
    for (size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<unsigned char>(groups[i] >> 8);
        out[2 * i + 1] = static_cast<unsigned char>(groups[i] & 0xFF);
    }
    return out;
}

unsigned int netOrder(unsigned char a, unsigned char b, unsigned char c, unsigned char d)
{
    const unsigned char bytes[4] = {a, b, c, d};
    unsigned int v = 0;
    std::memcpy(&v, bytes, 4);
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// IPv4

TEST(IPv4Address, ParseKeepsInputTextAndGivesBytesInMemoryOrder)
{
    struct Row {
        const char* text;
        unsigned int addr;
    };
    const Row rows[] = {
        {"192.168.1.10", netOrder(0xC0, 0xA8, 0x01, 0x0A)},
        {"192.168.001.010", netOrder(0xC0, 0xA8, 0x01, 0x0A)},  // leading zeros are decimal
        {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"10.0.0.1", netOrder(10, 0, 0, 1)},
    };
    for (const Row& row : rows) {
        IPv4 address;
        EXPECT_TRUE(address.parse(row.text)) << row.text;
        EXPECT_EQ(address.netAddr(), row.addr) << row.text;
        EXPECT_STREQ(address.ipStr(), row.text);
        EXPECT_EQ(address.ipStrLen(), std::strlen(row.text));
    }
}

TEST(IPv4Address, MalformedTextFailsWithCriticalLineAndResets)
{
    const char* rows[] = {"1.2.3.256", "1.2.3.4x",   "1.2.3",    "1.2.3.4.5", "1..3.4", "1.2.3.",
                          ".1.2.3",    "1234.1.1.1", "-1.2.3.4", "a.b.c.d",   "",       "1.2.3.1000"};
    for (const char* text : rows) {
        LogCapture log;
        IPv4 address("10.0.0.1");
        EXPECT_FALSE(address.parse(text)) << text;
        EXPECT_EQ(address.netAddr(), 0u) << text;
        EXPECT_STREQ(address.ipStr(), "0.0.0.0") << text;
        EXPECT_EQ(log.count("critical", std::string("Failed to parse IPv4 address from \"") + text + "\""), 1u) << text;
    }
}

TEST(IPv4Address, TextFromAddressHasNoLeadingZeros)
{
    EXPECT_STREQ(IPv4().ipStr(), "0.0.0.0");
    EXPECT_STREQ(IPv4(netOrder(192, 168, 1, 10)).ipStr(), "192.168.1.10");
    EXPECT_STREQ(IPv4(netOrder(255, 0, 9, 100)).ipStr(), "255.0.9.100");
    EXPECT_EQ(IPv4(netOrder(255, 255, 255, 255)).ipStrLen(), 15u);
    EXPECT_EQ(stl::string::toString(IPv4(netOrder(1, 2, 3, 4))), "1.2.3.4");
}

// ---------------------------------------------------------------------------------------------
// IPv6 canonical text

TEST(IPv6Address, CanonicalTextFollowsRfc5952)
{
    struct Row {
        std::array<unsigned, 8> groups;
        const char* text;
    };
    const Row rows[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{0xfe80, 0, 0, 0, 0, 0, 1, 2}, "fe80::1:2"},
        {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}, "2001:db8::"},
        {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},  // of two equal runs the first
        {{1, 0, 2, 3, 4, 5, 6, 7}, "1:0:2:3:4:5:6:7"},             // one zero group stays
        {{0, 0, 1, 0, 0, 0, 1, 0}, "0:0:1::1:0"},                  // the longer run wins
        {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
        {{0xABCD, 0x0F00, 0, 0, 0, 0, 0, 0x00FF}, "abcd:f00::ff"},
        {{0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x010a}, "::ffff:192.168.1.10"},
        {{0, 0, 0, 0, 0, 0xffff, 0, 0}, "::ffff:0.0.0.0"},
        {{0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const Row& row : rows) {
        const auto bytes = bytesFromGroups(row.groups);
        IPv6 address(bytes.data());
        EXPECT_STREQ(address.ipStr(), row.text);
        EXPECT_EQ(address.ipStrLen(), std::strlen(row.text));
        EXPECT_EQ(bytesOf(address), bytes) << row.text;
    }
    EXPECT_EQ(std::strlen("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), 39u);
}

TEST(IPv6Address, DefaultAndResetWriteTheirOwnZeroText)
{
    IPv6 value;
    EXPECT_STREQ(value.ipStr(), "::0");
    const std::array<unsigned char, 16> zero{};
    value.set(zero.data());
    EXPECT_STREQ(value.ipStr(), "::");
    value.reset();
    EXPECT_STREQ(value.ipStr(), "::0");
}

TEST(IPv6Address, NullBytesLogAndLeaveEmptyText)
{
    LogCapture log;
    IPv6 value;
    value.set(nullptr);
    EXPECT_EQ(value.ipStrLen(), 0u);
    EXPECT_STREQ(value.ipStr(), "");
    EXPECT_EQ(bytesOf(value), (std::array<unsigned char, 16>{}));
    EXPECT_TRUE(log.contains("error", "IPv6 set: netAddr is null"));
}

// ---------------------------------------------------------------------------------------------
// IPv6 parsing

TEST(IPv6Address, ParseAcceptsTheTextForms)
{
    struct Row {
        const char* text;
        std::array<unsigned, 8> groups;
    };
    const Row rows[] = {
        {"::", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"::1", {0, 0, 0, 0, 0, 0, 0, 1}},
        {"fe80::1:2", {0xfe80, 0, 0, 0, 0, 0, 1, 2}},
        {"FE80::0001", {0xfe80, 0, 0, 0, 0, 0, 0, 1}},
        {"2001:DB8::", {0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}},
        {"1:2:3:4:5:6:7:8", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1:2:3:4:5:6:7:8::", {1, 2, 3, 4, 5, 6, 7, 8}},  // "::" standing for no group
        {"::1:2:3:4:5:6:7:8", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1::2:3:4:5:6:7:8", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1:2::7:8", {1, 2, 0, 0, 0, 0, 7, 8}},
        {"0000:0000:0000:0000:0000:0000:0000:0000", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"::ffff:192.168.1.10", {0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x010a}},
        {"1:2:3:4:5:6:1.2.3.4", {1, 2, 3, 4, 5, 6, 0x0102, 0x0304}},
        {"1::1.2.3.4", {1, 0, 0, 0, 0, 0, 0x0102, 0x0304}},
        {"::1.2.3.4", {0, 0, 0, 0, 0, 0, 0x0102, 0x0304}},
        {"::001.002.003.004", {0, 0, 0, 0, 0, 0, 0x0102, 0x0304}},
    };
    for (const Row& row : rows) {
        IPv6 address;
        ASSERT_TRUE(address.parse(row.text)) << row.text;
        EXPECT_EQ(bytesOf(address), bytesFromGroups(row.groups)) << row.text;
        EXPECT_STREQ(address.ipStr(), row.text);  // the input text is kept
    }
}

TEST(IPv6Address, ParseKeepsInputCutTo39Characters)
{
    const char* text = "0000:0000:0000:0000:0000:0000:255.255.255.255";  // 45 characters
    IPv6 address;
    ASSERT_TRUE(address.parse(text));
    EXPECT_EQ(address.ipStrLen(), 39u);
    EXPECT_EQ(std::string(address.ipStr()), std::string(text, 39));
    EXPECT_EQ(bytesOf(address), bytesFromGroups({0, 0, 0, 0, 0, 0, 0xffff, 0xffff}));
}

TEST(IPv6Address, ParseFailuresNameTheirReasonAndReset)
{
    struct Row {
        const char* text;
        const char* message;
    };
    const Row rows[] = {
        {"", "IPv6 parse: empty input"},
        {":1", "IPv6 parse: leading single ':' is invalid"},
        {":::", "IPv6 parse: multiple '::' not allowed"},
        {"::1::2", "IPv6 parse: multiple '::' not allowed"},
        {"1::2::3", "IPv6 parse: empty hextet on right side"},
        {"1:g::", "IPv6 parse: empty hextet"},
        {"g::1", "IPv6 parse: empty hextet"},
        {"12345::", "IPv6 parse: expected ':' between hextets"},
        {"1x::", "IPv6 parse: expected ':' between hextets"},
        {"1::12345", "IPv6 parse: expected ':' between right hextets"},
        {"fe80::1%eth0", "IPv6 parse: expected ':' between right hextets"},
        {"1:2:", "IPv6 parse: trailing ':' is invalid"},
        {"1::2:", "IPv6 parse: trailing ':' is invalid"},
        {"1:2:3", "IPv6 parse: address must be exactly 16 bytes without compression"},
        {"1:2:3:4:5:6:7:8:9", "IPv6 parse: unexpected trailing characters"},
        {"::1:2:3:4:5:6:7:8:9", "IPv6 parse: unexpected trailing characters"},
        {"1:2:3:4:5:6:7:8::1", "IPv6 parse: unexpected trailing characters"},
        {"1:2:3:4::5:6:7:8:9", "IPv6 parse: unexpected trailing characters"},
        {"1.2.3.4:5::", "IPv6 parse: IPv4 tail must end the address"},
        {"1:2:3:4:5:6:7:1.2.3.4", "IPv6 parse: not enough space for embedded IPv4 in left side"},
        {"1::1.2.3.4:5", "IPv6 parse: embedded IPv4 must terminate the address"},
        {"1:2:3:4:5:6:7::1.2.3.4", "IPv6 parse: not enough room for embedded IPv4 on right side"},
        {"::1.2.3.x", "IPv6 parse: IPv4 segment does not start with digit"},
        {"::1.2.3.256", "IPv6 parse: IPv4 octet out of range"},
        {"::1.2.3.2555", "IPv6 parse: IPv4 octet out of range"},
        {"::1.2.3.0001", "IPv6 parse: IPv4 octet too long"},
        {"::1.2.3", "IPv6 parse: IPv4 requires '.' delimiter"},
        {"::1.2-3.4", "IPv6 parse: IPv4 requires '.' delimiter"},
    };
    for (const Row& row : rows) {
        LogCapture log;
        IPv6 address;
        address.parse("1::1");
        EXPECT_FALSE(address.parse(row.text)) << row.text;
        EXPECT_EQ(log.lines().size(), 1u) << row.text;
        EXPECT_TRUE(log.contains("error", row.message)) << row.text << " -> " << log.text();
        EXPECT_STREQ(address.ipStr(), "::0") << row.text;
        EXPECT_EQ(bytesOf(address), (std::array<unsigned char, 16>{})) << row.text;
    }
    LogCapture log;
    IPv6 address;
    EXPECT_FALSE(address.parse(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(log.contains("error", "IPv6 parse: empty input"));
}

// ---------------------------------------------------------------------------------------------
// Classification and validity

TEST(NetworkAddressText, DetectIpVersionClassifiesAndNamesWhatIsWrong)
{
    struct Row {
        const char* text;
        IPVerE version;
        const char* message;  // error line, or nullptr for none
    };
    const Row rows[] = {
        {"1.2.3.4", IPVerE::IPv4, nullptr},
        {"1.2.3.256", IPVerE::IPv4, nullptr},
        {"1.2.3.4x", IPVerE::IPv4, nullptr},
        {"::1", IPVerE::IPv6, nullptr},
        {"not:an:address", IPVerE::IPv6, nullptr},
        {"1.2.3", IPVerE::Unspecified, "detectIpVersion: malformed IPv4 candidate"},
        {"1.2.3.4.5", IPVerE::Unspecified, "detectIpVersion: malformed IPv4 candidate"},
        {"localhost", IPVerE::Unspecified, "detectIpVersion: neither ':' nor '.' present"},
        {"", IPVerE::Unspecified, "detectIpVersion: empty string"},
        {nullptr, IPVerE::Unspecified, "detectIpVersion: empty string"},
    };
    for (const Row& row : rows) {
        LogCapture log;
        const char* shown = row.text != nullptr ? row.text : "<null>";
        EXPECT_EQ(NetworkAddress::detectIpVersion(row.text), row.version) << shown;
        if (row.message != nullptr) {
            EXPECT_EQ(log.count("error", row.message), 1u) << shown;
        } else {
            EXPECT_TRUE(log.lines().empty()) << shown;
        }
    }
}

TEST(NetworkAddressText, ValidityFollowsTheSystemConversion)
{
    EXPECT_TRUE(network::isValidIPv4("192.168.1.10"));
    EXPECT_FALSE(network::isValidIPv4("192.168.001.010"));
    EXPECT_FALSE(network::isValidIPv4("1.2.3"));
    EXPECT_FALSE(network::isValidIPv4(""));
    EXPECT_FALSE(network::isValidIPv4(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(network::isValidIPv4(stl::String("10.0.0.1")));
    EXPECT_TRUE(network::isValidIPv6("fe80::1"));
    EXPECT_TRUE(network::isValidIPv6("::ffff:1.2.3.4"));
    EXPECT_FALSE(network::isValidIPv6("1::2::3"));
    EXPECT_FALSE(network::isValidIPv6("1.2.3.4"));
    EXPECT_FALSE(network::isValidIPv6(""));
    EXPECT_FALSE(network::isValidIPv6(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(network::isValidIPv6(stl::String("::1")));
}

// ---------------------------------------------------------------------------------------------
// NetworkAddress

TEST(NetworkAddressValue, DefaultHasNoVersion)
{
    NetworkAddress address;
    EXPECT_TRUE(address.valid());
    EXPECT_EQ(address.getIPVer(), IPVerE::Unspecified);
    EXPECT_EQ(address.getIPStr(), "");
    EXPECT_EQ(address.getPort(), 0);
    EXPECT_EQ(address.size(), 0u);
    EXPECT_EQ(NetworkAddress::sizeMax(), 28u);
    EXPECT_EQ(stl::string::toString(address), "<unknown address version>");
}

TEST(NetworkAddressValue, TextAndPortLandInTheSystemLayout)
{
    NetworkAddress v4("192.168.1.10", 80);
    ASSERT_TRUE(v4.valid());
    EXPECT_EQ(v4.getIPVer(), IPVerE::IPv4);
    EXPECT_EQ(v4.size(), 16u);
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(v4.sockAddr());
    EXPECT_EQ(in4->sin_family, AF_INET);
    EXPECT_EQ(in4->sin_port, htons(80));
    EXPECT_EQ(in4->sin_addr.s_addr, netOrder(192, 168, 1, 10));
    EXPECT_EQ(v4.getPort(), 80);
    EXPECT_EQ(stl::string::toString(v4), "192.168.1.10:80");

    NetworkAddress v6("fe80::1", 443);
    ASSERT_TRUE(v6.valid());
    EXPECT_EQ(v6.getIPVer(), IPVerE::IPv6);
    EXPECT_EQ(v6.size(), 28u);
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(v6.sockAddr());
    EXPECT_EQ(in6->sin6_family, AF_INET6);
    EXPECT_EQ(in6->sin6_port, htons(443));
    EXPECT_EQ(in6->sin6_flowinfo, 0u);
    EXPECT_EQ(in6->sin6_scope_id, 0u);
    EXPECT_EQ(stl::string::toString(v6), "fe80::1:443");
    EXPECT_STREQ(v6.getAsIPv6().ipStr(), "fe80::1");
}

TEST(NetworkAddressValue, AddressTextIsRebuiltFromTheBytes)
{
    EXPECT_EQ(NetworkAddress("192.168.001.010", 1).getIPStr(), "192.168.1.10");
    EXPECT_EQ(NetworkAddress("FE80::0001", 1).getIPStr(), "fe80::1");
    EXPECT_EQ(NetworkAddress("::ffff:192.168.1.10", 1).getIPStr(), "::ffff:192.168.1.10");
    EXPECT_EQ(NetworkAddress("0:0:0:0:0:0:0:0", 1).getIPStr(), "::");
}

TEST(NetworkAddressValue, FailedSetKeepsStorageAndClearsMark)
{
    struct Row {
        const char* text;
        const char* level;
        const char* message;
    };
    const Row rows[] = {
        {"1.2.3.256", "warning", "Could not parse IPv4 address \"1.2.3.256\"."},
        {"1::2::3", "warning", "Could not parse IPv6 address \"1::2::3\"."},
        {"localhost", "warning", "Could not detect IP version for address \"localhost\"."},
    };
    for (const Row& row : rows) {
        NetworkAddress address("10.0.0.1", 5000);
        LogCapture log;
        EXPECT_FALSE(address.set(row.text, 7)) << row.text;
        EXPECT_FALSE(address.valid()) << row.text;
        EXPECT_EQ(stl::string::toString(address), "10.0.0.1:5000") << row.text;
        EXPECT_TRUE(log.contains(row.level, row.message)) << row.text << " -> " << log.text();
        EXPECT_TRUE(address.set("10.0.0.2", 1)) << row.text;
        EXPECT_TRUE(address.valid()) << row.text;
    }
    LogCapture log;
    NetworkAddress bad("1.2.3.256", 1);
    EXPECT_TRUE(log.contains("critical", "Failed to parse IPv4 address from \"1.2.3.256\""));
    EXPECT_FALSE(bad.valid());
    EXPECT_EQ(bad.getIPVer(), IPVerE::Unspecified);
}

TEST(NetworkAddressValue, CopiesCarryStorageAndMark)
{
    NetworkAddress a("10.1.2.3", 99);
    NetworkAddress b = a;
    EXPECT_EQ(stl::string::toString(b), "10.1.2.3:99");
    a.set("x", 1);
    NetworkAddress c = a;
    EXPECT_FALSE(c.valid());
    EXPECT_EQ(stl::string::toString(c), "10.1.2.3:99");
}

// ---------------------------------------------------------------------------------------------
// Random text: the parsers never crash, and agree with the system's conversion wherever the
// system accepts the text.

TEST(AddressParsers, RandomTextNeverCrashesAndMatchesTheSystem)
{
    logging::getLogger();
    logging::setLevel(logging::LvlE::None);  // a hundred thousand failure lines are no use
    std::mt19937 rng(20240611);
    // A third of the texts come from a loose grammar of groups, "::" and dotted tails, so that
    // valid and nearly valid forms come up often; a third are dotted forms and the rest are drawn
    // from an alphabet.
    const std::string alphabet = "0123456789abcdefABCDEF::::....xg% -";
    std::uniform_int_distribution<size_t> length(0, 48);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> small(0, 9);
    const std::string hex = "0123456789abcdefABCDEF";
    std::uniform_int_distribution<size_t> pickHex(0, hex.size() - 1);
    std::string text;
    int systemAccepted6 = 0;
    int systemAccepted4 = 0;
    for (int i = 0; i < 100000; ++i) {
        text.clear();
        if (i % 3 == 2) {
            const int groups = 1 + small(rng);
            for (int g = 0; g < groups; ++g) {
                if (g > 0 || percent(rng) < 10) {
                    text += percent(rng) < 12 ? "::" : ":";
                }
                const int digits = 1 + small(rng) % 5;
                for (int d = 0; d < digits; ++d) {
                    text += hex[pickHex(rng)];
                }
            }
            if (percent(rng) < 25) {
                text += ':' + std::to_string(small(rng) * 30) + '.' + std::to_string(small(rng)) + '.' +
                        std::to_string(small(rng) * 29) + '.' + std::to_string(small(rng));
            }
        } else if (i % 3 == 1) {
            // Dotted forms with an occasional wrong separator, a long octet or a missing part.
            const int octets = 3 + small(rng) / 3;
            for (int o = 0; o < octets; ++o) {
                if (o > 0) {
                    text += percent(rng) < 95 ? '.' : alphabet[pickHex(rng) % alphabet.size()];
                }
                const int digits = percent(rng) < 90 ? 1 + small(rng) % 3 : small(rng) % 5;
                for (int d = 0; d < digits; ++d) {
                    text += static_cast<char>('0' + small(rng));
                }
            }
        } else {
            std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
            const size_t n = length(rng);
            for (size_t k = 0; k < n; ++k) {
                text += alphabet[pick(rng)];
            }
        }

        IPv6 v6;
        const bool ok6 = v6.parse(text.c_str());
        ASSERT_LE(v6.ipStrLen(), 39u);
        ASSERT_EQ(std::strlen(v6.ipStr()), v6.ipStrLen());
        unsigned char sys6[16];
        if (::inet_pton(AF_INET6, text.c_str(), sys6) == 1) {
            ++systemAccepted6;
            ASSERT_TRUE(ok6) << text;
            ASSERT_EQ(std::memcmp(sys6, v6.netAddr(), 16), 0) << text;
        }
        if (ok6) {
            // The canonical text reads back as the same address.
            IPv6 canonical(v6.netAddr());
            IPv6 again;
            ASSERT_TRUE(again.parse(canonical.ipStr())) << text << " -> " << canonical.ipStr();
            ASSERT_EQ(std::memcmp(again.netAddr(), v6.netAddr(), 16), 0) << text;
        }

        if (NetworkAddress::detectIpVersion(text.c_str()) == IPVerE::IPv4) {
            IPv4 v4;
            const bool ok4 = v4.parse(text.c_str());
            ASSERT_EQ(std::strlen(v4.ipStr()), v4.ipStrLen());
            in_addr sys4{};
            if (::inet_pton(AF_INET, text.c_str(), &sys4) == 1) {
                ++systemAccepted4;
                ASSERT_TRUE(ok4) << text;
                ASSERT_EQ(sys4.s_addr, v4.netAddr()) << text;
            }
        }

        NetworkAddress address;
        address.set(text.c_str(), 1);
        (void)stl::string::toString(address);
    }
    // The comparison with the system ran often enough to mean something.
    EXPECT_GT(systemAccepted6, 1000);
    EXPECT_GT(systemAccepted4, 100);
}
