// The device manager's start and stop: the order of its steps, the start state from the
// configuration, and what holds after a stop.
#include "zarn/zarn_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/zarn_led_strip_manager.h"
#include "zarn/zarn_paths.h"

namespace zarn {
namespace {

using nlohmann::json;

class DeviceLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<test::ScopedCwd>(m_dir.path());
        paths::setDataRoot(m_dir.file("data"));
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    }
    void TearDown() override
    {
        DeviceManager::instance().stop();
        paths::resetDataRoot();
    }

    // Positions of the texts in the captured log, in the order given; -1 for a missing one.
    static std::vector<long> positions(const test::LogCapture& log, const std::vector<std::string>& texts)
    {
        const std::string all = log.text();
        std::vector<long> at;
        for (const std::string& text : texts) {
            const size_t found = all.find(text);
            at.push_back(found == std::string::npos ? -1 : static_cast<long>(found));
        }
        return at;
    }

    test::TempDir m_dir;
    std::unique_ptr<test::ScopedCwd> m_cwd;
};

TEST_F(DeviceLifecycleTest, UptimeStartsAtZero)
{
    test::FakeClock clock;
    EXPECT_EQ(DeviceManager::instance().uptime().value(), 0);
    clock.advanceMs(2500);
    EXPECT_EQ(DeviceManager::instance().uptime().value(), 2);
    EXPECT_EQ(DeviceManager::instance().deviceGet().status.runtime.get().value(), 2);
}

TEST_F(DeviceLifecycleTest, StartRunsTheDeviceServicesInTheirOrder)
{
    test::LogCapture log;
    ASSERT_TRUE(DeviceManager::instance().start());
    const std::vector<std::string> order = {
        "[CurrentLimiter] Event processing thread started",
        "[DeviceManager] Opening database .. ",
        "[DeviceManager] Database opened",
        "[SyncVersion] Restored 0 tombstones from DB",
        "[DeviceManager] Loading LED config .. ",
        "[DeviceManager] Starting LED service .. ",
        "[DeviceManager] Loading device info .. ",
        "[DeviceManager] Loading device config .. ",
        "[DeviceManager] Starting RS485 service .. ",
        "[DeviceManager] Loading energymeter config .. ",
        "[DeviceManager] hardware_configuration: ",
        "[DeviceManager] Starting button manager .. ",
        "[DeviceManager] All services started",
    };
    const std::vector<long> at = positions(log, order);
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_GE(at[i], 0) << "missing: " << order[i];
        if (i > 0) {
            EXPECT_GT(at[i], at[i - 1]) << order[i] << " came before " << order[i - 1];
        }
    }
    EXPECT_EQ(DeviceManager::instance().deviceGet().status.status.get(), device::StateE::Operational);
    EXPECT_TRUE(CurrentLimitManager::instance().eventThreadRunning());
    EXPECT_TRUE(LEDStripManager::instance().running());
    // No GPIO chip on a build machine: the buttons are left out with a warning.
    EXPECT_TRUE(log.contains("warning", "Button manager init failed (GPIO unavailable?)"));
}

TEST_F(DeviceLifecycleTest, DeactivatedStationStartsInMaintenance)
{
    {
        auto device = ConfigManager::instance().lockSection("device");
        (*device)["deactivate"] = true;
    }
    test::LogCapture log;
    ASSERT_TRUE(DeviceManager::instance().start());
    EXPECT_EQ(DeviceManager::instance().deviceGet().status.status.get(), device::StateE::Maintenance);
    EXPECT_TRUE(
        log.contains("warning", "[DeviceManager] Device starting in maintenance mode (deactivate config is set)"));
}

TEST_F(DeviceLifecycleTest, BoardsAskTheStartedDeviceManagerAboutMaintenanceAndAutomaticAuthorization)
{
    ASSERT_TRUE(DeviceManager::instance().start());
    const IEVSEStationState& station = evseStationState();
    EXPECT_FALSE(station.maintenance());
    EXPECT_FALSE(station.autoAuthorize());

    // The file alone decides nothing: a "deactivate" that never went through the device manager
    // leaves the station operational, as its status says.
    {
        auto device = ConfigManager::instance().lockSection("device");
        (*device)["deactivate"] = true;
    }
    EXPECT_FALSE(station.maintenance());
    EXPECT_EQ(DeviceManager::instance().deviceGet().status.status.get(), device::StateE::Operational);

    const struct {
        bool deactivate;
        bool autoAuthorize;
    } steps[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (const auto& step : steps) {
        DeviceSet request;
        request.config = DeviceManager::instance().deviceGet().config;
        request.config.deactivate.set(step.deactivate);
        request.config.auto_authorize.set(step.autoAuthorize);
        ASSERT_EQ(DeviceManager::instance().deviceSet(request, false), stl::ErrorE::Ok);
        EXPECT_EQ(station.maintenance(), step.deactivate) << step.deactivate << step.autoAuthorize;
        EXPECT_EQ(station.autoAuthorize(), step.autoAuthorize) << step.deactivate << step.autoAuthorize;
    }

    // Nothing authorizes by itself once the station shuts down.
    DeviceSet request;
    request.config = DeviceManager::instance().deviceGet().config;
    request.config.auto_authorize.set(true);
    ASSERT_EQ(DeviceManager::instance().deviceSet(request, false), stl::ErrorE::Ok);
    DeviceManager::instance().stop();
    EXPECT_FALSE(station.autoAuthorize());
}

TEST_F(DeviceLifecycleTest, UnusableDatabaseFailsTheStartAtOnce)
{
    // A folder where the database file should be cannot be opened as one.
    std::filesystem::create_directories(m_dir.file("database/x"));
    test::LogCapture log;
    EXPECT_FALSE(DeviceManager::instance().start());
    EXPECT_TRUE(log.contains("critical", "[DeviceManager] Failed to open database"));
    EXPECT_FALSE(log.contains("debug", "[DeviceManager] Loading LED config"));
}

TEST_F(DeviceLifecycleTest, StopTakesTheServicesDownAndKeepsTheState)
{
    ASSERT_TRUE(DeviceManager::instance().start());
    const uint64_t version = nextSyncVersion();
    test::LogCapture log;
    DeviceManager::instance().stop();
    EXPECT_TRUE(DeviceManager::instance().stopping());
    EXPECT_FALSE(CurrentLimitManager::instance().eventThreadRunning());
    EXPECT_FALSE(LEDStripManager::instance().running());
    EXPECT_TRUE(log.contains("info", "[DeviceManager] Stopping device manager .. "));
    EXPECT_TRUE(log.contains("info", "[DeviceManager] Device manager stopped"));
    EXPECT_EQ(DeviceManager::instance().syncVersion(), version) << "the counter stays in memory";
    EXPECT_GT(nextSyncVersion(), version) << "the database and configuration stay usable";

    test::LogCapture again;
    DeviceManager::instance().stop();
    EXPECT_TRUE(again.contains("debug", "[DeviceManager] LED service was not running, skip stop"));
}

}  // namespace
}  // namespace zarn
