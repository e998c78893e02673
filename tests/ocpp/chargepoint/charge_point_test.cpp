// ctest-timeout: 240
// The OCPP 1.6 charge point against a strict central system (ocpp-rpc in strict mode) on
// loopback: registration, Authorize, transactions through the queue, statuses and the central
// system's requests.
#include "ocpp/chargepoint/charge_point.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "ocpp/chargepoint/charge_point_fixture.h"
#include "support/test_certificates.h"
#include "support/test_support.h"

namespace {

TEST_F(ChargePointTest, AuthorizeStartAndStopReachTheCentralSystemInOrder)
{
    csms.answer("Authorize", {{{"payload", {{"idTagInfo", {{"status", "Blocked"}, {"parentIdTag", "P1"}}}}}}});
    csms.answer("StartTransaction", {{{"payload", {{"transactionId", 42}, {"idTagInfo", {{"status", "Accepted"}}}}}}});
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    std::string parent;
    bool answered = false;
    EXPECT_EQ(cp->authorize(1, "TAG-1", parent, answered), AuthorizationStatus::Blocked);
    EXPECT_TRUE(answered);
    EXPECT_EQ(parent, "P1");
    // A token longer than 20 characters never leaves.
    EXPECT_EQ(cp->authorize(1, std::string(21, 'A'), parent, answered), AuthorizationStatus::Invalid);
    EXPECT_FALSE(answered);

    int id = 0;
    handler.meterRegister = 1500;
    EXPECT_EQ(cp->startTransaction(1, "TAG-1", id), AuthorizationStatus::Accepted);
    EXPECT_EQ(id, 42);
    handler.meterRegister = 2500;
    MeterValue value;
    value.timestamp = ocpp::types::DateTime::now();
    SampledValue sample;
    sample.value = "2000";
    sample.measurand = Measurand::EnergyActiveImportRegister;
    sample.unit = UnitOfMeasure::Wh;
    value.sampledValue.push_back(sample);
    EXPECT_TRUE(cp->sendMeterValues(1, {value}));
    EXPECT_EQ(cp->stopTransaction(1, "TAG-1", Reason::Local), AuthorizationStatus::Accepted);
    // No transaction left on the connector.
    EXPECT_EQ(cp->stopTransaction(1, "TAG-1", Reason::Local), AuthorizationStatus::Invalid);
    ASSERT_TRUE(csms.waitFor([&] { return sent("StopTransaction").size() == 1; }, 5000));
    cp->stop();

    const auto start = sent("StartTransaction");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0]["connectorId"], 1);
    EXPECT_EQ(start[0]["idTag"], "TAG-1");
    EXPECT_EQ(start[0]["meterStart"], 1500);
    const auto meter = sent("MeterValues");
    ASSERT_EQ(meter.size(), 1u);
    EXPECT_EQ(meter[0]["transactionId"], 42);
    EXPECT_EQ(meter[0]["meterValue"][0]["sampledValue"][0]["value"], "2000");
    const auto stop = sent("StopTransaction");
    EXPECT_EQ(stop[0]["transactionId"], 42);
    EXPECT_EQ(stop[0]["meterStop"], 2500);
    EXPECT_EQ(stop[0]["reason"], "Local");
    const auto order = actions();
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
              (std::vector<std::string>{"BootNotification", "Authorize", "StartTransaction", "MeterValues",
                                        "StopTransaction"}));
    EXPECT_EQ(handler.count("boot Accepted time"), 1u);
    EXPECT_EQ(handler.count("connected"), 1u);
    expectNoFaults();
}

TEST_F(ChargePointTest, AStartDatedBackCarriesItsTimeAndMeterReading)
{
    csms.answer("StartTransaction", {{{"payload", {{"transactionId", 7}, {"idTagInfo", {{"status", "Accepted"}}}}}}});
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    handler.meterRegister = 2600;
    const ocpp::types::DateTime began = ocpp::types::DateTime::fromMillis(1798400000000);  // a time in the past
    int id = 0;
    EXPECT_EQ(cp->startTransactionFrom(1, "TAG-1", 2500, began, id), AuthorizationStatus::Accepted);
    EXPECT_EQ(id, 7);
    // What cannot be sent is refused before it is queued.
    EXPECT_EQ(cp->startTransactionFrom(2, "TAG-2", -1, began, id), AuthorizationStatus::Invalid);
    EXPECT_EQ(cp->startTransactionFrom(0, "TAG-2", 2500, began, id), AuthorizationStatus::Invalid);
    EXPECT_EQ(cp->stopTransaction(1, "TAG-1", Reason::Local), AuthorizationStatus::Accepted);
    ASSERT_TRUE(csms.waitFor([&] { return sent("StopTransaction").size() == 1; }, 5000));
    cp->stop();
    const auto start = sent("StartTransaction");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0]["meterStart"], 2500);
    EXPECT_EQ(start[0]["timestamp"], began.str());
    EXPECT_EQ(sent("StopTransaction")[0]["meterStop"], 2600);
    expectNoFaults();
}

TEST_F(ChargePointTest, StatusesWaitForTheBootAndTheLatestIsSentAgainAfterEachAccepted)
{
    auto cp = make();
    ASSERT_TRUE(cp->statusNotification(1, ChargePointStatus::Preparing, ChargePointErrorCode::NoError, "", "", ""));
    ASSERT_TRUE(cp->statusNotification(1, ChargePointStatus::Charging, ChargePointErrorCode::NoError, "", "", ""));
    ASSERT_TRUE(
        cp->statusNotification(2, ChargePointStatus::Faulted, ChargePointErrorCode::GroundFailure, "leak", "", ""));
    EXPECT_FALSE(cp->statusNotification(2, ChargePointStatus::Faulted, ChargePointErrorCode::OtherError,
                                        std::string(51, 'x'), "", ""));
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(csms.waitFor([&] { return sent("StatusNotification").size() == 2; }, 5000));
    csms.kill();
    csms.restart();
    ASSERT_TRUE(csms.waitFor([&] { return sent("StatusNotification").size() == 4; }, 15000));
    cp->stop();
    const auto statuses = sent("StatusNotification");
    for (size_t i = 0; i < statuses.size(); i += 2) {
        std::map<int, json> byConnector{{statuses[i]["connectorId"].get<int>(), statuses[i]},
                                        {statuses[i + 1]["connectorId"].get<int>(), statuses[i + 1]}};
        EXPECT_EQ(byConnector[1]["status"], "Charging");
        EXPECT_EQ(byConnector[2]["status"], "Faulted");
        EXPECT_EQ(byConnector[2]["errorCode"], "GroundFailure");
        EXPECT_EQ(byConnector[2]["info"], "leak");
    }
    expectNoFaults();
}

TEST_F(ChargePointTest, CentralSystemRequestsAreServedOrPassedToTheHandler)
{
    ocpp.set("AuthorizationKey", "");
    csms.answer("StartTransaction", {{{"payload", {{"transactionId", 7}, {"idTagInfo", {{"status", "Accepted"}}}}}}});
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    int id = 0;
    ASSERT_EQ(cp->startTransaction(2, "TAG-2", id), AuthorizationStatus::Accepted);

    struct Case {
        const char* action;
        json params;
        const char* ev;           // callResult or callError
        json expected;            // the result, or the error code
        const char* handlerCall;  // the handler's record, or ""
    };
    const Case cases[] = {
        {"RemoteStartTransaction",
         {{"idTag", "R1"}, {"connectorId", 1}},
         "callResult",
         {{"status", "Accepted"}},
         "remoteStart 1 R1"},
        {"RemoteStopTransaction", {{"transactionId", 7}}, "callResult", {{"status", "Accepted"}}, "remoteStop 2"},
        {"RemoteStopTransaction", {{"transactionId", 99}}, "callResult", {{"status", "Rejected"}}, ""},
        {"ChangeAvailability",
         {{"connectorId", 2}, {"type", "Inoperative"}},
         "callResult",
         {{"status", "Accepted"}},
         "availability 2 Inoperative"},
        {"Reset", {{"type", "Soft"}}, "callResult", {{"status", "Accepted"}}, "reset Soft"},
        {"UnlockConnector", {{"connectorId", 1}}, "callResult", {{"status", "Unlocked"}}, "unlock 1"},
        {"DataTransfer",
         {{"vendorId", "v"}, {"messageId", "m"}, {"data", "ping"}},
         "callResult",
         {{"status", "Accepted"}, {"data", "pong"}},
         "dataTransfer v m ping"},
        {"ClearCache", json::object(), "callResult", {{"status", "Accepted"}}, ""},
        {"ChangeConfiguration",
         {{"key", "HeartbeatInterval"}, {"value", "120"}},
         "callResult",
         {{"status", "Accepted"}},
         ""},
        {"ChangeConfiguration", {{"key", "NoSuchKey"}, {"value", "1"}}, "callResult", {{"status", "NotSupported"}}, ""},
        // The profile is never lowered, nor raised without the material it needs.
        {"ChangeConfiguration",
         {{"key", "SecurityProfile"}, {"value", "2"}},
         "callResult",
         {{"status", "Rejected"}},
         ""},
        {"GetConfiguration",
         {{"key", {"HeartbeatInterval", "Nope"}}},
         "callResult",
         {{"configurationKey", {{{"key", "HeartbeatInterval"}, {"readonly", false}, {"value", "120"}}}},
          {"unknownKey", {"Nope"}}},
         ""},
        {"ReserveNow",
         {{"connectorId", 1}, {"expiryDate", "2030-01-01T00:00:00Z"}, {"idTag", "X"}, {"reservationId", 1}},
         "callError",
         "NotSupported",
         ""},
        {"GetLocalListVersion", json::object(), "callError", "NotSupported", ""},
        {"ClearChargingProfile", json::object(), "callError", "NotSupported", ""},
    };
    for (const Case& c : cases) {
        json answer = request(c.action, c.params);
        ASSERT_FALSE(answer.is_null()) << c.action;
        EXPECT_EQ(answer["ev"], c.ev) << c.action << " " << answer.dump();
        if (std::string(c.ev) == "callResult") {
            EXPECT_EQ(answer["result"], c.expected) << c.action;
        } else {
            EXPECT_EQ(answer["code"], c.expected) << c.action;
        }
        if (*c.handlerCall != '\0') {
            const auto calls = handler.calls();
            EXPECT_NE(std::find(calls.begin(), calls.end(), c.handlerCall), calls.end()) << c.handlerCall;
        }
    }
    EXPECT_EQ(ocpp.text("HeartbeatInterval"), "120");
    cp->stop();
    expectNoFaults();
}

TEST_F(ChargePointTest, TriggeredMessagesFollowTheirAcceptance)
{
    auto cp = make();
    ASSERT_TRUE(cp->statusNotification(1, ChargePointStatus::Available, ChargePointErrorCode::NoError, "", "", ""));
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    ASSERT_TRUE(csms.waitFor([&] { return sent("StatusNotification").size() == 1; }, 5000));
    struct Case {
        json params;
        const char* status;
        const char* action;  // what follows, or ""
    };
    const Case cases[] = {
        {{{"requestedMessage", "Heartbeat"}}, "Accepted", "Heartbeat"},
        {{{"requestedMessage", "StatusNotification"}, {"connectorId", 1}}, "Accepted", "StatusNotification"},
        {{{"requestedMessage", "MeterValues"}, {"connectorId", 1}}, "Accepted", "MeterValues"},
        {{{"requestedMessage", "DiagnosticsStatusNotification"}}, "Accepted", "DiagnosticsStatusNotification"},
        {{{"requestedMessage", "FirmwareStatusNotification"}}, "Accepted", "FirmwareStatusNotification"},
        {{{"requestedMessage", "BootNotification"}}, "Accepted", "BootNotification"},
        {{{"requestedMessage", "MeterValues"}, {"connectorId", 9}}, "Rejected", ""},
    };
    for (const Case& c : cases) {
        const size_t before = c.action[0] != '\0' ? sent(c.action).size() : 0;
        json answer = request("TriggerMessage", c.params);
        EXPECT_EQ(answer["result"]["status"], c.status) << c.params.dump();
        if (c.action[0] != '\0') {
            EXPECT_TRUE(csms.waitFor([&] { return sent(c.action).size() == before + 1; }, 5000)) << c.action;
        }
    }
    const auto meter = sent("MeterValues");
    ASSERT_EQ(meter.size(), 1u);
    const json samples = meter[0]["meterValue"][0]["sampledValue"];
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0]["context"], "Trigger");
    EXPECT_EQ(samples[1]["measurand"], "Power.Active.Import");
    cp->stop();
    expectNoFaults();
}

}  // namespace

namespace {

struct LateAnswerCase {
    const char* status;
    bool stopOnInvalidId;
    bool deauthorized;
};

class ChargePointLateAnswerTest : public ChargePointTest, public ::testing::WithParamInterface<LateAnswerCase> {};

TEST_P(ChargePointLateAnswerTest, OfflineStartGoesOnWithALocalIdThatTheAnswerReplaces)
{
    const LateAnswerCase c = GetParam();
    ocpp.set("StopTransactionOnInvalidId", c.stopOnInvalidId ? "true" : "false");
    stack.set("CallRequestTimeout", "1000");
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    csms.kill();
    int id = 0;
    EXPECT_EQ(cp->startTransaction(1, "TAG-1", id), AuthorizationStatus::Accepted);
    EXPECT_LT(id, 0);
    MeterValue value;
    SampledValue sample;
    sample.value = "1234";
    value.sampledValue.push_back(sample);
    EXPECT_TRUE(cp->sendMeterValues(1, {value}));
    csms.answer("StartTransaction", {{{"payload", {{"transactionId", 42}, {"idTagInfo", {{"status", c.status}}}}}}});
    csms.restart();
    ASSERT_TRUE(csms.waitFor([&] { return sent("MeterValues").size() == 1; }, 15000));
    // The handler hears of a refused start at once, while the transaction still runs.
    EXPECT_TRUE(csms.waitFor([&] { return handler.count("deauthorized 1") == (c.deauthorized ? 1u : 0u); }, 2000));
    EXPECT_EQ(cp->stopTransaction(1, "TAG-1", Reason::EVDisconnected), AuthorizationStatus::Accepted);
    ASSERT_TRUE(csms.waitFor([&] { return sent("StopTransaction").size() == 1; }, 5000));
    csms.drainFor(300);
    cp->stop();
    EXPECT_EQ(sent("MeterValues").at(0)["transactionId"], 42);
    EXPECT_EQ(sent("StopTransaction").at(0)["transactionId"], 42);
    EXPECT_EQ(handler.count("deauthorized 1"), c.deauthorized ? 1u : 0u);
    expectNoFaults();
}

INSTANTIATE_TEST_SUITE_P(Answers, ChargePointLateAnswerTest,
                         ::testing::Values(LateAnswerCase{"Accepted", true, false},
                                           LateAnswerCase{"Invalid", true, true},
                                           LateAnswerCase{"Invalid", false, false},
                                           LateAnswerCase{"Blocked", true, true}));

// A port nothing listens on.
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

TEST_F(ChargePointTest, KilledWithQueuedMessagesTheyComeFirstAfterRestartThenThePowerLossStop)
{
    const std::string marker = dir.file("queued");
    stack.set("CallRequestTimeout", "500");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The station before the crash: offline, with three messages queued.
        stack.set("ConnexionUrl", "ws://127.0.0.1:" + std::to_string(deadPort()) + "/ocpp");
        ChargePoint cp(stack, ocpp, handler, {});
        int id = 0;
        bool ok = cp.start() && cp.startTransaction(1, "TAG-9", id) == AuthorizationStatus::Accepted;
        for (const char* energy : {"1200", "1300"}) {
            MeterValue value;
            SampledValue sample;
            sample.value = energy;
            sample.measurand = Measurand::EnergyActiveImportRegister;
            sample.unit = UnitOfMeasure::Wh;
            value.sampledValue.push_back(sample);
            ok = ok && cp.sendMeterValues(1, {value});
        }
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

    csms.answer("StartTransaction", {{{"payload", {{"transactionId", 77}, {"idTagInfo", {{"status", "Accepted"}}}}}}});
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(csms.waitFor([&] { return sent("StopTransaction").size() == 1; }, 15000));
    cp->stop();
    const auto order = actions();
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
              (std::vector<std::string>{"BootNotification", "StartTransaction", "MeterValues", "MeterValues",
                                        "StopTransaction"}));
    const json stop = sent("StopTransaction").at(0);
    EXPECT_EQ(stop["transactionId"], 77);
    EXPECT_EQ(stop["reason"], "PowerLoss");
    EXPECT_EQ(stop["meterStop"], 1300);
    EXPECT_EQ(stop["idTag"], "TAG-9");
    expectNoFaults();
}

TEST_F(ChargePointTest, StatusIsSentOnceItHasLastedTheMinimumDuration)
{
    ocpp.set("MinimumStatusDuration", "2");
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    ASSERT_TRUE(cp->statusNotification(1, ChargePointStatus::Preparing, ChargePointErrorCode::NoError, "", "", ""));
    csms.drainFor(500);
    // A status that did not last is never sent; the one that did, after the duration.
    ASSERT_TRUE(cp->statusNotification(1, ChargePointStatus::Charging, ChargePointErrorCode::NoError, "", "", ""));
    const auto set = std::chrono::steady_clock::now();
    ASSERT_TRUE(csms.waitFor([&] { return sent("StatusNotification").size() == 1; }, 5000));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - set).count();
    csms.drainFor(500);
    cp->stop();
    // Never before the duration; a loaded machine may add to it.
    EXPECT_GE(waited, 1.9);
    EXPECT_LT(waited, 3.5);
    const auto statuses = sent("StatusNotification");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0]["status"], "Charging");
    expectNoFaults();
}

TEST_F(ChargePointTest, ClockAlignedValuesOfATransactionCarryTheirPointOfTheClock)
{
    csms.answer("StartTransaction", {{{"payload", {{"transactionId", 5}, {"idTagInfo", {{"status", "Accepted"}}}}}}});
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    int id = 0;
    ASSERT_EQ(cp->startTransaction(1, "TAG-1", id), AuthorizationStatus::Accepted);
    json changed = request("ChangeConfiguration", {{"key", "ClockAlignedDataInterval"}, {"value", "2"}});
    EXPECT_EQ(changed["result"]["status"], "Accepted");
    ASSERT_TRUE(csms.waitFor([&] { return sent("MeterValues").size() >= 4; }, 15000));
    cp->stop();
    std::map<int, int> perConnector;
    for (const json& payload : sent("MeterValues")) {
        ++perConnector[payload["connectorId"].get<int>()];
        const json& value = payload["meterValue"][0];
        ocpp::types::DateTime at;
        ASSERT_TRUE(at.fromString(value["timestamp"].get<std::string>()));
        EXPECT_EQ(at.millis() % 2000, 0) << value.dump();
        EXPECT_EQ(value["sampledValue"][0]["context"], "Sample.Clock");
        EXPECT_EQ(value["sampledValue"][0]["measurand"], "Energy.Active.Import.Register");
        // Only the connector with the transaction names it.
        EXPECT_EQ(payload.contains("transactionId"), payload["connectorId"] == 1) << payload.dump();
    }
    EXPECT_GE(perConnector[1], 2);
    EXPECT_GE(perConnector[2], 1);
    expectNoFaults();
}

TEST_F(ChargePointTest, StopGivesQueuedMessagesTheirWayOut)
{
    csms.answer("MeterValues", {{{"payload", json::object()}, {"delayMs", 300}}});
    csms.answer("StartTransaction", {{{"payload", {{"transactionId", 8}, {"idTagInfo", {{"status", "Accepted"}}}}}}});
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    int id = 0;
    ASSERT_EQ(cp->startTransaction(1, "TAG-1", id), AuthorizationStatus::Accepted);
    for (int i = 0; i < 3; ++i) {
        MeterValue value;
        SampledValue sample;
        sample.value = std::to_string(100 + i);
        value.sampledValue.push_back(sample);
        ASSERT_TRUE(cp->sendMeterValues(1, {value}));
    }
    const auto began = std::chrono::steady_clock::now();
    cp->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    csms.drainFor(300);
    EXPECT_EQ(sent("MeterValues").size(), 3u);
    expectNoFaults();
}

}  // namespace

namespace {

TEST_F(ChargePointTest, FramesPastStrictModeGetTheAnswerTheirSchemaGives)
{
    if (!zarn::test::fileExists(zarn::test::sourceDir() + "/tests/data/schemas/ocpp16/ReserveNow.req.json")) {
        GTEST_SKIP() << "tests/data/schemas missing (scripts/setup.sh)";
    }
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    struct Case {
        const char* frame;
        const char* id;
        const char* code;
    };
    const Case cases[] = {
        {R"([2,"a1","NoSuchAction",{}])", "a1", "NotImplemented"},
        {R"([2,"a2","RemoteStartTransaction",{}])", "a2", "OccurenceConstraintViolation"},
        {R"([2,"a3","RemoteStartTransaction",{"idTag":7}])", "a3", "TypeConstraintViolation"},
        {R"([2,"a4","ReserveNow",{"connectorId":1,"expiryDate":"2030-01-01T00:00:00Z","idTag":"X","reservationId":1}])",
         "a4", "NotSupported"},
        {R"([2,"a5","ChangeAvailability",{"connectorId":1,"type":"Sideways"}])", "a5", "FormationViolation"},
        // The certificate, log and signed firmware requests are checked before the handler too.
        {R"([2,"b1","InstallCertificate",{"certificateType":"OwnRoot","certificate":"x"}])", "b1",
         "FormationViolation"},
        {R"([2,"b2","DeleteCertificate",{}])", "b2", "OccurenceConstraintViolation"},
        {R"([2,"b3","GetInstalledCertificateIds",{}])", "b3", "OccurenceConstraintViolation"},
        {R"([2,"b4","CertificateSigned",{"certificateChain":5}])", "b4", "TypeConstraintViolation"},
        {R"([2,"b5","ExtendedTriggerMessage",{"requestedMessage":"SignV2GCertificate"}])", "b5", "FormationViolation"},
        {R"([2,"b6","GetLog",{"logType":"SecurityLog","requestId":1}])", "b6", "OccurenceConstraintViolation"},
        {R"([2,"b7","SignedUpdateFirmware",{"requestId":1,"firmware":{"location":"https://h/f"}}])", "b7",
         "OccurenceConstraintViolation"},
    };
    const size_t handlerCalls = handler.calls().size();
    for (const Case& c : cases) {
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
    // Refused requests never reached the handler.
    EXPECT_EQ(handler.calls().size(), handlerCalls);
    cp->stop();
    EXPECT_EQ(handler.count("remoteStart"), 0u);
    EXPECT_EQ(handler.count("availability"), 0u);
}

}  // namespace

namespace {

std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
            out += buffer;
        }
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

TEST_F(ChargePointTest, CertificateLogAndSignedFirmwareRequestsReachTheHandler)
{
    zarn::test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    ASSERT_TRUE(certificates.addClient("station", "ca", "CP-1"));
    const std::string caPem = zarn::test::readFile(certificates.caFile());
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));

    struct Case {
        const char* action;
        json params;
        json expected;  // the answer's members that must be there
        const char* handlerCall;
        const char* follows;  // a station CALL that must follow, or ""
    };
    const Case cases[] = {
        {"InstallCertificate",
         {{"certificateType", "CentralSystemRootCertificate"}, {"certificate", caPem}},
         {{"status", "Accepted"}},
         "caCertificate CentralSystemRootCertificate",
         ""},
        {"InstallCertificate",
         {{"certificateType", "ManufacturerRootCertificate"}, {"certificate", "not a PEM"}},
         {{"status", "Rejected"}},
         "",
         ""},
        {"CertificateSigned",
         {{"certificateChain", zarn::test::readFile(certificates.certFile("station"))}},
         {{"status", "Accepted"}},
         "cpCertificate CP-1",
         ""},
        {"ExtendedTriggerMessage",
         {{"requestedMessage", "SignChargePointCertificate"}},
         {{"status", "Accepted"}},
         "generateCsr",
         "SignCertificate"},
        {"ExtendedTriggerMessage", {{"requestedMessage", "Heartbeat"}}, {{"status", "Accepted"}}, "", "Heartbeat"},
        {"GetLog",
         {{"logType", "DiagnosticsLog"}, {"requestId", 3}, {"log", {{"remoteLocation", "ftp://127.0.0.1/logs"}}}},
         {{"status", "Accepted"}, {"filename", "diag.zip"}},
         "upload /tmp/diag.zip ftp://127.0.0.1/logs",
         "LogStatusNotification"},
        {"GetLog",
         {{"logType", "SecurityLog"}, {"requestId", 4}, {"log", {{"remoteLocation", "ftp://h/x"}}}},
         {{"status", "Rejected"}},
         "getLog SecurityLog",
         ""},
        {"SignedUpdateFirmware",
         {{"requestId", 5},
          {"firmware",
           {{"location", "https://127.0.0.1/fw.tar.gz"},
            {"retrieveDateTime", "2026-01-01T00:00:00Z"},
            {"signingCertificate", caPem},
            {"signature", "c2ln"}}}},
         {{"status", "InvalidCertificate"}},
         "",
         ""},
    };
    for (const Case& c : cases) {
        const size_t before = *c.follows != '\0' ? sent(c.follows).size() : 0;
        json answer = request(c.action, c.params);
        ASSERT_EQ(answer.value("ev", ""), "callResult") << c.action << " " << answer.dump();
        for (const auto& [key, value] : c.expected.items()) {
            EXPECT_EQ(answer["result"][key], value) << c.action << " " << key;
        }
        if (*c.follows != '\0') {
            EXPECT_TRUE(csms.waitFor([&] { return sent(c.follows).size() > before; }, 5000)) << c.follows;
        }
        if (*c.handlerCall != '\0') {
            EXPECT_TRUE(csms.waitFor([&] { return handler.count(c.handlerCall) == 1; }, 3000)) << c.handlerCall;
        }
    }
    EXPECT_EQ(handler.count("download"), 0u);
    EXPECT_TRUE(csms.waitFor([&] { return sent("LogStatusNotification").size() == 2; }, 3000));
    EXPECT_EQ(sent("LogStatusNotification").back()["status"], "Uploaded");
    EXPECT_EQ(sent("LogStatusNotification").back()["requestId"], 3);

    // The installed root is listed with OCPP's hash data, and that data deletes it.
    json listed = request("GetInstalledCertificateIds", {{"certificateType", "CentralSystemRootCertificate"}});
    ASSERT_EQ(listed["result"]["status"], "Accepted") << listed.dump();
    const json hash = listed["result"]["certificateHashData"][0];
    std::string serial = commandOutput("openssl x509 -noout -serial -in '" + certificates.caFile() + "' | cut -d= -f2");
    std::transform(serial.begin(), serial.end(), serial.begin(), [](unsigned char ch) { return std::tolower(ch); });
    serial.erase(0, serial.find_first_not_of('0'));
    EXPECT_EQ(hash["serialNumber"], serial);
    // A P-256 key's bits are the last 65 bytes of its DER public key.
    const std::string keyHash =
        commandOutput("openssl x509 -noout -pubkey -in '" + certificates.caFile() +
                      "' | openssl pkey -pubin -outform DER | tail -c 65 | sha256sum | cut -c1-64");
    EXPECT_EQ(hash["issuerKeyHash"], keyHash);
    EXPECT_EQ(hash["issuerNameHash"].get<std::string>().size(), 64u);
    json deleted = request("DeleteCertificate", {{"certificateHashData", hash}});
    EXPECT_EQ(deleted["result"]["status"], "Accepted");
    EXPECT_EQ(
        handler.count("deleteCertificate " + hash["issuerNameHash"].get<std::string>() + " " + keyHash + " " + serial),
        1u);
    cp->stop();
    expectNoFaults();
}

}  // namespace

namespace {

TEST_F(ChargePointTest, FirmwareStatusEndsWithWhatTheInstallationAnswered)
{
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    const std::pair<bool, const char*> cases[] = {{true, "Installed"}, {false, "InstallationFailed"}};
    for (const auto& [installs, last] : cases) {
        handler.firmwareInstalls = installs;
        const size_t before = sent("FirmwareStatusNotification").size();
        const json answer = request(
            "UpdateFirmware", {{"location", "http://127.0.0.1/fw.bin"}, {"retrieveDate", "2026-01-01T00:00:00Z"}});
        ASSERT_EQ(answer.value("ev", ""), "callResult") << answer.dump();
        // Downloading, Downloaded, Installing and the installation's end.
        ASSERT_TRUE(csms.waitFor([&] { return sent("FirmwareStatusNotification").size() >= before + 4; }, 10000));
        EXPECT_EQ(sent("FirmwareStatusNotification").back()["status"], last) << installs;
    }
    cp->stop();
    expectNoFaults();
}

TEST_F(ChargePointTest, AQueuedMessageThatBreaksItsSchemaIsDroppedAndTheNextGoes)
{
    if (!zarn::test::fileExists(zarn::test::sourceDir() + "/tests/data/schemas/ocpp16/MeterValues.req.json")) {
        GTEST_SKIP() << "tests/data/schemas missing (scripts/setup.sh)";
    }
    {
        TransactionQueue queue;
        ASSERT_TRUE(queue.open(stack.text("DatabasePath")));
        ASSERT_GT(queue.push("MeterValues", {{"connectorId", "one"}}), 0);
        ASSERT_GT(queue.push("MeterValues",
                             {{"connectorId", 1},
                              {"transactionId", 3},
                              {"meterValue",
                               {{{"timestamp", "2026-01-01T00:00:00.000Z"}, {"sampledValue", {{{"value", "10"}}}}}}}}),
                  0);
    }
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(csms.waitFor([&] { return sent("MeterValues").size() == 1; }, 5000));
    cp->stop();
    EXPECT_EQ(sent("MeterValues")[0]["transactionId"], 3);
    expectNoFaults();
}

}  // namespace

namespace {

TEST_F(ChargePointTest, ChangedAuthorizationKeyReconnectsWithIt)
{
    ocpp.set("SecurityProfile", "1");
    ocpp.set("AuthorizationKey", "0a1b2c3d");
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    json changed = request("ChangeConfiguration", {{"key", "AuthorizationKey"}, {"value", "ffeeddccbbaa99887766"}});
    EXPECT_EQ(changed["result"]["status"], "Accepted");
    // Copies: the peer's event list grows while it is read.
    const json* event = csms.waitEvent("connect", 5000, 1);
    ASSERT_NE(event, nullptr);
    const json second = *event;
    const json first = *csms.waitEvent("connect", 0);
    EXPECT_EQ(first["password"], "0a1b2c3d");
    EXPECT_EQ(second["password"], "ffeeddccbbaa99887766");
    ASSERT_TRUE(csms.waitFor([&] { return sent("BootNotification").size() == 2; }, 5000));
    cp->stop();
    // The answer left before the connection closed.
    EXPECT_EQ(handler.count("disconnected"), 1u);
    expectNoFaults();
}

}  // namespace
