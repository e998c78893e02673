// ctest-timeout: 180
// The waiting transaction messages sent to the strict central system: in order once accepted;
// a message that fails its attempts (refused, or unanswered while the link is heard) dropped
// after growing gaps; one unanswered on a link not heard kept for the next link.
#include "ocpp/chargepoint/transaction_sender.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/test_support.h"
#include "system/csms_peer.h"

namespace {

using namespace ocpp::chargepoint;
using namespace std::chrono_literals;
using zarn::test::CsmsPeer;

class TransactionSenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CsmsPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
        }
        ASSERT_GT(csms.listen(), 0);
        ASSERT_TRUE(queue.open(dir.file("ocpp/ocpp16.db")));
    }

    SessionHooks hooks()
    {
        SessionHooks h;
        const int port = csms.port();
        h.settings = [port] {
            ocpp::rpc::RpcConnectSettings s;
            s.url = "ws://127.0.0.1:" + std::to_string(port) + "/ocpp";
            s.identifier = "CP-1";
            return s;
        };
        h.bootPayload = [] { return nlohmann::json{{"chargePointVendor", "V"}, {"chargePointModel", "M"}}; };
        return h;
    }

    static nlohmann::json start(const char* idTag)
    {
        return {{"connectorId", 1}, {"idTag", idTag}, {"meterStart", 0}, {"timestamp", "2026-12-26T10:00:00Z"}};
    }

    zarn::test::TempDir dir;
    CsmsPeer csms;
    TransactionQueue queue;
};

TEST_F(TransactionSenderTest, QueuedWhileOfflineGoInOrderAfterAccepted)
{
    queue.push("StartTransaction", start("TAG-A"));
    queue.push("StopTransaction", {{"transactionId", 42}, {"meterStop", 10}, {"timestamp", "2026-12-26T10:05:00Z"}});
    csms.answer("StartTransaction", {{{"payload", {{"transactionId", 42}, {"idTagInfo", {{"status", "Accepted"}}}}}}});
    std::mutex mutex;
    std::vector<std::string> answered;
    Session session(hooks(), SessionTimings{});
    TransactionSenderHooks senderHooks;
    senderHooks.attempts = [] { return 3u; };
    senderHooks.retryInterval = [] { return 1s; };
    senderHooks.answered = [&](const TransactionQueue::Entry& entry, const ocpp::rpc::CallOutcome&) {
        std::lock_guard<std::mutex> lock(mutex);
        answered.push_back(entry.action);
    };
    TransactionSender sender(session, queue, senderHooks, 2000ms);
    sender.start();
    session.start();
    ASSERT_TRUE(csms.waitFor([&] { return queue.size() == 0; }, 10000));
    sender.stop();
    session.stop();
    EXPECT_EQ(answered, (std::vector<std::string>{"StartTransaction", "StopTransaction"}));
    EXPECT_TRUE(csms.faults().empty()) << csms.faults().front().dump();
}

TEST_F(TransactionSenderTest, ThreeCallErrorsDropAMessageAfterGapsOfOneAndTwoIntervals)
{
    csms.answer("StartTransaction", {{{"error", "InternalError"}, {"description", "down"}},
                                     {{"error", "InternalError"}, {"description", "down"}},
                                     {{"error", "InternalError"}, {"description", "down"}},
                                     {{"payload", {{"transactionId", 7}, {"idTagInfo", {{"status", "Accepted"}}}}}}});
    queue.push("StartTransaction", start("TAG-A"));
    queue.push("StartTransaction", start("TAG-B"));
    std::mutex mutex;
    std::vector<std::string> dropped;
    Session session(hooks(), SessionTimings{});
    TransactionSenderHooks senderHooks;
    senderHooks.attempts = [] { return 3u; };
    senderHooks.retryInterval = [] { return 2s; };
    senderHooks.dropped = [&](const TransactionQueue::Entry& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        dropped.push_back(entry.payload.value("idTag", ""));
    };
    TransactionSender sender(session, queue, senderHooks, 2000ms);
    sender.start();
    session.start();
    ASSERT_TRUE(csms.waitFor([&] { return queue.size() == 0; }, 20000));
    sender.stop();
    session.stop();
    EXPECT_EQ(dropped, std::vector<std::string>{"TAG-A"});
    const auto calls = csms.stationCalls("StartTransaction");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].first[3]["idTag"], "TAG-B");
    // The gaps are kept to the millisecond and can only grow by the time an answer takes on a
    // loaded machine: one interval (2 s), then two, and no wait before the next message.
    const auto gap = [&](size_t i) { return calls[i + 1].second - calls[i].second; };
    EXPECT_GE(gap(0), 1990);
    EXPECT_LT(gap(0), 3500);
    EXPECT_GE(gap(1), 3990);
    EXPECT_LT(gap(1), 5500);
    EXPECT_LT(gap(2), 1500);
}

TEST_F(TransactionSenderTest, UnansweredOnALinkNotHeardWaitsForTheNextLinkAndAGivenUpStartTakesItsIdAlong)
{
    // No answer, and nothing else heard on the link (no pings): no attempt, and not sent again
    // on that link, however long it stays up.
    csms.answer("StartTransaction", {{{"silent", true}},
                                     {{"error", "InternalError"}, {"description", "down"}},
                                     {{"payload", {{"transactionId", 7}, {"idTagInfo", {{"status", "Accepted"}}}}}}});
    const int64_t startSeq = queue.push("StartTransaction", start("TAG-A"));
    queue.push("MeterValues",
               {{"connectorId", 1}, {"transactionId", -startSeq}, {"meterValue", nlohmann::json::array()}});
    queue.push("StartTransaction", start("TAG-B"));
    std::mutex mutex;
    std::vector<std::string> dropped;
    Session session(hooks(), SessionTimings{});
    TransactionSenderHooks senderHooks;
    senderHooks.attempts = [] { return 1u; };
    senderHooks.retryInterval = [] { return 0s; };
    senderHooks.dropped = [&](const TransactionQueue::Entry& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        dropped.push_back(entry.action);
    };
    TransactionSender sender(session, queue, senderHooks, 300ms);
    sender.start();
    session.start();
    ASSERT_TRUE(csms.waitFor([&] { return csms.stationCalls("StartTransaction").size() == 1; }, 10000));
    csms.drainFor(1500);
    EXPECT_EQ(csms.stationCalls("StartTransaction").size(), 1u) << "five time-outs later, still once";

    // The link ends: the start goes again on the next one, where its CALLERROR is its last
    // attempt. The meter values after it carry its local id: they never leave.
    csms.kill();
    csms.restart();
    ASSERT_TRUE(csms.waitFor([&] { return queue.size() == 0; }, 15000));
    sender.stop();
    session.stop();
    EXPECT_EQ(dropped, (std::vector<std::string>{"StartTransaction", "MeterValues"}));
    const auto starts = csms.stationCalls("StartTransaction");
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[2].first[3]["idTag"], "TAG-B") << "the next start follows";
    EXPECT_TRUE(csms.stationCalls("MeterValues").empty());
}

TEST_F(TransactionSenderTest, UnansweredWhileTheLinkAnswersPingsIsAnAttemptAndALateAnswerIsDropped)
{
    // The first attempt's answer comes after the time-out, during the gap before the second:
    // only the second's counts. The next stop never gets one: dropped after its two attempts,
    // and the one after it follows.
    const nlohmann::json answer = {{"idTagInfo", {{"status", "Accepted"}}}};
    csms.answer("StopTransaction", {{{"payload", answer}, {"delayMs", 2500}},
                                    {{"payload", answer}},
                                    {{"silent", true}},
                                    {{"silent", true}},
                                    {{"payload", answer}}});
    const auto stop = [](int transactionId) {
        return nlohmann::json{
            {"transactionId", transactionId}, {"meterStop", 10}, {"timestamp", "2026-12-26T10:05:00Z"}};
    };
    queue.push("StopTransaction", stop(41));
    queue.push("StopTransaction", stop(42));
    queue.push("StopTransaction", stop(43));
    std::mutex mutex;
    std::vector<int> answered;
    std::vector<int> dropped;
    SessionHooks h = hooks();
    const auto plain = h.settings;
    h.settings = [plain] {
        ocpp::rpc::RpcConnectSettings s = plain();
        s.pingIntervalSec = 1;
        return s;
    };
    Session session(h, SessionTimings{});
    TransactionSenderHooks senderHooks;
    senderHooks.attempts = [] { return 2u; };
    senderHooks.retryInterval = [] { return 1s; };
    senderHooks.answered = [&](const TransactionQueue::Entry& entry, const ocpp::rpc::CallOutcome&) {
        std::lock_guard<std::mutex> lock(mutex);
        answered.push_back(entry.payload.value("transactionId", 0));
    };
    senderHooks.dropped = [&](const TransactionQueue::Entry& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        dropped.push_back(entry.payload.value("transactionId", 0));
    };
    // The time-out the central system allows for (csms.js): past it a CALL counts as given up.
    TransactionSender sender(session, queue, senderHooks, 2000ms);
    sender.start();
    session.start();
    ASSERT_TRUE(csms.waitFor([&] { return queue.size() == 0; }, 30000));
    csms.drainFor(1000);
    sender.stop();
    session.stop();
    EXPECT_EQ(answered, (std::vector<int>{41, 43}));
    EXPECT_EQ(dropped, (std::vector<int>{42}));
    // Each attempt its own CALL, the second after the time-out and one interval.
    const auto calls = csms.stationCalls("StopTransaction");
    ASSERT_EQ(calls.size(), 5u);
    std::vector<int> ids;
    for (const auto& [frame, t] : calls) {
        ids.push_back(frame[3].value("transactionId", 0));
    }
    EXPECT_EQ(ids, (std::vector<int>{41, 41, 42, 42, 43}));
    EXPECT_NE(calls[0].first[1], calls[1].first[1]);
    EXPECT_GE(calls[1].second - calls[0].second, 2900);
    EXPECT_GE(calls[3].second - calls[2].second, 2900);
    EXPECT_TRUE(csms.faults().empty()) << csms.faults().front().dump();
}

TEST_F(TransactionSenderTest, AGivenUpMessageThatCannotBeTakenOutIsNeitherSentAgainNorReportedDropped)
{
    // The stop's only attempt fails; taking it out of the queue fails twice (a write error), and
    // meanwhile it must neither go again nor count as dropped. The next stop waits behind it.
    const nlohmann::json answer = {{"idTagInfo", {{"status", "Accepted"}}}};
    csms.answer("StopTransaction",
                {{{"error", "InternalError"}, {"description", "down"}}, {{"payload", answer}}, {{"payload", answer}}});
    const auto stop = [](int transactionId) {
        return nlohmann::json{
            {"transactionId", transactionId}, {"meterStop", 10}, {"timestamp", "2026-12-26T10:05:00Z"}};
    };
    queue.push("StopTransaction", stop(41));
    queue.push("StopTransaction", stop(42));
    std::mutex mutex;
    int discards = 0;
    std::vector<int> dropped;
    Session session(hooks(), SessionTimings{});
    TransactionSenderHooks senderHooks;
    senderHooks.attempts = [] { return 1u; };
    senderHooks.retryInterval = [] { return 0s; };
    senderHooks.discard = [&](const TransactionQueue::Entry& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        return ++discards > 2 && queue.pop(entry.seq);
    };
    senderHooks.dropped = [&](const TransactionQueue::Entry& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        dropped.push_back(entry.payload.value("transactionId", 0));
    };
    const auto seen = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return std::make_pair(discards, dropped);
    };
    TransactionSender sender(session, queue, senderHooks, 2000ms);
    sender.start();
    session.start();
    ASSERT_TRUE(csms.waitFor([&] { return seen().first == 1; }, 10000));
    // Without a wake the next try comes after the idle wait (5 s): none is sent before it.
    csms.drainFor(1500);
    EXPECT_EQ(seen(), std::make_pair(1, std::vector<int>{}));
    EXPECT_EQ(csms.stationCalls("StopTransaction").size(), 1u) << "not sent again";
    sender.wake();
    ASSERT_TRUE(csms.waitFor([&] { return seen().first == 2; }, 3000));
    EXPECT_TRUE(seen().second.empty());
    sender.wake();
    ASSERT_TRUE(csms.waitFor([&] { return queue.size() == 0; }, 10000));
    csms.drainFor(300);
    sender.stop();
    session.stop();
    EXPECT_EQ(seen(), std::make_pair(3, std::vector<int>{41}));
    std::vector<int> ids;
    for (const auto& [frame, t] : csms.stationCalls("StopTransaction")) {
        ids.push_back(frame[3].value("transactionId", 0));
    }
    EXPECT_EQ(ids, (std::vector<int>{41, 42})) << "the stop given up left once; the next one followed";
    EXPECT_TRUE(csms.faults().empty()) << csms.faults().front().dump();
}

}  // namespace
