// ctest-cost: 22
// ctest-timeout: 120
// A station with an RTU meter on the emulated RS-485 bus, paired with a simulated charge point
// through the REST API: the meter's reading stands in for the charge point's own measurements in
// /general/cp/status, its silence pauses the charge point after five failed polls, and the charge
// point resumes no sooner than the debounce after the meter returns.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_direction_line.h"
#include "support/cp_api_fixture.h"
#include "support/emulator_process.h"
#include "support/log_capture_mt.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_rs485_service.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

long msBetween(Clock::time_point from, Clock::time_point to)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

class MeteredStation : public zarn::test::CPApiTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_emulator.valid());
        ASSERT_TRUE(m_emulator.send("meter 1 sdm630"));
        ASSERT_TRUE(m_emulator.send("float 1 0x0034 7200.5"));  // total power, W
        CPApiTest::SetUp();
        const json channel = {{"channel_id", 1}, {"serial_port", m_emulator.ptyPath()}, {"baud_rate", 9600}};
        zarn::ConfigManager::instance().setSection("rs485", {{"channels", json::array({channel})}});
        ASSERT_TRUE(zarn::RS485Service::instance().start());
        zarn::ConfigManager::instance().setSection("energymeters", json::array());  // no meter of an earlier test
        ASSERT_EQ(zarn::EnergymeterManager::instance().configLoad(), stl::ErrorE::Ok);
    }
    void TearDown() override
    {
        CPApiTest::TearDown();
        zarn::EnergymeterManager::instance().stop();
        zarn::RS485Service::instance().stop();
    }

    json status(uint32_t cp) const { return post("/general/cp/status", {{"internal_id", cp}}).json; }
    static bool meterOnline()
    {
        const std::vector<zarn::EnergymeterGet> meters = zarn::EnergymeterManager::instance().get();
        return !meters.empty() && meters[0].online();
    }
    // Waits for `condition`, running the resume check as the station's publish thread does.
    template <typename Condition>
    static bool waitFor(Condition condition, long timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            if (Clock::now() > deadline) {
                return false;
            }
            zarn::EnergymeterManager::instance().checkPendingResumes();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    zarn::test::ThreadSafeLogCapture m_log;
    zarn::test::FakeDirectionLine m_line;
    zarn::test::EmulatorProcess m_emulator{"modbus_rtu_meter_emulator"};
};

TEST_F(MeteredStation, MeterReadingReplacesTheChargePointsAndItsSilencePausesCharging)
{
    const uint32_t cp = addSimulator();
    ASSERT_NE(cp, 0U);
    const Reply added = post("/energymeter/add", {{"manufacturer", "Eastron"},
                                                  {"model", "SDM630"},
                                                  {"communication", "rs485"},
                                                  {"modbus_address", 1},
                                                  {"usage", "EVSE Monitor"},
                                                  {"evse_id", cp}});
    ASSERT_EQ(added.status, 200) << added.body;
    const uint32_t meter = added.json.at("internal_id").get<uint32_t>();
    // The pause on loss is a setting of the manager's records that the API does not carry.
    std::vector<zarn::EnergymeterSet> records;
    for (const zarn::EnergymeterGet& m : zarn::EnergymeterManager::instance().get()) {
        records.push_back(m.config);
    }
    ASSERT_EQ(records.size(), 1U);
    records[0].pause_charging_on_connection_loss.set(true);
    ASSERT_EQ(zarn::EnergymeterManager::instance().set(records), stl::ErrorE::Ok);

    ASSERT_TRUE(waitFor(
        [&] {
            const json now = status(cp);
            return now.value("measurement_source", "") == "energymeter" && now.value("voltage_l1", 0.0) > 1.0;
        },
        10000))
        << status(cp).dump();
    const json shown = status(cp);
    EXPECT_EQ(shown.at("measurement_source_energymeter_id"), meter);
    EXPECT_NEAR(shown.at("voltage_l1").get<double>(), 230.1, 0.01);
    EXPECT_NEAR(shown.at("voltage_l3").get<double>(), 229.8, 0.01);
    EXPECT_NEAR(shown.at("active_power").get<double>(), 7200.5, 0.01);

    // Silence: the fifth failed poll in a row reports the meter offline and pauses the charge point.
    const std::string paused = "Emergency pause on CP " + std::to_string(cp) + " -> PAUSED";
    const std::string resumed = "Emergency pause on CP " + std::to_string(cp) + " -> RESUMED";
    ASSERT_TRUE(m_emulator.send("silent on"));
    const auto silent = Clock::now();
    ASSERT_TRUE(waitFor([&] { return m_log.contains("warning", paused); }, 15000));
    EXPECT_GE(msBetween(silent, Clock::now()), 4000) << "not before five polls have failed";
    EXPECT_FALSE(meterOnline());

    ASSERT_TRUE(m_emulator.send("silent off"));
    ASSERT_TRUE(waitFor(meterOnline, 10000));
    const auto back = Clock::now();
    ASSERT_TRUE(waitFor([&] { return m_log.contains("warning", resumed); }, 15000));
    const long waited = msBetween(back, Clock::now());
    EXPECT_GE(waited, zarn::EnergymeterManager::kResumeDebounceMs - 100);
    EXPECT_LE(waited, zarn::EnergymeterManager::kResumeDebounceMs + 3000);
}

}  // namespace
