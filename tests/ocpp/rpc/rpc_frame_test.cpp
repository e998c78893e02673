// OCPP-J frames: what is accepted, what is refused with which code in each version, and
// whether the refusal is answered.
#include "ocpp/rpc/rpc_frame.h"

#include <gtest/gtest.h>

#include "ocpp/rpc/message_id.h"

namespace {

using namespace ocpp::rpc;

TEST(RpcFrame, WellFormedFramesOfEachType)
{
    const ParseResult call = parseFrame(R"([2,"a1","Heartbeat",{}])");
    ASSERT_TRUE(call.ok);
    EXPECT_EQ(call.frame.type, MessageType::Call);
    EXPECT_EQ(call.frame.id, "a1");
    EXPECT_EQ(call.frame.action, "Heartbeat");
    EXPECT_TRUE(call.frame.payload.is_object());

    const ParseResult result = parseFrame(R"([3,"a1",{"currentTime":"2026-01-01T00:00:00Z"}])");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.frame.type, MessageType::CallResult);
    EXPECT_EQ(result.frame.payload["currentTime"], "2026-01-01T00:00:00Z");

    const ParseResult error = parseFrame(R"([4,"a1","NotSupported","no",{"x":1}])");
    ASSERT_TRUE(error.ok);
    EXPECT_EQ(error.frame.type, MessageType::CallError);
    EXPECT_EQ(error.frame.errorCode, "NotSupported");
    EXPECT_EQ(error.frame.errorDescription, "no");
    EXPECT_EQ(error.frame.errorDetails["x"], 1);
}

TEST(RpcFrame, RefusedFramesTheirCodesPerVersionAndWhetherAnswered)
{
    struct Case {
        const char* text;
        const char* code16;
        const char* code201;
        bool answer;
        const char* answerId;
    };
    const Case cases[] = {
        {"not json", "ProtocolError", "RpcFrameworkError", true, "-1"},
        {"", "ProtocolError", "RpcFrameworkError", true, "-1"},
        {R"({"a":1})", "ProtocolError", "RpcFrameworkError", true, "-1"},
        {"[2]", "ProtocolError", "RpcFrameworkError", true, "-1"},
        {R"([2,17,"Heartbeat",{}])", "ProtocolError", "RpcFrameworkError", true, "-1"},
        {R"([2,"","Heartbeat",{}])", "ProtocolError", "RpcFrameworkError", true, "-1"},
        {R"([2,"0123456789012345678901234567890123456","Heartbeat",{}])", "ProtocolError", "RpcFrameworkError", true,
         "-1"},
        {R"([2,"x"])", "ProtocolError", "ProtocolError", true, "x"},
        {R"([2,"x","Heartbeat"])", "ProtocolError", "ProtocolError", true, "x"},
        {R"([2,"x","Heartbeat",[]])", "FormationViolation", "FormatViolation", true, "x"},
        {R"([2,"x",5,{}])", "FormationViolation", "FormatViolation", true, "x"},
        {R"([2,"x","",{}])", "FormationViolation", "FormatViolation", true, "x"},
        {R"([2,"x","Heartbeat",{},1])", "FormationViolation", "FormatViolation", true, "x"},
        {R"([5,"x","Heartbeat",{}])", "ProtocolError", "MessageTypeNotSupported", true, "x"},
        {R"(["2","x","Heartbeat",{}])", "ProtocolError", "MessageTypeNotSupported", true, "x"},
        {R"([2.0,"x","Heartbeat",{}])", "ProtocolError", "MessageTypeNotSupported", true, "x"},
        {R"([3,"x"])", "FormationViolation", "FormatViolation", false, "x"},
        {R"([3,"x",[]])", "FormationViolation", "FormatViolation", false, "x"},
        {R"([4,"x","GenericError","d"])", "FormationViolation", "FormatViolation", false, "x"},
        {R"([4,"x",1,"d",{}])", "FormationViolation", "FormatViolation", false, "x"},
    };
    for (const Case& c : cases) {
        const ParseResult r = parseFrame(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_STREQ(errorCodeText(r.error, OcppVersion::V16), c.code16) << c.text;
        EXPECT_STREQ(errorCodeText(r.error, OcppVersion::V201), c.code201) << c.text;
        EXPECT_EQ(r.answer, c.answer) << c.text;
        EXPECT_EQ(r.answerId, c.answerId) << c.text;
    }
}

TEST(RpcFrame, DeepNestingIsRefusedBeforeParsing)
{
    const std::string deep =
        R"([2,"x","DataTransfer",{"data":)" + std::string(100000, '[') + std::string(100000, ']') + "}]";
    const ParseResult r = parseFrame(deep);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, RpcErrorKind::FormatViolation);
    // Brackets inside strings do not count.
    EXPECT_TRUE(parseFrame(R"([2,"x","DataTransfer",{"data":")" + std::string(1000, '[') + R"("}])").ok);
}

TEST(RpcFrame, ErrorCodeSpellingsThatDifferBetweenVersions)
{
    EXPECT_STREQ(errorCodeText(RpcErrorKind::OccurrenceConstraintViolation, OcppVersion::V16),
                 "OccurenceConstraintViolation");
    EXPECT_STREQ(errorCodeText(RpcErrorKind::OccurrenceConstraintViolation, OcppVersion::V201),
                 "OccurrenceConstraintViolation");
    EXPECT_STREQ(errorCodeText(RpcErrorKind::FormatViolation, OcppVersion::V16), "FormationViolation");
    EXPECT_STREQ(errorCodeText(RpcErrorKind::NotImplemented, OcppVersion::V201), "NotImplemented");
}

TEST(RpcFrame, SerializedFramesParseBack)
{
    const nlohmann::json payload{{"idTag", "ABC\"\\\n"}, {"value", 1.5}};
    const ParseResult call = parseFrame(serializeCall("id-1", "Authorize", payload));
    ASSERT_TRUE(call.ok);
    EXPECT_EQ(call.frame.payload, payload);
    EXPECT_EQ(serializeCallResult("id-2", nlohmann::json::object()), R"([3,"id-2",{}])");
    EXPECT_EQ(serializeCallError("id-3", "NotSupported", "no"), R"([4,"id-3","NotSupported","no",{}])");
    // Invalid UTF-8 from a handler never breaks the frame.
    const ParseResult bad = parseFrame(serializeCall("id-4", "DataTransfer", {{"data", std::string("\xff\xfe")}}));
    EXPECT_TRUE(bad.ok);
}

// A CALL written around its payload's text is the text of the whole frame as one JSON array.
TEST(RpcFrame, ACallWrittenAroundItsPayloadTextIsTheArraysText)
{
    const std::pair<std::string, nlohmann::json> cases[] = {
        {"id-1", nlohmann::json::object()},
        {"quote\"back\\slash", {{"idTag", "ABC\"\\\n"}, {"value", 1.5}, {"list", {1, 2.25, nullptr, true}}}},
        {"id-3", {{"data", std::string("\xff\xfe")}}},  // not UTF-8: replaced, in both
    };
    for (const auto& [id, payload] : cases) {
        const std::string whole = nlohmann::json::array({2, id, "TransactionEvent", payload})
                                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        EXPECT_EQ(serializeCall(id, "TransactionEvent", payload), whole);
        EXPECT_EQ(serializeCallText(id, "TransactionEvent", payloadText(payload)), whole);
    }
}

TEST(MessageId, RandomVersion4Uuids)
{
    const std::string a = newMessageId();
    const std::string b = newMessageId();
    EXPECT_TRUE(isUuidV4(a)) << a;
    EXPECT_TRUE(isUuidV4(b)) << b;
    EXPECT_NE(a, b);
    EXPECT_LE(a.size(), kMaxMessageIdLength);
    EXPECT_FALSE(isUuidV4("00000000-0000-1000-8000-000000000000"));
}

}  // namespace
