// ctest-timeout: 240
// The built firmware operated through its REST API as an installer would: simulated charge
// points, a virtual card reader and whitelisted cards give charging sessions that start and stop
// with a card tap and land in the history; card learning captures a tap without authorizing;
// an open time window authorizes a waiting vehicle until it is disabled; readers, cards and
// windows survive a restart, and the whitelist is searched and paged beyond its first 1024 cards.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/http_reply.h"
#include "support/test_support.h"
#include "zarn/zarn_sqlite.h"

namespace zarn::test {
namespace {

using nlohmann::json;

// Generous limits: sanitizer builds start slowly on a loaded machine.
constexpr long kStartMs = 60000;
constexpr long kStateChangeMs = 15000;

using Reply = zarn::test::HttpReply;

class RFIDStationSystemTest : public ::testing::Test {
protected:
    void TearDown() override { stopFirmware(); }

    void startFirmware()
    {
        if (m_httpPort == 0) {
            m_httpPort = freeTcpPort();
            const json config = {
                {"version", "1.0"},
                {"services", {{"http", {{"port", m_httpPort}}}, {"websocket", {{"port", freeTcpPort()}}}}},
            };
            writeFile(m_dir.file("config.json"), config.dump());
        }
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(waitForListener(m_httpPort, kStartMs)) << m_firmware->output();
    }

    void stopFirmware()
    {
        if (m_firmware != nullptr) {
            EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
            m_firmware.reset();
        }
    }

    Reply request(const std::string& method, const std::string& path, const json& body = nullptr) const
    {
        httplib::Client client("127.0.0.1", m_httpPort);
        client.set_connection_timeout(5, 0);
        client.set_read_timeout(20, 0);
        const httplib::Result result =
            method == "GET" ? client.Get(path.c_str()) : client.Post(path.c_str(), body.dump(), "application/json");
        return zarn::test::toHttpReply(result, method + " " + path);
    }
    Reply get(const std::string& path) const { return request("GET", path); }
    Reply post(const std::string& path, const json& body) const { return request("POST", path, body); }

    // A request that must succeed with 200; its JSON reply.
    json ok(const std::string& path, const json& body) const
    {
        const Reply reply = post(path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << body.dump() << ": " << reply.body;
        return reply.json;
    }

    uint32_t addSimulatedChargePoint() const { return ok("/simulator/add", json::object()).value("internal_id", 0U); }
    uint32_t addVirtualReader(bool enable = true) const
    {
        return ok("/rfid/reader/add", {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"enable", enable}})
            .value("internal_id", 0U);
    }
    void act(uint32_t cp, const char* action) const
    {
        ok("/simulator/action", {{"internal_id", cp}, {"action", {{"type", action}}}});
    }
    json scan(uint32_t reader, const std::string& uid) const
    {
        return ok("/rfid/simulator/scan", {{"uid", uid}, {"reader_internal_id", reader}});
    }
    json status(uint32_t cp) const { return ok("/general/cp/status", {{"internal_id", cp}}); }

    // Waits until `done` holds; false at the deadline.
    static bool eventually(const std::function<bool()>& done, long timeoutMs = kStateChangeMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    json history() const { return ok("/history/page", {{"offset", 0}, {"limit", 50}}).at("records"); }

    // Rows of `sql` read from the station database file.
    std::vector<std::vector<std::string>> databaseRows(const std::string& sql) const
    {
        SQLITE3 database(m_dir.file("database"));
        SQLITE3_QUERY query(sql);
        EXPECT_EQ(database.execute(query), 0) << sql << ": " << database.errorMessage();
        return *database.copy_result();
    }

    TempDir m_dir;
    uint16_t m_httpPort = 0;
    std::unique_ptr<FirmwareProcess> m_firmware;
};

TEST_F(RFIDStationSystemTest, CardTapsStartAndStopASessionThatLandsInTheHistory)
{
    startFirmware();
    const uint32_t idle = addSimulatedChargePoint();
    const uint32_t used = addSimulatedChargePoint();
    ASSERT_NE(idle, 0U);
    ASSERT_NE(used, 0U);
    const uint32_t reader = addVirtualReader();
    ASSERT_NE(reader, 0U);
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "CAFE01"}, {"name", "Fleet van"}}).value("internal_id", 0U), 0U);
    ASSERT_EQ(ok("/rfid/card/add", {{"uid", "OLD01"}, {"expires", true}, {"expire_at", 1000}}).at("success"), true);
    EXPECT_EQ(post("/rfid/card/add", {{"uid", "CAFE01"}}).status, 409);

    act(used, "connect_vehicle");
    EXPECT_EQ(scan(reader, "CAFE01"), json({{"success", true}, {"card_result", "accepted"}}));
    ASSERT_TRUE(eventually([&] { return status(used).value("authorized", false); })) << status(used).dump();
    EXPECT_EQ(status(used).at("authorized_by"), "rfid");
    EXPECT_EQ(status(idle).at("authorized"), false) << "only the charge point with the vehicle";

    act(used, "start_charging");
    // Let the simulated vehicle take some energy.
    ASSERT_TRUE(eventually([&] { return status(used).value("charging_power", 0.0) > 0.0; })) << status(used).dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    // The same card again ends the session.
    scan(reader, "CAFE01");
    ASSERT_TRUE(eventually([&] { return !status(used).value("authorized", true); })) << status(used).dump();
    ASSERT_TRUE(eventually([&] { return history().size() == 1; })) << history().dump();
    const json record = history().at(0);
    EXPECT_GT(record.at("stop_energy").get<double>(), record.at("start_energy").get<double>()) << record.dump();

    // Cards the whitelist does not let through.
    EXPECT_EQ(scan(reader, "BEEF99"),
              json({{"success", true}, {"card_result", "rejected"}, {"card_reason", "not_found"}}));
    EXPECT_EQ(scan(reader, "OLD01"),
              json({{"success", true}, {"card_result", "rejected"}, {"card_reason", "deactivated"}}));
    EXPECT_EQ(status(idle).at("authorized"), false);
}

TEST_F(RFIDStationSystemTest, CardSessionIsRecordedWithItsCardAndBookedOnTheCardOnce)
{
    startFirmware();
    const uint32_t cp = addSimulatedChargePoint();
    const uint32_t reader = addVirtualReader();
    ASSERT_NE(cp, 0U);
    ASSERT_NE(reader, 0U);
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "C0FFEE"}, {"name", "Courier"}}).value("internal_id", 0U), 0U);
    const auto card = [&] { return ok("/rfid/card/get-by-uid", {{"uid", "C0FFEE"}}); };

    act(cp, "connect_vehicle");
    ASSERT_EQ(scan(reader, "C0FFEE").value("card_result", ""), "accepted");
    act(cp, "start_charging");
    // A few whole watt-hours, so that the booking is not rounded away (the power ramps up).
    ASSERT_TRUE(eventually([&] { return status(cp).value("session_energy", 0.0) >= 3.0; }, 30000)) << status(cp).dump();

    scan(reader, "C0FFEE");  // tap to stop
    ASSERT_TRUE(eventually([&] { return card().value("overall_energy", 0ULL) > 0; })) << card().dump();
    act(cp, "disconnect_vehicle");
    ASSERT_TRUE(eventually([&] { return status(cp).value("vehicle_state", "") == "not_connected"; }))
        << status(cp).dump();

    const json records = history();
    ASSERT_EQ(records.size(), 1U) << records.dump();
    const json& record = records.at(0);
    EXPECT_EQ(record.at("authorized_by"), "rfid") << record.dump();
    EXPECT_EQ(record.at("rfid_uid"), "C0FFEE") << record.dump();
    EXPECT_EQ(record.at("token"), "C0FFEE") << record.dump();

    const json booked = card();
    const double sessionWh = record.at("stop_energy").get<double>() - record.at("start_energy").get<double>();
    EXPECT_NEAR(booked.at("last_session_energy").get<double>(), sessionWh, 1.0) << booked.dump();
    EXPECT_EQ(booked.at("overall_energy"), booked.at("last_session_energy")) << "booked once";
    EXPECT_GT(booked.at("last_use_at").get<long>(), 0) << booked.dump();
}

TEST_F(RFIDStationSystemTest, CardLearnCapturesATapWithoutAuthorizingAnything)
{
    startFirmware();
    const uint32_t cp = addSimulatedChargePoint();
    const uint32_t reader = addVirtualReader();
    ok("/rfid/card/add", {{"uid", "KNOWN1"}});
    act(cp, "connect_vehicle");

    EXPECT_EQ(get("/rfid/card/load/start").json.at("status"), "in_progress");
    scan(reader, "KNOWN1");
    const json learned = get("/rfid/card/load/status").json;
    EXPECT_EQ(learned.at("status"), "successful");
    EXPECT_EQ(learned.at("uid"), "KNOWN1");
    // The captured tap was not a charging tap, whitelisted as it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(status(cp).at("authorized"), false);
    EXPECT_TRUE(history().empty());

    // A new card, learned and then added from the captured uid.
    get("/rfid/card/load/start");
    scan(reader, "NEWCARD7");
    const std::string uid = get("/rfid/card/load/status").json.at("uid").get<std::string>();
    EXPECT_EQ(uid, "NEWCARD7");
    EXPECT_EQ(post("/rfid/card/add", {{"uid", uid}}).status, 200);
    EXPECT_EQ(scan(reader, uid).at("card_result"), "accepted");
    ASSERT_TRUE(eventually([&] { return status(cp).value("authorized", false); }));
}

TEST_F(RFIDStationSystemTest, OpenTimeWindowAuthorizesAWaitingVehicleUntilItIsDisabled)
{
    startFirmware();
    const uint32_t cp = addSimulatedChargePoint();
    // A window around the station's local time now, on every day (it may cross midnight).
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const long minute = local.tm_hour * 60 + local.tm_min;
    const json window = {{"name", "Now"},
                         {"enable", true},
                         {"start_time", (minute + 1440 - 10) % 1440},
                         {"stop_time", (minute + 60) % 1440},
                         {"day_of_week", {0, 1, 2, 3, 4, 5, 6}}};
    const uint32_t id = ok("/timer/add", window).value("internal_id", 0U);
    ASSERT_NE(id, 0U);

    act(cp, "connect_vehicle");
    ASSERT_TRUE(eventually([&] { return status(cp).value("authorized", false); })) << status(cp).dump();
    EXPECT_EQ(status(cp).at("authorized_by"), "timer");

    json disabled = window;
    disabled["enable"] = false;
    ok("/timer/edit?internal_id=" + std::to_string(id), disabled);
    ASSERT_TRUE(eventually([&] { return !status(cp).value("authorized", true); })) << status(cp).dump();

    // A night window crossing midnight comes back as it was given.
    const uint32_t night =
        ok("/timer/add",
           {{"name", "Night"}, {"enable", true}, {"start_time", 1320}, {"stop_time", 360}, {"day_of_week", {4, 5}}})
            .value("internal_id", 0U);
    const json page = ok("/timer/page", {{"offset", 0}, {"limit", 10}});
    ASSERT_EQ(page.at("total"), 2);
    const json& stored = page.at("auth_timers").at(1);
    EXPECT_EQ(stored.at("internal_id"), night);
    EXPECT_EQ(stored.at("name"), "Night");
    EXPECT_EQ(stored.at("start_time"), 1320);
    EXPECT_EQ(stored.at("stop_time"), 360);
    EXPECT_EQ(stored.at("day_of_week"), json({4, 5}));
}

TEST_F(RFIDStationSystemTest, ReadersCardsAndWindowsSurviveARestartAndTheWholeWhitelistIsSearched)
{
    startFirmware();
    const uint32_t disabled = addVirtualReader(false);
    const uint32_t first = addVirtualReader();
    const uint32_t removed = addVirtualReader();
    const uint32_t last = addVirtualReader();
    EXPECT_EQ(ok("/rfid/reader/remove", {{"internal_id", removed}}), json({{"success", true}}));
    const uint32_t card = ok("/rfid/card/add", {{"uid", "KEEP01"}, {"name", "Kept card"}}).value("internal_id", 0U);
    const uint32_t window =
        ok("/timer/add",
           {{"name", "Weekend"}, {"enable", false}, {"start_time", 0}, {"stop_time", 600}, {"day_of_week", {5, 6}}})
            .value("internal_id", 0U);
    const json readersBefore = get("/rfid/reader/list").json;
    stopFirmware();

    // The removed reader left its tombstone in the station database.
    const auto tombstones =
        databaseRows("SELECT entity_type, internal_id FROM tombstones WHERE entity_type = 'rfid_card_reader';");
    ASSERT_EQ(tombstones.size(), 1U);
    EXPECT_EQ(tombstones[0][1], std::to_string(removed));

    // A large whitelist written while the station is off: 1100 cards, 300 of a fleet, and one
    // "Hall Porter" stored after the first 1024.
    {
        SQLITE3 database(m_dir.file("database"));
        std::string insert =
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1099) "
            "INSERT INTO rfid_cards (uid, name, added_at, uuid) SELECT 'S' || i, CASE WHEN i < 300 THEN 'Fleet ' || i "
            "WHEN i = 1090 THEN 'Hall Porter' ELSE 'Other' END, 0, CAST(1000000 + i AS TEXT) FROM n;";
        database.execute(insert);
        ASSERT_EQ(database.errorState(), SQLite3ErrorE::None) << database.errorMessage();
        ASSERT_EQ(database.commit(), 0);
    }

    startFirmware();
    // Readers keep their ids and configuration; each created driver is the one of its own entry.
    const json readersAfter = get("/rfid/reader/list").json;
    EXPECT_EQ(readersAfter, readersBefore);
    ASSERT_EQ(readersAfter.at("readers").size(), 3U);
    EXPECT_EQ(readersAfter.at("readers")[0].at("internal_id"), disabled);
    EXPECT_EQ(readersAfter.at("readers")[0].at("connection_state"), "unknown");
    EXPECT_EQ(readersAfter.at("readers")[1].at("internal_id"), first);
    EXPECT_EQ(readersAfter.at("readers")[2].at("internal_id"), last);
    EXPECT_EQ(readersAfter.at("readers")[2].at("connection_state"), "online");
    const json status = get("/rfid/status").json.at("rfid_status_list");
    ASSERT_EQ(status.size(), 2U);
    EXPECT_EQ(status[0].at("internal_id"), first);
    EXPECT_EQ(status[1].at("internal_id"), last);
    EXPECT_EQ(scan(last, "KEEP01").at("card_result"), "accepted");

    // Cards and windows, names included.
    EXPECT_EQ(ok("/rfid/card/get-by-uid", {{"uid", "KEEP01"}}).at("internal_id"), card);
    const json windows = ok("/timer/page", {{"offset", 0}, {"limit", 10}}).at("auth_timers");
    ASSERT_EQ(windows.size(), 1U);
    EXPECT_EQ(windows[0].at("internal_id"), window);
    EXPECT_EQ(windows[0].at("name"), "Weekend");
    EXPECT_EQ(post("/rfid/card/add", {{"uid", "S1090"}}).status, 409) << "a stored uid";

    // Paging walks all 1101 cards and ends empty.
    const json tail = ok("/rfid/card/list", {{"offset", 1095}, {"limit", 100}});
    EXPECT_EQ(tail.at("rfid_cards").size(), 6U);
    EXPECT_EQ(tail.at("total"), 1101);
    EXPECT_TRUE(ok("/rfid/card/list", {{"offset", 1101}, {"limit", 100}}).at("rfid_cards").empty());

    struct Case {
        json body;
        size_t found;
    };
    const Case searches[] = {
        {{{"name", "fleet"}}, 32},
        {{{"name", "FLEET"}, {"limit", 256}}, 256},
        {{{"name", "Fleet"}, {"limit", 257}}, 32},
        {{{"name", "Fleet"}, {"limit", 7}}, 7},
        {{{"name", "hall POR"}}, 1},
    };
    for (const Case& c : searches) {
        const json found = ok("/rfid/card/search-by-name", c.body);
        EXPECT_EQ(found.at("rfid_cards").size(), c.found) << c.body.dump();
        EXPECT_EQ(found.at("total"), c.found) << c.body.dump();
    }
    EXPECT_EQ(ok("/rfid/card/search-by-name", {{"name", "hall"}}).at("rfid_cards")[0].at("uid"), "S1090");
}

}  // namespace
}  // namespace zarn::test
