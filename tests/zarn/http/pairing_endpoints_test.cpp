// The pairing endpoints at the wire: the state before any start, a start with a new six-digit
// code and a full window, a second start with another code, a stop answering null; and no log
// line, at debug level, holds the code.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/http_service_fixture.h"
#include "support/log_capture.h"
#include "zarn/http/pairing_endpoints.h"

namespace zarn::test {
namespace {

using nlohmann::json;

class PairingEndpointsTest : public HttpServiceTest {
protected:
    void SetUp() override
    {
        DeviceManager::instance().pairingStop();
        loadConfig();
        http::Router router;
        http::registerPairingRoutes(router);
        startService(std::move(router));
    }

    static bool sixDigits(const std::string& code)
    {
        return code.size() == 6 && code.find_first_not_of("0123456789") == std::string::npos;
    }
};

TEST_F(PairingEndpointsTest, StartOpensAWindowWithANewCodeAndStopClosesIt)
{
    const Reply before = get("/pairing/status");
    ASSERT_EQ(before.status, 200);
    EXPECT_EQ(before.json.at("status"), "not_in_progress");
    EXPECT_EQ(before.json.at("remaining_time_sec"), 0);

    const Reply first = get("/pairing/start");
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string code = first.json.at("pairing_code");
    EXPECT_TRUE(sixDigits(code)) << code;
    EXPECT_EQ(first.json.at("status"), "in_progress");
    EXPECT_EQ(first.json.at("last_response"), "none");
    const int64_t remaining = first.json.at("remaining_time_sec");
    EXPECT_TRUE(remaining == 120 || remaining == 119) << remaining;

    // A second start: another code (drawn again until it differs, a repeat being 1 in a million).
    std::string second = code;
    for (int i = 0; i < 3 && second == code; ++i) {
        const Reply again = get("/pairing/start");
        second = again.json.at("pairing_code");
        EXPECT_GE(again.json.at("remaining_time_sec").get<int64_t>(), 119);
    }
    EXPECT_NE(second, code);
    EXPECT_TRUE(sixDigits(second));

    const Reply status = get("/pairing/status");
    EXPECT_EQ(status.json.at("pairing_code"), second);
    EXPECT_EQ(status.json.at("status"), "in_progress");

    const Reply stop = get("/pairing/stop");
    EXPECT_EQ(stop.status, 200);
    EXPECT_EQ(stop.body, "null");
    const Reply after = get("/pairing/status");
    EXPECT_EQ(after.json.at("status"), "not_in_progress");
    EXPECT_EQ(after.json.at("last_response"), "none");
    EXPECT_EQ(after.json.at("remaining_time_sec"), 0);
    EXPECT_EQ(after.json.at("pairing_code"), second) << "the last code stays readable";
}

TEST_F(PairingEndpointsTest, NoLogLineHoldsTheCode)
{
    LogCapture log;
    logging::setLevel(logging::LvlE::Debug);
    const Reply start = get("/pairing/start");
    const Reply status = get("/pairing/status");
    logging::setLevel(logging::LvlE::Info);
    const std::string code = start.json.at("pairing_code");
    ASSERT_TRUE(sixDigits(code));
    EXPECT_TRUE(log.contains("debug", "/pairing/start")) << "the request was not logged at debug level";
    EXPECT_TRUE(log.contains("debug", "\"pairing_code\":\"***\"")) << log.text();
    EXPECT_EQ(log.text().find(code), std::string::npos) << log.text();
    EXPECT_EQ(status.json.at("pairing_code"), code);
}

}  // namespace
}  // namespace zarn::test
