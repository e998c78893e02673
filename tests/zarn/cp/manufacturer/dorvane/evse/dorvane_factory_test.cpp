// The Dorvane charge-point factory: reading a charge point's configuration into board settings,
// the choice of configurations it takes, and creation and removal through the EVSE manager.
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_factory.h"

#include <string>

#include <gtest/gtest.h>

#include "support/dorvane_board_fixture.h"
#include "support/log_capture.h"
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_vendor_manager.h"
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse_manager.h"

namespace {

using hardware::evse::EVSEAuthorizedByE;
using hardware::evse::EVSEChargingModeE;
using nlohmann::json;
using stl::ErrorE;
using zarn::EVSEInternalSet;
using zarn::cp::DorvaneEVSEFactory;
using zarn::cp::InternalId;
using zarn::test::DorvaneStationTest;
using zarn::test::LogCapture;

struct SettingsCase {
    const char* what;
    json config;
    std::function<void(const EVSEInternalSet&)> check;
};

TEST(DorvaneFactorySettings, ConfigurationKeysBecomeBoardSettings)
{
    const SettingsCase cases[] = {
        {"an empty object takes every default", json::object(),
         [](const EVSEInternalSet& s) {
             EXPECT_EQ(s.evseId.get(), 1U);
             EXPECT_EQ(s.rs485ChannelId.get(), 4U);  // the context's channel
             EXPECT_EQ(s.priority.get(), 0U);
             EXPECT_EQ(s.chargingCurrentDefault.get(), 16U);
             EXPECT_EQ(s.chargingCurrentMaxCustom.get(), 32U);  // 22000 W on three phases
             EXPECT_EQ(s.chargingMode.get(), EVSEChargingModeE::Mode3F);
             EXPECT_EQ(s.chargingModeDefault.get(), EVSEChargingModeE::Mode3F);
             EXPECT_EQ(s.outletType.get(), 1U);
             EXPECT_FALSE(s.ledZoneIndex.get().hasValue());
             EXPECT_TRUE(s.enable.get());
         }},
        {"11000 W on three phases is the nearest whole ampere",
         {{"charging_power_max", 11000}, {"phase_count", 3}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.chargingCurrentMaxCustom.get(), 16U); }},
        {"phase count 0 counts as one",
         {{"charging_power_max", 11000}, {"phase_count", 0}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.chargingCurrentMaxCustom.get(), 48U); }},
        {"22000 W on one phase",
         {{"phase_count", 1}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.chargingCurrentMaxCustom.get(), 96U); }},
        {"nominal 11000 W default on three phases",
         {{"charging_power_default", 11000}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.chargingCurrentDefault.get(), 16U); }},
        {"a power beyond every current is capped",
         {{"charging_power_max", 1e300}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.chargingCurrentMaxCustom.get(), 4294967295U); }},
        {"a negative power is no current",
         {{"charging_power_default", -5000}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.chargingCurrentDefault.get(), 0U); }},
        {"custom maximum before the plain one",
         {{"charging_current_max_custom", 25}, {"charging_current_max", 20}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.chargingCurrentMaxCustom.get(), 25U); }},
        {"plain maximum",
         {{"charging_current_max", 20}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.chargingCurrentMaxCustom.get(), 20U); }},
        {"default power on one phase",
         {{"charging_power_default", 7360}, {"phase_count", 1}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.chargingCurrentDefault.get(), 32U); }},
        {"default current, then the default maximum",
         {{"charging_current_default", 10}, {"charging_current_max_default", 12}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.chargingCurrentDefault.get(), 10U); }},
        {"default maximum alone",
         {{"charging_current_max_default", 12}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.chargingCurrentDefault.get(), 12U); }},
        {"a boolean charging mode keeps Off",
         {{"charging_mode", true}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.chargingMode.get(), EVSEChargingModeE::Off); }},
        {"charging modes as text and number",
         {{"charging_mode", "1-phase"}, {"charging_mode_default", 2}},
         [](const EVSEInternalSet& s) {
             EXPECT_EQ(s.chargingMode.get(), EVSEChargingModeE::Mode1F);
             EXPECT_EQ(s.chargingModeDefault.get(), EVSEChargingModeE::Mode1F);
         }},
        {"outlet type as text",
         {{"outlet_type", "SocketWithLock"}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.outletType.get(), 3U); }},
        {"outlet type as number",
         {{"outlet_type", 4}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.outletType.get(), 4U); }},
        {"outlet type of another type",
         {{"outlet_type", json::array()}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.outletType.get(), 0U); }},
        {"evse_id before id",
         {{"evse_id", 5}, {"id", 6}},
         [](const EVSEInternalSet& s) { EXPECT_EQ(s.evseId.get(), 5U); }},
        {"id alone",
         {{"id", 6}, {"rs485_channel_id", 2}, {"priority", 3}},
         [](const EVSEInternalSet& s) {
             EXPECT_EQ(s.evseId.get(), 6U);
             EXPECT_EQ(s.rs485ChannelId.get(), 2U);
             EXPECT_EQ(s.priority.get(), 3U);
         }},
        {"LED zone and enable",
         {{"led_zone_index", 1U}, {"enable", false}},
         [](const EVSEInternalSet& s) {
             ASSERT_TRUE(s.ledZoneIndex.get().hasValue());
             EXPECT_EQ(s.ledZoneIndex.get().value(), 1U);
             EXPECT_FALSE(s.enable.get());
         }},
        {"a negative number is no value",
         {{"evse_id", -3}, {"charging_current_max", -1}},
         [](const EVSEInternalSet& s) {
             EXPECT_EQ(s.evseId.get(), 1U);
             EXPECT_EQ(s.chargingCurrentMaxCustom.get(), 64U);
         }},
        {"powers beyond every range saturate their currents",
         {{"charging_power_max", 1e300}, {"charging_power_default", -1e300}},
         [](const EVSEInternalSet& s) {
             EXPECT_EQ(s.chargingCurrentMaxCustom.get(), UINT32_MAX);
             EXPECT_EQ(s.chargingCurrentDefault.get(), 0U);
         }},
        {"numbers beyond every integer saturate",
         {{"evse_id", 18446744073709551616.0}, {"charging_current_max", 1e300}},
         [](const EVSEInternalSet& s) {
             EXPECT_EQ(s.evseId.get(), UINT32_MAX);
             EXPECT_EQ(s.chargingCurrentMaxCustom.get(), UINT32_MAX);
         }},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.check(DorvaneEVSEFactory::settingsFromConfig(c.config, 4));
    }
}

// The entry the EVSE manager writes from a board's settings reads back to the same currents, so a
// restart changes neither the default nor the maximum current of any board.
TEST(DorvaneFactorySettings, StoredEntryReadsBackToTheSameCurrents)
{
    for (const EVSEChargingModeE mode : {EVSEChargingModeE::Mode1F, EVSEChargingModeE::Mode3F}) {
        for (uint32_t amps = 0; amps <= 80; ++amps) {
            zarn::EVSEInternalConfig config;
            config.chargingMode = mode;
            config.chargingCurrentDefault = amps;
            config.chargingCurrentMaxCustom = amps;
            const EVSEInternalSet read =
                DorvaneEVSEFactory::settingsFromConfig(zarn::EVSEManager::configEntry(config), 1);
            EXPECT_EQ(read.chargingCurrentDefault.get(), amps) << static_cast<int>(mode);
            EXPECT_EQ(read.chargingCurrentMaxCustom.get(), amps) << static_cast<int>(mode);
            EXPECT_EQ(read.chargingMode.get(), mode);
        }
    }
}

TEST(DorvaneFactoryChoice, TakesItsOwnMakerAndEverythingThatIsNotDc)
{
    struct Row {
        json config;
        bool takes;
    };
    const Row rows[] = {
        {json::object(), true},
        {{{"manufacturer", "DORVANE"}}, true},
        {{{"manufacturer", "vector"}}, false},
        {{{"manufacturer", "vector"}, {"current_flow", "ac"}}, false},
        {{{"manufacturer", ""}, {"current_flow", "dc"}}, false},
        {{{"current_flow", "DC"}}, false},
        {{{"current_flow", "AC"}}, true},
        {{{"manufacturer", ""}, {"current_flow", "ac"}}, true},
    };
    const DorvaneEVSEFactory& factory = DorvaneEVSEFactory::instance();
    for (const Row& row : rows) {
        EXPECT_EQ(factory.canCreate(row.config), row.takes) << row.config.dump();
    }
    EXPECT_THROW(factory.canCreate({{"manufacturer", 1}}), nlohmann::json::type_error);
    EXPECT_EQ(factory.vendor(), zarn::cp::VendorE::Dorvane);
    EXPECT_EQ(factory.vendorName(), stl::String("dorvane"));
}

TEST(DorvaneFactoryTexts, ChargingModeAndOutletTextsIgnoreCase)
{
    struct Mode {
        const char* text;
        EVSEChargingModeE mode;
    };
    const Mode modes[] = {{"off", EVSEChargingModeE::Off},        {"OFF", EVSEChargingModeE::Off},
                          {"1f", EVSEChargingModeE::Mode1F},      {"Mode1F", EVSEChargingModeE::Mode1F},
                          {"1-PHASE", EVSEChargingModeE::Mode1F}, {"3F", EVSEChargingModeE::Mode3F},
                          {"mode3f", EVSEChargingModeE::Mode3F},  {"3-phase", EVSEChargingModeE::Mode3F},
                          {"2f", EVSEChargingModeE::Unknown},     {"", EVSEChargingModeE::Unknown}};
    for (const Mode& m : modes) {
        EXPECT_EQ(DorvaneEVSEFactory::stringToChargingMode(m.text), m.mode) << m.text;
    }
    struct Outlet {
        const char* text;
        uint32_t code;
    };
    const Outlet outlets[] = {{"socket", 1},         {"Socket", 1},   {"CABLE", 2},   {"socket_with_lock", 3},
                              {"SocketWithLock", 3}, {"cable_t2", 4}, {"CableT2", 4}, {"plug", 0}};
    for (const Outlet& o : outlets) {
        EXPECT_EQ(DorvaneEVSEFactory::stringToOutletType(o.text), o.code) << o.text;
    }
}

TEST(DorvaneFactoryUpdate, IsNotImplementedAndChangesNothing)
{
    LogCapture log;
    EXPECT_EQ(DorvaneEVSEFactory::instance().update(InternalId(5), {{"name", "x"}}, zarn::cp::PrivilegesE::User),
              ErrorE::NotImplemented);
    EXPECT_TRUE(log.contains("info", "DorvaneEVSEFactory::update - Updating EVSE 5"));
    EXPECT_TRUE(log.contains("warning", "EVSE update by UUID not fully implemented in EVSEManager"));
}

class DorvaneFactoryStationTest : public DorvaneStationTest {};

TEST_F(DorvaneFactoryStationTest, RunTimeCreationRegistersTheChargePointWithItsConsumer)
{
    DorvaneEVSEFactory& factory = DorvaneEVSEFactory::instance();
    zarn::cp::CPCreationContext context;
    context.internalId = InternalId(321);
    context.config = {{"evse_id", 1}, {"priority", 2}};
    const zarn::cp::CPCreationResult result = factory.create(context);
    ASSERT_EQ(result.status, ErrorE::Ok);
    EXPECT_EQ(result.internalId, InternalId(321));
    EXPECT_EQ(result.consumer, factory.getConsumer(InternalId(321)));
    EXPECT_EQ(result.consumer->getPriority(), 2U);
    EXPECT_TRUE(factory.exists(InternalId(321)));
    EXPECT_EQ(factory.count(), 1U);
    EXPECT_EQ(factory.maxCount(), 8U);
    {
        stl::LockGuard<stl::Mutex> guard(registry().cpMutex);
        const zarn::cp::RegisteredCP* record = registry().findCPNoLock(InternalId(321));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->consumer, result.consumer);
        // The manager's entry went into the charge point's stored configuration.
        EXPECT_EQ(record->vendorConfig.value("manufacturer", ""), "dorvane");
        EXPECT_EQ(record->vendorConfig.value("internal_id", 0U), 321U);
    }
    EXPECT_EQ(factory.remove(InternalId(321), false), ErrorE::Ok);
    EXPECT_FALSE(factory.exists(InternalId(321)));
}

TEST_F(DorvaneFactoryStationTest, RestoreFromConfigurationLeavesTheRegistryToItsCaller)
{
    zarn::cp::CPCreationContext context;
    context.fromConfig = true;
    const zarn::cp::CPCreationResult result = DorvaneEVSEFactory::instance().create(context);
    ASSERT_EQ(result.status, ErrorE::Ok);
    EXPECT_TRUE(result.internalId.isSet());
    EXPECT_NE(result.consumer, nullptr);
    stl::LockGuard<stl::Mutex> guard(registry().cpMutex);
    EXPECT_EQ(registry().findCPNoLock(result.internalId), nullptr);
}

TEST_F(DorvaneFactoryStationTest, VendorManagerTranslatesSourcesAndRoutesToTheBoard)
{
    zarn::cp::DorvaneVendorManager& vendor = zarn::cp::DorvaneVendorManager::instance();
    zarn::cp::CPCreationContext context;
    context.config = {{"evse_id", 1}};
    const InternalId id = DorvaneEVSEFactory::instance().create(context).internalId;
    EXPECT_TRUE(vendor.ownsCP(id));
    EXPECT_FALSE(vendor.ownsCP(InternalId(99)));
    EXPECT_EQ(vendor.authorize(InternalId(99), "t", zarn::cp::common::AuthorizedByE::Remote), ErrorE::NotFound);

    board("set 1 vehicle 1");
    auto* device = dynamic_cast<zarn::EVSE::EVSEDevice*>(DorvaneEVSEFactory::instance().getConsumer(id));
    ASSERT_NE(device, nullptr);
    for (int i = 0; i < 400 && device->evseGet().status.vehicleState.get() != 2; ++i) {
        stl::thread::sleepFor(20);
    }
    ASSERT_EQ(vendor.authorize(id, "mb", zarn::cp::common::AuthorizedByE::Modbus), ErrorE::Ok);
    EXPECT_EQ(device->evseGet().status.authorizedBy.get(), EVSEAuthorizedByE::Remote);
    EXPECT_EQ(vendor.pauseCharging("other"), ErrorE::DeviceNotReadyForOperation);
    EXPECT_EQ(vendor.deauthorize(id), ErrorE::Ok);
    EXPECT_EQ(vendor.deauthorize(id), ErrorE::OperationNotInProgress);
}

}  // namespace
