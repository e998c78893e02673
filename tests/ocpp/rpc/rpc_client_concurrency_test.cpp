// ctest-labels: concurrency
// ctest-timeout: 180
// The RPC layer's station CALLs from several threads at once against the strict central
// system: one CALL in flight at a time, each answered, in order, a CALL that waited for its turn
// behind an unanswered one timed from when it left, and a run taking a CALL queued by another
// thread while its own waits.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "ocpp/rpc/rpc_client.h"
#include "system/csms_peer.h"

namespace {

using namespace ocpp::rpc;
using namespace std::chrono_literals;
using zarn::test::CsmsPeer;

const char* const kNow = "2026-12-26T00:00:00.000Z";

class RpcClientConcurrencyTest : public ::testing::TestWithParam<OcppVersion> {
protected:
    void SetUp() override
    {
        if (!CsmsPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
        }
        ASSERT_GT(csms.listen(), 0);
    }

    RpcConnectSettings settings(int port = 0) const
    {
        RpcConnectSettings s;
        s.version = GetParam();
        s.url = "ws://127.0.0.1:" + std::to_string(port != 0 ? port : csms.port()) + "/ocpp";
        s.identifier = "CP-1";
        return s;
    }

    void boot(RpcClient& client) const
    {
        const nlohmann::json payload =
            GetParam() == OcppVersion::V16
                ? nlohmann::json{{"chargePointVendor", "V"}, {"chargePointModel", "M"}}
                : nlohmann::json{{"reason", "PowerUp"}, {"chargingStation", {{"model", "M"}, {"vendorName", "V"}}}};
        ASSERT_TRUE(client.call("BootNotification", payload, 2000ms).ok());
    }

    nlohmann::json heartbeat() const { return nlohmann::json::object(); }

    std::vector<std::string> order() const
    {
        std::vector<std::string> out;
        for (const auto& e : csms.events()) {
            if (e.value("ev", "") != "frame") {
                continue;
            }
            const auto f = nlohmann::json::parse(e["text"].get<std::string>(), nullptr, false);
            if (f.is_array() && !f.empty()) {
                out.push_back(std::string(e["dir"] == "in" ? "in:" : "out:") + std::to_string(f[0].get<int>()));
            }
        }
        return out;
    }

    CsmsPeer csms;
};

TEST_P(RpcClientConcurrencyTest, CallsFromFourThreadsGoOneAtATimeInOrder)
{
    csms.answer("Heartbeat", {{{"payload", {{"currentTime", kNow}}}, {"delayMs", 500}}});
    RpcClient client;
    ASSERT_EQ(client.connect(settings()), stl::ErrorE::Ok);
    boot(client);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            if (client.call("Heartbeat", heartbeat(), 5000ms).ok()) {
                ++ok;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(ok.load(), 4);
    csms.drainFor(100);
    EXPECT_EQ(order(), (std::vector<std::string>{"in:2", "out:3", "in:2", "out:3", "in:2", "out:3", "in:2", "out:3",
                                                 "in:2", "out:3"}));
    EXPECT_TRUE(csms.faults().empty()) << csms.faults().front().dump();
}

// Behind a CALL left unanswered, the next one leaves when that one times out, not before (the
// central system never sees two outstanding), and its own time-out runs from then: its answer,
// later than its time-out counted from when it was made, is still taken. A third caller waits
// for its turn behind it in the order they came.
TEST_P(RpcClientConcurrencyTest, ACallBehindAnUnansweredOneLeavesAtItsTimeOutAndHasItsWholeTimeOut)
{
    constexpr auto kTimeout = 1500ms;
    CsmsPeer peer;
    ASSERT_GT(peer.listen(nullptr, kTimeout.count()), 0);
    peer.answer("Heartbeat", {{{"silent", true}},
                              {{"payload", {{"currentTime", kNow}}}, {"delayMs", 900}},
                              {{"payload", {{"currentTime", kNow}}}}});
    RpcClient client;
    ASSERT_EQ(client.connect(settings(peer.port())), stl::ErrorE::Ok);
    boot(client);
    CallOutcome unanswered;
    std::thread first([&] { unanswered = client.call("Heartbeat", heartbeat(), kTimeout); });
    std::this_thread::sleep_for(300ms);
    CallOutcome third;
    std::thread behind([&] {
        std::this_thread::sleep_for(200ms);
        third = client.call("Heartbeat", heartbeat(), kTimeout, 2 * kTimeout);
    });
    // Made at 0.3 s, it leaves at 1.5 s and is answered at 2.4 s: within 1.5 s of leaving.
    const CallOutcome second = client.call("Heartbeat", heartbeat(), kTimeout, 2 * kTimeout);
    first.join();
    behind.join();
    EXPECT_EQ(unanswered.status, CallOutcome::Status::Timeout);
    EXPECT_TRUE(unanswered.sent);
    EXPECT_EQ(second.status, CallOutcome::Status::Ok) << second.errorCode;
    EXPECT_EQ(third.status, CallOutcome::Status::Ok) << third.errorCode;
    EXPECT_GE(second.sentAt - unanswered.sentAt, kTimeout);
    peer.drainFor(100);
    const auto calls = peer.stationCalls("Heartbeat");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_GE(calls[1].second - calls[0].second, kTimeout.count() - 100);
    EXPECT_GE(calls[2].second - calls[1].second, 800) << "after the second one's answer";
    EXPECT_TRUE(peer.faults().empty()) << peer.faults().front().dump();
    client.close();
}

// A run whose first ask for a follower found none: a CALL offered while the one in flight waits
// for its answer still follows it in that run; without an offer the run ends with its answer.
TEST_P(RpcClientConcurrencyTest, ACallOfferedWhileARunWaitsFollowsInThatRun)
{
    struct Case {
        bool offer;
        size_t sent;  // Heartbeats the CSMS gets
        int asked;    // times the run asked for a follower
        int answeredRun;
    };
    // Offered: asked once in vain, once for the follower, once for a follower of that one.
    const Case cases[] = {{true, 2, 3, 1}, {false, 1, 1, 0}};
    csms.answer("Heartbeat", {{{"payload", {{"currentTime", kNow}}}, {"delayMs", 400}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offer ? "offered" : "not offered");
        RpcClient client;
        ASSERT_EQ(client.connect(settings()), stl::ErrorE::Ok);
        boot(client);
        const size_t before = csms.stationCalls("Heartbeat").size();
        std::atomic<bool> queued{false};
        std::atomic<int> asked{0};
        bool given = false;
        const auto next = [&]() -> std::optional<RpcClient::NextCall> {
            ++asked;
            if (!queued.load() || given) {
                return std::nullopt;
            }
            given = true;
            return RpcClient::NextCall{"Heartbeat", heartbeat(), nullptr};
        };
        std::thread queuer([&] {
            std::this_thread::sleep_for(150ms);  // the first CALL waits for its answer by now
            queued.store(true);
            if (c.offer) {
                client.offerNext();
            }
        });
        int answered = 0;
        const CallOutcome outcome =
            client.callRun("Heartbeat", heartbeat(), 2000ms, next, [&](const CallOutcome&) { ++answered; });
        queuer.join();
        EXPECT_EQ(outcome.status, CallOutcome::Status::Ok);
        EXPECT_EQ(answered, c.answeredRun);
        EXPECT_EQ(asked.load(), c.asked);
        csms.drainFor(200);
        EXPECT_EQ(csms.stationCalls("Heartbeat").size() - before, c.sent);
        EXPECT_TRUE(csms.faults().empty()) << csms.faults().front().dump();
        client.close();
    }
}

INSTANTIATE_TEST_SUITE_P(BothVersions, RpcClientConcurrencyTest, ::testing::Values(OcppVersion::V16, OcppVersion::V201),
                         [](const auto& info) { return info.param == OcppVersion::V16 ? "ocpp16" : "ocpp201"; });

}  // namespace
