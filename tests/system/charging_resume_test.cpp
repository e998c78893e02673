// ctest-cost: 40
// ctest-timeout: 240
// A charge point of the built firmware that charges again, as its REST API shows it: a vehicle
// left authorized after its session ended ("charging_done") that draws again gets power within a
// few seconds and a record with its energy; and with "charging_restoration" on, a session cut by
// kill -9 whose simulated charge point has no vehicle after the restart (a simulated vehicle never
// outlives the process) is closed with stop reason "reboot" and the energy its record held, after
// which an authorization authorizes the device and the charge point charges again. Every record's
// energy equals its strategy split.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/test_support.h"

namespace zarn::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr long kStartMs = 60000;
constexpr long kWaitMs = 30000;
// "Within a few seconds": a simulator tick and the limiter's grant.
constexpr long kPowerWithinMs = 5000;
constexpr uint32_t kCP = 101;
// About 1 Wh a second, well under the station's 7360 W.
constexpr unsigned kVehicleW = 3600;
// The running record is written every 5 s; a kill may lose that much and a tick.
constexpr double kRunningWriteLossS = 6.0;

class ChargingResumeStation : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_firmware != nullptr) {
            m_firmware->stop();
        }
    }

    void configure(json device)
    {
        json sections;
        sections["version"] = "1.0";
        m_port = freeTcpPort();
        sections["services"] = {{"http", {{"port", m_port}}}, {"websocket", {{"port", freeTcpPort()}}}};
        sections["device"] = std::move(device);
        sections["charging_points"] = json::array(
            {{{"internal_id", kCP}, {"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"name", "Bay"}}});
        writeFile(m_dir.file("config.json"), sections.dump());
    }

    void startFirmware()
    {
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(waitForListener(m_port, kStartMs)) << m_firmware->output();
    }

    json request(const std::string& path, const json* body) const
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_connection_timeout(5, 0);
        client.set_read_timeout(10, 0);
        const httplib::Result result =
            body != nullptr ? client.Post(path.c_str(), body->dump(), "application/json") : client.Get(path.c_str());
        if (!result) {
            ADD_FAILURE() << path << ": no response: " << httplib::to_string(result.error());
            return json();
        }
        EXPECT_EQ(result->status, 200) << path << " " << result->body;
        return json::parse(result->body, nullptr, false);
    }
    json post(const std::string& path, const json& body) const { return request(path, &body); }

    void act(const char* type, unsigned powerW = 0) const
    {
        json action = {{"type", type}};
        if (powerW != 0) {
            action["power"] = powerW;
        }
        post("/simulator/action", {{"internal_id", kCP}, {"action", action}});
    }
    json status() const { return post("/general/cp/status", {{"internal_id", kCP}}); }
    // What the simulated device itself holds.
    json device() const
    {
        const json list = request("/simulator/list", nullptr);
        for (const json& entry : list.is_array() ? list : json::array()) {
            if (entry.value("internal_id", 0U) == kCP) {
                return entry.value("simulation", json::object());
            }
        }
        return json::object();
    }
    // POST /cp/authorize; its reply.
    json authorize() const { return post("/cp/authorize", {{"internal_id", kCP}}); }
    // The records, newest first.
    json history() const
    {
        const json page = post("/history/page", {{"offset", 0}, {"limit", 20}});
        return page.is_object() ? page.value("records", json::array()) : json::array();
    }
    static double energyOf(const json& record)
    {
        return record.value("stop_energy", 0.0) - record.value("start_energy", 0.0);
    }
    static double splitOf(const json& record)
    {
        return record.value("boost_energy", 0.0) + record.value("normal_energy", 0.0) + record.value("eko_energy", 0.0);
    }

    static bool pollUntil(const std::function<bool()>& done, long timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return done();
    }
    // The charge point draws, asks the limiter for power and is granted some.
    bool drawing() const
    {
        if (status().value("active_power", 0.0) <= 0.0) {
            return false;
        }
        const json limiter = request("/device/current-limiter/status", nullptr);
        for (const json& consumer : limiter.value("consumers", json::array())) {
            if (consumer.value("internal_id", 0U) == kCP) {
                return consumer.value("requested_power", 0.0) > 0.0 && consumer.value("allocated_power", 0.0) > 0.0;
            }
        }
        return false;
    }

    TempDir m_dir;
    uint16_t m_port = 0;
    std::unique_ptr<FirmwareProcess> m_firmware;
};

TEST_F(ChargingResumeStation, AVehicleDrawingAgainAfterItsSessionEndedGetsPowerAndARecordWithItsEnergy)
{
    ASSERT_NO_FATAL_FAILURE(configure(json::object()));
    ASSERT_NO_FATAL_FAILURE(startFirmware());
    act("connect_vehicle");
    EXPECT_TRUE(authorize().value("success", false));
    act("start_charging", kVehicleW);
    ASSERT_TRUE(pollUntil([&] { return status().value("session_energy", 0.0) >= 3.0; }, kWaitMs)) << status().dump();
    const double firstSession = status().value("session_energy", 0.0);
    act("stop_charging");
    ASSERT_TRUE(pollUntil([&] { return status().value("charging_state", "") == "charging_done"; }, kWaitMs))
        << status().dump();
    ASSERT_TRUE(status().value("authorized", false)) << "the vehicle stays authorized: " << status().dump();

    // A top-up: the same vehicle draws again.
    act("start_charging", kVehicleW);
    EXPECT_TRUE(pollUntil([&] { return drawing(); }, kPowerWithinMs)) << status().dump();
    ASSERT_TRUE(pollUntil([&] { return status().value("session_energy", 0.0) >= 3.0; }, kWaitMs)) << status().dump();
    const double secondSession = status().value("session_energy", 0.0);
    EXPECT_LT(secondSession, firstSession + 3.0) << "the new session counts its own energy: " << status().dump();
    act("stop_charging");

    const json records = history();
    ASSERT_EQ(records.size(), 2U) << records.dump();
    for (const json& record : records) {
        EXPECT_EQ(record.value("stop_reason", ""), "local") << record.dump();  // the simulator's own stop
        EXPECT_NEAR(splitOf(record), energyOf(record), 0.05) << record.dump();
    }
    // Each record holds its session's energy, up to the stop a moment after the status read.
    const double slackWh = 2.0 * kVehicleW / 3600.0;
    EXPECT_GE(energyOf(records[0]), secondSession - 0.05) << records[0].dump();
    EXPECT_LE(energyOf(records[0]), secondSession + slackWh) << records[0].dump();
    EXPECT_GE(energyOf(records[1]), firstSession - 0.05) << records[1].dump();
    EXPECT_LE(energyOf(records[1]), firstSession + slackWh) << records[1].dump();
}

TEST_F(ChargingResumeStation, ARestoredSessionWithoutItsVehicleClosesWithItsEnergyAndTheChargePointChargesAgain)
{
    ASSERT_NO_FATAL_FAILURE(configure({{"charging_restoration", true}}));
    ASSERT_NO_FATAL_FAILURE(startFirmware());
    act("connect_vehicle");
    EXPECT_TRUE(authorize().value("success", false));
    act("start_charging", kVehicleW);

    // Two cuts in a row: after each, the next session starts on the same charge point.
    for (int cut = 1; cut <= 2; ++cut) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        json held;
        ASSERT_TRUE(pollUntil(
            [&] {
                const json records = history();
                held = records.empty() ? json() : records[0];
                return held.is_object() && held.value("stop_reason", "") == "unknown" && energyOf(held) >= 5.0;
            },
            kWaitMs))
            << history().dump();
        const double perSecond = status().value("active_power", 0.0) / 3600.0;
        m_firmware->kill();
        ASSERT_NO_FATAL_FAILURE(startFirmware());

        const json records = history();
        ASSERT_EQ(records.size(), static_cast<size_t>(cut)) << records.dump();
        const json& closed = records[0];
        EXPECT_EQ(closed.value("start_timestamp", 0L), held.value("start_timestamp", 0L)) << closed.dump();
        EXPECT_EQ(closed.value("stop_reason", ""), "reboot") << closed.dump();
        EXPECT_GE(energyOf(closed), energyOf(held)) << "never below what it held: " << held.dump() << closed.dump();
        EXPECT_LE(energyOf(closed), energyOf(held) + kRunningWriteLossS * perSecond + 0.5) << closed.dump();
        EXPECT_NEAR(splitOf(closed), energyOf(closed), 0.05) << closed.dump();
        EXPECT_LE(closed.value("charging_time", 0L), held.value("charging_time", 0L) + kRunningWriteLossS)
            << "the time the station was off is no charging time: " << closed.dump();
        const json shown = status();
        EXPECT_FALSE(shown.value("authorized", true)) << shown.dump();
        EXPECT_FALSE(shown.value("charging", true)) << shown.dump();

        // The vehicle comes back: an authorization authorizes the device, and it charges.
        act("connect_vehicle");
        const json reply = authorize();
        EXPECT_TRUE(reply.value("success", false)) << reply.dump();
        EXPECT_TRUE(device().value("authorized", false)) << "authorized means the device is: " << device().dump();
        act("start_charging", kVehicleW);
        EXPECT_TRUE(pollUntil([&] { return drawing(); }, kPowerWithinMs)) << status().dump();
    }

    // The last session ends with the firmware's stop; every record holds its split.
    ASSERT_TRUE(pollUntil([&] { return status().value("session_energy", 0.0) >= 2.0; }, kWaitMs)) << status().dump();
    EXPECT_EQ(m_firmware->stop(), 0);
    ASSERT_NO_FATAL_FAILURE(startFirmware());
    const json records = history();
    ASSERT_EQ(records.size(), 3U) << records.dump();
    EXPECT_EQ(records[0].value("stop_reason", ""), "soft_reset") << records[0].dump();
    for (const json& record : records) {
        EXPECT_GT(energyOf(record), 0.0) << record.dump();
        EXPECT_NEAR(splitOf(record), energyOf(record), 0.05) << record.dump();
    }
}

}  // namespace
}  // namespace zarn::test
