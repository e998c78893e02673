// What the handlers share: identifiers and numbers read from JSON, secrets masked in logged
// bodies, multipart bodies summarised, the banners, and the reply frame's caught failures.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "support/log_capture.h"
#include "zarn/http/http_utils.h"

namespace {

using nlohmann::json;

TEST(HttpUtils, InternalIdsComeFromJsonIntegersOnly)
{
    const struct {
        json value;
        bool present;
        uint32_t id;
    } cases[] = {
        {7, true, 7},
        {0, true, 0},
        {-1, true, 4294967295U},
        {4294967296ULL + 5, true, 5},  // low 32 bits
        {"7", false, 0},
        {7.0, false, 0},
        {true, false, 0},
        {nullptr, false, 0},
        {json::array({7}), false, 0},
        {json::object(), false, 0},
    };
    for (const auto& c : cases) {
        const auto id = zarn::http::parseInternalId(c.value);
        EXPECT_EQ(id.hasValue(), c.present) << c.value.dump();
        if (c.present && id.hasValue()) {
            EXPECT_EQ(id->value(), c.id) << c.value.dump();
        }
    }
}

TEST(HttpUtils, NumbersAndBooleansConvertToUnsigned32Bits)
{
    const struct {
        json value;
        uint32_t expected;
    } cases[] = {
        {5, 5},    {0, 0},     {2.9, 2},           {-1, 4294967295U},   {-1.5, 4294967295U},
        {true, 1}, {false, 0}, {4294967296ULL, 0}, {1e10, 1410065408U},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zarn::http::toUInt32(c.value), c.expected) << c.value.dump();
    }
    for (const json& bad : {json("5"), json(nullptr), json::array(), json::object()}) {
        EXPECT_THROW(zarn::http::toUInt32(bad), json::type_error) << bad.dump();
    }
    for (double huge : {1e30, -1e30, std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(zarn::http::toUInt32(json(huge)), json::out_of_range) << huge;
    }
}

TEST(HttpUtils, SecretsAreMaskedAtAnyDepthInLoggedBodies)
{
    const struct {
        std::string body;
        std::string logged;
    } cases[] = {
        {"{\"mqtt\":{\"password\":\"hunter2\",\"port\":1883}}", "{\"mqtt\":{\"password\":\"***\",\"port\":1883}}"},
        {"[{\"password\":1},{\"x\":[{\"password\":null}]}]",
         "[{\"password\":\"***\"},{\"x\":[{\"password\":\"***\"}]}]"},
        {"{\"api_key\":\"k\"}", "{\"api_key\":\"***\"}"},
        {"{\"password_hint\":\"p\",  \"user\":\"u\"}", "{\"password_hint\":\"p\",  \"user\":\"u\"}"},  // unchanged
        {"{\"Password\":\"x\"}", "{\"Password\":\"x\"}"},  // member names are exact
        {"not json password=1", "not json password=1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        httplib::Request request;
        request.body = c.body;
        EXPECT_EQ(zarn::http::bodyForLog(request), c.logged) << c.body;
    }
}

TEST(HttpUtils, MultipartBodiesAreLoggedAsFieldNamesAndSizes)
{
    httplib::Request request;
    request.set_header("Content-Type", "multipart/form-data; boundary=xyz");
    request.body = "--xyz secret bytes";
    request.files.emplace("file", httplib::MultipartFormData{"file", "PRIVATE KEY DATA", "key.pem", ""});
    request.files.emplace("type", httplib::MultipartFormData{"type", "ca", "", ""});
    EXPECT_EQ(zarn::http::bodyForLog(request), "multipart form data: \"file\" (16 bytes), \"type\" (2 bytes)");

    request.files.clear();
    EXPECT_EQ(zarn::http::bodyForLog(request), "multipart form data: no parts");
}

TEST(HttpUtils, BannersNamePathBodyAndMethod)
{
    zarn::test::LogCapture log;
    httplib::Request request;
    request.method = "POST";
    request.path = "/protocols/config";
    request.body = "{\"password\":\"pw\"}";
    zarn::http::printRequest(request);
    zarn::http::printRequestEnd(request);
    const std::string ruler(54, '#');
    // The banners are one message each, spread over several lines.
    EXPECT_NE(log.text().find("debug|HTTP service received following request:\n" + ruler +
                              "\nPath: /protocols/config\nBody: {\"password\":\"***\"}\nMethod: POST\n" + ruler + "\n"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("debug|HTTP service processed following request:\n" + ruler +
                              "\nPath: /protocols/config\nMethod: POST\n" + ruler + "\n"),
              std::string::npos);
    EXPECT_EQ(log.text().find("\"pw\""), std::string::npos);
}

TEST(HttpUtils, ReplyFrameTurnsCaughtFailuresIntoGeneralError)
{
    const struct {
        const char* name;
        void (*body)(json&);
        const char* logged;
    } cases[] = {
        {"json error",
         [](json&) {
             const json parsed = json::parse("{");
             (void)parsed;
         },
         "Exception caught on line 11: "},
        {"std exception", [](json&) { throw std::invalid_argument("bad"); }, "Exception caught on line 11: bad"},
        {"other", [](json&) { throw 1; }, "HTTP service error [11] Unknown exception"},
    };
    for (const auto& c : cases) {
        zarn::test::LogCapture log;
        httplib::Request request;
        httplib::Response response;
        zarn::http::serveJson(request, response, 11, c.body);
        EXPECT_EQ(response.status, 500) << c.name;
        EXPECT_EQ(response.body, "{\"status\":\"general_error\"}") << c.name;
        EXPECT_EQ(response.get_header_value("Content-Type"), "application/json") << c.name;
        EXPECT_TRUE(log.contains("error", c.logged)) << c.name;
        EXPECT_TRUE(log.contains("debug", "HTTP service processed following request")) << c.name;
    }

    httplib::Request request;
    httplib::Response response;
    zarn::http::serveJson(request, response, 1, [](json&) {});
    EXPECT_EQ(response.status, -1) << "no status set: the server answers 200";
    EXPECT_EQ(response.body, "null");
}

}  // namespace
