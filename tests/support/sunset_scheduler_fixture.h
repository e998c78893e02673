// Fixture of the sunrise/sunset scheduler tests: a temporary working folder with the station
// database and configuration, test certificates, a local HTTPS server standing in for the web
// service (the scheduler is pointed at it), automatic night mode on and a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/fake_clock.h"
#include "support/database_fixture.h"
#include "support/https_test_server.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_sunset_scheduler.h"

namespace zarn::test {

// A reply of the web service: sunrise 04:50 and sunset 19:12 UTC.
inline constexpr const char* kSunsetReply =
    R"({"results":{"sunrise":"2026-01-01T04:50:12+00:00","sunset":"2026-01-01T19:12:40+00:00",)"
    R"("solar_noon":"2026-01-01T12:01:26+00:00","day_length":51748},"status":"OK","tzid":"UTC"})";

inline SunsetScheduler& scheduler()
{
    return SunsetScheduler::instance();
}

inline nlohmann::json automaticNightMode()
{
    return nlohmann::json{{"night_mode_enabled", true}, {"night_mode_auto_sunset", true}};
}

// Waits up to 10 s for `condition`.
template <typename Condition>
inline bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class SunsetSchedulerTest : public StationDatabaseTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certs.ok()) << "the openssl command could not make the test certificates";
        // Relative: the manager keeps the path of its first init, and each case works in its own folder.
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
        openDatabase();
        server = std::make_unique<HttpsTestServer>(certs.certFile("server"), certs.keyFile("server"));
        ASSERT_TRUE(server->ok());
        pointAt(*server);
        setLed(automaticNightMode());
    }

    // The worker reads the fake clock and the server: it ends before they go, also when a test
    // left early.
    void TearDown() override
    {
        scheduler().stop();
        StationDatabaseTest::TearDown();
    }

    void pointAt(const HttpsTestServer& target)
    {
        SunsetScheduler::Settings settings;
        settings.host = "127.0.0.1";
        settings.port = target.port();
        settings.caCertFile = certs.caFile();
        scheduler().setSettings(settings);
    }

    static void setLed(const nlohmann::json& led) { ConfigManager::instance().setSection(stl::String("led"), led); }
    static nlohmann::json led() { return ConfigManager::instance().getSection(stl::String("led")); }

    // The four night-window keys as "<start hour>:<start minute> <end hour>:<end minute>", "-" for a missing one.
    static std::string nightWindow()
    {
        const nlohmann::json section = led();
        const auto value = [&](const char* key) {
            return section.contains(key) ? section[key].dump() : std::string("-");
        };
        return value("night_mode_start_hour") + ":" + value("night_mode_start_minute") + " " +
               value("night_mode_end_hour") + ":" + value("night_mode_end_minute");
    }

    // A cached row: sunrise 05:00 and sunset 20:00 UTC, last success at `successTime`.
    void cacheRow(uint64_t successTime = 1700000000)
    {
        zarn::SunsetData data;
        data.last_fetch_time = successTime;
        data.last_success_time = successTime;
        data.location_lat = 50.0;
        data.location_lng = 14.0;
        data.sunrise_hour = 5;
        data.sunrise_minute = 0;
        data.sunset_hour = 20;
        data.sunset_minute = 0;
        ASSERT_EQ(zarn::ZARNDatabase::instance().saveSunsetData(data), stl::ErrorE::Ok);
    }

    FakeClock clock;
    TestCertificates certs;
    std::unique_ptr<HttpsTestServer> server;
};

}  // namespace zarn::test
