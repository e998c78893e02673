// The device manager's configuration path: deviceSet into the current limit manager and the
// maintenance mode, configuration load and save, and the periodic checks of the publish worker.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "support/cp_registry_fixture.h"
#include "support/log_capture.h"
#include "zarn/config_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/protocol/protocol_proxy_manager.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_device.h"
#include "zarn_websocket_service.h"

namespace zarn {
namespace {

using nlohmann::json;

// An OCPP service whose connection state the test sets.
class FakeOcppService final : public protocol::IProtocolService {
public:
    explicit FakeOcppService(protocol::ProtocolTypeE type) : m_type(type) {}
    bool start() override { return true; }
    void stop() override {}
    bool running() const override { return true; }
    stl::ErrorE configLoad() override { return stl::ErrorE::Ok; }
    stl::ErrorE configSave() const override { return stl::ErrorE::Ok; }
    protocol::ProtocolTypeE type() const override { return m_type; }
    const char* name() const override { return "fake-ocpp"; }
    protocol::ProtocolConnectionStatusE connectionStatus() const override { return status.load(); }
    json statusJson() const override { return json::object(); }
    json configJson() const override { return json::object(); }
    bool applyConfig(const json&) override { return false; }

    std::atomic<protocol::ProtocolConnectionStatusE> status{protocol::ProtocolConnectionStatusE::Disconnected};

private:
    protocol::ProtocolTypeE m_type;
};

class DeviceConfigTest : public test::CPRegistryTest {
protected:
    static DeviceManager& manager() { return DeviceManager::instance(); }

    DeviceSet current() const
    {
        DeviceSet request;
        request.config = manager().deviceGet().config;
        return request;
    }

    json savedDevice() const { return json::parse(test::readFile(m_dir.file("config.json")))["device"]; }

    void enableOcpp(const char* version, uint32_t delaySec)
    {
        ConfigManager::instance().setSection("protocols", {{"ocpp", {{"enabled", true}, {"version", version}}}});
        DeviceSet request = current();
        request.config.ocpp_connection_loss_deauth_delay_sec.set(delaySec);
        ASSERT_EQ(manager().deviceSet(request, false), stl::ErrorE::Ok);
    }

    // Registers a fake OCPP service of that type; the manager owns it, the pointer stays valid.
    FakeOcppService* registerOcpp(protocol::ProtocolTypeE type)
    {
        auto service = stl::makeUnique<FakeOcppService>(type);
        FakeOcppService* raw = service.get();
        protocol::ProtocolProxyManager::instance().registerService(std::move(service));
        return raw;
    }

    void authorizeBy(uint32_t id, cp::common::AuthorizedByE source, bool pending = false)
    {
        withCP(id, [&](cp::RegisteredCP& record) {
            record.status.authorized.set(!pending);
            record.status.auth_pending.set(pending);
            record.status.authorized_by.set(source);
        });
    }
};

TEST_F(DeviceConfigTest, UserPowerMaximumBecomesTheUserCurrentAt230VoltsPerPhase)
{
    struct Case {
        uint32_t watts;
        uint32_t phases;
        float amperes;
    };
    const Case cases[] = {
        {22000, 3, 31.0F},  // 31.88 truncated
        {22000, 1, 95.0F},  // 95.65 truncated
        {22000, 0, 95.0F},  // no phases counts as one
        {0, 3, 0.0F},      {229, 1, 0.0F},
    };
    CurrentLimitManager& limiter = CurrentLimitManager::instance();
    limiter.setExternILimit(12.0F);
    for (const Case& c : cases) {
        DeviceSet request = current();
        request.config.charging_power_user_max_w.set(c.watts);
        request.config.input_phase_count.set(c.phases);
        request.config.nominal_voltage.set(240.0F);  // not the divisor
        ASSERT_EQ(manager().deviceSet(request, false), stl::ErrorE::Ok);
        EXPECT_FLOAT_EQ(limiter.getUserILimit(), c.amperes) << c.watts << " W at " << c.phases;
        EXPECT_EQ(limiter.getPhaseCount(), c.phases == 0 ? 1U : c.phases);
        EXPECT_FLOAT_EQ(limiter.getNominalVoltage(), 240.0F);
    }
    EXPECT_FLOAT_EQ(limiter.getExternILimit(), 12.0F) << "the external limit belongs to the energy manager";
}

TEST_F(DeviceConfigTest, BreakerCurrentsReachTheCurrentLimitManager)
{
    DeviceSet request = current();
    request.config.main_circuit_breaker_current_max.set(40U);
    request.config.charger_circuit_breaker_current_max.set(25U);
    ASSERT_EQ(manager().deviceSet(request, false), stl::ErrorE::Ok);
    EXPECT_FLOAT_EQ(CurrentLimitManager::instance().getMainCBIMax(), 40.0F);
    EXPECT_FLOAT_EQ(CurrentLimitManager::instance().getChrgCBIMax(), 25.0F);
}

// A status report of the meter with that id, reading `volts` on every line.
EnergymeterGet meterReading(uint32_t id, float volts)
{
    EnergymeterGet meter;
    meter.config.internal_id.set(cp::InternalId(id));
    meter.status.connectionState.set(stl::driver::energymeter::ConnectionStateE::Online);
    stl::driver::energymeter::Measurement reading;
    for (auto& line : reading.phases) {
        line.voltage = volts;
    }
    meter.status.measurement.set(reading);
    return meter;
}

TEST_F(DeviceConfigTest, ConfiguredMainMeterIsTheLimitersGridMeterAfterLoadAndEverySet)
{
    CurrentLimitManager& limiter = CurrentLimitManager::instance();
    {
        auto device = ConfigManager::instance().lockSection("device");
        (*device)["main_energymeter_internal_id"] = 77U;
        (*device)["nominal_voltage"] = 230.0;
    }
    ASSERT_EQ(manager().configLoad(), stl::ErrorE::Ok);
    EXPECT_EQ(limiter.getGridMeterId().value(), 77U) << "the loaded configuration names the grid meter";

    // Only the grid meter's readings reach the limiter: its voltages become the nominal voltage.
    limiter.handleEnergymeterStatusUpdateEvent(meterReading(78, 240.0F));
    EXPECT_FLOAT_EQ(limiter.getNominalVoltage(), 230.0F) << "a charge point's meter is not the grid";
    limiter.handleEnergymeterStatusUpdateEvent(meterReading(77, 240.0F));
    EXPECT_FLOAT_EQ(limiter.getNominalVoltage(), 240.0F);

    const uint32_t steps[] = {78U, 0U, 77U};
    for (uint32_t id : steps) {
        DeviceSet request = current();
        request.config.main_energymeter_internal_id.set(cp::InternalId(id));
        ASSERT_EQ(manager().deviceSet(request, false), stl::ErrorE::Ok);
        EXPECT_EQ(limiter.getGridMeterId().value(), id) << "after a set naming " << id;
    }
}

TEST_F(DeviceConfigTest, ChangingDeactivateSwitchesMaintenanceAndEverySetTellsTheClients)
{
    ws::ZARNWebsocketService& server = ws::ZARNWebsocketService::instance();
    server.takeCPStatusPush();
    struct Step {
        bool deactivate;
        device::StateE status;
        const char* level;  // null: no maintenance message and no status push
        const char* message;
    };
    const Step steps[] = {
        {true, device::StateE::Maintenance, "warning", "[DeviceManager] Device entering maintenance mode"},
        {true, device::StateE::Maintenance, nullptr, nullptr},
        {false, device::StateE::Operational, "info", "[DeviceManager] Device exiting maintenance mode"},
        {false, device::StateE::Operational, nullptr, nullptr},
    };
    for (const Step& step : steps) {
        DeviceSet request = current();
        request.config.deactivate.set(step.deactivate);
        test::LogCapture log;
        ASSERT_EQ(manager().deviceSet(request, false), stl::ErrorE::Ok);
        EXPECT_EQ(manager().deviceGet().status.status.get(), step.status);
        const bool announced = step.level != nullptr;
        EXPECT_TRUE(log.contains("debug", "Emitting websocket event: 40")) << "every set sends the status";
        EXPECT_EQ(server.takeCPStatusPush(), announced) << step.deactivate;
        if (announced) {
            EXPECT_TRUE(log.contains(step.level, step.message));
        } else {
            EXPECT_FALSE(log.contains("warning", "maintenance mode"));
            EXPECT_FALSE(log.contains("info", "maintenance mode"));
        }
    }
}

TEST_F(DeviceConfigTest, DeviceStatusEventCarriesTheNewStatus)
{
    DeviceSet request = current();
    request.config.deactivate.set(true);
    ASSERT_EQ(manager().deviceSet(request, false), stl::ErrorE::Ok);
    const DeviceStatusEvent event(manager().deviceGet().status);
    EXPECT_EQ(event.serialize()["event"], "device_event");
    EXPECT_EQ(event.serialize()["payload"]["status"]["status"], "maintenance");
}

TEST_F(DeviceConfigTest, SyncVersionIsDrawnOnlyWhenAsked)
{
    const uint64_t before = manager().syncVersion();
    ASSERT_EQ(manager().deviceSet(current(), false), stl::ErrorE::Ok);
    EXPECT_EQ(manager().syncVersion(), before);
    ASSERT_EQ(manager().deviceSet(current(), true), stl::ErrorE::Ok);
    EXPECT_EQ(manager().syncVersion(), before + 1);
    EXPECT_EQ(savedDevice()["sync_version"], before + 1);
}

TEST_F(DeviceConfigTest, SaveKeepsKeysTheConfigurationDoesNotCarry)
{
    {
        auto device = ConfigManager::instance().lockSection("device");
        (*device)["device_model"] = "Heron";
        (*device)["vendor"] = "Other vendor";
    }
    ASSERT_EQ(manager().configLoad(), stl::ErrorE::Ok);
    DeviceSet request = current();
    request.config.custom_name.set(stl::String("Bay 7"));
    ASSERT_EQ(manager().deviceSet(request, false), stl::ErrorE::Ok);
    const json device = savedDevice();
    EXPECT_EQ(device["device_model"], "Heron") << "the installer's model survives a save";
    EXPECT_EQ(device["vendor"], "Other vendor");
    EXPECT_EQ(device["custom_name"], "Bay 7");
    EXPECT_TRUE(device.contains("log_level_max"));
    EXPECT_TRUE(device.contains("rpi_serial"));
    EXPECT_TRUE(device.contains("sync_version"));
    EXPECT_EQ(manager().deviceGet().info.model.get(), device::DeviceModelE::Heron);
}

TEST_F(DeviceConfigTest, LoadReadsTheGroupTheLogLevelAndTheCounter)
{
    {
        auto device = ConfigManager::instance().lockSection("device");
        (*device)["log_level_max"] = 4;
        (*device)["sync_version"] = 41U;
        (*device)["input_phase_count"] = 3U;
    }
    ConfigManager::instance().setSection(
        "group", {{"topological_group_id", 7}, {"energy_group_id", 9}, {"is_master", true}, {"station_priority", "x"}});
    ASSERT_EQ(manager().configLoad(), stl::ErrorE::Ok);
    const DeviceGroupConfig group = manager().groupConfig();
    EXPECT_EQ(group.topological_group_id.get(), 7U);
    EXPECT_EQ(group.energy_group_id.get(), 9U);
    EXPECT_TRUE(group.is_master.get());
    EXPECT_EQ(logging::log, 4);
    EXPECT_EQ(manager().syncVersion(), 41U);
    EXPECT_EQ(CurrentLimitManager::instance().getPhaseCount(), 3U) << "the loaded configuration is applied";
    logging::log = 1;
    logging::setLevel(logging::LvlE::Debug);
}

// The level "log_level" names is in force once the file is read and is the one saved beside it
// (also when the held configuration names it already); a name of no level is warned about once
// and leaves the number in charge.
TEST_F(DeviceConfigTest, LoadPutsTheNamedLevelInForceOnceAndSavesIt)
{
    const struct {
        const char* name;
        int number;
        int inForce;
        size_t warnings;
    } rows[] = {
        {"info", 1, static_cast<int>(logging::LvlE::Info), 0},
        {"warn", 1, static_cast<int>(logging::LvlE::Warning), 0},
        {"verbose", 4, 4, 1},
    };
    for (const auto& row : rows) {
        {
            auto device = ConfigManager::instance().lockSection("device");
            (*device)["log_level"] = row.name;
            (*device)["log_level_max"] = row.number;
        }
        {
            test::LogCapture log;
            ASSERT_EQ(manager().configLoad(), stl::ErrorE::Ok) << row.name;
            EXPECT_EQ(log.count("warning", "names no log level"), row.warnings) << row.name;
        }
        // A name of no level is replaced by the name of the level in force, which the record
        // reports and saves: loaded again from the level the process starts with, the held name
        // (now the file's) is a level's and says nothing more.
        if (row.warnings > 0) {
            EXPECT_EQ(manager().deviceGet().config.log_level.get(), "warning") << row.name;
            EXPECT_EQ(savedDevice()["log_level"], "warning") << row.name;
        }
        logging::log = 1;
        logging::setLevel(logging::LvlE::Debug);
        test::LogCapture log;
        ASSERT_EQ(manager().configLoad(), stl::ErrorE::Ok) << row.name;
        EXPECT_EQ(logging::log, row.inForce) << row.name;
        EXPECT_EQ(savedDevice()["log_level_max"], row.inForce) << row.name;
        EXPECT_EQ(log.count("warning", "names no log level"), 0) << row.name;
    }
    logging::log = 1;
    logging::setLevel(logging::LvlE::Debug);
}

TEST_F(DeviceConfigTest, EmptyDeviceSectionSavesTheDefaultsAndAppliesThem)
{
    ConfigManager::instance().setSection("device", json::object());
    ConfigManager::instance().setSection("group", {{"topological_group_id", 7}});
    CurrentLimitManager::instance().setUserILimit(3.0F);
    test::LogCapture log;
    ASSERT_EQ(manager().configLoad(), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("warning", "[DeviceManager] Device config section empty, saving defaults"));
    const json device = savedDevice();
    EXPECT_TRUE(device.contains("charging_power_user_max_w"));
    EXPECT_TRUE(device.contains("sync_version"));
    EXPECT_EQ(manager().groupConfig().topological_group_id.get(), 7U) << "the installer's group is read";
    EXPECT_EQ(ConfigManager::instance().getSection("group").value("topological_group_id", 0U), 7U)
        << "saving the defaults keeps the group";
    const DeviceConfig defaults;
    const uint32_t phases = defaults.input_phase_count.get() == 0 ? 1 : defaults.input_phase_count.get();
    EXPECT_FLOAT_EQ(CurrentLimitManager::instance().getUserILimit(),
                    static_cast<float>(static_cast<int>(defaults.charging_power_user_max_w.get() / (phases * 230.0))))
        << "the current limit manager runs on the defaults";
}

TEST_F(DeviceConfigTest, TemporaryDeactivationEndsWhenItsTimeHasCome)
{
    const int64_t now = m_clock.utcSeconds();
    struct Case {
        bool temporarily;
        int64_t reactivateAt;
        bool reactivated;
    };
    const Case cases[] = {
        {true, now - 10, true},   {true, now, true},
        {true, now + 10, false},  {true, 0, false},  // no time: stays until "deactivate" is cleared
        {false, now - 10, false},
    };
    for (const Case& c : cases) {
        DeviceSet request = current();
        request.config.deactivate.set(true);
        request.config.deactivated_temporarily.set(c.temporarily);
        request.config.reactivation_timestamp.set(c.reactivateAt);
        ASSERT_EQ(manager().deviceSet(request, false), stl::ErrorE::Ok);
        ws::ZARNWebsocketService::instance().takeCPStatusPush();
        test::LogCapture log;
        manager().checkTemporaryDeactivation();
        const DeviceGet got = manager().deviceGet();
        EXPECT_EQ(got.status.status.get() == device::StateE::Operational, c.reactivated) << c.reactivateAt - now;
        EXPECT_EQ(!got.config.deactivate.get(), c.reactivated);
        EXPECT_EQ(ws::ZARNWebsocketService::instance().takeCPStatusPush(), c.reactivated);
        if (c.reactivated) {
            EXPECT_TRUE(log.contains("info", "[DeviceManager] Temporary maintenance expired — reactivating device"));
            EXPECT_FALSE(got.config.deactivated_temporarily.get());
            EXPECT_EQ(got.config.reactivation_timestamp.get(), 0);
            EXPECT_EQ(savedDevice()["deactivate"], false);
        }
        // Back to operational for the next case.
        DeviceSet reset = current();
        reset.config.deactivate.set(false);
        manager().deviceSet(reset, false);
    }
}

TEST_F(DeviceConfigTest, ReactivationTimeIsReportedOnlyForATemporaryDeactivation)
{
    EXPECT_TRUE(reactivateAtUtcJSON(true, 0).is_null());
    EXPECT_TRUE(reactivateAtUtcJSON(false, 1700000000).is_null());
    EXPECT_TRUE(reactivateAtUtcJSON(true, -5).is_null());
    EXPECT_EQ(reactivateAtUtcJSON(true, 1700000000), 1700000000);
}

TEST_F(DeviceConfigTest, LongOcppLossDeauthorizesOcppSessionsOnce)
{
    FakeOcppService* ocpp = registerOcpp(protocol::ProtocolTypeE::Ocpp16);
    addCP(1);
    addCP(2);
    addCP(3);
    authorizeBy(1, cp::common::AuthorizedByE::OCPP);
    authorizeBy(2, cp::common::AuthorizedByE::RFID);
    authorizeBy(3, cp::common::AuthorizedByE::OCPP, true);
    enableOcpp("1.6", 60);

    manager().checkOcppConnectionLossDeauth();  // the loss is noticed here
    m_clock.advanceMs(59000);
    manager().checkOcppConnectionLossDeauth();
    EXPECT_EQ(m_vendor.deauthorizeCount(), 0U);
    EXPECT_TRUE(snapshot(1).status.authorized.get());

    m_clock.advanceMs(1000);
    test::LogCapture log;
    manager().checkOcppConnectionLossDeauth();
    EXPECT_TRUE(log.contains("warning", "[DeviceManager] OCPP disconnected for 60 s (>= 60 s threshold)"));
    EXPECT_FALSE(snapshot(1).status.authorized.get());
    EXPECT_TRUE(snapshot(2).status.authorized.get()) << "a card authorization stays";
    const size_t deauthorized = m_vendor.deauthorizeCount();
    EXPECT_GE(deauthorized, 1U);

    m_clock.advanceMs(60000);
    manager().checkOcppConnectionLossDeauth();
    EXPECT_EQ(m_vendor.deauthorizeCount(), deauthorized) << "once per loss";

    ocpp->status.store(protocol::ProtocolConnectionStatusE::Connected);
    test::LogCapture reconnect;
    manager().checkOcppConnectionLossDeauth();
    EXPECT_TRUE(reconnect.contains("info", "[DeviceManager] OCPP reconnected after 120000 ms"));
}

TEST_F(DeviceConfigTest, OcppReconnectingBeforeTheDelayDeauthorizesNothing)
{
    FakeOcppService* ocpp = registerOcpp(protocol::ProtocolTypeE::Ocpp201);
    addCP(1);
    authorizeBy(1, cp::common::AuthorizedByE::OCPP);
    enableOcpp("2.0.1", 60);
    manager().checkOcppConnectionLossDeauth();
    m_clock.advanceMs(59000);
    ocpp->status.store(protocol::ProtocolConnectionStatusE::Connected);
    test::LogCapture log;
    manager().checkOcppConnectionLossDeauth();
    EXPECT_TRUE(log.contains("info", "[DeviceManager] OCPP reconnected after 59000 ms — clearing auto-deauth latch"));
    ocpp->status.store(protocol::ProtocolConnectionStatusE::Disconnected);
    manager().checkOcppConnectionLossDeauth();
    m_clock.advanceMs(59000);
    manager().checkOcppConnectionLossDeauth();
    EXPECT_TRUE(snapshot(1).status.authorized.get()) << "the loss starts afresh after a reconnect";
}

TEST_F(DeviceConfigTest, OcppDisabledOrNoDelayNeverDeauthorizes)
{
    addCP(1);
    authorizeBy(1, cp::common::AuthorizedByE::OCPP);
    enableOcpp("1.6", 0);  // no service registered: counts as disconnected, but the check is off
    manager().checkOcppConnectionLossDeauth();
    m_clock.advanceMs(3600000);
    manager().checkOcppConnectionLossDeauth();
    EXPECT_TRUE(snapshot(1).status.authorized.get());

    DeviceSet request = current();
    request.config.ocpp_connection_loss_deauth_delay_sec.set(60U);
    ASSERT_EQ(manager().deviceSet(request, false), stl::ErrorE::Ok);
    ConfigManager::instance().setSection("protocols", {{"ocpp", {{"enabled", false}}}});
    for (int i = 0; i < 3; ++i) {
        manager().checkOcppConnectionLossDeauth();
        m_clock.advanceMs(3600000);
    }
    EXPECT_TRUE(snapshot(1).status.authorized.get());
}

TEST_F(DeviceConfigTest, WithoutTheRestrictionAnOcppLossEndsNoSessionUntilItIsTurnedOn)
{
    registerOcpp(protocol::ProtocolTypeE::Ocpp16);
    addCP(1);
    authorizeBy(1, cp::common::AuthorizedByE::OCPP);
    enableOcpp("1.6", 60);
    DeviceSet request = current();
    request.config.restrict_charging_on_ocpp_connection_loss.set(false);
    ASSERT_EQ(manager().deviceSet(request, false), stl::ErrorE::Ok);

    manager().checkOcppConnectionLossDeauth();
    for (int i = 0; i < 3; ++i) {
        m_clock.advanceMs(3600000);
        manager().checkOcppConnectionLossDeauth();
    }
    EXPECT_TRUE(snapshot(1).status.authorized.get()) << "charging goes on while the CSMS is away";
    EXPECT_EQ(m_vendor.deauthorizeCount(), 0U);

    // Turned on during the same loss: the time already lost counts.
    request = current();
    request.config.restrict_charging_on_ocpp_connection_loss.set(true);
    ASSERT_EQ(manager().deviceSet(request, false), stl::ErrorE::Ok);
    manager().checkOcppConnectionLossDeauth();
    EXPECT_FALSE(snapshot(1).status.authorized.get());
}

TEST_F(DeviceConfigTest, AnEnabledTimeWindowOrAStopTurnsAutomaticAuthorizationOff)
{
    DeviceSet request = current();
    request.config.auto_authorize.set(true);
    ASSERT_EQ(manager().deviceSet(request, false), stl::ErrorE::Ok);
    EXPECT_TRUE(manager().autoAuthorize());

    AuthTimer window;
    window.enable.set(true);
    {
        stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
        AuthTimerManager::m_authTimerList.push_back(window);
    }
    EXPECT_FALSE(manager().autoAuthorize()) << "an enabled window, open or not, wins";
    {
        stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
        AuthTimerManager::m_authTimerList.clear();
    }
    EXPECT_TRUE(manager().autoAuthorize());

    manager().stop();
    EXPECT_TRUE(manager().stopping());
    EXPECT_FALSE(manager().autoAuthorize()) << "nothing is authorized automatically during shutdown";
}

TEST_F(DeviceConfigTest, UpdateMergesIntoTheHeldConfigurationAndReturnsTheSave)
{
    DeviceSet request = current();
    request.config.custom_name.set(stl::String("Bay 7"));
    ASSERT_EQ(manager().deviceSet(request, false), stl::ErrorE::Ok);
    const uint64_t before = manager().syncVersion();

    // The merge sees the held configuration, not a stale copy of the caller's.
    ASSERT_EQ(manager().deviceUpdate(
                  [](DeviceConfig& config) {
                      EXPECT_EQ(config.custom_name.get(), stl::String("Bay 7"));
                      config.charging_power_user_max_w.set(7400U);
                      return stl::ErrorE::Ok;
                  },
                  true),
              stl::ErrorE::Ok);
    EXPECT_EQ(manager().deviceGet().config.custom_name.get(), stl::String("Bay 7"));
    EXPECT_EQ(manager().deviceGet().config.charging_power_user_max_w.get(), 7400U);
    EXPECT_EQ(manager().syncVersion(), before + 1);
    EXPECT_EQ(savedDevice()["charging_power_user_max_w"], 7400U);

    // A refused merge stores nothing and draws no version.
    EXPECT_EQ(manager().deviceUpdate(
                  [](DeviceConfig& config) {
                      config.charging_power_user_max_w.set(1U);
                      return stl::ErrorE::ParserError;
                  },
                  true),
              stl::ErrorE::ParserError);
    EXPECT_EQ(manager().deviceGet().config.charging_power_user_max_w.get(), 7400U);
    EXPECT_EQ(manager().syncVersion(), before + 1);
    EXPECT_EQ(savedDevice()["charging_power_user_max_w"], 7400U);

    // A save that cannot be written is reported, not answered Ok.
    std::filesystem::create_directory(m_dir.file("config.json") + ".tmp");
    EXPECT_NE(manager().deviceUpdate(
                  [](DeviceConfig& config) {
                      config.charging_power_user_max_w.set(3700U);
                      return stl::ErrorE::Ok;
                  },
                  false),
              stl::ErrorE::Ok);
    std::filesystem::remove(m_dir.file("config.json") + ".tmp");
}

TEST_F(DeviceConfigTest, NormalAndEcoNeedAMainMeterBoostFollowsTheIdentity)
{
    using S = device::ChargingStrategySupportE;
    struct Case {
        uint32_t mainMeter;
        S boost;
        const char* metered;
        const char* meteredReason;  // nullptr: null
        const char* boostText;
        const char* boostReason;
    };
    const Case cases[] = {
        {0, S::Supported, "no_energy_meter", "main_energymeter_not_available", "supported", nullptr},
        {42, S::Supported, "supported", nullptr, "supported", nullptr},
        {42, S::NotSupported, "supported", nullptr, "not_supported", "main_energymeter_not_available"},
        {0, S::Unknown, "no_energy_meter", "main_energymeter_not_available", "unknown", nullptr},
        {42, S::NoEnergyMeter, "supported", nullptr, "no_energy_meter", "main_energymeter_not_available"},
    };
    const auto reason = [](const char* text) { return text == nullptr ? json(nullptr) : json(text); };
    for (const Case& c : cases) {
        DeviceConfig config;
        config.main_energymeter_internal_id.set(cp::InternalId(c.mainMeter));
        DeviceInfo info;
        info.charging_strategy_support_boost.set(c.boost);
        // The identity's own normal and eco values play no part.
        info.charging_strategy_support_normal.set(S::NotSupported);
        info.charging_strategy_support_eco.set(S::Supported);
        const json expected = json::array({
            {{"strategy", "normal"}, {"support", c.metered}, {"reason", reason(c.meteredReason)}},
            {{"strategy", "eco"}, {"support", c.metered}, {"reason", reason(c.meteredReason)}},
            {{"strategy", "boost"}, {"support", c.boostText}, {"reason", reason(c.boostReason)}},
        });
        EXPECT_EQ(chargingStrategySupportJSON(config, info), expected) << "meter " << c.mainMeter;
    }
}

}  // namespace
}  // namespace zarn
