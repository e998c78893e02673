// ctest-cost: 20
// ctest-timeout: 180
// Simulated charge points on the station's embedded default configuration (Boost, breakers of
// 32 A, one phase at 230 V, a user maximum of 22000 W): they charge, their power is capped by the
// current limiter's grant (the breakers' 32 A shared fairly between the charging vehicles), the
// grant follows the number of charging vehicles, and the status report shows the power the limits
// allow. Every firmware gets free ports of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using zarn::test::FirmwareProcess;

constexpr long kStartMs = 30000;
constexpr long kRampWaitMs = 30000;
// The status ticker writes its first report 15 s after the start.
constexpr long kReportWaitMs = 30000;

// 32 A at 230 V on one phase, and its half for each of two charging vehicles.
constexpr unsigned kWholeStationW = 7360;
constexpr unsigned kHalfStationW = 3680;

class FirmwareSimulatorPower : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the ports are set: every other value is the embedded default.
        m_port = zarn::test::freeTcpPort();
        const json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_port}}}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
        };
        zarn::test::writeFile(m_dir.file("config.json"), config.dump());
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(zarn::test::waitForListener(m_port, kStartMs)) << m_firmware->output();
    }

    json post(const std::string& path, const json& body) const
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(10, 0);
        const httplib::Result result = client.Post(path.c_str(), body.dump(), "application/json");
        if (!result) {
            ADD_FAILURE() << path << ": no response: " << httplib::to_string(result.error());
            return json();
        }
        EXPECT_EQ(result->status, 200) << path << " " << body.dump() << " " << result->body;
        return json::parse(result->body, nullptr, false);
    }

    uint32_t addSimulator(const char* name) const
    {
        const json added = post("/simulator/add", {{"name", name}});
        return added.is_object() ? added.value("internal_id", 0U) : 0U;
    }

    void act(uint32_t id, const char* type) const
    {
        post("/simulator/action", {{"internal_id", id}, {"action", {{"type", type}}}});
    }

    // A vehicle arrives, is authorized and starts charging.
    void startSession(uint32_t id) const
    {
        act(id, "connect_vehicle");
        act(id, "authorize");
        act(id, "start_charging");
    }

    unsigned chargingPower(uint32_t id) const
    {
        const json status = post("/general/cp/status", {{"internal_id", id}});
        return status.is_object() ? status.value("charging_power", 0U) : 0U;
    }

    // Polls until every charge point of `ids` charges at `watts`; false at the deadline.
    bool waitForPower(std::initializer_list<uint32_t> ids, unsigned watts, long timeoutMs) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            bool all = true;
            for (const uint32_t id : ids) {
                all = all && chargingPower(id) == watts;
            }
            if (all) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    std::string describe(std::initializer_list<uint32_t> ids) const
    {
        std::string text = "charging powers:";
        for (const uint32_t id : ids) {
            text += " " + std::to_string(chargingPower(id));
        }
        return text;
    }

    zarn::test::TempDir m_dir;
    std::unique_ptr<FirmwareProcess> m_firmware;
    uint16_t m_port = 0;
};

TEST_F(FirmwareSimulatorPower, ChargingVehiclesShareTheBreakerCurrentOfTheDefaultStation)
{
    const uint32_t first = addSimulator("Bay 1");
    const uint32_t second = addSimulator("Bay 2");
    ASSERT_NE(first, 0U);
    ASSERT_NE(second, 0U);

    startSession(first);
    startSession(second);

    // The simulated vehicles aim at about 11 kW; the grant of half the station caps them exactly.
    ASSERT_TRUE(waitForPower({first, second}, kHalfStationW, kRampWaitMs)) << describe({first, second});
    for (int tick = 0; tick < 3; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_EQ(chargingPower(first), kHalfStationW) << "the cap holds through the power jitter";
        EXPECT_EQ(chargingPower(second), kHalfStationW);
    }

    // The vehicle that stays is granted the whole station.
    act(second, "disconnect_vehicle");
    EXPECT_TRUE(waitForPower({first}, kWholeStationW, kRampWaitMs)) << describe({first});
    EXPECT_EQ(chargingPower(second), 0U);

    EXPECT_TRUE(
        m_firmware->waitForOutput("  Current Limiter: available=7360W (32A), voltage=230V, phases=1", kReportWaitMs))
        << m_firmware->output();
}

}  // namespace
