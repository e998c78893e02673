// ctest-timeout: 240
// The OCPP 2.0.1 charging station against a strict CSMS (ocpp-rpc in strict mode, "ocpp2.0.1")
// on loopback: registration, typed calls from several threads, transaction events through the
// queue (offline, late answers, a crash), reconnection and the CSMS's requests.
#include "ocpp/chargepoint/charge_point20.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "fakes/fake_charge_point_config20.h"
#include "fakes/fake_charge_point_events_handler20.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "system/csms_peer.h"

namespace {

using namespace ocpp::chargepoint::ocpp20;
using namespace ocpp::messages::ocpp20;
using namespace std::chrono_literals;
using nlohmann::json;
using ocpp::types::DateTime;
using zarn::test::CsmsPeer;

int deadPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

BootNotificationReq bootRequest()
{
    BootNotificationReq boot;
    boot.reason = BootReasonEnumType::PowerUp;
    boot.chargingStation.model = "Wallbox";
    boot.chargingStation.vendorName = "Vendor";
    boot.chargingStation.firmwareVersion = ocpp::types::CiStringType<50>("1.2.3");
    return boot;
}

IdTokenType token(const std::string& text)
{
    IdTokenType t;
    t.idToken = text;
    t.type = IdTokenEnumType::ISO14443;
    return t;
}

// A transaction event as the station's service makes them.
TransactionEventReq event(TransactionEventEnumType type, const std::string& id, int seqNo, int evseId,
                          std::optional<float> energyWh = std::nullopt)
{
    TransactionEventReq e;
    e.eventType = type;
    e.timestamp = DateTime::now();
    e.seqNo = seqNo;
    e.transactionInfo.transactionId = id;
    e.transactionInfo.chargingState =
        type == TransactionEventEnumType::Ended ? ChargingStateEnumType::Idle : ChargingStateEnumType::Charging;
    switch (type) {
    case TransactionEventEnumType::Started:
        e.triggerReason = TriggerReasonEnumType::Authorized;
        e.idToken = token("CARD-1");
        break;
    case TransactionEventEnumType::Updated:
        e.triggerReason = TriggerReasonEnumType::MeterValuePeriodic;
        break;
    case TransactionEventEnumType::Ended:
        e.triggerReason = TriggerReasonEnumType::StopAuthorized;
        e.transactionInfo.stoppedReason = ReasonEnumType::Local;
        break;
    }
    EVSEType evse;
    evse.id = evseId;
    evse.connectorId = 1;
    e.evse = evse;
    if (energyWh) {
        MeterValueType meter;
        meter.timestamp = DateTime::now();
        SampledValueType sample;
        sample.value = *energyWh;
        sample.measurand = MeasurandEnumType::EnergyActiveImportRegister;
        UnitOfMeasureType unit;
        unit.unit = ocpp::types::CiStringType<20>("Wh");
        sample.unitOfMeasure = unit;
        meter.sampledValue.push_back(sample);
        e.meterValue.push_back(meter);
    }
    return e;
}

class ChargePoint20Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CsmsPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
        }
        ASSERT_GT(csms.listen(), 0);
        stack.set("DatabasePath", dir.file("ocpp/ocpp201.db"));
        stack.set("JsonSchemasPath", zarn::test::sourceDir() + "/tests/data/schemas/ocpp20/");
        stack.set("ConnexionUrl", url(csms.port()));
        stack.set("ChargePointIdentifier", "CS-1");
        stack.set("ConnectionTimeout", "2000");
        stack.set("RetryInterval", "1000");
        stack.set("CallRequestTimeout", "2000");
        stack.set("ChargePointVendor", "Vendor");
        stack.set("ChargePointModel", "Wallbox");
    }

    static std::string url(int port) { return "ws://127.0.0.1:" + std::to_string(port) + "/ocpp"; }

    std::unique_ptr<ChargePoint20> make(ChargePoint20Options options = {})
    {
        options.jitter = [] { return 0.0; };
        return std::make_unique<ChargePoint20>(stack, handler, options);
    }

    // Starts a charge point and registers it with the first boot call.
    std::unique_ptr<ChargePoint20> registered(ChargePoint20Options options = {})
    {
        auto cp = make(options);
        EXPECT_TRUE(cp->start());
        BootNotificationConf conf;
        std::string error;
        std::string message;
        EXPECT_TRUE(cp->call(bootRequest(), conf, error, message)) << error << " " << message;
        EXPECT_EQ(conf.status, RegistrationStatusEnumType::Accepted);
        return cp;
    }

    std::vector<json> sent(const std::string& action) const
    {
        std::vector<json> out;
        for (const auto& [frame, t] : csms.stationCalls(action)) {
            out.push_back(frame[3]);
        }
        return out;
    }
    std::vector<int64_t> sentTimes(const std::string& action) const
    {
        std::vector<int64_t> out;
        for (const auto& [frame, t] : csms.stationCalls(action)) {
            out.push_back(t);
        }
        return out;
    }
    std::vector<std::string> actions() const
    {
        std::vector<std::string> out;
        for (const auto& frame : csms.stationFrames()) {
            if (frame.is_array() && frame.size() == 4 && frame[0] == 2) {
                out.push_back(frame[2].get<std::string>());
            }
        }
        return out;
    }
    json request(const std::string& action, const json& params)
    {
        const std::string ref = "r" + std::to_string(++m_ref);
        csms.command({{"cmd", "call"}, {"ref", ref}, {"action", action}, {"params", params}});
        json answer;
        csms.waitFor(
            [&] {
                for (const auto& e : csms.events()) {
                    if ((e.value("ev", "") == "callResult" || e.value("ev", "") == "callError") &&
                        e.value("ref", "") == ref) {
                        answer = e;
                        return true;
                    }
                }
                return false;
            },
            5000);
        return answer;
    }
    void expectNoFaults() const
    {
        const auto faults = csms.faults();
        EXPECT_TRUE(faults.empty()) << faults.front().dump();
    }

    zarn::test::TempDir dir;
    CsmsPeer csms;
    zarn::test::FakeChargePointConfig20 stack;
    zarn::test::FakeChargePointEventsHandler20 handler;

private:
    int m_ref = 0;
};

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

TEST_F(ChargePoint20Test, CallsFromFourThreadsKeepOneCallInFlight)
{
    csms.answer("Heartbeat", {{{"payload", {{"currentTime", "now"}}}, {"delayMs", 200}}});
    csms.answer("Authorize", {{{"payload", {{"idTokenInfo", {{"status", "Accepted"}}}}}, {"delayMs", 200}}});
    stack.set("CallRequestTimeout", "10000");
    auto cp = registered();
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                std::string error;
                std::string message;
                bool ok;
                if (t % 2 == 0) {
                    HeartbeatConf conf;
                    ok = cp->call(HeartbeatReq{}, conf, error, message) && conf.currentTime.isSet();
                } else {
                    AuthorizeReq request;
                    request.idToken = token("CARD-" + std::to_string(t));
                    AuthorizeConf conf;
                    ok = cp->call(request, conf, error, message) &&
                         conf.idTokenInfo.status == AuthorizationStatusEnumType::Accepted;
                }
                answered += ok ? 1 : 0;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answered.load(), 12);
    EXPECT_TRUE(csms.waitFor([&] { return sent("Heartbeat").size() + sent("Authorize").size() == 12; }, 5000));
    cp->stop();
    expectNoFaults();  // among them: never two station CALLs outstanding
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

}  // namespace
