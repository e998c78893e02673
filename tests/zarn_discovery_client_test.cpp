// The discovery client: the interface filter of the "network" array as a table, the bound on the
// frame with every free text at 200 characters, and at the wire in a network namespace of its
// own: the frames it sends to 127.0.0.1:25400, read by an independent decoder (length, zero
// padding, CRC-32C, payload), the period, a multicast send that fails without failing the
// cycle (logged once per run of failures), and the one warning of a station without a serial
// number.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "zarn/coordination/discovery_frame.h"
#include "zarn/zarn_device_info.h"
#include "zarn_discovery_client.h"

namespace zarn::test {
namespace {

using nlohmann::json;

uint32_t bitwiseCrc32c(const uint8_t* bytes, size_t count)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
        }
    }
    return ~crc;
}

uint32_t bigEndian(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The frame read as another station would read it; a failure names what is wrong.
::testing::AssertionResult decodeIndependently(const std::vector<uint8_t>& frame, json& payload)
{
    if (frame.size() < 260) {
        return ::testing::AssertionFailure() << "frame of " << frame.size() << " bytes";
    }
    const uint32_t length = bigEndian(frame.data());
    if (frame.size() != length + 260u) {
        return ::testing::AssertionFailure() << "length " << length << " in a frame of " << frame.size();
    }
    for (size_t i = 4; i < 256; ++i) {
        if (frame[i] != 0) {
            return ::testing::AssertionFailure() << "padding byte " << i << " is not zero";
        }
    }
    if (bigEndian(frame.data() + 256 + length) != bitwiseCrc32c(frame.data(), 256 + length)) {
        return ::testing::AssertionFailure() << "CRC-32C does not match";
    }
    payload = json::parse(frame.begin() + 256, frame.begin() + 256 + length);
    return ::testing::AssertionSuccess();
}

network::InterfaceInfo interface(const char* name, const char* ip, uint32_t flags)
{
    network::InterfaceInfo info;
    info.name = stl::String(name);
    info.address = network::NetworkAddress(ip, 0);
    info.netmask = network::NetworkAddress("255.255.255.0", 0);
    info.broadcast = network::NetworkAddress("10.0.0.255", 0);
    info.flags = flags;
    return info;
}

TEST(DiscoveryClientTest, NetworkArrayKeepsUsableIPv4InterfacesOnly)
{
    struct Case {
        network::InterfaceInfo info;
        bool kept;
    };
    const Case cases[] = {
        {interface("lo", "127.0.0.1", 0x49), false},        // loopback bit
        {interface("eth1", "10.0.0.5", 0x1002), false},     // not up
        {interface("eth0", "fe80::1", 0x1043), false},      // IPv6 reads as 0.0.0.0
        {interface("eth2", "169.254.3.4", 0x1043), false},  // link-local
        {interface("eth3", "0.0.0.0", 0x1043), false},     {interface("eth4", "10.77.0.3", 0x1043), true},
    };
    std::vector<network::InterfaceInfo> list;
    for (const Case& c : cases) {
        list.push_back(c.info);
        const json one = ZARNDiscoveryClient::networkArray({c.info});
        EXPECT_EQ(one.size(), c.kept ? 1u : 0u) << c.info.name.c_str();
    }
    const json all = ZARNDiscoveryClient::networkArray(list);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], json({{"name", "eth4"},
                            {"ip", "10.77.0.3"},
                            {"netmask", "255.255.255.0"},
                            {"broadcast", "10.0.0.255"},
                            {"flags", 0x1043}}));
    EXPECT_EQ(ZARNDiscoveryClient::networkArray({}), json::array());
}

TEST(DiscoveryClientTest, LongTextsStayWithinOneFrameAndKeepTheName)
{
    const std::string text(200, 'w');
    DeviceGet device;
    for (auto* field :
         {&device.config.custom_name, &device.config.operator_name, &device.config.location_address,
          &device.config.location_city, &device.config.location_postal_code, &device.config.location_country,
          &device.config.cso_company_name, &device.config.cso_address, &device.config.cso_phone,
          &device.config.cso_email, &device.config.cso_website, &device.config.cso_registration_id,
          &device.config.cso_vat_id, &device.config.sp_company_name, &device.config.sp_address, &device.config.sp_phone,
          &device.config.sp_email, &device.config.sp_website, &device.config.log_level}) {
        field->set(stl::String(text.c_str()));
    }
    device.info.serial_number.set(stl::String(text.c_str()));
    device.info.hw_config.set(stl::String(text.c_str()));
    device.info.rpi_serial.set(stl::String(text.c_str()));
    std::vector<network::InterfaceInfo> interfaces;
    for (int i = 0; i < 40; ++i) {
        interfaces.push_back(interface(("veth-long-" + std::to_string(i)).c_str(),
                                       ("10.77." + std::to_string(i) + ".1").c_str(), 0x1043));
    }
    const json payload = ZARNDiscoveryClient::buildPayload(device, DeviceGroupConfig(), interfaces);
    ASSERT_GT(coordination::discovery::payloadText(payload).size(), 4096u);

    LogCapture log;
    const std::vector<uint8_t> frame = ZARNDiscoveryClient::buildFrame(payload);
    EXPECT_LE(frame.size(), 4096u);
    EXPECT_EQ(log.count("warning", "Discovery: payload of "), 1u);
    json read;
    ASSERT_TRUE(decodeIndependently(frame, read));
    EXPECT_EQ(read["config"], json({{"custom_name", text}}));
    EXPECT_EQ(read["device"]["serial_number"], text);
    EXPECT_GE(read["network"].size(), 1u);
    EXPECT_LT(read["network"].size(), 40u);

    // A payload that fits goes unchanged and without a warning.
    log.clear();
    const json small = {{"device", {{"serial_number", "S"}}}, {"network", json::array()}};
    json back;
    ASSERT_TRUE(decodeIndependently(ZARNDiscoveryClient::buildFrame(small), back));
    EXPECT_EQ(back, small);
    EXPECT_EQ(log.count("warning", "Discovery: payload of "), 0u);
}

TEST(DiscoveryClientWireTest, FramesReachLoopbackOncePerPeriod)
{
    // Loopback only, without a multicast route: the multicast send fails, the loopback one
    // carries the cycle.
    const auto r = runInNetworkNamespace({"ip link set lo up"}, [] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(25400);
        ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);

        const json source = {{"device", {{"serial_number", "W-1"}}}, {"group", {{"energy_group_id", 4}}}};
        ZARNDiscoveryClient& client = ZARNDiscoveryClient::instance();
        client.setPayloadSource([source] { return source; });
        const auto started = SteadyClock::now();
        ASSERT_TRUE(client.start(stl::timer::Countdown(stl::time::Sec(1))));
        EXPECT_FALSE(client.start(stl::timer::Countdown(stl::time::Sec(7))));
        EXPECT_EQ(stl::time::Millis(client.announcePeriod()).value(), 1000);

        std::vector<long> arrivals;
        for (int i = 0; i < 3; ++i) {
            pollfd p{fd, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 3000), 1) << "frame " << i;
            std::vector<uint8_t> frame(8192);
            const ssize_t n = ::recv(fd, frame.data(), frame.size(), 0);
            ASSERT_GT(n, 0);
            frame.resize(static_cast<size_t>(n));
            arrivals.push_back(msSince(started));
            json payload;
            ASSERT_TRUE(decodeIndependently(frame, payload));
            EXPECT_EQ(payload, source);
        }
        EXPECT_GE(arrivals[0], 900) << "the first frame leaves one period after the start";
        EXPECT_GE(arrivals[1] - arrivals[0], 900);
        EXPECT_LE(arrivals[2] - arrivals[1], 1700);
        // The count rises once the send has returned, which may be after the frame arrived.
        for (int i = 0; i < 100 && client.getMessagesSent() < 3u; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GE(client.getMessagesSent(), 3u);
        const auto stopping = SteadyClock::now();
        client.stop();
        EXPECT_LT(msSince(stopping), 1000);
        EXPECT_FALSE(client.running());
        client.setPayloadSource({});
        ::close(fd);
    });
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

// A station without a serial number cannot be listed by any discovery server: the client says
// so once when it starts, not with every frame, and goes on sending.
TEST(DiscoveryClientWireTest, AStationWithoutASerialNumberSaysSoOnceAtStart)
{
    const auto r = runInNetworkNamespace({"ip link set lo up"}, [] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(25400);
        ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        const struct {
            json payload;
            size_t lines;
        } cases[] = {
            {{{"device", {{"serial_number", "W-2"}}}}, 0},
            {{{"device", {{"serial_number", ""}}}}, 1},
            {{{"device", json::object()}}, 1},
        };
        ZARNDiscoveryClient& client = ZARNDiscoveryClient::instance();
        for (const auto& c : cases) {
            LogCapture log;
            const json payload = c.payload;
            client.setPayloadSource([payload] { return payload; });
            ASSERT_TRUE(client.start(stl::timer::Countdown(stl::time::Millis(200))));
            for (int i = 0; i < 3; ++i) {
                pollfd p{fd, POLLIN, 0};
                ASSERT_EQ(::poll(&p, 1, 3000), 1) << payload.dump() << " frame " << i;
                char frame[8192];
                ASSERT_GT(::recv(fd, frame, sizeof frame, 0), 0);
            }
            client.stop();
            EXPECT_EQ(log.count("info", "Discovery client: this station has no serial number"), c.lines)
                << payload.dump() << "\n"
                << log.text();
        }
        client.setPayloadSource({});
        ::close(fd);
    });
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

// A station without a multicast route (a cable out): every frame's multicast send fails alike,
// and the socket's error line is logged once at error level for the run, its repeats at debug.
TEST(DiscoveryClientWireTest, AFailingMulticastSendIsLoggedOncePerRun)
{
    const auto r = runInNetworkNamespace({"ip link set lo up"}, [] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(25400);
        ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ZARNDiscoveryClient& client = ZARNDiscoveryClient::instance();
        client.setPayloadSource([] { return json{{"device", {{"serial_number", "W-3"}}}}; });
        LogCapture log;
        ASSERT_TRUE(client.start(stl::timer::Countdown(stl::time::Millis(200))));
        for (int i = 0; i < 4; ++i) {
            pollfd p{fd, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 3000), 1) << "frame " << i;
            char frame[8192];
            ASSERT_GT(::recv(fd, frame, sizeof frame, 0), 0);
        }
        client.stop();
        client.setPayloadSource({});
        ::close(fd);
        EXPECT_EQ(log.count("error", "Network error: [101]"), 1u) << log.text();
        EXPECT_GE(log.count("debug", "Network error: [101]"), 3u) << log.text();
    });
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

}  // namespace
}  // namespace zarn::test
