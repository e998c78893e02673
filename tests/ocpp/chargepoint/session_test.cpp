// ctest-timeout: 240
// Registration, heartbeats and reconnection against a strict central system (ocpp-rpc in strict
// mode) on loopback, in both versions.
#include "ocpp/chargepoint/session.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "system/csms_peer.h"

namespace {

using namespace ocpp::chargepoint;
using namespace std::chrono_literals;
using ocpp::rpc::OcppVersion;
using zarn::test::CsmsPeer;

TEST(RetryWait, DoublesFromTheRetryIntervalWithJitterUpToTheCap)
{
    struct Case {
        unsigned failures;
        double jitter;
        int64_t ms;
    };
    const Case cases[] = {
        {1, 0.0, 1000},  {2, 0.0, 2000},  {3, 0.0, 4000},   {3, 0.5, 4600}, {1, 0.999, 1299},
        {5, 0.0, 16000}, {6, 0.0, 30000}, {40, 1.0, 30000}, {0, 0.0, 1000}, {2, 7.0, 2600},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retryWait(1000ms, c.failures, c.jitter).count(), c.ms) << c.failures << " " << c.jitter;
    }
}

// A central system that takes the TCP connection (the kernel's backlog does) and never answers
// the WebSocket handshake: every stop lands in a connection attempt.
TEST(SessionStop, AStopDuringAConnectionAttemptIsPrompt)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 64), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    SessionHooks hooks;
    hooks.settings = [port] {
        ocpp::rpc::RpcConnectSettings s;
        s.url = "ws://127.0.0.1:" + std::to_string(port) + "/ocpp";
        s.identifier = "CP-1";
        s.connectTimeout = 10000ms;
        return s;
    };
    for (const auto moment : {0ms, 1ms, 20ms, 150ms}) {
        Session session(hooks, SessionTimings{});
        session.start();
        std::this_thread::sleep_for(moment);
        const auto before = std::chrono::steady_clock::now();
        session.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms) << moment.count() << " ms after the start";
    }
    ::close(listener);
}

class SessionTest : public ::testing::TestWithParam<OcppVersion> {
protected:
    void SetUp() override
    {
        if (!CsmsPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
        }
        ASSERT_GT(csms.listen(), 0);
    }

    SessionHooks hooks()
    {
        SessionHooks h;
        const int port = csms.port();
        const OcppVersion version = GetParam();
        h.settings = [port, version] {
            ocpp::rpc::RpcConnectSettings s;
            s.version = version;
            s.url = "ws://127.0.0.1:" + std::to_string(port) + "/ocpp";
            s.identifier = "CP-1";
            return s;
        };
        h.bootPayload = [version] {
            return version == OcppVersion::V16
                       ? nlohmann::json{{"chargePointVendor", "V"}, {"chargePointModel", "M"}}
                       : nlohmann::json{{"reason", "PowerUp"},
                                        {"chargingStation", {{"model", "M"}, {"vendorName", "V"}}}};
        };
        h.jitter = [] { return 0.0; };
        h.connectionStateChanged = [this](bool up) {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(up);
            stateTimes.push_back(std::chrono::steady_clock::now());
        };
        h.connectionFailed = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            failures.push_back(std::chrono::steady_clock::now());
        };
        return h;
    }

    static nlohmann::json boot(const char* status, int interval)
    {
        return {{"payload", {{"status", status}, {"currentTime", "now"}, {"interval", interval}}}};
    }

    // Gaps in seconds between the central system's receipts of one action.
    std::vector<double> gaps(const std::string& action) const
    {
        const auto calls = csms.stationCalls(action);
        std::vector<double> out;
        for (size_t i = 1; i < calls.size(); ++i) {
            out.push_back(static_cast<double>(calls[i].second - calls[i - 1].second) / 1000.0);
        }
        return out;
    }

    CsmsPeer csms;
    std::mutex mutex;
    std::vector<bool> states;
    std::vector<std::chrono::steady_clock::time_point> stateTimes;
    std::vector<std::chrono::steady_clock::time_point> failures;
};

TEST_P(SessionTest, PendingAndRejectedBootsRepeatAtTheirIntervalAndHoldOtherCallsBack)
{
    csms.answer("BootNotification", {boot("Pending", 2), boot("Rejected", 2), boot("Accepted", 2)});
    Session session(hooks(), SessionTimings{});
    session.start();
    // A call made before Accepted waits for it instead of leaving.
    ASSERT_TRUE(csms.waitFor([&] { return csms.stationCalls("BootNotification").size() >= 1; }, 5000));
    const ocpp::rpc::CallOutcome early = session.call("Heartbeat", nlohmann::json::object(), 1000ms);
    EXPECT_FALSE(early.ok());
    ASSERT_TRUE(csms.waitFor([&] { return csms.stationCalls("Heartbeat").size() >= 2; }, 15000));
    session.stop();
    const auto bootGaps = gaps("BootNotification");
    ASSERT_EQ(bootGaps.size(), 2u);
    for (double gap : bootGaps) {
        EXPECT_NEAR(gap, 2.0, 0.4);
    }
    // Heartbeats at the Accepted answer's interval.
    const auto beats = gaps("Heartbeat");
    ASSERT_GE(beats.size(), 1u);
    EXPECT_NEAR(beats[0], 2.0, 0.4);
    EXPECT_TRUE(csms.faults().empty()) << csms.faults().front().dump();
}

TEST_P(SessionTest, ChangedHeartbeatIntervalAppliesAtOnce)
{
    csms.answer("BootNotification", {boot("Accepted", 30)});
    std::atomic<uint32_t> interval{30};
    SessionHooks h = hooks();
    h.heartbeatInterval = [&] { return interval.load(); };
    Session session(std::move(h), SessionTimings{});
    session.start();
    ASSERT_TRUE(csms.waitFor([&] { return session.accepted(); }, 5000));
    interval = 3;
    session.heartbeatIntervalChanged();
    ASSERT_TRUE(csms.waitFor([&] { return csms.stationCalls("Heartbeat").size() >= 2; }, 10000));
    session.stop();
    const auto calls = csms.stationCalls("Heartbeat");
    const auto boots = csms.stationCalls("BootNotification");
    EXPECT_NEAR(static_cast<double>(calls[0].second - boots[0].second) / 1000.0, 3.0, 0.4);
    EXPECT_NEAR(gaps("Heartbeat")[0], 3.0, 0.4);
    EXPECT_TRUE(csms.faults().empty()) << csms.faults().front().dump();
}

TEST_P(SessionTest, CentralSystemRestartIsFollowedByBackedOffAttemptsAndANewBoot)
{
    Session session(hooks(), SessionTimings{});
    session.start();
    ASSERT_TRUE(csms.waitFor([&] { return session.accepted(); }, 5000));
    csms.kill();
    ASSERT_TRUE(csms.waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return failures.size() >= 2;
        },
        10000));
    csms.restart();
    ASSERT_TRUE(csms.waitFor([&] { return session.accepted(); }, 15000));
    session.stop();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(states, (std::vector<bool>{true, false, true}));
    const auto lost = stateTimes[1];
    const auto back = stateTimes[2];
    auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    EXPECT_NEAR(seconds(failures[0] - lost), 1.0, 0.4);
    EXPECT_NEAR(seconds(failures[1] - failures[0]), 2.0, 0.4);
    EXPECT_NEAR(seconds(back - failures[1]), 4.0, 0.5);
    EXPECT_EQ(csms.stationCalls("BootNotification").size(), 2u);
    EXPECT_TRUE(csms.faults().empty()) << csms.faults().front().dump();
}

TEST_P(SessionTest, ChangedKeyReconnectsAtOnceWithIt)
{
    std::mutex keyMutex;
    std::string key = "0a1b2c";
    SessionHooks h = hooks();
    auto plain = h.settings;
    h.settings = [&, plain] {
        ocpp::rpc::RpcConnectSettings s = plain();
        s.securityProfile = 1;
        std::lock_guard<std::mutex> lock(keyMutex);
        s.basicPassword = key;
        return s;
    };
    Session session(std::move(h), SessionTimings{});
    session.start();
    ASSERT_TRUE(csms.waitFor([&] { return session.accepted(); }, 5000));
    {
        std::lock_guard<std::mutex> lock(keyMutex);
        key = "ffeedd";
    }
    const auto changed = std::chrono::steady_clock::now();
    session.reconnect();
    const nlohmann::json* second = csms.waitEvent("connect", 5000, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - changed, 1500ms);
    EXPECT_EQ((*csms.waitEvent("connect", 0))["password"], "0a1b2c");
    EXPECT_EQ((*second)["password"], "ffeedd");
    ASSERT_TRUE(csms.waitFor([&] { return session.accepted(); }, 5000));
    session.stop();
    EXPECT_EQ(csms.stationCalls("BootNotification").size(), 2u);
}

TEST_P(SessionTest, StopFailsWaitingCallsAndNoHookIsCalledAfterIt)
{
    csms.answer("BootNotification", {{{"silent", true}}});
    std::atomic<int> hookCalls{0};
    SessionHooks h = hooks();
    h.connectionStateChanged = [&](bool) { ++hookCalls; };
    h.registered = [&](RegistrationStatus) { ++hookCalls; };
    h.connectionFailed = [&] { ++hookCalls; };
    Session session(std::move(h), SessionTimings{});
    session.start();
    ASSERT_TRUE(csms.waitFor([&] { return csms.stationCalls("BootNotification").size() == 1; }, 5000));
    std::atomic<bool> returned{false};
    ocpp::rpc::CallOutcome waited;
    std::thread caller([&] {
        waited = session.call("Heartbeat", nlohmann::json::object(), 60000ms);
        returned = true;
    });
    csms.drainFor(200);
    const auto start = std::chrono::steady_clock::now();
    session.stop();
    const int afterStop = hookCalls.load();
    ASSERT_TRUE(csms.waitFor([&] { return returned.load(); }, 3000));
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_FALSE(waited.ok());
    csms.drainFor(500);
    EXPECT_EQ(hookCalls.load(), afterStop);
    EXPECT_TRUE(csms.stationCalls("Heartbeat").empty());
}

INSTANTIATE_TEST_SUITE_P(BothVersions, SessionTest, ::testing::Values(OcppVersion::V16, OcppVersion::V201),
                         [](const auto& info) { return info.param == OcppVersion::V16 ? "ocpp16" : "ocpp201"; });

}  // namespace
