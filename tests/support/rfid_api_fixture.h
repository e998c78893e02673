// A station for tests of the time-window, card-reader and card endpoints at the wire: a temporary
// working folder with its config.json (the "rfid" section a test may preset), the station
// database, the time-window list loaded from it, the RFID manager started, and an HTTP service
// on a free port with the routes of these three endpoint modules. Helpers send JSON requests and
// read what the manager, the database and the saved file hold.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/http_service_fixture.h"
#include "zarn/http/rfid_card_endpoints.h"
#include "zarn/http/rfid_reader_endpoints.h"
#include "zarn/http/router.h"
#include "zarn/http/timer_endpoints.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_database.h"

namespace zarn::test {

class RFIDApiTest : public HttpServiceTest {
protected:
    void SetUp() override
    {
        loadConfig();
        beforeStart();
        ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
        ASSERT_EQ(AuthTimerManager::loadTimerList(), stl::ErrorE::Ok);
        ASSERT_TRUE(rfid().start());
        http::Router routes;
        http::registerTimerRoutes(routes);
        http::registerRFIDReaderRoutes(routes);
        http::registerRFIDCardRoutes(routes);
        startService(std::move(routes));
    }

    void TearDown() override
    {
        HttpServiceTest::TearDown();
        // Readers go before the station's folder does.
        rfid::RFIDManagerConfig config = rfid().config();
        config.readers_config.clear();
        rfid().configure(config);
        rfid().stop();
    }

    // Runs after the configuration is loaded and before the managers start.
    virtual void beforeStart() {}

    static rfid::RFIDManager& rfid() { return rfid::RFIDManager::instance(); }
    static ZARNDatabase& database() { return ZARNDatabase::instance(); }

    // A virtual reader added through the API; its id (0 when the add failed).
    uint32_t addVirtualReader(bool enable = true) const
    {
        const Reply reply =
            post("/rfid/reader/add", {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"enable", enable}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json.is_object() ? reply.json.value("internal_id", 0U) : 0U;
    }

    // A card added through the API; its id (0 when the add failed).
    uint32_t addCard(const nlohmann::json& card) const
    {
        const Reply reply = post("/rfid/card/add", card);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json.is_object() ? reply.json.value("internal_id", 0U) : 0U;
    }

    // The configuration file as it is on disk now.
    nlohmann::json savedConfig() const { return nlohmann::json::parse(readFile(m_dir.file("config.json"))); }

    // Makes every later save of the configuration file fail: its temporary file cannot be made.
    void breakConfigSaves() const { ASSERT_TRUE(std::filesystem::create_directory(m_dir.file("config.json.tmp"))); }
    void repairConfigSaves() const { std::filesystem::remove(m_dir.file("config.json.tmp")); }
};

}  // namespace zarn::test
