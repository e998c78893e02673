// Who may use the API: the station's own addresses always, GET and HEAD /ping always, every
// other request only with the configured key; no key configured refuses them and warns once.
#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"
#include "zarn/http/api_access.h"

namespace {

class ApiAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        limiter.addExemption("127.0.0.1");
        limiter.addExemption("::1");
    }

    zarn::security::RateLimiter limiter;
    zarn::http::ApiAccess access{limiter};
};

TEST_F(ApiAccessTest, OtherHostsNeedTheKey)
{
    access.setKey("k3y");
    const struct {
        const char* address;
        const char* method;
        const char* path;
        const char* key;
        bool admitted;
    } cases[] = {
        {"127.0.0.1", "POST", "/system/exec", "", true},
        {"::1", "DELETE", "/history", "", true},
        {"127.0.0.2", "GET", "/ping", "", true},
        {"127.0.0.2", "HEAD", "/ping", "", true},
        {"127.0.0.2", "POST", "/ping", "", false},
        {"127.0.0.2", "GET", "/ping/", "", false},
        {"127.0.0.2", "GET", "/history/count", "", false},
        {"127.0.0.2", "GET", "/history/count", "k3y", true},
        {"127.0.0.2", "GET", "/history/count", "K3Y", false},
        {"127.0.0.2", "GET", "/history/count", "k3", false},
        {"127.0.0.2", "GET", "/history/count", "k3yy", false},
        {"::ffff:127.0.0.1", "GET", "/history/count", "", false},  // not the exempt text
        {"10.0.0.5", "POST", "/system/exec", "k3y", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(access.admits(c.address, c.method, c.path, c.key), c.admitted)
            << c.address << " " << c.method << " " << c.path << " key '" << c.key << "'";
    }
}

TEST_F(ApiAccessTest, WithoutAKeyOtherHostsAreRefusedAndOneWarningSaysSo)
{
    zarn::test::LogCapture log;
    EXPECT_FALSE(access.keyConfigured());
    EXPECT_FALSE(access.admits("10.0.0.5", "GET", "/history/count", ""));
    EXPECT_FALSE(access.admits("10.0.0.5", "GET", "/history/count", "anything"));
    EXPECT_FALSE(access.admits("10.0.0.6", "GET", "/timer/count", ""));
    EXPECT_TRUE(access.admits("10.0.0.5", "GET", "/ping", ""));
    EXPECT_TRUE(access.admits("127.0.0.1", "GET", "/history/count", ""));
    EXPECT_EQ(log.count("warning", "HTTP API key is not configured"), 1U);

    access.setKey("");  // an empty key is no key: an empty header must never match it
    EXPECT_FALSE(access.keyConfigured());
    EXPECT_FALSE(access.admits("10.0.0.5", "GET", "/history/count", ""));
}

}  // namespace
