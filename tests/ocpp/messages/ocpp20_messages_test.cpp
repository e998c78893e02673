// The OCPP 2.0.1 records against the message schemas that scripts/setup.sh writes to tests/data:
// what the writers give must pass the schema, what the readers take from a valid payload comes
// back unchanged, and a payload a reader cannot hold names its first fault.
#include "ocpp/messages/ocpp20_messages.h"

#include <gtest/gtest.h>

#include "ocpp/rpc/schema_validator.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using namespace ocpp::messages::ocpp20;
using ocpp::types::DateTime;

class Ocpp20MessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (schemas.load(zarn::test::sourceDir() + "/tests/data/schemas/ocpp20/") == 0) {
            GTEST_SKIP() << "tests/data/schemas missing (scripts/setup.sh)";
        }
    }
    void expectValid(const char* action, bool request, const json& payload)
    {
        const auto result = schemas.validate(action, request, payload);
        EXPECT_TRUE(result.ok) << action << ": " << result.description << "\n" << payload.dump();
    }
    ocpp::rpc::SchemaValidator schemas;
};

TEST_F(Ocpp20MessagesTest, WrittenRequestsPassTheirSchemas)
{
    BootNotificationReq boot;
    boot.reason = BootReasonEnumType::PowerUp;
    boot.chargingStation.model = "Wallbox";
    boot.chargingStation.vendorName = "Vendor";
    boot.chargingStation.serialNumber = ocpp::types::CiStringType<25>("SN-1");
    expectValid("BootNotification", true, toJson(boot));
    EXPECT_EQ(toJson(boot), json::parse(R"({"reason":"PowerUp","chargingStation":
        {"model":"Wallbox","vendorName":"Vendor","serialNumber":"SN-1"}})"));

    TransactionEventReq event;
    event.eventType = TransactionEventEnumType::Started;
    event.timestamp = DateTime(1767225600);
    event.triggerReason = TriggerReasonEnumType::Authorized;
    event.seqNo = 0;
    event.transactionInfo.transactionId = "1767225600-2";
    event.transactionInfo.chargingState = ChargingStateEnumType::Charging;
    EVSEType evse;
    evse.id = 2;
    evse.connectorId = 1;
    event.evse = evse;
    IdTokenType token;
    token.idToken = "CARD01";
    token.type = IdTokenEnumType::ISO14443;
    event.idToken = token;
    MeterValueType meter;
    meter.timestamp = DateTime(1767225600);
    SampledValueType sample;
    sample.value = 0.1f;
    sample.context = ReadingContextEnumType::TransactionBegin;
    sample.measurand = MeasurandEnumType::Voltage;
    sample.phase = PhaseEnumType::L1;
    UnitOfMeasureType unit;
    unit.unit = ocpp::types::CiStringType<20>("V");
    sample.unitOfMeasure = unit;
    meter.sampledValue.push_back(sample);
    event.meterValue.push_back(meter);
    const json written = toJson(event);
    expectValid("TransactionEvent", true, written);
    // Single-precision numbers leave as their shortest decimal text.
    EXPECT_EQ(written["meterValue"][0]["sampledValue"][0]["value"].dump(), "0.1");
    EXPECT_EQ(written["meterValue"][0]["sampledValue"][0]["context"], "Transaction.Begin");
    EXPECT_EQ(written["timestamp"], "2026-01-01T00:00:00.000Z");
    // Absent optionals and empty optional lists are left out.
    EXPECT_FALSE(written.contains("offline"));
    EXPECT_FALSE(written["idToken"].contains("additionalInfo"));

    expectValid("Heartbeat", true, toJson(HeartbeatReq{}));
    EXPECT_EQ(toJson(HeartbeatReq{}), json::object());
    EXPECT_STREQ(MessageTraits<TransactionEventReq>::action, "TransactionEvent");
}

TEST_F(Ocpp20MessagesTest, ValidPayloadsReadBackUnchanged)
{
    struct Case {
        const char* action;
        bool request;
        const char* payload;
        std::function<bool(const json&, json&, std::string&)> roundTrip;
    };
    auto through = [](auto record) {
        return [record](const json& in, json& out, std::string& error) mutable {
            if (!fromJson(in, record, error)) {
                return false;
            }
            out = toJson(record);
            return true;
        };
    };
    const Case cases[] = {
        {"GetVariables", true,
         R"({"getVariableData":[{"component":{"name":"OCPPCommCtrlr","evse":{"id":1}},
             "variable":{"name":"HeartbeatInterval"},"attributeType":"Actual"}]})",
         through(GetVariablesReq{})},
        {"RequestStartTransaction", true,
         R"({"evseId":2,"remoteStartId":7,"idToken":{"idToken":"TAG","type":"Central"}})",
         through(RequestStartTransactionReq{})},
        {"SetChargingProfile", true,
         R"({"evseId":1,"chargingProfile":{"id":3,"stackLevel":0,"chargingProfilePurpose":"TxDefaultProfile",
             "chargingProfileKind":"Absolute","chargingSchedule":[{"id":1,"chargingRateUnit":"A",
             "startSchedule":"2026-01-01T00:00:00.000Z",
             "chargingSchedulePeriod":[{"startPeriod":0,"limit":16.5}]}]}})",
         through(SetChargingProfileReq{})},
        {"DataTransfer", true, R"({"vendorId":"v","messageId":"m","data":{"any":[1,"x",null]}})",
         through(DataTransferReq{})},
        {"TransactionEvent", false, R"({"totalCost":1.25,"idTokenInfo":{"status":"Invalid"}})",
         through(TransactionEventConf{})},
        {"BootNotification", false, R"({"currentTime":"2026-01-01T00:00:00.000Z","interval":2,"status":"Pending"})",
         through(BootNotificationConf{})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const json in = json::parse(c.payload);
        expectValid(c.action, c.request, in);
        json out;
        std::string error;
        ASSERT_TRUE(c.roundTrip(in, out, error)) << error;
        EXPECT_EQ(out, in);
    }
}

TEST(Ocpp20MessagesReadTest, FaultsNameTheirPath)
{
    struct Case {
        const char* payload;
        const char* error;
    };
    const Case cases[] = {
        {R"([])", "an object expected"},
        {R"({"type":"ISO14443"})", "idToken: required"},
        {R"({"idToken":5,"type":"ISO14443"})", "idToken: a string expected"},
        {R"({"idToken":"1234567890123456789012345678901234567","type":"ISO14443"})",
         "idToken: longer than 36 characters"},
        {R"({"idToken":"A","type":"Magnetic"})", "type: not one of the enumeration's texts"},
        {R"({"idToken":"A","type":"ISO14443","additionalInfo":[{"additionalIdToken":"B"}]})",
         "additionalInfo[0].type: required"},
    };
    for (const auto& c : cases) {
        ocpp::types::ocpp20::IdTokenType token;
        std::string error;
        EXPECT_FALSE(fromJson(json::parse(c.payload), token, error)) << c.payload;
        EXPECT_EQ(error, c.error) << c.payload;
    }
    struct IntCase {
        const char* payload;
        const char* error;
    };
    const IntCase ints[] = {
        {R"({"evseId":2147483648,"idToken":{"idToken":"A","type":"Local"},"remoteStartId":1})", "evseId: out of range"},
        {R"({"evseId":1.5,"idToken":{"idToken":"A","type":"Local"},"remoteStartId":1})", "evseId: an integer expected"},
        {R"({"idToken":{"idToken":"A","type":"Local"},"remoteStartId":"1"})", "remoteStartId: an integer expected"},
    };
    for (const auto& c : ints) {
        RequestStartTransactionReq request;
        std::string error;
        EXPECT_FALSE(fromJson(json::parse(c.payload), request, error)) << c.payload;
        EXPECT_EQ(error, c.error) << c.payload;
    }
    TransactionEventReq event;
    std::string error;
    EXPECT_FALSE(fromJson(json::parse(R"({"eventType":"Started","timestamp":"yesterday","triggerReason":"Authorized",
        "seqNo":0,"transactionInfo":{"transactionId":"t"}})"),
                          event, error));
    EXPECT_EQ(error, "timestamp: a date and time expected");
}

}  // namespace
