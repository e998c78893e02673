#include "zarn/zarn_sunset_scheduler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "support/log_capture.h"
#include "support/sunset_scheduler_fixture.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_database.h"

namespace {

using zarn::ConfigManager;
using zarn::SunsetScheduler;
using zarn::test::automaticNightMode;
using zarn::test::HttpsTestServer;
using zarn::test::scheduler;
using zarn::test::SunsetSchedulerTest;

constexpr const char* kReply = zarn::test::kSunsetReply;

TEST_F(SunsetSchedulerTest, StatusBeforeAnyFetch)
{
    EXPECT_EQ(scheduler().getStatus(), nlohmann::json::parse(R"({"running":false,"last_fetch_time":0,
        "last_success_time":0,"last_fetch_status":"never_run","last_error_message":"","fetch_count":0,
        "success_count":0,"next_retry_scheduled":false})"));
}

TEST_F(SunsetSchedulerTest, FetchWritesSunsetAndSunriseAsTheLocalNightWindowAndCachesThem)
{
    clock.setLocalOffsetSeconds(3600);
    server->reply(200, kReply);

    ASSERT_EQ(scheduler().fetchNow(), stl::ErrorE::Ok);

    EXPECT_EQ(nightWindow(), "20:12 5:50") << "19:12 and 04:50 UTC one hour east";
    const nlohmann::json onDisk = nlohmann::json::parse(zarn::test::readFile(dir().file("config.json")));
    EXPECT_EQ(onDisk["led"]["night_mode_start_hour"], 20) << "the configuration is saved";
    EXPECT_EQ(onDisk["led"]["night_mode_end_minute"], 50);

    ASSERT_EQ(server->targets().size(), 1U);
    EXPECT_EQ(server->targets()[0], "/json?lat=50.075500&lng=14.437800&formatted=0")
        << "the default location with six decimals";

    zarn::SunsetData cached;
    ASSERT_EQ(zarn::ZARNDatabase::instance().getSunsetData(cached), stl::ErrorE::Ok);
    ASSERT_TRUE(cached.valid);
    EXPECT_EQ(cached.sunrise_hour, 4) << "the cache keeps the service's UTC times";
    EXPECT_EQ(cached.sunrise_minute, 50);
    EXPECT_EQ(cached.sunset_hour, 19);
    EXPECT_EQ(cached.sunset_minute, 12);
    EXPECT_EQ(cached.last_success_time, static_cast<uint64_t>(zarn::test::FakeClock::kDefaultUtcSeconds));
    EXPECT_DOUBLE_EQ(cached.location_lat, 50.0755);

    const nlohmann::json status = scheduler().getStatus();
    EXPECT_EQ(status["last_fetch_status"], "success");
    EXPECT_EQ(status["last_error_message"], "");
    EXPECT_EQ(status["fetch_count"], 1);
    EXPECT_EQ(status["success_count"], 1);
    EXPECT_EQ(status["last_fetch_time"], zarn::test::FakeClock::kDefaultUtcSeconds);
    EXPECT_EQ(status["last_success_time"], zarn::test::FakeClock::kDefaultUtcSeconds);
}

TEST_F(SunsetSchedulerTest, LocalConversionFollowsTheClocksZoneAndTheReplysOffset)
{
    struct Case {
        const char* sentence;
        long localOffsetSeconds;
        const char* sunrise;
        const char* sunset;
        const char* window;
    };
    const Case cases[] = {
        {"UTC station", 0, "2026-01-01T04:50:12+00:00", "2026-01-01T19:12:40+00:00", "19:12 4:50"},
        {"the evening crosses midnight five hours east", 5 * 3600, "2026-01-01T04:50:00+00:00",
         "2026-01-01T19:12:00+00:00", "0:12 9:50"},
        {"west of Greenwich the morning moves back", -6 * 3600, "2026-01-01T13:05:00+00:00",
         "2026-01-01T23:30:00+00:00", "17:30 7:5"},
        {"a reply in another offset is brought back to UTC first", 0, "2026-01-01T06:50:00+02:00",
         "2026-01-01T21:12:00+02:00", "19:12 4:50"},
        {"a reply in Z notation", 3600, "2026-01-01T04:50:00Z", "2026-01-01T19:12:00Z", "20:12 5:50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        clock.setLocalOffsetSeconds(c.localOffsetSeconds);
        server->reply(
            200, nlohmann::json{{"status", "OK"}, {"results", {{"sunrise", c.sunrise}, {"sunset", c.sunset}}}}.dump());
        ASSERT_EQ(scheduler().fetchNow(), stl::ErrorE::Ok);
        EXPECT_EQ(nightWindow(), c.window);
    }
}

TEST_F(SunsetSchedulerTest, ConfiguredLocationIsAskedFor)
{
    nlohmann::json section = automaticNightMode();
    section["location_lat"] = 48.2082;
    section["location_lng"] = -16;
    setLed(section);
    server->reply(200, kReply);

    ASSERT_EQ(scheduler().fetchNow(), stl::ErrorE::Ok);

    ASSERT_EQ(server->targets().size(), 1U);
    EXPECT_EQ(server->targets()[0], "/json?lat=48.208200&lng=-16.000000&formatted=0");
}

TEST_F(SunsetSchedulerTest, UnusableRepliesFallBackToTheCachedTimes)
{
    struct Case {
        const char* sentence;
        int httpStatus;
        std::string body;
        stl::ErrorE result;
        const char* status;
        const char* message;  // empty: the JSON library's text
    };
    const std::string okTimes = R"("sunset":"2026-01-01T19:12:40+00:00")";
    const std::string deepSunrise = R"({"status":"OK","results":{"sunrise":)" + std::string(100000, '[') +
                                    std::string(100000, ']') + "," + okTimes + "}}";
    const Case cases[] = {
        {"a sunrise nested 100000 deep", 200, deepSunrise, stl::ErrorE::ParserError, "parse_error", ""},
        {"the service refuses", 200, R"({"results":"","status":"INVALID_REQUEST"})", stl::ErrorE::RequestDenied,
         "parse_error", "API returned error status"},
        {"no status", 200, R"({"results":{"sunrise":"2026-01-01T04:50:12+00:00",)" + okTimes + "}}",
         stl::ErrorE::RequestDenied, "parse_error", "API returned error status"},
        {"malformed JSON", 200, R"({"results":{"sunrise":)", stl::ErrorE::ParserError, "parse_error", ""},
        {"no results", 200, R"({"status":"OK"})", stl::ErrorE::UnexpectedResponse, "parse_error",
         "No results in API response"},
        {"no sunrise", 200, R"({"status":"OK","results":{)" + okTimes + "}}", stl::ErrorE::UnexpectedResponse,
         "parse_error", "Missing sunrise/sunset in response"},
        {"hour 24", 200, R"({"status":"OK","results":{"sunrise":"2026-01-01T24:00:00+00:00",)" + okTimes + "}}",
         stl::ErrorE::ParserError, "parse_error", "Failed to parse time strings"},
        {"a time without T", 200, R"({"status":"OK","results":{"sunrise":"04:50",)" + okTimes + "}}",
         stl::ErrorE::ParserError, "parse_error", "Failed to parse time strings"},
        {"a number for a time", 200, R"({"status":"OK","results":{"sunrise":450,)" + okTimes + "}}",
         stl::ErrorE::ParserError, "parse_error", ""},
        {"an HTTP error", 500, "oops", stl::ErrorE::ConnectionError, "connection_error", "Failed to connect to API"},
        {"an empty body", 200, "", stl::ErrorE::NoData, "connection_error", "Empty response from API"},
    };
    cacheRow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        zarn::test::LogCapture log;
        nlohmann::json section = automaticNightMode();
        section["night_mode_start_hour"] = 1;  // a window the fall-back must replace
        setLed(section);
        server->reply(c.httpStatus, c.body);

        EXPECT_EQ(scheduler().fetchNow(), c.result);

        const nlohmann::json status = scheduler().getStatus();
        EXPECT_EQ(status["last_fetch_status"], c.status);
        if (c.message[0] != '\0') {
            EXPECT_EQ(status["last_error_message"], c.message);
        } else {
            EXPECT_FALSE(status["last_error_message"].get<std::string>().empty());
            EXPECT_TRUE(log.contains("error", "Sunset scheduler: JSON parse error: "));
        }
        EXPECT_EQ(nightWindow(), "20:0 5:0") << "the cached 20:00 and 05:00";
        EXPECT_TRUE(log.contains("info",
                                 "Sunset scheduler: Using cached sunset times from database (sunrise 5:00, "
                                 "sunset 20:00)"));
    }
    const nlohmann::json status = scheduler().getStatus();
    EXPECT_EQ(status["success_count"], 0);
    EXPECT_EQ(status["fetch_count"], static_cast<int>(std::size(cases)));
}

TEST_F(SunsetSchedulerTest, ServerThatCannotBeVerifiedIsNotBelievedAndTheCacheStandsIn)
{
    struct Case {
        const char* sentence;
        const char* certificate;
    };
    const Case cases[] = {
        {"certificate signed by an authority the station does not trust", "untrusted"},
        {"certificate for another host name", "wrong-name"},
    };
    cacheRow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        HttpsTestServer impostor(certs.certFile(c.certificate), certs.keyFile(c.certificate));
        ASSERT_TRUE(impostor.ok());
        impostor.reply(200, kReply);
        pointAt(impostor);

        EXPECT_EQ(scheduler().fetchNow(), stl::ErrorE::ConnectionError);

        EXPECT_TRUE(impostor.targets().empty()) << "no request reaches an unverified server";
        EXPECT_EQ(scheduler().getStatus()["last_fetch_status"], "connection_error");
        EXPECT_EQ(scheduler().getStatus()["last_error_message"], "Failed to connect to API");
        EXPECT_EQ(nightWindow(), "20:0 5:0");
    }
}

TEST_F(SunsetSchedulerTest, NoServiceAndNoCacheLeavesTheWindowAlone)
{
    zarn::test::LogCapture log;
    nlohmann::json section = automaticNightMode();
    section["night_mode_start_hour"] = 21;
    setLed(section);
    SunsetScheduler::Settings settings = scheduler().settings();
    settings.port = server->port();
    server.reset();  // nothing listens any more
    scheduler().setSettings(settings);

    EXPECT_EQ(scheduler().fetchNow(), stl::ErrorE::ConnectionError);

    EXPECT_EQ(nightWindow(), "21:- -:-");
    EXPECT_TRUE(log.contains("error", "Sunset scheduler: HTTP request failed: "));
    EXPECT_TRUE(log.contains("warning",
                             "Sunset scheduler: No cached sunset data available, night mode times "
                             "unchanged"));
}

TEST_F(SunsetSchedulerTest, FetchIsSkippedUnlessAutomaticNightModeIsOn)
{
    struct Case {
        const char* sentence;
        nlohmann::json led;
        const char* message;
    };
    const Case cases[] = {
        {"night mode absent", nlohmann::json::object(), "Night mode not enabled (enable night_mode_enabled first)"},
        {"night mode given as text",
         {{"night_mode_enabled", "true"}, {"night_mode_auto_sunset", true}},
         "Night mode not enabled (enable night_mode_enabled first)"},
        {"automatic window off",
         {{"night_mode_enabled", true}, {"night_mode_auto_sunset", false}},
         "Auto sunset not enabled (enable night_mode_auto_sunset)"},
    };
    server->reply(200, kReply);
    cacheRow();
    unsigned int fetches = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        setLed(c.led);

        EXPECT_EQ(scheduler().fetchNow(), stl::ErrorE::NotSupported);

        ++fetches;
        const nlohmann::json status = scheduler().getStatus();
        EXPECT_EQ(status["last_fetch_status"], "skipped");
        EXPECT_EQ(status["last_error_message"], c.message);
        EXPECT_EQ(status["fetch_count"], fetches);
        EXPECT_EQ(nightWindow(), "-:- -:-") << "a skip does not use the cache";
    }
    EXPECT_TRUE(server->targets().empty());
}

TEST_F(SunsetSchedulerTest, FailedConfigurationSaveIsReportedAndNothingIsCached)
{
    // A folder takes the configuration file's place, so the next save cannot replace it.
    const std::string path = dir().file("config.json");
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    zarn::test::writeFile(path + "/keep", "x");
    server->reply(200, kReply);

    EXPECT_NE(scheduler().fetchNow(), stl::ErrorE::Ok);

    const nlohmann::json status = scheduler().getStatus();
    EXPECT_EQ(status["last_fetch_status"], "save_error");
    EXPECT_EQ(status["last_error_message"], "Failed to save config");
    EXPECT_EQ(status["success_count"], 0);
    zarn::SunsetData cached;
    ASSERT_EQ(zarn::ZARNDatabase::instance().getSunsetData(cached), stl::ErrorE::Ok);
    EXPECT_FALSE(cached.valid);
}

TEST(SunsetTimeParsingTest, HourAndMinuteFollowTheFirstT)
{
    struct Case {
        const char* text;
        bool ok;
        int hour;
        int minute;
    };
    const Case cases[] = {
        {"2024-06-21T02:51:31+00:00", true, 2, 51},
        {"2024-06-21T23:59:59+00:00", true, 23, 59},
        {"2024-06-21T00:00:00Z", true, 0, 0},
        {"2024-06-21T24:00:00+00:00", false, 0, 0},
        {"2024-06-21T12:60:00+00:00", false, 0, 0},
        {"2024-06-21T-1:30:00+00:00", false, 0, 0},
        {"2024-06-21 02:51:31", false, 0, 0},
        {"2024-06-21T02", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        int hour = -1;
        int minute = -1;
        EXPECT_EQ(SunsetScheduler::_parseIsoTime(c.text, hour, minute), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(hour, c.hour) << c.text;
            EXPECT_EQ(minute, c.minute) << c.text;
        }
    }
    int hour = 0;
    int minute = 0;
    EXPECT_FALSE(SunsetScheduler::_parseIsoTime(nullptr, hour, minute));
}

}  // namespace
