// ctest-labels: concurrency
// ctest-timeout: 180
// The OCPP 2.0.1 charging station called from several threads at once against the strict CSMS:
// every call answered with its own answer, one station CALL in flight at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/charge_point20_fixture.h"

namespace {

using namespace zarn::test::station20;

TEST_F(ChargePoint20Test, CallsFromFourThreadsKeepOneCallInFlight)
{
    // Each thread makes its own kind of call: a plain one, a token check, a status (ordered by
    // its own lock) and a transaction event (through the queue and its sender thread).
    csms.answer("Heartbeat", {{{"payload", {{"currentTime", "now"}}}, {"delayMs", 200}}});
    csms.answer("Authorize", {{{"payload", {{"idTokenInfo", {{"status", "Accepted"}}}}}, {"delayMs", 200}}});
    csms.answer("StatusNotification", {{{"payload", json::object()}, {"delayMs", 200}}});
    csms.answer("TransactionEvent", {{{"payload", json::object()}, {"delayMs", 200}}});
    stack.set("CallRequestTimeout", "10000");
    auto cp = registered();
    constexpr int kCallsEach = 3;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsEach; ++i) {
                std::string error;
                std::string message;
                bool ok = false;
                if (t == 0) {
                    HeartbeatConf conf;
                    ok = cp->call(HeartbeatReq{}, conf, error, message) && conf.currentTime.isSet();
                } else if (t == 1) {
                    AuthorizeReq request;
                    request.idToken = token("CARD-" + std::to_string(i));
                    AuthorizeConf conf;
                    ok = cp->call(request, conf, error, message) &&
                         conf.idTokenInfo.status == AuthorizationStatusEnumType::Accepted;
                } else if (t == 2) {
                    StatusNotificationReq request;
                    request.timestamp = DateTime::now();
                    request.connectorStatus =
                        i % 2 == 0 ? ConnectorStatusEnumType::Occupied : ConnectorStatusEnumType::Available;
                    request.evseId = 1;
                    request.connectorId = 1;
                    StatusNotificationConf conf;
                    ok = cp->call(request, conf, error, message);
                } else {
                    const auto type = i == 0 ? TransactionEventEnumType::Started : TransactionEventEnumType::Updated;
                    TransactionEventConf conf;
                    ok = cp->call(event(type, "T-C", i, 2), conf, error, message);
                }
                EXPECT_TRUE(ok) << "thread " << t << " call " << i << ": " << error << " " << message;
                answered += ok ? 1 : 0;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answered.load(), 4 * kCallsEach);
    for (const char* action : {"Heartbeat", "Authorize", "StatusNotification", "TransactionEvent"}) {
        EXPECT_TRUE(csms.waitFor([&] { return sent(action).size() == kCallsEach; }, 5000)) << action;
    }
    cp->stop();
    const auto events = sent("TransactionEvent");
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["seqNo"], i) << "the queue keeps the events' order";
    }
    expectNoFaults();  // among them: never two station CALLs outstanding
}

}  // namespace
