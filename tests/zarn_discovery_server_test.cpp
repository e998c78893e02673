// The discovery server: the receive path of one datagram (length and CRC checks, the per-sender
// rate limit, the group filter, the table and its limit) as a table of frames from distinct
// senders under a fake clock with the log lines each gives, the table's expiry and listing, and
// at the wire in a network namespace of its own: real UDP frames from 127.0.1.x sources and by
// multicast, a station hearing its own discovery client, a quick stop, both workers asleep while
// idle, and a join that fails until the network comes and is made again when the interface goes
// and comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "fakes/fake_clock.h"
#include "support/log_capture.h"
#include "support/thread_wakeups.h"
#include "support/wait.h"
#include "zarn/coordination/discovery_frame.h"
#include "zarn/ws/crc32c.h"
#include "zarn_discovery_client.h"
#include "zarn_discovery_server.h"

namespace zarn::test {
namespace {

using coordination::discovery::encodeFrame;
using coordination::discovery::payloadText;
using nlohmann::json;

std::vector<uint8_t> stationFrame(const std::string& serial, uint64_t topological = 0, uint64_t energy = 0,
                                  const std::string& name = "")
{
    return encodeFrame(payloadText({{"device", {{"serial_number", serial}}},
                                    {"status", {{"status", "available"}}},
                                    {"config", {{"custom_name", name}}},
                                    {"group", {{"topological_group_id", topological}, {"energy_group_id", energy}}}}));
}

// L counts the payload only; the CRC covers the extra bytes too, as the reader takes it from the
// last four bytes received.
std::vector<uint8_t> frameWithExtraBytes(const std::string& payload, const std::vector<uint8_t>& extra)
{
    std::vector<uint8_t> frame = encodeFrame(payload);
    frame.resize(frame.size() - 4);
    frame.insert(frame.end(), extra.begin(), extra.end());
    const uint32_t crc = ws::crc32c(frame.data(), frame.size(), 0);
    for (int i = 0; i < 4; ++i) {
        frame.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
    }
    return frame;
}

network::NetworkAddress sender(const std::string& ip, unsigned short port = 40000)
{
    return network::NetworkAddress(ip.c_str(), port);
}

class DiscoveryServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts far from the last one's times, so the rate-limit table (which the
        // server never empties) limits nothing across tests.
        static long s_start = FakeClock::kDefaultUtcSeconds;
        s_start += 1000;
        m_clock = std::make_unique<FakeClock>(s_start);
        logging::setLevel(spdlog::level::debug);
        server().clearResults();
        server().setOwnGroupsSource([this] { return m_own; });
    }
    void TearDown() override
    {
        server().stop();
        server().setOwnGroupsSource({});
        server().clearResults();
        logging::setLevel(spdlog::level::info);
    }
    static ZARNDiscoveryServer& server() { return ZARNDiscoveryServer::instance(); }
    void feed(const std::vector<uint8_t>& frame, const std::string& ip)
    {
        server().handleDatagram(frame.data(), frame.size(), sender(ip));
    }

    std::unique_ptr<FakeClock> m_clock;
    ZARNDiscoveryServer::OwnGroups m_own;
};

TEST_F(DiscoveryServerTest, EachFrameGivesItsOutcomeAndLogLine)
{
    std::vector<uint8_t> tooShort(259, 0);
    std::vector<uint8_t> lengthTooLarge = stationFrame("L");
    lengthTooLarge[3] = static_cast<uint8_t>(lengthTooLarge[3] + 1);
    std::vector<uint8_t> badCrc = stationFrame("C");
    badCrc.back() ^= 0x01;
    const std::vector<uint8_t> extraBeforeTrailer =
        frameWithExtraBytes(payloadText({{"device", {{"serial_number", "X"}}}}), {0xA5, 0x5A, 0x00, 0xFF, 0x01});
    const std::vector<uint8_t> emptyPayload = encodeFrame("");
    const std::vector<uint8_t> numericSerial = encodeFrame("{\"device\":{\"serial_number\":7}}");
    const std::vector<uint8_t> noSerial = encodeFrame("{\"device\":{}}");
    const std::vector<uint8_t> emptySerial = encodeFrame("{\"device\":{\"serial_number\":\"\"}}");
    const std::vector<uint8_t> emptyTopSerial = encodeFrame("{\"serial_number\":\"\"}");

    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        bool listed;
        const char* level;
        const char* line;  // "" for a silent drop
    };
    const Case cases[] = {
        {"259 bytes", tooShort, false, "", ""},
        {"L too large", lengthTooLarge, false, "", ""},
        {"bad CRC", badCrc, false, "warning", "Discovery: CRC mismatch from 127.0.1.3:40000 (expected 0x"},
        {"L = 0", emptyPayload, false, "warning", "Discovery: JSON parse error: "},
        {"numeric serial", numericSerial, false, "warning", "Discovery: JSON parse error: "},
        {"no serial", noSerial, false, "warning", "Discovery: No serial number in payload"},
        {"empty serial", emptySerial, false, "debug", "Discovery: Empty serial number in payload from 127.0.1.7:40000"},
        {"empty top-level serial", emptyTopSerial, false, "debug",
         "Discovery: Empty serial number in payload from 127.0.1.8:40000"},
        {"extra bytes before the trailer", extraBeforeTrailer, true, "info", "Discovery: Added/updated device X at"},
    };
    int source = 1;
    for (const Case& c : cases) {
        LogCapture log;
        const size_t before = server().getDeviceCount();
        const std::string ip = "127.0.1." + std::to_string(source++);
        feed(c.frame, ip);
        EXPECT_EQ(server().getDeviceCount(), before + (c.listed ? 1 : 0)) << c.what;
        EXPECT_TRUE(log.contains(
            "info", "Discovery server received " + std::to_string(c.frame.size()) + " bytes from " + ip + ":40000"))
            << c.what;
        if (*c.line != '\0') {
            EXPECT_TRUE(log.contains(c.level, c.line)) << c.what << "\n" << log.text();
        } else {
            EXPECT_EQ(log.lines().size(), 1u) << c.what << " is dropped silently\n" << log.text();
        }
    }
    EXPECT_EQ(server().getMessagesReceived(), 1u);
}

// A sender whose frames are refused every few seconds (a station without a serial number hears
// its own) gets its first refusal logged as it comes and then one count a minute; the refusals of
// another sender are logged on their own.
TEST_F(DiscoveryServerTest, RefusalsAreLoggedOncePerSenderAndMinute)
{
    const std::vector<uint8_t> noSerial = encodeFrame("{\"device\":{}}");
    std::vector<uint8_t> badCrc = stationFrame("C");
    badCrc.back() ^= 0x01;
    LogCapture log;
    for (int i = 0; i < 12; ++i) {  // one frame every 5 s for a minute
        feed(noSerial, "127.0.1.40");
        if (i % 4 == 0) {
            feed(badCrc, "127.0.1.41");
        }
        m_clock->advanceMs(5000);
    }
    EXPECT_EQ(log.count("warning", "Discovery: No serial number in payload"), 1U) << log.text();
    EXPECT_EQ(log.count("warning", "Discovery: CRC mismatch from 127.0.1.41:40000"), 1U) << log.text();
    EXPECT_EQ(log.count("warning", "more frames from"), 0U) << "no count before the minute has ended";

    // The minute has ended: the next refusal brings the counts and is logged itself.
    feed(noSerial, "127.0.1.40");
    EXPECT_TRUE(log.contains("warning", "Discovery: 11 more frames from 127.0.1.40 refused in the last 60 s"))
        << log.text();
    EXPECT_TRUE(log.contains("warning", "Discovery: 2 more frames from 127.0.1.41 refused in the last 60 s"))
        << log.text();
    EXPECT_EQ(log.count("warning", "Discovery: No serial number in payload"), 2U);
    EXPECT_EQ(server().getDeviceCount(), 0U);
}

TEST_F(DiscoveryServerTest, RateLimitPerSenderWithWholeSeconds)
{
    struct Step {
        long afterMs;
        const char* ip;
        bool accepted;
    };
    // A frame that fails its payload checks still counts for the limit.
    const Step steps[] = {
        {0, "127.0.1.10", true},    {1000, "127.0.1.10", false}, {0, "127.0.1.11", true},
        {1000, "127.0.1.10", true}, {2000, "127.0.1.10", true},  {1999, "127.0.1.10", false},
    };
    uint32_t accepted = 0;
    for (const Step& step : steps) {
        m_clock->advanceMs(step.afterMs);
        LogCapture log;
        feed(stationFrame(std::string("R-") + step.ip), step.ip);
        accepted += step.accepted ? 1 : 0;
        EXPECT_EQ(server().getMessagesReceived(), accepted) << step.ip << " +" << step.afterMs;
        EXPECT_EQ(log.contains("debug", std::string("Discovery: Rate-limited packet from ") + step.ip), !step.accepted);
    }
    // The one with no serial number counts as well: the next good frame from it is limited.
    feed(encodeFrame("{}"), "127.0.1.12");
    m_clock->advanceMs(1000);
    feed(stationFrame("R-12"), "127.0.1.12");
    EXPECT_EQ(server().getMessagesReceived(), accepted);
}

TEST_F(DiscoveryServerTest, GroupFilterTestsTheEnergyGroupFirst)
{
    struct Case {
        uint64_t ourEnergy, ourTopo, theirEnergy, theirTopo;
        bool accepted;
        const char* line;
    };
    const Case cases[] = {
        {0, 3, 7, 3, true, ""},
        {0, 0, 9, 9, true, ""},
        {5, 0, 7, 0, false, "Rejecting device G with energy_group_id 7 (ours: 5)"},
        {5, 3, 7, 4, false, "Rejecting device G with energy_group_id 7 (ours: 5)"},
        {5, 3, 5, 4, false, "Rejecting device G with topological_group_id 4 (ours: 3)"},
        {5, 3, 5, 3, true, ""},
    };
    int source = 20;
    for (const Case& c : cases) {
        server().clearResults();
        m_own = {c.ourEnergy, c.ourTopo};
        LogCapture log;
        feed(stationFrame("G", c.theirTopo, c.theirEnergy), "127.0.1." + std::to_string(source++));
        EXPECT_EQ(server().getDeviceCount(), c.accepted ? 1u : 0u) << c.line;
        if (!c.accepted) {
            EXPECT_TRUE(log.contains("warning", c.line)) << log.text();
        }
    }
}

TEST_F(DiscoveryServerTest, TableHoldsAtMost256Stations)
{
    auto ip = [](int i) { return "127.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); };
    for (int i = 0; i < 256; ++i) {
        feed(stationFrame("T" + std::to_string(1000 + i)), ip(i));
    }
    EXPECT_EQ(server().getDeviceCount(), 256u);
    LogCapture log;
    feed(stationFrame("T9999"), ip(300));
    EXPECT_EQ(server().getDeviceCount(), 256u);
    EXPECT_TRUE(log.contains("warning", "Discovery: Reached max device limit (256), rejecting new device T9999"));
    // A known station from a new address is updated, not added.
    feed(stationFrame("T1000", 0, 0, "moved"), ip(301));
    EXPECT_EQ(server().getDeviceCount(), 256u);
    const json list = server().getSerializedResult();
    EXPECT_EQ(list[0]["serial_number"], "T1000");
    EXPECT_EQ(list[0]["ip"], ip(301));
    EXPECT_EQ(list[0]["name"], "moved");
}

TEST_F(DiscoveryServerTest, ExpiredStationsStayListedAsOffline)
{
    feed(stationFrame("OLD", 0, 0, "Old bay"), "127.0.1.30");
    m_clock->advanceMs(9000);
    feed(encodeFrame(payloadText({{"serial_number", "NEW"}})), "127.0.1.31");
    m_clock->advanceMs(21000);  // OLD heard 30 s ago, NEW 21 s ago
    EXPECT_EQ(server().getOnlineCount(), 2u);
    m_clock->advanceMs(1000);
    EXPECT_EQ(server().getOnlineCount(), 1u);
    EXPECT_EQ(server().getDeviceCount(), 2u);
    const json list = server().getSerializedResult();
    ASSERT_EQ(list.size(), 2u);
    const long now = stl::time::getUTCTimestamp().value();
    EXPECT_EQ(list[0], json({{"id", 1},
                             {"serial_number", "NEW"},
                             {"name", ""},
                             {"ip", "127.0.1.31"},
                             {"state", "unknown"},
                             {"topological_group_id", 0},
                             {"energy_group_id", 0},
                             {"last_seen", now - 22000},
                             {"online", true}}));
    EXPECT_EQ(list[1]["id"], 2);
    EXPECT_EQ(list[1]["name"], "Old bay");
    EXPECT_EQ(list[1]["state"], "available");
    EXPECT_FALSE(list[1]["online"].get<bool>());
    EXPECT_TRUE(server().removeDevice("OLD"));
    EXPECT_FALSE(server().removeDevice("OLD"));
}

TEST_F(DiscoveryServerTest, RateTableForgetsOldSendersOnceLarge)
{
    auto ip = [](int i) { return "127.3." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1); };
    const size_t start = server().rateTableSize();
    for (int i = 0; server().rateTableSize() < ZARNDiscoveryServer::kRateTableSweepSize; ++i) {
        feed(encodeFrame("{}"), ip(i));
    }
    EXPECT_GE(server().rateTableSize(), start);
    m_clock->advanceMs(2000);
    feed(encodeFrame("{}"), "127.4.0.1");
    EXPECT_EQ(server().rateTableSize(), 1u) << "senders older than the window are dropped";
}

// ----- at the wire --------------------------------------------------------------------------

const std::vector<std::string> kLoopbackWithMulticast = {"ip link set lo up", "ip link set lo multicast on",
                                                         "ip route add 224.0.0.0/4 dev lo"};

bool sendFrom(const std::string& sourceIp, const std::string& targetIp, const std::vector<uint8_t>& frame)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, sourceIp.c_str(), &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(25400);
    ::inet_pton(AF_INET, targetIp.c_str(), &target.sin_addr);
    const unsigned char ttl = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
                    ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target) ==
                        static_cast<ssize_t>(frame.size());
    ::close(fd);
    return ok;
}

template <typename Pred>
bool waitUntil(Pred pred, long timeoutMs)
{
    const auto start = SteadyClock::now();
    while (!pred()) {
        if (msSince(start) > timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(DiscoveryServerWireTest, FramesFromLoopbackSourcesAndMulticast)
{
    const auto r = runInNetworkNamespace(kLoopbackWithMulticast, [] {
        ZARNDiscoveryServer& server = ZARNDiscoveryServer::instance();
        server.setOwnGroupsSource([] { return ZARNDiscoveryServer::OwnGroups{8, 0}; });
        ASSERT_TRUE(server.start());
        EXPECT_FALSE(server.start()) << "a second start while it runs";
        ASSERT_TRUE(waitUntil([&] { return server.running(); }, 2000));
        std::vector<uint8_t> bad = stationFrame("BAD", 0, 8);
        bad.back() ^= 0xFF;
        std::vector<uint8_t> oversized(5000, 0);
        EXPECT_TRUE(sendFrom("127.0.1.1", "127.0.0.1", stationFrame("A", 1, 8, "Bay A")));
        EXPECT_TRUE(sendFrom("127.0.1.2", "239.255.0.1", stationFrame("B", 2, 8, "Bay B")));
        EXPECT_TRUE(sendFrom("127.0.1.3", "127.0.0.1", stationFrame("OTHER", 0, 9)));
        EXPECT_TRUE(sendFrom("127.0.1.4", "127.0.0.1", bad));
        EXPECT_TRUE(sendFrom("127.0.1.5", "127.0.0.1", oversized));
        EXPECT_TRUE(waitUntil([&] { return server.getDeviceCount() >= 2; }, 3000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const json list = server.getSerializedResult();
        ASSERT_EQ(list.size(), 2u) << list.dump();
        EXPECT_EQ(list[0]["serial_number"], "A");
        EXPECT_EQ(list[0]["ip"], "127.0.1.1");
        EXPECT_EQ(list[1]["serial_number"], "B");
        EXPECT_EQ(list[1]["name"], "Bay B");
        const auto stopStart = SteadyClock::now();
        server.stop();
        EXPECT_LT(msSince(stopStart), 1000);
        EXPECT_FALSE(server.running());
        // The list stays after the stop; a new start empties it.
        EXPECT_EQ(server.getDeviceCount(), 2u);
        ASSERT_TRUE(server.start());
        EXPECT_EQ(server.getDeviceCount(), 0u);
        server.stop();
    });
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

TEST(DiscoveryServerWireTest, StationHearsItsOwnClient)
{
    const auto r = runInNetworkNamespace(kLoopbackWithMulticast, [] {
        ZARNDiscoveryServer& server = ZARNDiscoveryServer::instance();
        ZARNDiscoveryClient& client = ZARNDiscoveryClient::instance();
        server.setOwnGroupsSource([] { return ZARNDiscoveryServer::OwnGroups{}; });
        client.setPayloadSource([] {
            return json{{"device", {{"serial_number", "SELF-1"}}}, {"config", {{"custom_name", "Me"}}}};
        });
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(client.start(stl::timer::Countdown(stl::time::Sec(1))));
        EXPECT_TRUE(waitUntil([&] { return server.getDeviceCount() == 1; }, 4000));
        EXPECT_TRUE(waitUntil([&] { return client.getMessagesSent() >= 1; }, 2000));
        const json list = server.getSerializedResult();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["serial_number"], "SELF-1");
        EXPECT_EQ(list[0]["name"], "Me");
        client.stop();
        server.stop();
        EXPECT_FALSE(client.running());
    });
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

TEST(DiscoveryServerWireTest, IdleServerAndClientSleepBetweenFrames)
{
    const auto r = runInNetworkNamespace(kLoopbackWithMulticast, [] {
        ZARNDiscoveryServer& server = ZARNDiscoveryServer::instance();
        ZARNDiscoveryClient& client = ZARNDiscoveryClient::instance();
        server.setOwnGroupsSource([] { return ZARNDiscoveryServer::OwnGroups{}; });
        client.setPayloadSource([] { return json{{"device", {{"serial_number", "IDLE-1"}}}}; });
        const auto before = threadWakeups();
        ASSERT_TRUE(server.start());
        // The first frame is due 10 s after the start: nothing to do in the window.
        ASSERT_TRUE(client.start(stl::timer::Countdown(stl::time::Sec(10))));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_LE(wakeupsOfNewThreads(before, std::chrono::milliseconds(1500)), 3);
        const auto stopStart = SteadyClock::now();
        client.stop();
        server.stop();
        EXPECT_LT(msSince(stopStart), 500) << "a stop wakes both at once";
        EXPECT_EQ(client.getMessagesSent(), 0u);
    });
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

// The socket's own file descriptor is not reachable from here; a frame sent to the group and
// counted tells whether the membership holds.
bool heardByMulticast(ZARNDiscoveryServer& server, const std::string& source, const std::string& serial)
{
    return waitUntil(
        [&] {
            sendFrom(source, "239.255.0.1", stationFrame(serial, 0, 0));
            for (const nlohmann::json& station : server.getSerializedResult()) {
                if (station.value("serial_number", "") == serial) {
                    return true;
                }
            }
            return false;
        },
        3000);
}

TEST(DiscoveryServerWireTest, FailedJoinKeepsRunningAndJoinsOnceTheNetworkComes)
{
    // Loopback without a multicast route: the group cannot be joined until the route comes.
    const auto r = runInNetworkNamespace({"ip link set lo up", "ip link add d0 type veth peer name d1"}, [] {
        LogCapture log;
        ZARNDiscoveryServer& server = ZARNDiscoveryServer::instance();
        server.setOwnGroupsSource([] { return ZARNDiscoveryServer::OwnGroups{}; });
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(waitUntil([&] { return !server.lastError().empty(); }, 2000));
        EXPECT_TRUE(server.running());
        EXPECT_EQ(server.lastError(), "cannot join multicast group: No such device");
        // Frames to the station's own address still arrive while the join waits.
        EXPECT_TRUE(sendFrom("127.0.1.1", "127.0.0.1", stationFrame("UNICAST", 0, 0)));
        EXPECT_TRUE(waitUntil([&] { return server.getDeviceCount() == 1; }, 2000));
        // A few retries later the failure has still been logged once, with the system's text.
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        EXPECT_EQ(
            log.count("warning", "Discovery server cannot join multicast group: No such device - retrying every 3 s"),
            1u)
            << log.text();

        // The route comes: the route event has the group joined at once.
        const auto routed = SteadyClock::now();
        ASSERT_EQ(std::system("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"), 0);
        EXPECT_TRUE(waitUntil([&] { return server.lastError().empty(); }, 1000));
        EXPECT_LT(msSince(routed), 1000);
        EXPECT_TRUE(heardByMulticast(server, "127.0.1.2", "MCAST-1"));
        EXPECT_TRUE(server.running());

        // The group moves to an interface that goes and comes back: joined again each time.
        ASSERT_EQ(std::system("ip route del 224.0.0.0/4 dev lo && ip link set d0 multicast on && ip link set d0 up"
                              " && ip link set d1 up && ip route add 224.0.0.0/4 dev d0"),
                  0);
        ASSERT_EQ(std::system("ip link del d0"), 0);
        EXPECT_TRUE(waitUntil([&] { return !server.lastError().empty(); }, 4000));
        ASSERT_EQ(
            std::system("ip link add d0 type veth peer name d1 && ip link set d0 multicast on && ip link set d0 up"
                        " && ip link set d1 up && ip route add 224.0.0.0/4 dev d0"),
            0);
        EXPECT_TRUE(waitUntil([&] { return server.lastError().empty(); }, 4000));
        EXPECT_GE(log.count("info", "Discovery server joined multicast group 239.255.0.1"), 2u) << log.text();
        EXPECT_FALSE(log.contains("critical", "Discovery server")) << log.text();
        server.stop();
        EXPECT_FALSE(server.running());
    });
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

}  // namespace
}  // namespace zarn::test
