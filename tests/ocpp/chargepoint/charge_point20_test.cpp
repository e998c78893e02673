// ctest-cost: 18
// ctest-timeout: 240
// The OCPP 2.0.1 charging station against a strict CSMS (ocpp-rpc in strict mode, "ocpp2.0.1")
// on loopback: registration, typed calls, transaction events through the
// queue (offline, late answers, failed attempts, a crash), reconnection, the CSMS's requests, and
// the connection over TLS (server checks, password and client certificate).
#include "ocpp/chargepoint/charge_point20.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include "support/charge_point20_fixture.h"
#include "support/log_capture.h"
#include "support/test_certificates.h"
#include "support/test_support.h"
#include "system/csms_peer.h"

namespace {

using namespace zarn::test::station20;
using zarn::test::CsmsPeer;
using zarn::test::TestCertificates;

TEST_F(ChargePoint20Test, BootAuthorizeAndATransactionReachTheCsmsInOrder)
{
    csms.answer("Authorize", {{{"payload", {{"idTokenInfo", {{"status", "Blocked"}}}}}}});
    csms.answer("TransactionEvent", {{{"payload", {{"idTokenInfo", {{"status", "Accepted"}}}}}}});
    auto cp = registered();

    AuthorizeReq authorize;
    authorize.idToken = token("CARD-1");
    AuthorizeConf authorized;
    std::string error;
    std::string message;
    ASSERT_TRUE(cp->call(authorize, authorized, error, message)) << error << " " << message;
    EXPECT_EQ(authorized.idTokenInfo.status, AuthorizationStatusEnumType::Blocked);

    TransactionEventConf answer;
    ASSERT_TRUE(cp->call(event(TransactionEventEnumType::Started, "T-1", 0, 2, 1500.5f), answer, error, message))
        << error << " " << message;
    ASSERT_TRUE(answer.idTokenInfo.has_value());
    EXPECT_EQ(answer.idTokenInfo->status, AuthorizationStatusEnumType::Accepted);
    EXPECT_TRUE(cp->call(event(TransactionEventEnumType::Updated, "T-1", 1, 2, 1800.0f), answer, error, message));
    EXPECT_TRUE(cp->call(event(TransactionEventEnumType::Ended, "T-1", 2, 2, 2100.0f), answer, error, message));
    HeartbeatConf beat;
    EXPECT_TRUE(cp->call(HeartbeatReq{}, beat, error, message));
    EXPECT_TRUE(beat.currentTime.isSet());
    ASSERT_TRUE(csms.waitFor([&] { return actions().size() >= 6; }, 5000));
    cp->stop();

    EXPECT_EQ(actions(), (std::vector<std::string>{"BootNotification", "Authorize", "TransactionEvent",
                                                   "TransactionEvent", "TransactionEvent", "Heartbeat"}));
    const auto boot = sent("BootNotification");
    EXPECT_EQ(boot[0]["chargingStation"]["firmwareVersion"], "1.2.3");
    const auto events = sent("TransactionEvent");
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["seqNo"], i);
        EXPECT_FALSE(events[i].contains("offline")) << "made while the CSMS listened";
    }
    EXPECT_EQ(events[0]["meterValue"][0]["sampledValue"][0]["value"].dump(), "1500.5");
    const json* connect = csms.waitEvent("connect", 5000);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->at("protocols"), json::array({"ocpp2.0.1"}));
    EXPECT_EQ(handler.count("connected"), 1u);
    expectNoFaults();
}

TEST_F(ChargePoint20Test, BootIsRepeatedAtItsIntervalUntilAcceptedAndNothingElseLeavesBefore)
{
    for (const char* status : {"Pending", "Rejected"}) {
        SCOPED_TRACE(status);
        CsmsPeer peer;
        ASSERT_GT(peer.listen(), 0);
        stack.set("ConnexionUrl", url(peer.port()));
        stack.set("DatabasePath", dir.file(std::string(status) + "/ocpp201.db"));
        peer.answer("BootNotification",
                    {{{"payload", {{"status", status}, {"currentTime", "now"}, {"interval", 2}}}},
                     {{"payload", {{"status", status}, {"currentTime", "now"}, {"interval", 2}}}},
                     {{"payload", {{"status", "Accepted"}, {"currentTime", "now"}, {"interval", 2}}}}});
        auto cp = make();
        ASSERT_TRUE(cp->start());
        BootNotificationConf conf;
        std::string error;
        std::string message;
        ASSERT_TRUE(cp->call(bootRequest(), conf, error, message)) << error;
        EXPECT_EQ(ocpp::types::ocpp20::toString(conf.status), std::string(status));
        // A call before the registration waits for it, within its time-out.
        HeartbeatConf beat;
        EXPECT_FALSE(cp->call(HeartbeatReq{}, beat, error, message));
        ASSERT_TRUE(peer.waitFor([&] { return peer.stationCalls("BootNotification").size() == 3; }, 10000));
        // Accepted with interval 2: heartbeats every 2 s of silence.
        ASSERT_TRUE(peer.waitFor([&] { return peer.stationCalls("Heartbeat").size() >= 2; }, 10000));
        cp->stop();
        std::vector<int64_t> boots;
        for (const auto& [frame, t] : peer.stationCalls("BootNotification")) {
            boots.push_back(t);
            EXPECT_EQ(frame[3]["chargingStation"]["firmwareVersion"], "1.2.3") << "the first call's payload";
        }
        for (size_t i = 1; i < boots.size(); ++i) {
            EXPECT_GE(boots[i] - boots[i - 1], 1900);
            EXPECT_LT(boots[i] - boots[i - 1], 3500);
        }
        const auto beats = peer.stationCalls("Heartbeat");
        EXPECT_GE(beats[0].second - boots.back(), 1900);
        EXPECT_GE(beats[1].second - beats[0].second, 1900);
        const auto faults = peer.faults();
        EXPECT_TRUE(faults.empty()) << faults.front().dump();
    }
}

TEST_F(ChargePoint20Test, AnUnansweredCallFailsInTimeAndTheLateAnswerIsDropped)
{
    csms.answer("Authorize", {{{"silent", true}}, {{"payload", {{"idTokenInfo", {{"status", "Invalid"}}}}}}});
    auto cp = registered();
    AuthorizeReq authorize;
    authorize.idToken = token("CARD-1");
    AuthorizeConf conf;
    std::string error;
    std::string message;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(cp->call(authorize, conf, error, message));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_EQ(error, "Timeout");
    EXPECT_GE(waited, 1.9);
    EXPECT_LT(waited, 4.0);
    ASSERT_TRUE(cp->call(authorize, conf, error, message)) << error;
    EXPECT_EQ(conf.idTokenInfo.status, AuthorizationStatusEnumType::Invalid);
    ASSERT_TRUE(csms.waitFor([&] { return sent("Authorize").size() == 2; }, 5000));
    csms.drainFor(300);
    cp->stop();
    expectNoFaults();
}

TEST_F(ChargePoint20Test, EventsMadeOfflineSayItAndALateRefusalDeauthorizesTheEvse)
{
    auto cp = registered();
    csms.kill();
    ASSERT_TRUE(csms.waitFor([&] { return handler.count("disconnected") == 1; }, 5000));
    TransactionEventConf answer;
    std::string error;
    std::string message;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(cp->call(event(TransactionEventEnumType::Started, "T-7", 0, 3), answer, error, message));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "an offline event does not hold its caller";
    EXPECT_EQ(error, "NotConnected");
    EXPECT_FALSE(cp->call(event(TransactionEventEnumType::Updated, "T-7", 1, 3), answer, error, message));
    csms.answer("TransactionEvent",
                {{{"payload", {{"idTokenInfo", {{"status", "Invalid"}}}}}}, {{"payload", json::object()}}});
    csms.restart();
    ASSERT_TRUE(csms.waitFor([&] { return sent("TransactionEvent").size() == 2; }, 15000));
    ASSERT_TRUE(csms.waitFor([&] { return handler.count("deauthorized 3") == 1; }, 5000));
    cp->stop();
    const auto events = sent("TransactionEvent");
    EXPECT_EQ(events[0]["offline"], true);
    EXPECT_EQ(events[1]["offline"], true);
    EXPECT_EQ(events[0]["seqNo"], 0);
    EXPECT_EQ(events[1]["seqNo"], 1);
    EXPECT_EQ(handler.count("deauthorized"), 1u);
    expectNoFaults();
}

TEST_F(ChargePoint20Test, QueuedEventsReturnAtOnceLeaveInOrderOneAtATimeAndARefusalComesLate)
{
    csms.answer("TransactionEvent", {{{"payload", json::object()}, {"delayMs", 200}},
                                     {{"payload", {{"idTokenInfo", {{"status", "Invalid"}}}}}, {"delayMs", 200}},
                                     {{"payload", json::object()}, {"delayMs", 200}}});
    auto cp = registered();
    std::string error;
    std::string message;
    const auto before = std::chrono::steady_clock::now();
    for (int seqNo = 1; seqNo <= 3; ++seqNo) {
        EXPECT_TRUE(
            cp->queueTransactionEvent(event(TransactionEventEnumType::Updated, "T-4", seqNo, 4), error, message))
            << error << " " << message;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 150ms) << "no caller waits for an answer";
    ASSERT_TRUE(csms.waitFor([&] { return handler.count("deauthorized 4") == 1; }, 5000));
    ASSERT_TRUE(csms.waitFor([&] { return sent("TransactionEvent").size() == 3; }, 5000));
    csms.drainFor(300);
    cp->stop();
    const auto events = sent("TransactionEvent");
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["seqNo"], i + 1);
    }
    EXPECT_EQ(handler.count("deauthorized"), 1u);
    expectNoFaults();  // the strict CSMS saw one CALL in flight at a time
}

TEST_F(ChargePoint20Test, ACallErrorInARunOfQueuedEventsHoldsBackTheOnesBehindItUntilItsRetry)
{
    // Each answer comes late, so the next event is staged while one is in flight.
    const json ok{{"payload", json::object()}, {"delayMs", 100}};
    csms.answer("TransactionEvent",
                {ok, {{"error", "GenericError"}, {"description", "busy"}, {"delayMs", 100}}, ok, ok, ok});
    ChargePoint20Options options;
    options.transactionAttempts = 3;
    options.transactionRetryInterval = 1s;
    auto cp = registered(options);
    std::string error;
    std::string message;
    for (int seqNo = 1; seqNo <= 4; ++seqNo) {
        ASSERT_TRUE(
            cp->queueTransactionEvent(event(TransactionEventEnumType::Updated, "T-5", seqNo, 2), error, message))
            << error << " " << message;
    }
    ASSERT_TRUE(csms.waitFor([&] { return sent("TransactionEvent").size() == 5; }, 8000));
    csms.drainFor(300);
    cp->stop();
    const auto events = sent("TransactionEvent");
    const auto times = sentTimes("TransactionEvent");
    ASSERT_EQ(events.size(), 5u);
    std::vector<int> order;
    for (const auto& e : events) {
        order.push_back(e["seqNo"].get<int>());
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 2, 3, 4})) << "the refused event is sent again before any behind it";
    EXPECT_GE(times[2] - times[1], 900) << "its retry waits out the interval";
    expectNoFaults();  // the strict CSMS saw one CALL in flight at a time
}

TEST_F(ChargePoint20Test, KilledWithQueuedEventsTheyComeFirstAfterRestartThenThePowerLossEnd)
{
    const std::string marker = dir.file("queued");
    stack.set("CallRequestTimeout", "500");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The station before the crash: offline, with three events queued.
        stack.set("ConnexionUrl", url(deadPort()));
        ChargePoint20 cp(stack, handler, {});
        TransactionEventConf answer;
        std::string error;
        std::string message;
        bool ok = cp.start();
        cp.call(event(TransactionEventEnumType::Started, "T-9", 0, 1, 1000.0f), answer, error, message);
        cp.call(event(TransactionEventEnumType::Updated, "T-9", 1, 1, 1200.0f), answer, error, message);
        cp.call(event(TransactionEventEnumType::Updated, "T-9", 2, 1, 1300.0f), answer, error, message);
        if (ok) {
            zarn::test::writeFile(marker + ".tmp", "1");
            ::rename((marker + ".tmp").c_str(), marker.c_str());
        }
        for (;;) {
            ::pause();
        }
    }
    const bool queued = csms.waitFor([&] { return zarn::test::fileExists(marker); }, 15000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(queued);

    auto cp = registered();
    ASSERT_TRUE(csms.waitFor([&] { return sent("TransactionEvent").size() == 4; }, 15000));
    cp->stop();
    const auto events = sent("TransactionEvent");
    std::vector<std::string> types;
    for (size_t i = 0; i < events.size(); ++i) {
        types.push_back(events[i]["eventType"]);
        EXPECT_EQ(events[i]["seqNo"], i) << "one sequence across the crash";
        EXPECT_EQ(events[i]["offline"], true);
        EXPECT_EQ(events[i]["transactionInfo"]["transactionId"], "T-9");
    }
    EXPECT_EQ(types, (std::vector<std::string>{"Started", "Updated", "Updated", "Ended"}));
    const json& end = events[3];
    EXPECT_EQ(end["triggerReason"], "AbnormalCondition");
    EXPECT_EQ(end["transactionInfo"]["stoppedReason"], "PowerLoss");
    EXPECT_EQ(end["evse"]["id"], 1);
    EXPECT_EQ(end["meterValue"][0]["sampledValue"][0]["value"], 1300);
    EXPECT_EQ(end["meterValue"][0]["sampledValue"][0]["context"], "Transaction.End");
    expectNoFaults();

    // A transaction of this process survives a stop and start of the charge point unended.
    auto again = registered();
    TransactionEventConf answer;
    std::string error;
    std::string message;
    ASSERT_TRUE(again->call(event(TransactionEventEnumType::Started, "T-10", 0, 2), answer, error, message));
    again->stop();
    auto third = registered();
    csms.drainFor(500);
    third->stop();
    EXPECT_EQ(sent("TransactionEvent").size(), 5u);
}

TEST_F(ChargePoint20Test, ALostCsmsIsReconnectedWithDoublingWaitsAndBootedAgain)
{
    auto cp = registered();
    csms.kill();
    ASSERT_TRUE(csms.waitFor([&] { return handler.count("disconnected") == 1; }, 5000));
    // Attempts after about 1, 2 and 4 s find nobody.
    std::vector<std::chrono::steady_clock::time_point> failures;
    for (size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(csms.waitFor([&] { return handler.count("connectionFailed") >= n; }, 15000));
        failures.push_back(std::chrono::steady_clock::now());
    }
    csms.restart();
    ASSERT_TRUE(csms.waitFor([&] { return handler.count("connected") == 2; }, 15000));
    ASSERT_TRUE(csms.waitFor([&] { return sent("BootNotification").size() == 2; }, 5000));
    cp->stop();
    const auto gap = [&](size_t i) { return std::chrono::duration<double>(failures[i] - failures[i - 1]).count(); };
    EXPECT_GE(gap(1), 1.8);
    EXPECT_LT(gap(1), 3.5);
    EXPECT_GE(gap(2), 3.7);
    EXPECT_LT(gap(2), 6.0);
    const auto calls = handler.calls();
    EXPECT_EQ(calls.front(), "connected");
    expectNoFaults();
}

TEST_F(ChargePoint20Test, CsmsRequestsReachTheHandlerOnlyWhenTheyFitTheirSchema)
{
    handler.answer("Reset", {{"status", "Scheduled"}});
    handler.answer("GetVariables", {{"getVariableResult",
                                     {{{"attributeStatus", "NotSupportedAttributeType"},
                                       {"component", {{"name", "OCPPCommCtrlr"}}},
                                       {"variable", {{"name", "HeartbeatInterval"}}}}}}});
    handler.refuse("UnlockConnector", "GenericError", "no lock");
    auto cp = registered();
    struct Case {
        const char* action;
        json params;
        const char* answer;  // the status of the result, or the error code
        bool reachesHandler;
    };
    const Case cases[] = {
        {"Reset", {{"type", "OnIdle"}}, "Scheduled", true},
        {"GetVariables",
         {{"getVariableData",
           {{{"component", {{"name", "OCPPCommCtrlr"}}}, {"variable", {{"name", "HeartbeatInterval"}}}}}}},
         "NotSupportedAttributeType",
         true},
        {"UnlockConnector", {{"evseId", 1}, {"connectorId", 1}}, "GenericError", true},
        {"CostUpdated", {{"totalCost", 1.5}, {"transactionId", "T-1"}}, "NotImplemented", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const size_t before = handler.count(c.action);
        json answer = request(c.action, c.params);
        if (answer.value("ev", "") == "callResult") {
            const json& result = answer["result"];
            const std::string status = result.contains("status")
                                           ? result["status"].get<std::string>()
                                           : result["getVariableResult"][0]["attributeStatus"].get<std::string>();
            EXPECT_EQ(status, c.answer);
        } else {
            EXPECT_EQ(answer.value("code", ""), c.answer) << answer.dump();
        }
        EXPECT_EQ(handler.count(c.action) - before, c.reachesHandler ? 1u : 0u);
    }
    expectNoFaults();
    // Frames strict mode would not send: each gets the answer its schema gives, none reaches
    // the handler.
    struct RawCase {
        const char* frame;
        const char* id;
        const char* code;
    };
    const RawCase raw[] = {
        {R"([2,"a1","NoSuchAction",{}])", "a1", "NotImplemented"},
        {R"([2,"a2","RequestStartTransaction",{"remoteStartId":1,"idToken":{"idToken":"A"}}])", "a2",
         "OccurrenceConstraintViolation"},
        {R"([2,"a3","RequestStartTransaction",{"remoteStartId":"1","idToken":{"idToken":"A","type":"Central"}}])", "a3",
         "TypeConstraintViolation"},
        {R"([2,"a4","Reset",{"type":"Sideways"}])", "a4", "FormatViolation"},
    };
    for (const RawCase& c : raw) {
        csms.raw(c.frame);
        json answer;
        ASSERT_TRUE(csms.waitFor(
            [&] {
                for (const json& frame : csms.stationFrames()) {
                    if (frame.is_array() && frame.size() >= 3 && frame[1] == c.id) {
                        answer = frame;
                        return true;
                    }
                }
                return false;
            },
            5000))
            << c.frame;
        EXPECT_EQ(answer[0], 4) << c.frame;
        EXPECT_EQ(answer[2], c.code) << c.frame;
    }
    EXPECT_EQ(handler.count("RequestStartTransaction"), 0u);
    EXPECT_EQ(handler.count("Reset"), 1u);
    cp->stop();
}

TEST_F(ChargePoint20Test, TheSecurityProfileFollowsTheMaterialAndNoneIsWarnedOfAtEachConnection)
{
    {
        zarn::test::LogCapture log;
        auto cp = registered();
        cp->reconnect();
        ASSERT_TRUE(csms.waitFor([&] { return sent("BootNotification").size() == 2; }, 10000));
        cp->stop();
        EXPECT_GE(log.count("warning", "connecting without authentication"), 2u);
        const json* connect = csms.waitEvent("connect", 5000);
        ASSERT_NE(connect, nullptr);
        EXPECT_TRUE(connect->at("password").is_null());
    }
    {
        // A password over ws: Basic authentication with the identifier.
        stack.set("BasicAuthPassword", "s3cret-password");
        zarn::test::LogCapture log;
        auto cp = registered();
        cp->stop();
        EXPECT_EQ(log.count("warning", "connecting without authentication"), 0u);
        const json* connect = csms.waitEvent("connect", 5000, 2);
        ASSERT_NE(connect, nullptr);
        const json seen = *connect;  // a copy: later events may move the list
        EXPECT_EQ(seen.value("password", ""), "s3cret-password");
        EXPECT_EQ(seen.value("identity", ""), "CS-1");
    }
    {
        // A client certificate asks for TLS: over ws the connection is refused before it is tried.
        stack.set("TlsClientCertificate", dir.file("client.pem"));
        stack.set("TlsClientCertificatePrivateKey", dir.file("client.key"));
        const size_t connects = csms.countOf("connect");
        auto cp = make();
        ASSERT_TRUE(cp->start());
        ASSERT_TRUE(csms.waitFor([&] { return handler.count("connectionFailed") >= 1; }, 5000));
        cp->stop();
        EXPECT_EQ(csms.countOf("connect"), connects);
    }
}

TEST_F(ChargePoint20Test, AFailedEventReturnsItsErrorAtOnceAndIsDroppedAfterItsLastAttempt)
{
    const json busy{{"error", "GenericError"}, {"description", "busy"}};
    csms.answer("TransactionEvent", {busy, busy, busy, {{"payload", json::object()}}});
    stack.set("CallRequestTimeout", "5000");
    ChargePoint20Options options;
    options.transactionAttempts = 3;
    options.transactionRetryInterval = 1s;
    auto cp = registered(options);
    TransactionEventConf answer;
    std::string error;
    std::string message;
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(cp->call(event(TransactionEventEnumType::Started, "T-4", 0, 1), answer, error, message));
    EXPECT_EQ(error, "GenericError");
    EXPECT_EQ(message, "busy");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the first CALLERROR ends the wait";
    // An event of its transaction waits behind the two further attempts and goes with it: the
    // CSMS never hears of a transaction whose Started event it did not take.
    EXPECT_FALSE(cp->call(event(TransactionEventEnumType::Updated, "T-4", 1, 1), answer, error, message));
    EXPECT_EQ(error, "NotSent") << message;
    EXPECT_FALSE(cp->call(event(TransactionEventEnumType::Ended, "T-4", 2, 1), answer, error, message));
    EXPECT_EQ(error, "NotSent") << message;
    // The next transaction's event goes.
    EXPECT_TRUE(cp->call(event(TransactionEventEnumType::Started, "T-5", 0, 1), answer, error, message))
        << error << " " << message;
    ASSERT_TRUE(csms.waitFor([&] { return sent("TransactionEvent").size() == 4; }, 5000));
    const auto times = sentTimes("TransactionEvent");
    const auto events = sent("TransactionEvent");
    ASSERT_EQ(events.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i]["transactionInfo"]["transactionId"], "T-4") << "attempt " << i + 1;
        EXPECT_EQ(events[i]["seqNo"], 0) << "attempt " << i + 1;
    }
    EXPECT_EQ(events[3]["transactionInfo"]["transactionId"], "T-5");
    EXPECT_GE(times[1] - times[0], 900);
    EXPECT_LT(times[1] - times[0], 1800);
    EXPECT_GE(times[2] - times[1], 1900);
    EXPECT_LT(times[2] - times[1], 2800);
    expectNoFaults();

    // An event that breaks its schema is refused unsent, with the code the schema gives.
    TransactionEventReq broken = event(TransactionEventEnumType::Updated, "T-5", 1, 1);
    broken.meterValue.push_back(MeterValueType{});  // a meter value without samples
    before = std::chrono::steady_clock::now();
    EXPECT_FALSE(cp->call(broken, answer, error, message));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(error, "OccurrenceConstraintViolation") << message;
    EXPECT_TRUE(cp->call(event(TransactionEventEnumType::Ended, "T-5", 2, 1), answer, error, message)) << error;
    ASSERT_TRUE(csms.waitFor([&] { return sent("TransactionEvent").size() == 5; }, 5000));
    cp->stop();
    const auto after = sent("TransactionEvent");
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[4]["seqNo"], 2);
    expectNoFaults();
}

TEST_F(ChargePoint20Test, TheLatestStatusOfEachEvseIsSentAgainAfterTheNextRegistration)
{
    auto cp = registered();
    const auto status = [&](int evseId, ConnectorStatusEnumType value) {
        StatusNotificationReq request;
        request.timestamp = DateTime::now();
        request.connectorStatus = value;
        request.evseId = evseId;
        request.connectorId = 1;
        StatusNotificationConf conf;
        std::string error;
        std::string message;
        return cp->call(request, conf, error, message);
    };
    EXPECT_TRUE(status(1, ConnectorStatusEnumType::Available));
    EXPECT_TRUE(status(2, ConnectorStatusEnumType::Available));
    EXPECT_TRUE(status(1, ConnectorStatusEnumType::Occupied));
    ASSERT_TRUE(csms.waitFor([&] { return sent("StatusNotification").size() == 3; }, 5000));
    csms.drainFor(300);
    EXPECT_EQ(sent("StatusNotification").size(), 3u) << "delivered since the registration: not again";
    csms.kill();
    ASSERT_TRUE(csms.waitFor([&] { return handler.count("disconnected") == 1; }, 5000));
    EXPECT_FALSE(status(2, ConnectorStatusEnumType::Unavailable)) << "no CSMS to hear it";
    csms.restart();
    ASSERT_TRUE(csms.waitFor([&] { return sent("StatusNotification").size() == 5; }, 15000));
    csms.drainFor(300);
    cp->stop();
    const auto statuses = sent("StatusNotification");
    ASSERT_EQ(statuses.size(), 5u);
    std::map<int, std::string> resent;
    for (size_t i = 3; i < statuses.size(); ++i) {
        resent[statuses[i]["evseId"].get<int>()] = statuses[i]["connectorStatus"].get<std::string>();
    }
    EXPECT_EQ(resent, (std::map<int, std::string>{{1, "Occupied"}, {2, "Unavailable"}}));
    const auto actions = this->actions();
    const auto secondBoot =
        std::find(std::find(actions.begin(), actions.end(), "BootNotification") + 1, actions.end(), "BootNotification");
    ASSERT_NE(secondBoot, actions.end());
    EXPECT_EQ(std::count(secondBoot, actions.end(), "StatusNotification"), 2) << "after the new registration";
    expectNoFaults();
}

TEST_F(ChargePoint20Test, AStatusReplacedBeforeItLeftReturnsAtOnceAndOnlyTheLatestLeaves)
{
    auto cp = registered();
    struct Reply {
        bool ok = false;
        std::string error;
        std::string message;
    };
    const auto status = [&](ConnectorStatusEnumType value) {
        StatusNotificationReq request;
        request.timestamp = DateTime::now();
        request.connectorStatus = value;
        request.evseId = 1;
        request.connectorId = 1;
        StatusNotificationConf conf;
        Reply reply;
        reply.ok = cp->call(request, conf, reply.error, reply.message);
        return reply;
    };
    // Without a CSMS the first status finds no connection: the later ones wait for the next
    // registration, each caller for at most CallRequestTimeout (2 s).
    csms.kill();
    ASSERT_TRUE(csms.waitFor([&] { return handler.count("disconnected") == 1; }, 5000));
    EXPECT_FALSE(status(ConnectorStatusEnumType::Available).ok);
    Reply older;
    std::chrono::steady_clock::duration olderTook{};
    std::thread caller([&] {
        const auto before = std::chrono::steady_clock::now();
        older = status(ConnectorStatusEnumType::Occupied);
        olderTook = std::chrono::steady_clock::now() - before;
    });
    std::this_thread::sleep_for(300ms);
    const Reply newer = status(ConnectorStatusEnumType::Unavailable);
    caller.join();
    EXPECT_FALSE(older.ok);
    EXPECT_EQ(older.error, "NotConnected");
    EXPECT_EQ(older.message, "queued: it leaves when its turn comes");
    EXPECT_LT(olderTook, 1500ms) << "replaced by the newer status: no wait for its time-out";
    EXPECT_EQ(newer.error, "NotConnected");
    EXPECT_EQ(newer.message, "queued: it leaves when its turn comes");
    csms.restart();
    ASSERT_TRUE(csms.waitFor([&] { return sent("StatusNotification").size() == 1; }, 15000));
    csms.drainFor(300);
    cp->stop();
    const auto statuses = sent("StatusNotification");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0]["connectorStatus"], "Unavailable");
    expectNoFaults();
}

class ChargePoint20TlsTest : public ChargePoint20Test {
protected:
    void SetUp() override
    {
        ChargePoint20Test::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(certs.ok());
        ASSERT_TRUE(certs.addClient("station", "ca", "CS-1"));
        stack.set("TlsServerCertificateCa", certs.caFile());
        stack.set("BasicAuthPassword", "0a1b2c3d");
    }

    json serverTls(const std::string& name, bool requestCert = false) const
    {
        return {{"cert", certs.certFile(name)},
                {"key", certs.keyFile(name)},
                {"ca", certs.caFile()},
                {"requestCert", requestCert}};
    }
    static std::string secureUrl(int port) { return "wss://127.0.0.1:" + std::to_string(port) + "/ocpp"; }

    TestCertificates certs;
};

TEST_F(ChargePoint20TlsTest, TheCsmsCertificateIsCheckedUnlessASettingRelaxesIt)
{
    struct Case {
        const char* server;
        const char* relaxation;  // the setting made "true", or null
        bool connects;
    };
    const Case cases[] = {
        {"server", nullptr, true},
        {"untrusted", nullptr, false},
        {"untrusted", "TlsAcceptNonTrustedCertificates", true},
        {"wrong-name", nullptr, false},
        {"wrong-name", "TlsSkipServerNameCheck", true},
        {"expired", nullptr, false},
        {"expired", "TlsAllowExpiredCertificates", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " " + (c.relaxation != nullptr ? c.relaxation : "-"));
        for (const char* key :
             {"TlsAcceptNonTrustedCertificates", "TlsSkipServerNameCheck", "TlsAllowExpiredCertificates"}) {
            stack.set(key, c.relaxation != nullptr && std::string(key) == c.relaxation ? "true" : "false");
        }
        CsmsPeer peer;
        const int port = peer.listen(serverTls(c.server));
        ASSERT_GT(port, 0);
        stack.set("ConnexionUrl", secureUrl(port));
        const size_t connected = handler.count("connected");
        const size_t failed = handler.count("connectionFailed");
        auto cp = make();
        ASSERT_TRUE(cp->start());
        ASSERT_TRUE(peer.waitFor(
            [&] { return handler.count("connected") > connected || handler.count("connectionFailed") > failed; },
            10000));
        if (c.connects) {
            EXPECT_TRUE(peer.waitFor([&] { return peer.stationCalls("BootNotification").size() == 1; }, 5000));
        }
        cp->stop();
        EXPECT_EQ(handler.count("connected") > connected, c.connects);
        EXPECT_EQ(peer.countOf("connect") > 0, c.connects) << "no WebSocket handshake past a refused server";
    }
}

TEST_F(ChargePoint20TlsTest, PasswordOverTlsAndAChangedOneOnReconnectThenTheClientCertificate)
{
    {
        CsmsPeer peer;
        const int port = peer.listen(serverTls("server"));
        ASSERT_GT(port, 0);
        stack.set("ConnexionUrl", secureUrl(port));
        zarn::test::LogCapture log;
        auto cp = make();
        ASSERT_TRUE(cp->start());
        ASSERT_NE(peer.waitEvent("connect", 10000), nullptr);
        stack.set("BasicAuthPassword", "ffeeddcc");
        cp->reconnect();
        const json* again = peer.waitEvent("connect", 10000, 1);
        ASSERT_NE(again, nullptr);
        const json second = *again;  // a copy: later events may move the list
        const json first = *peer.waitEvent("connect", 0);
        cp->stop();
        EXPECT_EQ(first.value("password", ""), "0a1b2c3d");
        EXPECT_EQ(first.value("identity", ""), "CS-1");
        EXPECT_EQ(second.value("password", ""), "ffeeddcc");
        EXPECT_EQ(log.count("warning", "connecting without authentication"), 0u);
        EXPECT_EQ(log.text().find("ffeeddcc"), std::string::npos) << "the password is never logged";
        const auto faults = peer.faults();
        EXPECT_TRUE(faults.empty()) << faults.front().dump();
    }
    {
        // A client certificate: profile 3, the certificate's name seen by the CSMS, no Basic.
        stack.set("BasicAuthPassword", "");
        stack.set("TlsClientCertificate", certs.certFile("station"));
        stack.set("TlsClientCertificatePrivateKey", certs.keyFile("station"));
        CsmsPeer peer;
        const int port = peer.listen(serverTls("server", true));
        ASSERT_GT(port, 0);
        stack.set("ConnexionUrl", secureUrl(port));
        auto cp = make();
        ASSERT_TRUE(cp->start());
        const json* connect = peer.waitEvent("connect", 10000);
        ASSERT_NE(connect, nullptr);
        const json seen = *connect;
        ASSERT_TRUE(peer.waitFor([&] { return peer.stationCalls("BootNotification").size() == 1; }, 5000));
        cp->stop();
        EXPECT_EQ(seen["cn"], "CS-1");
        EXPECT_TRUE(seen["authorization"].is_null());
    }
}

}  // namespace
