// The device endpoint frame: status texts of result codes, the identifier check of the device
// routes, the catch sets and what they reply, the strict body parse and the masking of
// credentials in log lines.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "support/log_capture.h"
#include "zarn/http/device_endpoint_frame.h"

namespace {

using nlohmann::json;
using stl::ErrorE;

constexpr const char* kGeneralError = "{\"status\":\"general_error\"}";

httplib::Request post(const std::string& body)
{
    httplib::Request request;
    request.method = "POST";
    request.path = "/cp/add";
    request.body = body;
    return request;
}

TEST(DeviceEndpointFrame, StatusTextOfEveryResultCode)
{
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {1, "ok"},
        {6, "unauthorized"},
        {49, "unauthorized"},
        {7, "invalid_arguments"},
        {8, "invalid_arguments"},
        {11, "invalid_arguments"},
        {48, "invalid_arguments"},
        {66, "invalid_arguments"},
        {13, "resource_limit_reached"},
        {54, "resource_limit_reached"},
        {15, "resource_not_found"},
        {35, "resource_not_found"},
        {25, "operation_not_in_progress"},
        {26, "timeout"},
        {84, "timeout"},
        {28, "device_offline"},
        {70, "device_offline"},
        {71, "device_offline"},
        {72, "device_offline"},
        {73, "general_error"},  // forcibly closed is not among the offline codes
        {36, "invalid_request"},
        {43, "invalid_request"},
        {44, "invalid_request"},
        {40, "invalid_state"},
        {45, "request_denied"},
        {53, "unknown_command"},
        {0, "general_error"},
        {2, "general_error"},
        {9, "general_error"},
        {32, "general_error"},
        {87, "general_error"},
        {88, "general_error"},
        {0xFFFFFFFF, "general_error"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(errorToStatusString(static_cast<ErrorE>(c.code)), c.text) << c.code;
    }
}

TEST(DeviceEndpointFrame, DeviceIdIsAnIntegerFromOneTo32BitMaximum)
{
    const struct {
        const char* json;
        uint32_t id;  // 0: refused
    } cases[] = {
        {"5", 5},
        {"4294967295", 4294967295U},
        {"1", 1},
        {"0", 0},
        {"-1", 0},          // would address 4294967295 through its low 32 bits
        {"4294967296", 0},  // would address 0
        {"4294967297", 0},  // would address 1
        {"18446744073709551615", 0},
        {"\"5\"", 0},
        {"5.5", 0},
        {"5.0", 0},
        {"true", 0},
        {"null", 0},
        {"[5]", 0},
        {"{\"id\":5}", 0},
    };
    for (const auto& c : cases) {
        const stl::Optional<zarn::cp::InternalId> id = zarn::http::readDeviceId(json::parse(c.json));
        if (c.id == 0) {
            EXPECT_FALSE(id.hasValue()) << c.json;
        } else {
            ASSERT_TRUE(id.hasValue()) << c.json;
            EXPECT_EQ(id->value(), c.id) << c.json;
        }
    }
}

TEST(DeviceEndpointFrame, MalformedBodiesAnswerTheGeneralErrorOfTheStatusSet)
{
    // Empty, not JSON, a comment, a trailing comma in an object and in an array.
    for (const char* body : {"", "not json", "{\"a\":1 /* c */}", "{\"a\":1,}", "[1,]", "{\"a\":1"}) {
        for (const int jsonCode : {500, 400}) {
            const httplib::Request request = post(body);
            httplib::Response response;
            bool reached = false;
            zarn::http::serveStatus(
                request, response, 1,
                [&](json& reply) {
                    reply = zarn::http::parseBody(request);
                    reached = true;
                },
                jsonCode);
            EXPECT_FALSE(reached) << body;
            EXPECT_EQ(response.status, jsonCode) << body;
            EXPECT_EQ(response.body, kGeneralError) << body;
            EXPECT_EQ(response.get_header_value("Content-Type"), "application/json");
        }
    }
}

TEST(DeviceEndpointFrame, StatusSetKeepsKeysSetBeforeTheFailureAndAnswers500ForOtherExceptions)
{
    const httplib::Request request = post("{}");
    {
        httplib::Response response;
        zarn::http::serveStatus(request, response, 1, [](json& reply) {
            reply["internal_id"] = 7;
            throw std::runtime_error("broken");
        });
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.body, "{\"internal_id\":7,\"status\":\"general_error\"}");
    }
    {
        // A standard exception is no client error: 500 also in the variant that answers JSON
        // errors with 400; so is an exception of any other kind.
        httplib::Response response;
        zarn::http::serveStatus(
            request, response, 1, [](json&) { throw std::runtime_error("x"); }, 400);
        EXPECT_EQ(response.status, 500);
        httplib::Response other;
        zarn::http::serveStatus(
            request, other, 1, [](json&) { throw 42; }, 400);
        EXPECT_EQ(other.status, 500);
        EXPECT_EQ(other.body, kGeneralError);
    }
    {
        // A reply that is not an object becomes one.
        httplib::Response response;
        zarn::http::serveStatus(request, response, 1, [](json& reply) {
            reply = json::array({1, 2});
            throw std::runtime_error("late");
        });
        EXPECT_EQ(response.body, kGeneralError);
    }
}

TEST(DeviceEndpointFrame, HandlerThatSetsNothingAnswersNullWith200)
{
    const httplib::Request request = post("{}");
    httplib::Response response;
    zarn::http::serveStatus(request, response, 1, [](json&) {});
    EXPECT_EQ(response.status, -1);  // the library's default, sent as 200
    EXPECT_EQ(response.body, "null");
}

TEST(DeviceEndpointFrame, SuccessSetAnswersTheMessageInSortedKeys)
{
    const httplib::Request request = post("{\"a\":");
    httplib::Response response;
    zarn::http::serveSuccess(request, response, 1, [&](json& reply) { reply = zarn::http::parseBody(request); });
    EXPECT_EQ(response.status, 500);
    const json body = json::parse(response.body);
    EXPECT_EQ(body.at("success"), false);
    EXPECT_EQ(body.at("status"), "general_error");
    EXPECT_NE(body.at("error").get<std::string>().find("parse error"), std::string::npos);
    // Keys in ascending byte order: error, status, success.
    EXPECT_LT(response.body.find("\"error\""), response.body.find("\"status\""));
    EXPECT_LT(response.body.find("\"status\""), response.body.find("\"success\""));

    httplib::Response unknown;
    zarn::http::serveSuccess(request, unknown, 1, [](json&) { throw 42; });
    EXPECT_EQ(unknown.status, 500);
    EXPECT_EQ(unknown.body, "{\"error\":\"Unknown error\",\"status\":\"general_error\",\"success\":false}");
}

TEST(DeviceEndpointFrame, UnguardedAndOwnClauseLetForeignExceptionsOut)
{
    const httplib::Request request = post("{}");
    httplib::Response response;
    EXPECT_THROW(zarn::http::serveUnguarded(request, response, [](json&) { throw std::runtime_error("x"); }),
                 std::runtime_error);

    int handled = 0;
    const auto clause = [&](httplib::Response& res, json& reply, const std::exception& e) {
        ++handled;
        reply["error"] = e.what();
        res.status = 400;
    };
    zarn::http::serveWithClause(
        request, response, [](json&) { throw std::runtime_error("bad"); }, clause);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, "{\"error\":\"bad\"}");
    EXPECT_THROW(zarn::http::serveWithClause(
                     request, response, [](json&) { throw 42; }, clause),
                 int);
    EXPECT_EQ(handled, 1);
}

TEST(DeviceEndpointFrame, InvalidUtf8InTheReplyLeavesTheHandler)
{
    const httplib::Request request = post("{}");
    httplib::Response response;
    EXPECT_THROW(zarn::http::serveStatus(request, response, 1, [](json& reply) { reply = std::string("\xff\xfe"); }),
                 json::type_error);
}

TEST(DeviceEndpointFrame, CredentialsNeverReachALogLine)
{
    const json body = {
        {"manufacturer", "vector"},
        {"ip_address", "10.0.0.7"},
        {"password", "board-secret"},
        {"mqtt_config",
         {{"host", "broker.local"}, {"username", "mqtt-user"}, {"password", "mqtt-pass"}, {"token", "mqtt-token"}}},
        {"nested", {{"api_key", "key-secret"}}},
    };
    const httplib::Request request = post(body.dump());
    const std::string logged = zarn::http::bodyForDeviceLog(request);
    for (const char* secret : {"board-secret", "mqtt-user", "mqtt-pass", "mqtt-token", "key-secret"}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
    const json shown = json::parse(logged);
    EXPECT_EQ(shown.at("ip_address"), "10.0.0.7");
    EXPECT_EQ(shown.at("mqtt_config").at("host"), "broker.local");

    // The request banner of the frame masks them too.
    logging::setLevel(logging::LvlE::Debug);
    zarn::test::LogCapture log;
    httplib::Response response;
    zarn::http::serveStatus(request, response, 1, [](json&) {});
    EXPECT_TRUE(log.contains("debug", "HTTP service received following request:"));
    for (const char* secret : {"board-secret", "mqtt-user", "mqtt-pass", "mqtt-token", "key-secret"}) {
        EXPECT_EQ(log.text().find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(log.text().find("broker.local"), std::string::npos);
}

TEST(DeviceEndpointFrame, NonJsonBodiesAreLoggedAsTheyCame)
{
    EXPECT_EQ(zarn::http::bodyForDeviceLog(post("plain text")), "plain text");
    EXPECT_EQ(zarn::http::bodyForDeviceLog(post("{\"name\":\"a\"}")), "{\"name\":\"a\"}");
}

}  // namespace
