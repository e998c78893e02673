// The energy-meter manager: the section's load table and its rewritten file, the driver
// selection table, sync versions and tombstones, roles and strategies with the grid-meter event,
// and the paired pause with its debounced resume on a fake clock.
#include "zarn/zarn_energymeter_manager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "drivers/energymeter/energymeter_network.h"
#include "drivers/energymeter/energymeter_simulator.h"
#include "fakes/fake_clock.h"
#include "support/log_capture_mt.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/zarn_device.h"

namespace {

using namespace zarn;
namespace em = stl::driver::energymeter;
using zarn::test::ThreadSafeLogCapture;

class MeterManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    }
    void TearDown() override { EnergymeterManager::instance().stop(); }

    static EnergymeterSet simulator(uint32_t id, uint32_t evse = 0)
    {
        EnergymeterSet s;
        s.manufacturer.set(em::ManufacturerE::Simulator);
        s.model.set(em::ModelE::Simulator);
        s.communication.set(em::ConnectionTypeE::Simulator);
        s.internal_id.set(cp::InternalId(id));
        s.evse_id.set(cp::InternalId(evse));
        return s;
    }
    static EnergymeterSet pulseMeter(uint32_t id, uint32_t evse, bool pauseOnLoss)
    {
        EnergymeterSet s;
        s.manufacturer.set(em::ManufacturerE::Noark);
        s.model.set(em::ModelE::EX9EMS);
        s.communication.set(em::ConnectionTypeE::PulseEvse);
        s.internal_id.set(cp::InternalId(id));
        s.evse_id.set(cp::InternalId(evse));
        s.pause_charging_on_connection_loss.set(pauseOnLoss);
        return s;
    }
    static void setMainMeter(uint32_t id)
    {
        DeviceSet request;
        request.config = DeviceManager::instance().deviceGet().config;
        request.config.main_energymeter_internal_id.set(cp::InternalId(id));
        ASSERT_EQ(DeviceManager::instance().deviceSet(request, false), stl::ErrorE::Ok);
    }

    test::TempDir m_dir;
};

TEST_F(MeterManagerTest, LoadTableAndTheRewrittenFile)
{
    ConfigManager::instance().setSection("energymeters", nlohmann::json::parse(R"([
      {"manufacturer":"eastron","model":"SDM630","communication":"rs485","usage":"ENet Monitor","evse_id":"12",
       "pulses_per_kwh":-5,"rs485_id":300,"internal_id":41,"name":"A","led_zone_index":3,"sync_version":7},
      7,
      {"evse_id":12,"pulses_per_kwh":2.5,"led_zone_index":"1","internal_id":41,"ip_port":8080,"pulse_mode":"gpio",
       "serial_port":"/dev/ttyUSB0","gpio_pin_for_pulses":17}
    ])"));
    ThreadSafeLogCapture log;
    EnergymeterManager& manager = EnergymeterManager::instance();
    manager.configLoad();
    const std::vector<EnergymeterGet> meters = manager.get();
    ASSERT_EQ(meters.size(), 3U);
    const EnergymeterConfig& a = meters[0].config;
    EXPECT_EQ(a.manufacturer.get(), em::ManufacturerE::Eastron);
    EXPECT_EQ(a.usage.get(), em::UsageE::EVSEMonitor) << "not the device's main meter";
    EXPECT_EQ(a.evse_id->value(), 12U);
    EXPECT_EQ(a.pulses_per_kwh.get(), 1000U);
    EXPECT_EQ(a.rs485_id.get(), 300U);
    EXPECT_EQ(a.led_zone_index.get(), stl::Optional<unsigned int>(3U));
    EXPECT_TRUE(log.contains("error", "RS485 service not available for Eastron SDM630"));
    EXPECT_EQ(meters[0].status.connectionState.get(), em::ConnectionStateE::Offline);

    const EnergymeterConfig& b = meters[1].config;  // not an object: every default, a new id
    EXPECT_NE(b.internal_id->value(), 0U);
    EXPECT_EQ(b.ip.get(), "192.168.1.113");

    const EnergymeterConfig& c = meters[2].config;
    EXPECT_EQ(c.evse_id->value(), 0U) << "a number is not read";
    EXPECT_EQ(c.pulses_per_kwh.get(), 1000U);
    EXPECT_FALSE(c.led_zone_index->hasValue());
    EXPECT_NE(c.internal_id->value(), 41U) << "a repeated id stays with its first entry";
    EXPECT_TRUE(log.contains("warning", "Energymeter internal_id 41 appears twice"));
    EXPECT_EQ(c.ip_port.get(), 8080U);
    EXPECT_EQ(c.pulse_mode.get(), em::PulseModeE::Gpio);
    EXPECT_EQ(c.serial_port.get(), "/dev/ttyUSB0");
    EXPECT_EQ(c.gpio_pin_for_pulses.get(), 17U);

    const nlohmann::json saved = ConfigManager::instance().getSection("energymeters");
    ASSERT_EQ(saved.size(), 3U);
    EXPECT_EQ(saved[0]["manufacturer"], "Eastron");
    EXPECT_EQ(saved[0]["usage"], "EVSE Monitor");
    EXPECT_EQ(saved[0]["evse_id"], "12");
    EXPECT_EQ(saved[1].size(), 20U) << saved[1].dump();
    EXPECT_EQ(saved[2]["pulse_mode"], "gpio");
}

TEST_F(MeterManagerTest, MissingSectionLoadsEmptyAndSavesAnEmptyArray)
{
    EXPECT_EQ(EnergymeterManager::instance().configLoad(), stl::ErrorE::Ok);
    EXPECT_TRUE(EnergymeterManager::instance().get().empty());
    EXPECT_EQ(ConfigManager::instance().getSection("energymeters"), nlohmann::json::array());
    EXPECT_EQ(EnergymeterManager::instance().supportedStrategies(),
              std::vector<device::ChargingStrategyE>{device::ChargingStrategyE::Boost});
}

TEST(MeterSelection, DriverForEachCombination)
{
    struct Case {
        em::ManufacturerE manufacturer;
        em::ModelE model;
        em::ConnectionTypeE type;
        bool (*isExpected)(em::EnergymeterDeviceBase*);  // null: no driver
        const char* error;
    };
    const auto network3EM = [](em::EnergymeterDeviceBase* d) {
        return dynamic_cast<em::Shelly3EM_Network*>(d) != nullptr;
    };
    const auto networkG3 = [](em::EnergymeterDeviceBase* d) {
        return dynamic_cast<em::Shelly3EM633G_Network*>(d) != nullptr;
    };
    const auto sim = [](em::EnergymeterDeviceBase* d) { return dynamic_cast<em::EnergymeterSimulator*>(d) != nullptr; };
    const auto pulse = [](em::EnergymeterDeviceBase* d) {
        return d->getConnectionType() == em::ConnectionTypeE::PulseEvse;
    };
    using M = em::ManufacturerE;
    using Mo = em::ModelE;
    using T = em::ConnectionTypeE;
    const Case cases[] = {
        {M::Eastron, Mo::SDM630, T::Pulse, nullptr, "Unsupported energymeter connection type pulse"},
        {M::Noark, Mo::EX9EMS, T::Pulse, pulse, nullptr},
        {M::Eastron, Mo::SDM320C, T::PulseEvse, pulse, nullptr},
        {M::CarloGavazzi, Mo::EM340, T::PulseEvse, pulse, nullptr},
        {M::Shelly, Mo::Shelly3EM, T::RS485, nullptr, "Unsupported energymeter connection type rs485"},
        {M::Shelly, Mo::Shelly3EM, T::Ip, network3EM, nullptr},
        {M::Shelly, Mo::Shelly3EM63G3, T::Ip, networkG3, nullptr},
        {M::Simulator, Mo::ZarnMeter, T::Ip, network3EM, nullptr},
        {M::ZarnTech, Mo::ZarnMeter2, T::Ip, networkG3, nullptr},
        {M::ZarnTech, Mo::Simulator, T::Ip, sim, nullptr},
        {M::Eastron, Mo::EM340, T::RS485, nullptr, "Unsupported energymeter model EM340"},
        {M::Eastron, Mo::SDM630, T::RS485, nullptr, "RS485 service not available for Eastron SDM630"},
        {M::Unknown, Mo::SDM630, T::RS485, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EnergymeterConfig config;
        config.manufacturer.set(c.manufacturer);
        config.model.set(c.model);
        config.communication.set(c.type);
        ThreadSafeLogCapture log;
        const auto driver = Energymeter::createDevice(config);
        const std::string what = std::string(em::emManufacturerToString(c.manufacturer).c_str()) + "/" +
                                 em::emModelToString(c.model).c_str() + "/" +
                                 em::emConnectionTypeToString(c.type).c_str();
        if (c.isExpected == nullptr) {
            EXPECT_FALSE(driver) << what;
        } else {
            ASSERT_TRUE(driver) << what;
            EXPECT_TRUE(c.isExpected(driver.get())) << what;
        }
        if (c.error != nullptr) {
            EXPECT_TRUE(log.contains("error", c.error)) << what;
        }
    }
    EnergymeterConfig gpio;
    gpio.manufacturer.set(M::Noark);
    gpio.model.set(Mo::EX9EMS);
    gpio.communication.set(T::PulseEvse);
    gpio.pulse_mode.set(em::PulseModeE::Gpio);
    gpio.gpio_pin_for_pulses.set(17U);
    ThreadSafeLogCapture log;
    EXPECT_FALSE(Energymeter::createDevice(gpio));
    EXPECT_TRUE(log.contains(
        "error", "GPIO pulse mode not implemented yet — meter will be unavailable. Configured GPIO pin: 17"));
}

TEST_F(MeterManagerTest, SyncVersionsKeptOrDrawnAndTombstonesForRemovedMeters)
{
    EnergymeterManager& manager = EnergymeterManager::instance();
    std::vector<EnergymeterSet> list{pulseMeter(501, 9, false), pulseMeter(502, 9, false), pulseMeter(503, 9, false)};
    ASSERT_EQ(manager.set(list), stl::ErrorE::Ok);
    std::vector<EnergymeterGet> first = manager.get();
    ASSERT_EQ(first.size(), 3U);
    // The list as the manager reports it (with the roles it derived) is the same list.
    list.clear();
    for (const EnergymeterGet& meter : first) {
        list.push_back(meter.config);
    }
    ASSERT_EQ(manager.set(list), stl::ErrorE::Ok);
    std::vector<EnergymeterGet> second = manager.get();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(second[i].config.sync_version.get(), first[i].config.sync_version.get()) << i;
        EXPECT_NE(first[i].config.sync_version.get(), 0U);
        EXPECT_EQ(second[i].status.connectionState.get(), em::ConnectionStateE::Online) << "pulse meters are online";
    }
    list[1].pulse_mode.set(em::PulseModeE::Gpio);  // takes no part in the comparison
    list[2].name.set(stl::String("renamed"));
    list[1].pulse_mode.set(em::PulseModeE::Evse);
    ASSERT_EQ(manager.set(list), stl::ErrorE::Ok);
    const std::vector<EnergymeterGet> third = manager.get();
    EXPECT_EQ(third[0].config.sync_version.get(), first[0].config.sync_version.get());
    EXPECT_EQ(third[1].config.sync_version.get(), first[1].config.sync_version.get());
    EXPECT_NE(third[2].config.sync_version.get(), first[2].config.sync_version.get());

    list.erase(list.begin());
    ThreadSafeLogCapture log;
    ASSERT_EQ(manager.set(list), stl::ErrorE::Ok);
    const std::vector<EnergymeterGet> fourth = manager.get();
    ASSERT_EQ(fourth.size(), 2U);
    EXPECT_EQ(fourth[0].config.internal_id->value(), 502U);
    EXPECT_EQ(fourth[1].config.internal_id->value(), 503U);
    nlohmann::json tombstones = nlohmann::json::object();
    DeviceManager::instance().appendTombstonesJSON(tombstones);
    ASSERT_TRUE(tombstones.contains("energymeter_tombstones")) << tombstones.dump();
    std::set<uint64_t> buried;
    for (const nlohmann::json& tombstone : tombstones["energymeter_tombstones"].at("list")) {
        buried.insert(tombstone.at("internal_id").get<uint64_t>());
    }
    EXPECT_EQ(buried, std::set<uint64_t>{501}) << tombstones.dump();
    EXPECT_EQ(manager.getPulsesPerKwh(cp::InternalId(9)), 1000U);
}

TEST_F(MeterManagerTest, GridMeterGivesEveryStrategyAndTheEventOnlyWhileEnabled)
{
    EnergymeterManager& manager = EnergymeterManager::instance();
    auto receiver = manager.eventSource().createReceiver();
    setMainMeter(700);
    EnergymeterSet grid = simulator(700);
    ASSERT_EQ(manager.set({grid, simulator(701, 9)}), stl::ErrorE::Ok);
    std::vector<EnergymeterGet> meters = manager.get();
    EXPECT_EQ(meters[0].config.usage.get(), em::UsageE::ENetMonitor);
    EXPECT_EQ(meters[1].config.usage.get(), em::UsageE::EVSEMonitor);
    EXPECT_EQ(manager.supportedStrategies().size(), 3U);
    bool sawTrue = false;
    for (auto event = receiver->receive(); event; event = receiver->receive()) {
        if (event.value()->id == EnergymeterENetEvent::kId) {
            sawTrue = static_cast<const EnergymeterENetEvent&>(*event.value()).gridMeterPresent;
        }
    }
    EXPECT_TRUE(sawTrue);
    const nlohmann::json sims = manager.getSimulatorList();
    ASSERT_EQ(sims.size(), 2U);
    EXPECT_EQ(sims[0]["scenario"], "normal");
    EXPECT_EQ(sims[0]["connection_state"], "online");
    EXPECT_TRUE(manager.setSimulatorScenario("700", "phase_imbalance"));
    EXPECT_FALSE(manager.setSimulatorScenario("999", "normal"));
    EXPECT_EQ(manager.getSimulatorList()[0]["scenario"], "phase_imbalance");

    grid.enable.set(false);
    ASSERT_EQ(manager.set({grid}), stl::ErrorE::Ok);
    EXPECT_EQ(manager.supportedStrategies(), std::vector<device::ChargingStrategyE>{device::ChargingStrategyE::Boost});
    bool last = true;
    for (auto event = receiver->receive(); event; event = receiver->receive()) {
        if (event.value()->id == EnergymeterENetEvent::kId) {
            last = static_cast<const EnergymeterENetEvent&>(*event.value()).gridMeterPresent;
        }
    }
    EXPECT_FALSE(last);
}

TEST_F(MeterManagerTest, PairedPauseTimelineAndRemovalResumes)
{
    test::FakeClock clock;
    ASSERT_EQ(cp::GeneralCPManager::instance().registerCP(cp::InternalId(9), cp::common::CurrentFlowE::AC, nullptr),
              stl::ErrorE::Ok);
    EnergymeterManager& manager = EnergymeterManager::instance();
    ASSERT_EQ(manager.set({pulseMeter(801, 9, true)}), stl::ErrorE::Ok);
    EnergymeterGet report = manager.get()[0];
    ThreadSafeLogCapture log;

    report.status.connectionState.set(em::ConnectionStateE::Offline);
    manager.handlePairedMeterUpdate(report);
    manager.handlePairedMeterUpdate(report);
    EXPECT_EQ(log.count("warning", "[EnergymeterManager] Paired meter 801 offline, pausing CP 9"), 1U);
    EXPECT_EQ(log.count("warning", "Emergency pause on CP 9 -> PAUSED (paired energymeter offline)"), 1U);

    report.status.connectionState.set(em::ConnectionStateE::Online);
    manager.handlePairedMeterUpdate(report);
    EXPECT_TRUE(
        log.contains("warning", "[EnergymeterManager] Meter 801 back online, scheduling CP 9 resume in 10000ms"));
    clock.advanceMs(6000);
    // Offline again before the window ends, then online: the window starts anew.
    report.status.connectionState.set(em::ConnectionStateE::Offline);
    manager.handlePairedMeterUpdate(report);
    report.status.connectionState.set(em::ConnectionStateE::Online);
    manager.handlePairedMeterUpdate(report);
    clock.advanceMs(9999);
    manager.checkPendingResumes();
    EXPECT_FALSE(log.contains("info", "Resuming CP 9"));
    clock.advanceMs(1);
    manager.checkPendingResumes();
    EXPECT_EQ(log.count("info", "[EnergymeterManager] Resuming CP 9 after debounce window"), 1U);
    EXPECT_TRUE(log.contains("warning", "Emergency pause on CP 9 -> RESUMED (paired energymeter online (debounced))"));

    // Paused again, then the meter is removed: the charge point resumes at once.
    report.status.connectionState.set(em::ConnectionStateE::Offline);
    manager.handlePairedMeterUpdate(report);
    ASSERT_EQ(manager.set({}), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("warning", "Emergency pause on CP 9 -> RESUMED (paired energymeter removed)"));

    // Paused once more, then only the flag goes: resumed with its own reason.
    ASSERT_EQ(manager.set({pulseMeter(801, 9, true)}), stl::ErrorE::Ok);
    manager.handlePairedMeterUpdate(report);
    ASSERT_EQ(manager.set({pulseMeter(801, 9, false)}), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("warning", "Emergency pause on CP 9 -> RESUMED (energymeter pause-on-loss disabled)"));
}

}  // namespace
