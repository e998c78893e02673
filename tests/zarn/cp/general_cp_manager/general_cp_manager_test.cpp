#include "zarn/cp/general_cp_manager.h"

#include <gtest/gtest.h>

#include "support/cp_registry_fixture.h"
#include "zarn/current_limiter/current_consumer_base.h"
#include "zarn/zarn_device.h"

namespace zarn::cp {
namespace {

using common::CurrentFlowE;
using nlohmann::json;
using test::CPRegistryTest;

class GeneralCPManagerTest : public CPRegistryTest {
protected:
    std::vector<PersistedTombstone> tombstones()
    {
        std::vector<PersistedTombstone> rows;
        EXPECT_EQ(ZARNDatabase::instance().getAllTombstones(rows), stl::ErrorE::Ok);
        return rows;
    }

    json savedChargingPoints() { return json::parse(test::readFile(m_dir.file("config.json")))["charging_points"]; }
};

TEST_F(GeneralCPManagerTest, RegistrationGivesThePowerDefaultsOfItsCurrentFlow)
{
    struct Case {
        CurrentFlowE flow;
        uint32_t limit, max, defaultPower, infoMax;
    };
    const Case cases[] = {
        {CurrentFlowE::AC, 22000, 22000, 11000, 22000},
        {CurrentFlowE::DC, 150000, 150000, 50000, 150000},
        {CurrentFlowE::Unknown, 150000, 150000, 50000, 150000},
    };
    uint32_t id = 100;
    for (const Case& c : cases) {
        ++id;
        ASSERT_EQ(registry().registerCP(InternalId(id), c.flow, nullptr), stl::ErrorE::Ok);
        const RegisteredCP record = snapshot(id);
        EXPECT_EQ(record.config.charging_power_limit.get(), c.limit) << id;
        EXPECT_EQ(record.config.charging_power_max.get(), c.max) << id;
        EXPECT_EQ(record.config.charging_power_default.get(), c.defaultPower) << id;
        EXPECT_EQ(record.info.charging_power_max.get(), c.infoMax) << id;
        EXPECT_EQ(record.info.charging_power_min.get(), 1380U) << id;
        EXPECT_EQ(record.info.phase_count.get(), 3U) << id;
        EXPECT_EQ(record.info.current_flow.get(), c.flow) << id;
        EXPECT_EQ(InternalId::registry().count(id), 1U) << "the id is reserved";
    }
}

TEST_F(GeneralCPManagerTest, SecondRegistrationIsRefusedAndLeavesTheFirstRecord)
{
    addCP(7);
    withCP(7, [](RegisteredCP& cp) { cp.config.name.set(stl::String("first")); });
    EXPECT_EQ(registry().registerCP(InternalId(7), CurrentFlowE::DC, nullptr), stl::ErrorE::ItemAlreadyExists);
    const RegisteredCP record = snapshot(7);
    EXPECT_EQ(record.currentFlow, CurrentFlowE::AC);
    EXPECT_EQ(record.config.name.get(), "first");
}

TEST_F(GeneralCPManagerTest, RegistrationFromConfigShowsInitOnZoneZero)
{
    stl::LockGuard<stl::Mutex> guard(registry().cpMutex);
    EXPECT_EQ(registry().registerCPNoLock(InternalId(3), CurrentFlowE::AC, nullptr), stl::ErrorE::Ok);
    EXPECT_EQ(zoneEffect(0), PersistentEffectE::Init);
    EXPECT_EQ(registry().registerCPNoLock(InternalId(3), CurrentFlowE::AC, nullptr), stl::ErrorE::ItemAlreadyExists);
}

struct UpdateCase {
    const char* what;
    PrivilegesE level;
    const char* request;
    uint32_t limit, max, infoMax, connector;
    bool zonePresent;
    const char* manufacturer;
    uint32_t busAddress;
};

// Start: limit 22000, max 22000, connector 4, zone 1, no manufacturer, bus address 0.
TEST_F(GeneralCPManagerTest, UpdateAppliesTheKeysItsLevelMaySee)
{
    using P = PrivilegesE;
    const UpdateCase cases[] = {
        {"user cannot change the maximum", P::User, R"({"charging_power_max": 40000})", 22000, 22000, 22000, 4, true,
         "", 0},
        {"service changes the maximum and the info", P::Service, R"({"charging_power_max": 40000})", 22000, 40000,
         40000, 4, true, "", 0},
        {"the limit is capped by the maximum", P::User, R"({"charging_power_limit": 30000})", 22000, 22000, 22000, 4,
         true, "", 0},
        {"the cap is the maximum held before the request", P::Service,
         R"({"charging_power_limit": 30000, "charging_power_max": 40000})", 22000, 40000, 40000, 4, true, "", 0},
        {"a lower limit is taken", P::User, R"({"charging_power_limit": 7400})", 7400, 22000, 22000, 4, true, "", 0},
        {"a string connector id is ignored", P::User, R"({"connector_id": "2"})", 22000, 22000, 22000, 4, true, "", 0},
        {"a negative connector id is ignored", P::User, R"({"connector_id": -2})", 22000, 22000, 22000, 4, true, "", 0},
        {"an unsigned connector id is taken", P::User, R"({"connector_id": 2})", 22000, 22000, 22000, 2, true, "", 0},
        {"null clears the zone at service level", P::Service, R"({"led_zone_index": null})", 22000, 22000, 22000, 4,
         false, "", 0},
        {"the zone key is ignored at user level", P::User, R"({"led_zone_index": null})", 22000, 22000, 22000, 4, true,
         "", 0},
        {"service cannot change developer keys", P::Service, R"({"manufacturer": "x", "bus_address": 9})", 22000, 22000,
         22000, 4, true, "", 0},
        {"developer changes developer keys", P::Developer, R"({"manufacturer": "x", "bus_address": 9})", 22000, 22000,
         22000, 4, true, "x", 9},
        {"an unknown level sees only the user keys", static_cast<P>(9), R"({"charging_power_max": 40000, "name": "n"})",
         22000, 22000, 22000, 4, true, "", 0},
    };
    uint32_t id = 200;
    for (const UpdateCase& c : cases) {
        ++id;
        addCP(id, CurrentFlowE::AC, nullptr, stl::Optional<unsigned int>(1U));
        withCP(id, [](RegisteredCP& cp) { cp.config.connector_id.set(4U); });
        ASSERT_EQ(registry().updateCP(InternalId(id), json::parse(c.request), c.level), stl::ErrorE::Ok) << c.what;
        const RegisteredCP record = snapshot(id);
        EXPECT_EQ(record.config.charging_power_limit.get(), c.limit) << c.what;
        EXPECT_EQ(record.config.charging_power_max.get(), c.max) << c.what;
        EXPECT_EQ(record.info.charging_power_max.get(), c.infoMax) << c.what;
        EXPECT_EQ(record.config.connector_id.get(), c.connector) << c.what;
        EXPECT_EQ(record.config.led_zone_index.get().hasValue(), c.zonePresent) << c.what;
        EXPECT_EQ(record.config.manufacturer.get(), c.manufacturer) << c.what;
        EXPECT_EQ(record.config.bus_address.get(), c.busAddress) << c.what;
    }
}

TEST_F(GeneralCPManagerTest, UpdateStampsASyncVersionAndSavesTheEntry)
{
    addCP(5);
    ASSERT_EQ(registry().updateCP(InternalId(5), json{{"name", "Garage"}}, PrivilegesE::User), stl::ErrorE::Ok);
    const uint64_t stamped = snapshot(5).config.sync_version.get();
    EXPECT_GT(stamped, 0U);
    EXPECT_EQ(stamped, DeviceManager::instance().nextSyncVersion() - 1);

    const json saved = savedChargingPoints();
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(saved[0]["internal_id"], 5);
    EXPECT_EQ(saved[0]["name"], "Garage");
    EXPECT_EQ(saved[0]["current_flow"], "ac");
}

TEST_F(GeneralCPManagerTest, UpdateWithAWrongTypeChangesNothingInMemoryOrFile)
{
    addCP(5);
    ASSERT_EQ(registry().updateCP(InternalId(5), json{{"name", "before"}}, PrivilegesE::User), stl::ErrorE::Ok);
    const std::string fileBefore = test::readFile(m_dir.file("config.json"));
    const RegisteredCP before = snapshot(5);

    const char* requests[] = {
        R"({"name": "after", "priority": "high"})", R"({"name": 5})",
        R"({"enable": 1, "name": "after"})",        R"({"name": "after", "charging_power_limit": -1})",
        R"({"charging_power_max": "big"})",         R"({"name": "after", "manufacturer": 3})",
    };
    for (const char* request : requests) {
        EXPECT_EQ(registry().updateCP(InternalId(5), json::parse(request), PrivilegesE::Developer),
                  stl::ErrorE::InvalidDataType)
            << request;
    }
    EXPECT_EQ(registry().updateCP(InternalId(5), json::array(), PrivilegesE::User), stl::ErrorE::InvalidDataType);

    const RegisteredCP after = snapshot(5);
    EXPECT_EQ(after.config.serialize(), before.config.serialize());
    EXPECT_EQ(test::readFile(m_dir.file("config.json")), fileBefore);
    // A key the level cannot see is not checked either.
    EXPECT_EQ(registry().updateCP(InternalId(5), json::parse(R"({"manufacturer": 3})"), PrivilegesE::User),
              stl::ErrorE::Ok);
}

TEST_F(GeneralCPManagerTest, UpdateOfAnUnknownChargePointIsNotFound)
{
    EXPECT_EQ(registry().updateCP(InternalId(99), json{{"name", "x"}}, PrivilegesE::User), stl::ErrorE::NotFound);
}

TEST_F(GeneralCPManagerTest, RemovalWithoutForceKeepsAChargePointThatIsCharging)
{
    addCP(11);
    addCP(12);
    registry().handleCPEvent(event(CPEventE::ChargingStarted, 11));
    const std::string fileBefore = test::readFile(m_dir.file("config.json"));

    EXPECT_EQ(registry().removeCP(InternalId(11), false), stl::ErrorE::DeviceNotReadyForOperation);
    EXPECT_EQ(registry().getIds().size(), 2U);
    EXPECT_EQ(InternalId::registry().count(11), 1U);
    EXPECT_TRUE(tombstones().empty());
    EXPECT_EQ(DeviceManager::instance().tombstoneHighWaterMark(), 0U);
    EXPECT_EQ(test::readFile(m_dir.file("config.json")), fileBefore);

    EXPECT_EQ(registry().removeCP(InternalId(11), true), stl::ErrorE::Ok);
    EXPECT_EQ(registry().getIds(), std::vector<InternalId>{InternalId(12)});
    EXPECT_EQ(InternalId::registry().count(11), 0U);
    const std::vector<PersistedTombstone> rows = tombstones();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].entity_type, "evse");
    EXPECT_EQ(rows[0].internal_id, InternalId(11));
    EXPECT_GT(DeviceManager::instance().tombstoneHighWaterMark(), 0U);
    const json saved = savedChargingPoints();
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(saved[0]["internal_id"], 12);

    // The forced close completed the session's history row.
    std::vector<HistoryRecord> open;
    ASSERT_EQ(ZARNDatabase::instance().getUnfinalisedSessions(open), stl::ErrorE::Ok);
    EXPECT_TRUE(open.empty());
}

TEST_F(GeneralCPManagerTest, RemovalOfAnUnknownChargePointIsNotFound)
{
    EXPECT_EQ(registry().removeCP(InternalId(42), true), stl::ErrorE::NotFound);
    EXPECT_TRUE(tombstones().empty());
}

TEST_F(GeneralCPManagerTest, UnregistrationClosesTheSessionQuietlyWithoutTombstoneOrSave)
{
    addCP(21, CurrentFlowE::AC, nullptr, stl::Optional<unsigned int>(2U));
    registry().handleCPEvent(event(CPEventE::ChargingStarted, 21));
    int callbacks = 0;
    registry().setCPEventCallback([&](const CPEventData&) { ++callbacks; });
    const std::string fileBefore = test::readFile(m_dir.file("config.json"));

    registry().unregisterCP(InternalId(21));
    registry().unregisterCP(InternalId(21));  // unknown now: only logged

    EXPECT_EQ(callbacks, 0);
    EXPECT_TRUE(registry().getIds().empty());
    EXPECT_EQ(InternalId::registry().count(21), 0U);
    EXPECT_EQ(zoneEffect(2), PersistentEffectE::None);
    EXPECT_TRUE(tombstones().empty());
    EXPECT_EQ(test::readFile(m_dir.file("config.json")), fileBefore);
    std::vector<HistoryRecord> open;
    ASSERT_EQ(ZARNDatabase::instance().getUnfinalisedSessions(open), stl::ErrorE::Ok);
    EXPECT_TRUE(open.empty());
}

TEST_F(GeneralCPManagerTest, LookupsWalkInAscendingIdOrder)
{
    addCP(30, CurrentFlowE::DC);
    addCP(10);
    addCP(20);
    withCP(30, [](RegisteredCP& cp) { cp.config.connector_id.set(2U); });
    withCP(20, [](RegisteredCP& cp) {
        cp.config.connector_id.set(2U);
        cp.config.manufacturer.set(stl::String("simulator"));
    });

    EXPECT_EQ(registry().getIds(), (std::vector<InternalId>{InternalId(10), InternalId(20), InternalId(30)}));
    EXPECT_EQ(registry().findByConnectorId(2), stl::Optional<InternalId>(InternalId(20)));
    EXPECT_EQ(registry().findByConnectorId(0), stl::Optional<InternalId>(InternalId(10)));
    EXPECT_FALSE(registry().findByConnectorId(5).hasValue());
    EXPECT_EQ(registry().list().serialize(), json::parse(R"([
        {"internal_id": 10, "current_flow": "ac", "manufacturer": ""},
        {"internal_id": 20, "current_flow": "ac", "manufacturer": "simulator"},
        {"internal_id": 30, "current_flow": "dc", "manufacturer": ""}])"));
}

TEST_F(GeneralCPManagerTest, StatusReadDerivesTheChargingState)
{
    using common::ConnectionStateE;
    using common::VehicleStateE;
    struct Case {
        const char* what;
        CurrentFlowE flow;
        uint32_t phases;
        ConnectionStateE connection;
        bool charging;
        const char* stored;
        VehicleStateE vehicle;
        const char* expected;
    };
    const Case cases[] = {
        {"offline while charging", CurrentFlowE::AC, 3, ConnectionStateE::Offline, true, "charging_3f",
         VehicleStateE::Connected, "unknown"},
        {"ac three phases", CurrentFlowE::AC, 3, ConnectionStateE::Online, true, "x", VehicleStateE::Connected,
         "charging_3f"},
        {"ac one phase", CurrentFlowE::AC, 1, ConnectionStateE::Online, true, "x", VehicleStateE::Connected,
         "charging_1f"},
        {"dc", CurrentFlowE::DC, 3, ConnectionStateE::Online, true, "x", VehicleStateE::Connected, "charging_dc"},
        {"done with the vehicle plugged", CurrentFlowE::AC, 3, ConnectionStateE::Online, false, "charging_done",
         VehicleStateE::Connected, "charging_done"},
        {"done once the vehicle left", CurrentFlowE::AC, 3, ConnectionStateE::Online, false, "charging_done",
         VehicleStateE::NotConnected, "not_charging"},
        {"paused", CurrentFlowE::AC, 3, ConnectionStateE::Online, false, "paused", VehicleStateE::Connected,
         "not_charging"},
    };
    uint32_t id = 300;
    for (const Case& c : cases) {
        ++id;
        addCP(id, c.flow);
        withCP(id, [&](RegisteredCP& cp) {
            cp.config.phase_count.set(c.phases);
            cp.status.connection_state.set(c.connection);
            cp.status.charging.set(c.charging);
            cp.status.charging_state.set(stl::String(c.stored));
            cp.status.vehicle_state.set(c.vehicle);
        });
        general::GeneralStatus status;
        ASSERT_EQ(registry().userGetStatus(InternalId(id), status), stl::ErrorE::Ok);
        EXPECT_EQ(status.charging_state.get(), c.expected) << c.what;
        EXPECT_EQ(snapshot(id).status.charging_state.get(), c.stored) << "own status unchanged: " << c.what;
    }
}

TEST_F(GeneralCPManagerTest, StatusReadRefreshesIdsPricingAndMaximaWithoutNegativeReadings)
{
    addCP(40, CurrentFlowE::DC);
    withCP(40, [](RegisteredCP& cp) {
        cp.config.price_per_kwh.set(0.5F);
        cp.config.fee.set(2.0F);
        cp.config.connector_id.set(3U);
        cp.status.current_l1.set(-4.0F);
        cp.status.current_l2.set(-1.0F);
        cp.status.current_l3.set(-2.0F);
        cp.status.voltage_l1.set(229.0F);
        cp.status.voltage_l2.set(231.5F);
        cp.status.voltage_l3.set(230.0F);
        cp.status.active_power.set(7000.0F);
    });
    general::GeneralStatus status;
    ASSERT_EQ(registry().userGetStatus(InternalId(40), status), stl::ErrorE::Ok);
    EXPECT_EQ(status.internal_id.get(), InternalId(40));
    EXPECT_EQ(status.current_flow.get(), CurrentFlowE::DC);
    EXPECT_FLOAT_EQ(status.price_per_kwh.get(), 0.5F);
    EXPECT_FLOAT_EQ(status.fee.get(), 2.0F);
    EXPECT_EQ(status.connector_id.get(), 3U);
    EXPECT_FLOAT_EQ(status.charging_current.get(), 0.0F);
    EXPECT_FLOAT_EQ(status.charging_voltage.get(), 231.5F);
    EXPECT_FLOAT_EQ(status.charging_power.get(), 7000.0F);
    EXPECT_EQ(registry().userGetStatus(InternalId(41), status), stl::ErrorE::NotFound);
}

TEST_F(GeneralCPManagerTest, PowerPushFollowsPauseVehicleAndDoneState)
{
    CurrentConsumerBase consumer;
    addCP(50, CurrentFlowE::AC, &consumer, stl::Optional<unsigned int>(0U));
    EXPECT_FLOAT_EQ(consumer.getRequestedPower(), 0.0F) << "no vehicle yet";

    send(CPEventE::VehicleConnected, 50);
    EXPECT_FLOAT_EQ(consumer.getRequestedPower(), 22000.0F);

    ASSERT_EQ(
        registry().updateCP(InternalId(50), json{{"charging_power_limit", 7400}, {"priority", 3}}, PrivilegesE::User),
        stl::ErrorE::Ok);
    EXPECT_FLOAT_EQ(consumer.getRequestedPower(), 7400.0F);
    EXPECT_EQ(consumer.getPriority(), 3U);

    registry().setEmergencyPause(InternalId(50), true, stl::String("meter lost"));
    EXPECT_FLOAT_EQ(consumer.getRequestedPower(), 0.0F);
    ASSERT_EQ(registry().updateCP(InternalId(50), json{{"name", "x"}}, PrivilegesE::User), stl::ErrorE::Ok);
    EXPECT_FLOAT_EQ(consumer.getRequestedPower(), 0.0F) << "every push while paused asks for 0 W";

    registry().setEmergencyPause(InternalId(50), false, stl::String("meter back"));
    EXPECT_FLOAT_EQ(consumer.getRequestedPower(), 7400.0F);

    withCP(50, [](RegisteredCP& cp) { cp.status.charging_state.set(stl::String("charging_done")); });
    ASSERT_EQ(registry().updateCP(InternalId(50), json::object(), PrivilegesE::User), stl::ErrorE::Ok);
    EXPECT_FLOAT_EQ(consumer.getRequestedPower(), 0.0F);
}

TEST_F(GeneralCPManagerTest, EmergencyPauseRaisesOneEventPerChange)
{
    addCP(51);
    std::vector<CPEventE> heard;
    registry().setCPEventCallback([&](const CPEventData& ev) { heard.push_back(ev.event); });
    registry().setEmergencyPause(InternalId(51), true, stl::String("r"));
    registry().setEmergencyPause(InternalId(51), true, stl::String("r"));
    registry().setEmergencyPause(InternalId(51), false, stl::String("r"));
    registry().setEmergencyPause(InternalId(99), true, stl::String("unknown"));
    EXPECT_EQ(heard, (std::vector<CPEventE>{CPEventE::ChargingPaused, CPEventE::ChargingResumed}));
    EXPECT_EQ(snapshot(51).status.charging_state.get(), "charging_1f");
}

TEST_F(GeneralCPManagerTest, ConfigurationLayersCopyWhatTheirLevelOwns)
{
    addCP(60);
    general::ServiceConfig service;
    service.name.set(stl::String("svc"));
    service.charging_power_limit.set(50000U);
    service.charging_power_max.set(11000U);
    service.phase_count.set(1U);
    service.led_zone_index.set(stl::Optional<unsigned int>());
    service.manufacturer.set(stl::String("vector"));
    ASSERT_EQ(registry().serviceSetConfig(InternalId(60), service), stl::ErrorE::Ok);
    RegisteredCP record = snapshot(60);
    EXPECT_EQ(record.config.charging_power_limit.get(), 50000U) << "the service layer is not capped";
    EXPECT_EQ(record.info.charging_power_max.get(), 11000U);
    EXPECT_EQ(record.info.phase_count.get(), 1U);
    EXPECT_FALSE(record.config.led_zone_index.get().hasValue());
    EXPECT_EQ(record.config.manufacturer.get(), "vector");

    general::UserConfig user;
    user.name.set(stl::String("user"));
    user.charging_power_limit.set(90000U);
    user.manufacturer.set(stl::String("ignored"));
    user.connector_id.set(9U);
    ASSERT_EQ(registry().userSetConfig(InternalId(60), user), stl::ErrorE::Ok);
    record = snapshot(60);
    EXPECT_EQ(record.config.name.get(), "user");
    EXPECT_EQ(record.config.charging_power_limit.get(), 11000U) << "capped by the service maximum";
    EXPECT_EQ(record.config.manufacturer.get(), "vector");
    EXPECT_EQ(record.config.connector_id.get(), 0U);

    general::UserConfig shown;
    shown.link.set(stl::String("kept"));
    shown.connector_id.set(77U);
    ASSERT_EQ(registry().userGetConfig(InternalId(60), shown), stl::ErrorE::Ok);
    EXPECT_EQ(shown.name.get(), "user");
    EXPECT_EQ(shown.current_flow.get(), "ac");
    EXPECT_EQ(shown.charging_mode.get(), "1phase");
    EXPECT_EQ(shown.connector_id.get(), 77U) << "fields the user view does not fill stay";
    EXPECT_EQ(registry().userGetConfig(InternalId(61), shown), stl::ErrorE::NotFound);
}

TEST_F(GeneralCPManagerTest, DeveloperSetMirrorsEveryConfigurationKeyIntoTheStoredEntry)
{
    addCP(70);
    withCP(70, [](RegisteredCP& cp) {
        cp.vendorConfig = json{{"rs485_channel_id", 2}, {"name", "old"}, {"manufacturer", "dorvane"}};
        cp.config.manufacturer.set(stl::String("dorvane"));
    });
    general::DeveloperConfig config;
    config.name.set(stl::String("new"));
    config.bus_address.set(12U);
    config.priority.set(4U);
    config.serial_number.set(stl::String("SN-1"));
    ASSERT_EQ(registry().developerSetConfig(InternalId(70), config), stl::ErrorE::Ok);

    const json stored = registry().vendorConfigJsonGet(InternalId(70));
    const json serialized = snapshot(70).config.serialize();
    for (const auto& item : serialized.items()) {
        const bool factoryKey = item.key() == "manufacturer" || item.key() == "model" || item.key() == "current_flow";
        if (!factoryKey || item.value() != "") {  // an empty maker, model or flow is never written
            EXPECT_EQ(stored.value(item.key(), json()), item.value()) << item.key();
        }
    }
    EXPECT_EQ(stored["name"], "new");
    EXPECT_EQ(stored["bus_address"], 12);
    EXPECT_EQ(stored["serial_number"], "SN-1");
    EXPECT_EQ(stored["sync_version"], snapshot(70).config.sync_version.get());
    EXPECT_GT(snapshot(70).config.sync_version.get(), 0U);
    EXPECT_EQ(stored["rs485_channel_id"], 2) << "vendor keys stay";
    EXPECT_EQ(stored["manufacturer"], "dorvane") << "a write without the maker keeps it";
    EXPECT_EQ(snapshot(70).config.manufacturer.get(), "dorvane");
    EXPECT_EQ(stored.count("model"), 0U) << "an empty model is not written over a missing one";
    EXPECT_EQ(registry().vendorConfigJsonGet(InternalId(71)), json::object());

    const json saved = savedChargingPoints();
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(saved[0]["rs485_channel_id"], 2);
    EXPECT_EQ(saved[0]["internal_id"], 70);
    EXPECT_EQ(saved[0]["bus_address"], 12);
    EXPECT_EQ(saved[0]["manufacturer"], "dorvane");
}

TEST_F(GeneralCPManagerTest, NoWriteLeavesAChargePointWithoutTheKeysItsFactoryIsFoundBy)
{
    addCP(80);
    withCP(80, [](RegisteredCP& cp) {
        cp.vendorConfig = json{{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"current_flow", "ac"}};
        cp.config.manufacturer.set(stl::String("ZARN tech"));
        cp.config.model.set(stl::String("Simulator"));
        cp.config.current_flow.set(stl::String("ac"));
    });
    const auto expectKept = [&](const char* what) {
        const RegisteredCP cp = snapshot(80);
        EXPECT_EQ(cp.config.manufacturer.get(), "ZARN tech") << what;
        EXPECT_EQ(cp.config.model.get(), "Simulator") << what;
        EXPECT_EQ(cp.config.current_flow.get(), "ac") << what;
        const json saved = savedChargingPoints();
        ASSERT_EQ(saved.size(), 1U) << what;
        EXPECT_EQ(saved[0]["manufacturer"], "ZARN tech") << what;
        EXPECT_EQ(saved[0]["model"], "Simulator") << what;
        EXPECT_EQ(saved[0]["current_flow"], "ac") << what;
    };

    general::ServiceConfig service;  // a layer written whole, without the factory keys
    service.name.set(stl::String("Bay"));
    ASSERT_EQ(registry().serviceSetConfig(InternalId(80), service), stl::ErrorE::Ok);
    expectKept("service write");
    EXPECT_EQ(snapshot(80).config.name.get(), "Bay");

    ASSERT_EQ(registry().developerSetConfig(InternalId(80), general::DeveloperConfig()), stl::ErrorE::Ok);
    expectKept("developer write");

    ASSERT_EQ(registry().updateCP(InternalId(80), json{{"manufacturer", ""}}, PrivilegesE::Developer), stl::ErrorE::Ok);
    expectKept("update with an empty maker");

    // A maker that is given is taken and saved.
    general::DeveloperConfig renamed;
    renamed.manufacturer.set(stl::String("zarn TECH"));
    ASSERT_EQ(registry().developerSetConfig(InternalId(80), renamed), stl::ErrorE::Ok);
    EXPECT_EQ(savedChargingPoints()[0]["manufacturer"], "zarn TECH");
    EXPECT_EQ(savedChargingPoints()[0]["model"], "Simulator");
}

TEST_F(GeneralCPManagerTest, SessionOverridesSetOnlyWhatIsGiven)
{
    addCP(80);
    SessionOverrides first;
    first.maxSessionEnergyWh = 5000U;
    first.pricing.price_per_kwh = 0.3F;
    ASSERT_EQ(registry().applySessionOverrides(InternalId(80), first), stl::ErrorE::Ok);
    SessionOverrides second;
    second.pricing.fee_currency = stl::String("EUR");
    ASSERT_EQ(registry().applySessionOverrides(InternalId(80), second), stl::ErrorE::Ok);

    const RegisteredCP record = snapshot(80);
    EXPECT_EQ(record.sessionEnergyCapWh, 5000U);
    EXPECT_EQ(record.pricing.price_per_kwh, stl::Optional<float>(0.3F));
    EXPECT_EQ(record.pricing.fee_currency, stl::Optional<stl::String>(stl::String("EUR")));
    EXPECT_FALSE(record.pricing.fee_per_session.hasValue());
    EXPECT_EQ(registry().applySessionOverrides(InternalId(81), first), stl::ErrorE::NotFound);
}

}  // namespace
}  // namespace zarn::cp
