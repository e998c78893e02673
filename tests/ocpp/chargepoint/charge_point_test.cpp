// ctest-timeout: 240
// The OCPP 1.6 charge point against a strict central system (ocpp-rpc in strict mode) on
// loopback: registration, Authorize, transactions through the queue, statuses and the central
// system's requests.
#include "ocpp/chargepoint/charge_point.h"

#include <gtest/gtest.h>

#include <memory>

#include "fakes/fake_charge_point_events_handler.h"
#include "fakes/fake_ocpp_config.h"
#include "support/test_support.h"
#include "system/csms_peer.h"

namespace {

using namespace ocpp::chargepoint;
using namespace ocpp::types::ocpp16;
using namespace std::chrono_literals;
using nlohmann::json;
using zarn::test::CsmsPeer;

class ChargePointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CsmsPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
        }
        ASSERT_GT(csms.listen(), 0);
        stack.set("DatabasePath", dir.file("ocpp/ocpp16.db"));
        stack.set("ConnexionUrl", "ws://127.0.0.1:" + std::to_string(csms.port()) + "/ocpp");
        stack.set("ChargePointIdentifier", "CP-1");
        stack.set("ConnectionTimeout", "2000");
        stack.set("RetryInterval", "1000");
        stack.set("CallRequestTimeout", "2000");
        stack.set("ChargePointVendor", "Vendor");
        stack.set("ChargePointModel", "Model");
        ocpp.set("HeartbeatInterval", "300");
        ocpp.set("NumberOfConnectors", "2");
        ocpp.set("MinimumStatusDuration", "0");
        ocpp.set("TransactionMessageAttempts", "3");
        ocpp.set("TransactionMessageRetryInterval", "1");
        ocpp.set("StopTransactionOnInvalidId", "true");
        ocpp.set("MeterValuesSampledData", "Energy.Active.Import.Register,Power.Active.Import");
        ocpp.set("MeterValuesAlignedData", "Energy.Active.Import.Register");
        ocpp.set("ClockAlignedDataInterval", "0");
        ocpp.set("SecurityProfile", "0");
    }

    std::unique_ptr<ChargePoint> make()
    {
        ChargePointOptions options;
        options.jitter = [] { return 0.0; };
        return std::make_unique<ChargePoint>(stack, ocpp, handler, options);
    }

    bool accepted(IChargePoint& cp, long ms = 5000)
    {
        return csms.waitFor([&] { return cp.getRegistrationStatus() == RegistrationStatus::Accepted; }, ms);
    }

    // The payloads of the station's CALLs of one action, oldest first.
    std::vector<json> sent(const std::string& action) const
    {
        std::vector<json> out;
        for (const auto& [frame, t] : csms.stationCalls(action)) {
            out.push_back(frame[3]);
        }
        return out;
    }
    // The station's CALL actions in the order they came.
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
    // Sends a central-system CALL and waits for its answer event.
    json request(const std::string& action, const json& params)
    {
        const std::string ref = "r" + std::to_string(++m_ref);
        csms.command({{"cmd", "call"}, {"ref", ref}, {"action", action}, {"params", params}});
        const json* answer = nullptr;
        csms.waitFor(
            [&] {
                for (const auto& e : csms.events()) {
                    if ((e.value("ev", "") == "callResult" || e.value("ev", "") == "callError") &&
                        e.value("ref", "") == ref) {
                        m_last = e;
                        answer = &m_last;
                        return true;
                    }
                }
                return false;
            },
            5000);
        return answer != nullptr ? *answer : json();
    }
    void expectNoFaults() const
    {
        const auto faults = csms.faults();
        EXPECT_TRUE(faults.empty()) << faults.front().dump();
    }

    zarn::test::TempDir dir;
    CsmsPeer csms;
    zarn::test::FakeChargePointConfig stack;
    zarn::test::FakeOcppConfig ocpp;
    zarn::test::FakeChargePointEventsHandler handler;

private:
    int m_ref = 0;
    json m_last;
};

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
        const json answer = request(c.action, c.params);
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
        const json answer = request("TriggerMessage", c.params);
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
