// Who may use the API: the station's own addresses unless a page of another site sent the
// request (Origin, Sec-Fetch-Site, Host), GET and HEAD /ping always, every other request only
// with the configured key; no key configured refuses them and warns once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// The browser headers of one case; "-" stands for a header that is absent.
zarn::http::BrowserHeaders headers(const std::string& origin, const std::string& fetchSite, const std::string& host)
{
    zarn::http::BrowserHeaders out;
    out.hasOrigin = origin != "-";
    out.origin = out.hasOrigin ? origin : "";
    out.hasFetchSite = fetchSite != "-";
    out.fetchSite = out.hasFetchSite ? fetchSite : "";
    out.hasHost = host != "-";
    out.host = out.hasHost ? host : "";
    return out;
}

TEST_F(ApiAccessTest, PagesOfOtherSitesNeedTheKeyFromTheStationToo)
{
    zarn::http::ApiAccess local([](const std::string& address) { return address == "127.0.0.1" || address == "::1"; });
    local.setKey("k3y");
    local.origins() = zarn::http::StationOrigins([] {
        return std::vector<std::string>{"192.168.1.20", "fe80::1", "station-7"};
    });
    local.origins().setApiPort(25430);
    local.origins().setListedOrigins({"http://UI.example:8080/"});
    const struct {
        const char* origin;
        const char* fetchSite;
        const char* host;
        const char* key;
        bool admitted;
    } cases[] = {
        // curl, scripts and the station's tools
        {"-", "-", "-", "", true},
        {"-", "-", "127.0.0.1:25430", "", true},
        {"-", "-", "localhost:25430", "", true},
        {"-", "-", "LOCALHOST.", "", true},
        {"-", "-", "[::1]:25430", "", true},
        {"-", "-", "127.8.9.10", "", true},
        {"-", "-", "192.168.1.20:25430", "", true},
        {"-", "-", "[fe80::1]:25430", "", true},
        {"-", "-", "Station-7:25430", "", true},
        // the station's own origins and the listed one: the Origin alone decides, as a page of
        // a listed origin is another site for its browser
        {"http://127.0.0.1:25430", "same-origin", "127.0.0.1:25430", "", true},
        {"http://localhost:25430", "none", "localhost:25430", "", true},
        {"http://[::1]:25430", "-", "[::1]:25430", "", true},
        {"http://localhost:25430", "cross-site", "127.0.0.1:25430", "", true},
        {"http://ui.example:8080", "cross-site", "127.0.0.1:25430", "", true},
        {"http://ui.example:8080", "same-site", "127.0.0.1:25430", "", true},
        {"http://ui.example:8080", "-", "127.0.0.1:25430", "", true},
        {"http://ui.example:8080", "cross-site", "attacker.example:25430", "", false},  // the Host still counts
        // foreign pages
        {"http://attacker.example", "-", "127.0.0.1:25430", "", false},
        {"http://127.0.0.1:8000", "-", "127.0.0.1:25430", "", false},  // another port is another site
        {"https://127.0.0.1:25430", "-", "127.0.0.1:25430", "", false},
        {"null", "-", "127.0.0.1:25430", "", false},
        {"null", "same-origin", "127.0.0.1:25430", "", false},
        {"http://attacker.example", "same-origin", "127.0.0.1:25430", "", false},
        {"", "-", "127.0.0.1:25430", "", false},
        {"-", "cross-site", "127.0.0.1:25430", "", false},
        {"-", "same-site", "127.0.0.1:25430", "", false},
        {"-", "-", "attacker.example:25430", "", false},  // a name rebound to the station
        {"-", "-", "10.9.9.9", "", false},
        {"-", "-", "127.0.0.1:x", "", false},
        {"-", "-", "", "", false},
        // the key admits them all
        {"http://attacker.example", "cross-site", "attacker.example", "k3y", true},
        {"http://attacker.example", "cross-site", "attacker.example", "nope", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(local.admits("127.0.0.1", "POST", "/system/exec", c.key, headers(c.origin, c.fetchSite, c.host)),
                  c.admitted)
            << "Origin " << c.origin << ", Sec-Fetch-Site " << c.fetchSite << ", Host " << c.host << ", key '" << c.key
            << "'";
    }
    // Another host gains nothing from the station's own headers.
    EXPECT_FALSE(local.admits("10.0.0.5", "POST", "/system/exec", "",
                              headers("http://127.0.0.1:25430", "same-origin", "127.0.0.1:25430")));
    // /ping stays open to every page.
    EXPECT_TRUE(local.admits("127.0.0.1", "GET", "/ping", "", headers("http://attacker.example", "cross-site", "-")));

    EXPECT_TRUE(local.origins().isOwnOrigin("HTTP://LOCALHOST:25430/"));
    EXPECT_FALSE(local.origins().isOwnOrigin("http://localhost:25431"));
    local.origins().setApiPort(8080);
    EXPECT_TRUE(local.origins().isOwnOrigin("http://localhost:8080"));
    EXPECT_FALSE(local.origins().isOwnOrigin("http://localhost:25430"));
}

// Both servers read the headers through BrowserHeaders::read: a header of a blank value is no
// header, so an empty Origin leaves the decision to Sec-Fetch-Site.
TEST_F(ApiAccessTest, ABlankHeaderCountsAsAbsent)
{
    const struct {
        std::map<std::string, std::string> fields;
        bool hasOrigin;
        bool hasFetchSite;
        bool hasHost;
    } cases[] = {
        {{}, false, false, false},
        {{{"Origin", "http://ui.example:8080"}, {"Sec-Fetch-Site", "cross-site"}, {"Host", "127.0.0.1"}},
         true,
         true,
         true},
        {{{"Origin", ""}, {"Sec-Fetch-Site", " "}, {"Host", "\t"}}, false, false, false},
        {{{"Origin", "null"}}, true, false, false},
    };
    for (const auto& c : cases) {
        const zarn::http::BrowserHeaders read = zarn::http::BrowserHeaders::read(c.fields);
        const std::string what = nlohmann::json(c.fields).dump();
        EXPECT_EQ(read.hasOrigin, c.hasOrigin) << what;
        EXPECT_EQ(read.hasFetchSite, c.hasFetchSite) << what;
        EXPECT_EQ(read.hasHost, c.hasHost) << what;
        if (read.hasOrigin) {
            EXPECT_EQ(read.origin, c.fields.at("Origin")) << what;
        }
    }
    zarn::http::ApiAccess local([](const std::string&) { return true; });
    local.setKey("k3y");
    const auto admitted = [&local](const std::map<std::string, std::string>& fields) {
        return local.admits("127.0.0.1", "POST", "/system/exec", "", zarn::http::BrowserHeaders::read(fields));
    };
    EXPECT_TRUE(admitted({{"Origin", ""}}));
    EXPECT_FALSE(admitted({{"Origin", ""}, {"Sec-Fetch-Site", "cross-site"}}));
}

TEST_F(ApiAccessTest, ListedOriginsComeFromTheSettingAndBadEntriesAreIgnored)
{
    zarn::test::LogCapture log;
    zarn::http::StationOrigins origins([] { return std::vector<std::string>(); });
    origins.loadListedOrigins(nlohmann::json{{"allowed_origins", {"http://a.example", 5, "http://b.example:81"}}});
    EXPECT_TRUE(origins.isOwnOrigin("http://a.example"));
    EXPECT_TRUE(origins.isOwnOrigin("http://b.example:81"));
    EXPECT_FALSE(origins.isOwnOrigin("5"));
    EXPECT_EQ(log.count("warning", "an entry that is not a text is ignored"), 1U);
    origins.loadListedOrigins(nlohmann::json{{"allowed_origins", "http://c.example"}});
    EXPECT_EQ(log.count("warning", "is not a list of origins"), 1U);
    EXPECT_TRUE(origins.isOwnOrigin("http://a.example"));  // a bad setting keeps what was there
}

}  // namespace
