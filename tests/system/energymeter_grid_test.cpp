// ctest-timeout: 240
// The built firmware with a simulated household meter as its grid meter and the Normal strategy
// saved: a grid meter that is disabled or removed through the REST API leaves the station on
// Boost with the limiter's warning, and a charging vehicle gets the whole station's current.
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

namespace {

using nlohmann::json;
using zarn::test::FirmwareProcess;
using Clock = std::chrono::steady_clock;

constexpr long kStartMs = 30000;
constexpr uint32_t kGridMeter = 4242;
// 32 A at 230 V on the one phase of the default station: what Boost grants a lone vehicle. The
// simulated vehicle aims above it, so its power sits at the grant, or a little below it while
// its own jitter dips.
constexpr unsigned kWholeStationW = 7360;
bool boostGrant(unsigned watts)
{
    return watts <= kWholeStationW && watts >= kWholeStationW - 500;
}
constexpr const char* kBoostWarning =
    "[CurrentLimiter] Energy meter unavailable; running Boost strategy (saved preference: normal)";

class FirmwareGridMeter : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = zarn::test::freeTcpPort();
        const json gridMeter = {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"communication", "simulator"},
                                {"internal_id", kGridMeter},   {"name", "house"},      {"enable", true}};
        const json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_port}}}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
            {"device", {{"charging_strategy", "normal"}, {"main_energymeter_internal_id", kGridMeter}}},
            {"energymeters", json::array({gridMeter})},
        };
        zarn::test::writeFile(m_dir.file("config.json"), config.dump());
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(zarn::test::waitForListener(m_port, kStartMs)) << m_firmware->output();
    }

    json request(const std::string& path, const json* body) const
    {
        httplib::Client client("127.0.0.1", m_port);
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
    json get(const std::string& path) const { return request(path, nullptr); }

    unsigned chargingPower(uint32_t id) const
    {
        const json status = post("/general/cp/status", {{"internal_id", id}});
        return status.is_object() ? static_cast<unsigned>(status.value("charging_power", 0.0)) : 0U;
    }

    // Polls until `holds` is true of the charge point's power; the milliseconds it took, or -1.
    long waitForPower(uint32_t id, const std::function<bool(unsigned)>& holds, long timeoutMs) const
    {
        const auto start = Clock::now();
        const auto deadline = start + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            if (holds(chargingPower(id))) {
                return static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return -1;
    }

    // A simulated charge point with a vehicle that charges.
    uint32_t chargingVehicle() const
    {
        const json added = post("/simulator/add", {{"name", "Bay 1"}});
        const uint32_t id = added.is_object() ? added.value("internal_id", 0U) : 0U;
        for (const char* type : {"connect_vehicle", "authorize", "start_charging"}) {
            post("/simulator/action", {{"internal_id", id}, {"action", {{"type", type}}}});
        }
        return id;
    }

    zarn::test::TempDir m_dir;
    std::unique_ptr<FirmwareProcess> m_firmware;
    uint16_t m_port = 0;
};

TEST_F(FirmwareGridMeter, DisablingTheGridMeterLeavesBoost)
{
    const json meters = get("/energymeter/config");
    ASSERT_EQ(meters.at("energymeter").size(), 1U) << meters.dump();
    EXPECT_EQ(meters.at("energymeter")[0].at("usage"), "ENet Monitor");
    EXPECT_EQ(get("/energymeter/simulator/list").at(0).at("scenario"), "normal");

    const uint32_t cp = chargingVehicle();
    ASSERT_NE(cp, 0U);
    json list = meters.at("energymeter");
    list[0]["enable"] = false;
    EXPECT_EQ(post("/energymeter/config", {{"energymeter", list}}), json({{"success", true}}));
    EXPECT_TRUE(m_firmware->waitForOutput(kBoostWarning, 10000)) << m_firmware->output();
    EXPECT_GE(waitForPower(cp, boostGrant, 60000), 0) << chargingPower(cp);
    const json after = get("/energymeter/config").at("energymeter");
    ASSERT_EQ(after.size(), 1U);
    EXPECT_EQ(after[0].at("internal_id"), kGridMeter);
    EXPECT_EQ(after[0].at("enable"), false);
}

TEST_F(FirmwareGridMeter, RemovingTheGridMeterLeavesBoost)
{
    const uint32_t cp = chargingVehicle();
    ASSERT_NE(cp, 0U);
    EXPECT_EQ(post("/energymeter/remove", {{"internal_id", kGridMeter}}), json({{"success", true}}));
    EXPECT_TRUE(m_firmware->waitForOutput(kBoostWarning, 10000)) << m_firmware->output();
    EXPECT_GE(waitForPower(
                  cp, [](unsigned w) { return w == kWholeStationW; }, 60000),
              0)
        << chargingPower(cp);
    EXPECT_EQ(get("/energymeter/config"), json({{"energymeter", json::array()}}));
}

}  // namespace
