// ctest-timeout: 180
// The OCPP-J RPC layer against a strict central system (ocpp-rpc in strict mode, both
// sub-protocols) on loopback: station CALLs one at a time with their time-out, the central
// system's CALLs answered in order, malformed frames answered, oversized messages refused.
#include "ocpp/rpc/rpc_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "ocpp/rpc/schema_validator.h"
#include "support/test_support.h"
#include "system/csms_peer.h"

namespace {

using namespace ocpp::rpc;
using namespace std::chrono_literals;
using zarn::test::CsmsPeer;

const char* const kNow = "2026-12-26T00:00:00.000Z";

class RpcClientTest : public ::testing::TestWithParam<OcppVersion> {
protected:
    void SetUp() override
    {
        if (!CsmsPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
        }
        ASSERT_GT(csms.listen(), 0);
    }

    RpcConnectSettings settings(const std::string& identifier = "CP-1") const
    {
        RpcConnectSettings s;
        s.version = GetParam();
        s.url = "ws://127.0.0.1:" + std::to_string(csms.port()) + "/ocpp";
        s.identifier = identifier;
        return s;
    }

    nlohmann::json heartbeat() const { return nlohmann::json::object(); }

    // The station registers before anything else may leave.
    void boot(RpcClient& client) const
    {
        const nlohmann::json payload =
            GetParam() == OcppVersion::V16
                ? nlohmann::json{{"chargePointVendor", "V"}, {"chargePointModel", "M"}}
                : nlohmann::json{{"reason", "PowerUp"}, {"chargingStation", {{"model", "M"}, {"vendorName", "V"}}}};
        const CallOutcome outcome = client.call("BootNotification", payload, 2000ms);
        ASSERT_TRUE(outcome.ok());
        ASSERT_EQ(outcome.payload["status"], "Accepted");
    }

    CsmsPeer csms;
};

TEST_P(RpcClientTest, ConnectsWithItsSubProtocolAndTheIdentifierInThePath)
{
    RpcClient client;
    ASSERT_EQ(client.connect(settings("CP 1/x")), stl::ErrorE::Ok);
    const nlohmann::json* connect = csms.waitEvent("connect", 5000);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ((*connect)["identity"], "CP 1/x");
    EXPECT_EQ((*connect)["path"], "/ocpp/CP%201%2Fx");
    EXPECT_EQ((*connect)["protocols"], nlohmann::json::array({subProtocol(GetParam())}));
    boot(client);
    const CallOutcome outcome = client.call("Heartbeat", heartbeat(), 2000ms);
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome.payload.contains("currentTime"));
    csms.drainFor(100);
    EXPECT_TRUE(csms.faults().empty()) << csms.faults().front().dump();
}

TEST_P(RpcClientTest, UnansweredCallFailsInTimeTheNextGoesTheLateAnswerIsDropped)
{
    csms.answer("Heartbeat", {{{"payload", {{"currentTime", kNow}}}, {"delayMs", 3000}},
                              {{"payload", {{"currentTime", "2026-12-27T00:00:00.000Z"}}}, {"delayMs", 1500}}});
    RpcClient client;
    ASSERT_EQ(client.connect(settings()), stl::ErrorE::Ok);
    boot(client);
    const auto start = std::chrono::steady_clock::now();
    const CallOutcome first = client.call("Heartbeat", heartbeat(), 2000ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(first.status, CallOutcome::Status::Timeout);
    EXPECT_TRUE(first.sent) << "it left, unanswered";
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 2500ms);
    // The first answer comes while the second waits: it is not taken for the second's.
    const CallOutcome second = client.call("Heartbeat", heartbeat(), 2500ms);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.payload["currentTime"], "2026-12-27T00:00:00.000Z");
    csms.drainFor(100);
    EXPECT_TRUE(csms.faults().empty()) << csms.faults().front().dump();
}

TEST_P(RpcClientTest, CentralSystemCallsAreAnsweredInOrderByTheHandler)
{
    RpcClient client;
    std::vector<std::string> seen;
    client.setCallHandler([&](const std::string& action, const nlohmann::json& payload) {
        seen.push_back(action + ":" + payload.value("requestedMessage", ""));
        if (action == "TriggerMessage") {
            std::this_thread::sleep_for(50ms);  // a slow first answer must not be overtaken
            return CallReply::result({{"status", "Rejected"}});
        }
        if (action == "Reset") {
            throw 42;  // not even a standard exception
        }
        return CallReply::failure(RpcErrorKind::NotImplemented, "unknown action");
    });
    ASSERT_EQ(client.connect(settings()), stl::ErrorE::Ok);
    ASSERT_NE(csms.waitEvent("connect", 5000), nullptr);
    const bool v16 = GetParam() == OcppVersion::V16;
    csms.raw(v16 ? R"([2,"t1","TriggerMessage",{"requestedMessage":"Heartbeat"}])"
                 : R"([2,"t1","TriggerMessage",{"requestedMessage":"Heartbeat"}])");
    csms.raw(R"([2,"t2","NoSuchAction",{}])");
    csms.raw(R"([2,"t3","Reset",{"type":"Soft"}])");
    ASSERT_TRUE(csms.waitFor([&] { return csms.stationFrames().size() >= 3; }, 5000));
    const auto frames = csms.stationFrames();
    EXPECT_EQ(frames[0], nlohmann::json::parse(R"([3,"t1",{"status":"Rejected"}])"));
    EXPECT_EQ(frames[1][0], 4);
    EXPECT_EQ(frames[1][1], "t2");
    EXPECT_EQ(frames[1][2], "NotImplemented");
    EXPECT_EQ(frames[2][1], "t3");
    EXPECT_EQ(frames[2][2], "InternalError");
    EXPECT_EQ(seen, (std::vector<std::string>{"TriggerMessage:Heartbeat", "NoSuchAction:", "Reset:"}));
}

TEST_P(RpcClientTest, MalformedFramesGetTheirAnswerAndTheConnectionStays)
{
    RpcClient client;
    std::atomic<int> handled{0};
    client.setCallHandler([&](const std::string&, const nlohmann::json&) {
        ++handled;
        return CallReply::result({});
    });
    ASSERT_EQ(client.connect(settings()), stl::ErrorE::Ok);
    ASSERT_NE(csms.waitEvent("connect", 5000), nullptr);
    const bool v16 = GetParam() == OcppVersion::V16;
    struct Case {
        const char* text;
        const char* id;
        const char* code;
    };
    const Case cases[] = {
        {"not json", "-1", v16 ? "ProtocolError" : "RpcFrameworkError"},
        {R"([2,"x"])", "x", "ProtocolError"},
        {R"([5,"y","Heartbeat",{}])", "y", v16 ? "ProtocolError" : "MessageTypeNotSupported"},
    };
    for (const Case& c : cases) {
        const size_t before = csms.stationFrames().size();
        csms.raw(c.text);
        ASSERT_TRUE(csms.waitFor([&] { return csms.stationFrames().size() > before; }, 5000)) << c.text;
        const auto answer = csms.stationFrames().back();
        EXPECT_EQ(answer[0], 4) << c.text;
        EXPECT_EQ(answer[1], c.id) << c.text;
        EXPECT_EQ(answer[2], c.code) << c.text;
    }
    // An answer to nothing the station asked is dropped; the station goes on.
    csms.raw(R"([3,"never-asked",{}])");
    csms.drainFor(200);
    EXPECT_EQ(handled.load(), 0);
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(client.call("Heartbeat", heartbeat(), 2000ms).ok());
}

TEST_P(RpcClientTest, OversizedMessageClosesWith1009)
{
    RpcClient client;
    std::atomic<bool> closed{false};
    client.setClosedHandler([&] { closed = true; });
    ASSERT_EQ(client.connect(settings()), stl::ErrorE::Ok);
    ASSERT_NE(csms.waitEvent("connect", 5000), nullptr);
    csms.raw(R"([2,"big","DataTransfer",{"vendorId":"v","data":")" + std::string(300 * 1024, 'a') + "\"}]");
    const nlohmann::json* gone = csms.waitEvent("disconnect", 5000);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ((*gone)["code"], 1009);
    EXPECT_TRUE(csms.waitFor([&] { return closed.load(); }, 2000));
    const CallOutcome after = client.call("Heartbeat", heartbeat(), 500ms);
    EXPECT_EQ(after.status, CallOutcome::Status::NotConnected);
    EXPECT_FALSE(after.sent);
}

TEST_P(RpcClientTest, SettingsThatDoNotFitTheProfileAreRefusedUnsent)
{
    struct Case {
        unsigned profile;
        const char* scheme;
        const char* password;
        bool cert;
        bool fits;
    };
    const Case cases[] = {
        {0, "ws", "", false, true},   {1, "ws", "pw", false, true},  {1, "wss", "pw", false, false},
        {1, "ws", "", false, false},  {2, "ws", "pw", false, false}, {2, "wss", "pw", false, true},
        {3, "wss", "", false, false}, {3, "wss", "", true, true},    {3, "ws", "", true, false},
        {4, "ws", "pw", true, false},
    };
    for (const Case& c : cases) {
        RpcConnectSettings s = settings();
        s.url = std::string(c.scheme) + "://127.0.0.1:1/ocpp";
        s.securityProfile = c.profile;
        s.basicPassword = c.password;
        if (c.cert) {
            s.clientCertFile = "c.pem";
            s.clientKeyFile = "k.pem";
        }
        EXPECT_EQ(checkConnectSettings(s).empty(), c.fits) << c.profile << " " << c.scheme << " " << c.password;
    }
    RpcClient client;
    RpcConnectSettings bad = settings();
    bad.securityProfile = 2;
    std::string why;
    EXPECT_EQ(client.connect(bad, &why), stl::ErrorE::InvalidArgument);
    EXPECT_FALSE(why.empty());
    csms.drainFor(200);
    EXPECT_EQ(csms.waitEvent("connect", 0), nullptr);
}

TEST_P(RpcClientTest, ProfileOneSendsBasicAuthentication)
{
    RpcConnectSettings s = settings("CP-9");
    s.securityProfile = 1;
    s.basicPassword = "0a1b2c";
    RpcClient client;
    ASSERT_EQ(client.connect(s), stl::ErrorE::Ok);
    const nlohmann::json* connect = csms.waitEvent("connect", 5000);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ((*connect)["password"], "0a1b2c");
    EXPECT_EQ((*connect)["identity"], "CP-9");
}

// The CALL to follow is made slowly, after the answer before it came: an Ok answer lets it leave
// in the same run, a CALLERROR withdraws it unsent.
TEST_P(RpcClientTest, ACallStagedAfterItsPredecessorsAnswerLeavesOnlyAfterAnOkOne)
{
    struct Case {
        const char* way;
        nlohmann::json replies;
        size_t sent;      // Heartbeats the CSMS gets
        int answeredRun;  // Ok answers told to the run
        CallOutcome::Status last;
    };
    const Case cases[] = {
        {"answered Ok", {{{"payload", {{"currentTime", "now"}}}}}, 3, 2, CallOutcome::Status::Ok},
        {"answered with a CALLERROR", {{{"error", "GenericError"}}}, 1, 0, CallOutcome::Status::CallError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        csms.answer("Heartbeat", c.replies);
        RpcClient client;
        ASSERT_EQ(client.connect(settings()), stl::ErrorE::Ok);
        boot(client);
        const size_t before = csms.stationCalls("Heartbeat").size();
        int offered = 0;
        int answered = 0;
        const auto next = [&]() -> std::optional<RpcClient::NextCall> {
            if (offered == 2) {
                return std::nullopt;
            }
            ++offered;
            std::this_thread::sleep_for(300ms);  // the answer before it is in by now
            return RpcClient::NextCall{"Heartbeat", heartbeat(), nullptr};
        };
        const CallOutcome outcome =
            client.callRun("Heartbeat", heartbeat(), 2000ms, next, [&](const CallOutcome&) { ++answered; });
        EXPECT_EQ(outcome.status, c.last);
        EXPECT_EQ(answered, c.answeredRun);
        csms.drainFor(200);
        EXPECT_EQ(csms.stationCalls("Heartbeat").size() - before, c.sent);
        // Strict mode saw one CALL in flight at a time.
        EXPECT_TRUE(csms.faults().empty()) << csms.faults().front().dump();
        client.close();
    }
}

// A payload text handed in beside the payload is what the check reads and what leaves, for the
// run's first CALL and for the one staged behind it.
TEST_P(RpcClientTest, AGivenPayloadTextIsCheckedAndSentInPlaceOfThePayload)
{
    auto validator = std::make_shared<ocpp::rpc::SchemaValidator>();
    const bool v16 = GetParam() == OcppVersion::V16;
    if (validator->load(zarn::test::sourceDir() +
                        (v16 ? "/tests/data/schemas/ocpp16" : "/tests/data/schemas/ocpp20")) == 0) {
        GTEST_SKIP() << "tests/data/schemas missing (scripts/setup.sh)";
    }
    csms.answer("DataTransfer", {{{"payload", {{"status", "Accepted"}}}}});
    RpcClient client;
    client.setSchemaValidator(validator);
    ASSERT_EQ(client.connect(settings()), stl::ErrorE::Ok);
    boot(client);
    const nlohmann::json fromJson = {{"vendorId", "FROM-JSON"}};
    bool offered = false;
    const auto next = [&]() -> std::optional<RpcClient::NextCall> {
        if (offered) {
            return std::nullopt;
        }
        offered = true;
        return RpcClient::NextCall{"DataTransfer", nlohmann::json(),
                                   std::make_shared<const std::string>(R"({"vendorId":"STAGED"})")};
    };
    const CallOutcome sent = client.callRun("DataTransfer", fromJson, 2000ms, next, RpcClient::RunAnswered(),
                                            std::make_shared<const std::string>(R"({"vendorId":"FIRST"})"));
    EXPECT_EQ(sent.status, CallOutcome::Status::Ok);
    // The text breaks the request's schema (no vendorId), the payload beside it does not.
    const CallOutcome refused = client.callRun("DataTransfer", fromJson, 2000ms, RpcClient::NextSource(),
                                               RpcClient::RunAnswered(), std::make_shared<const std::string>("{}"));
    EXPECT_EQ(refused.status, CallOutcome::Status::Refused);
    csms.drainFor(200);
    std::vector<std::string> vendors;
    for (const auto& [frame, t] : csms.stationCalls("DataTransfer")) {
        vendors.push_back(frame[3].value("vendorId", ""));
    }
    EXPECT_EQ(vendors, (std::vector<std::string>{"FIRST", "STAGED"}));
    EXPECT_TRUE(csms.faults().empty()) << csms.faults().front().dump();
    client.close();
}

INSTANTIATE_TEST_SUITE_P(BothVersions, RpcClientTest, ::testing::Values(OcppVersion::V16, OcppVersion::V201),
                         [](const auto& info) { return info.param == OcppVersion::V16 ? "ocpp16" : "ocpp201"; });

}  // namespace
