// The sunrise/sunset endpoints at the wire, against a local HTTPS server standing in for the web
// service: the status document, the two skip messages with the fetch count rising, a service
// that cannot be reached, and a fetch that succeeds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/http_reply.h"
#include "support/sunset_scheduler_fixture.h"
#include "zarn/zarn_device.h"
#include "zarn_http_service.h"

namespace {

using nlohmann::json;
using zarn::test::HttpReply;

class SunsetEndpoints : public zarn::test::SunsetSchedulerTest {
protected:
    void SetUp() override
    {
        SunsetSchedulerTest::SetUp();
        zarn::ConfigManager::instance().setSection(stl::String("services"), json{{"http", {{"port", 0}}}});
        m_service = &zarn::http::ZARNHTTPService::instance();
        ASSERT_TRUE(m_service->start(zarn::DeviceManager::instance()));
    }
    void TearDown() override
    {
        m_service->stop();
        SunsetSchedulerTest::TearDown();
    }

    HttpReply request(const char* method, const char* path) const
    {
        httplib::Client client("127.0.0.1", m_service->port());
        client.set_read_timeout(20, 0);
        return zarn::test::toHttpReply(std::string(method) == "GET" ? client.Get(path)
                                                                    : client.Post(path, "", "application/json"));
    }
    json status() const
    {
        const HttpReply reply = request("GET", "/sunset/status");
        EXPECT_EQ(reply.status, 200);
        return reply.json;
    }

    zarn::http::ZARNHTTPService* m_service = nullptr;
};

TEST_F(SunsetEndpoints, StatusDocumentCarriesEveryKey)
{
    const json document = status();
    for (const char* key : {"running", "last_fetch_time", "last_success_time", "last_fetch_status",
                            "last_error_message", "fetch_count", "success_count", "next_retry_scheduled"}) {
        EXPECT_TRUE(document.contains(key)) << key << " " << document.dump();
    }
    EXPECT_EQ(document, zarn::SunsetScheduler::instance().getStatus());
}

TEST_F(SunsetEndpoints, FetchRepliesForEachOutcome)
{
    struct Case {
        const char* sentence;
        json led;
        bool serviceUp;
        json reply;
        const char* lastStatus;
        unsigned successes;  // added to the success count
    };
    const Case cases[] = {
        {"night mode off",
         json::object(),
         true,
         {{"success", false}, {"message", "Night mode not enabled (enable night_mode_enabled first)"}},
         "skipped",
         0},
        {"automatic window off",
         {{"night_mode_enabled", true}, {"night_mode_auto_sunset", false}},
         true,
         {{"success", false}, {"message", "Auto sunset not enabled (enable night_mode_auto_sunset)"}},
         "skipped",
         0},
        {"fetched",
         zarn::test::automaticNightMode(),
         true,
         {{"success", true}, {"message", "Sunset times fetched successfully"}},
         "success",
         1},
        {"service unreachable",
         zarn::test::automaticNightMode(),
         false,
         {{"success", false}, {"error", "Failed to fetch sunset times"}},
         "connection_error",
         0},
    };
    server->reply(200, zarn::test::kSunsetReply);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        setLed(c.led);
        if (!c.serviceUp) {
            zarn::SunsetScheduler::Settings settings = zarn::test::scheduler().settings();
            server.reset();  // nothing listens on its port any more
            zarn::test::scheduler().setSettings(settings);
        }
        const json before = status();
        const HttpReply reply = request("POST", "/sunset/fetch");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.json, c.reply);
        const json after = status();
        EXPECT_EQ(after.at("last_fetch_status"), c.lastStatus);
        EXPECT_EQ(after.at("fetch_count").get<unsigned>(), before.at("fetch_count").get<unsigned>() + 1);
        EXPECT_EQ(after.at("success_count").get<unsigned>(), before.at("success_count").get<unsigned>() + c.successes);
        if (c.successes != 0) {
            EXPECT_EQ(after.at("last_error_message"), "");
            EXPECT_EQ(after.at("last_success_time"), after.at("last_fetch_time"));
            EXPECT_EQ(nightWindow(), "19:12 4:50") << "sunset and sunrise written as the night window";
        }
    }
}

}  // namespace
