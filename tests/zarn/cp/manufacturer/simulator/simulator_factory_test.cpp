#include <gtest/gtest.h>

#include "support/cp_station_fixture.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"

namespace zarn::cp::simulator {
namespace {

using common::CurrentFlowE;
using test::SimulatorTest;

class SimulatorFactoryTest : public SimulatorTest {
protected:
    static CPCreationResult createRaw(const nlohmann::json& config)
    {
        CPCreationContext context;
        context.config = config;
        return SimulatorFactory::instance().create(context);
    }
};

TEST_F(SimulatorFactoryTest, SeventeenthSimulatedChargePointIsRefused)
{
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(create({}).isSet()) << i;
    }
    const CPCreationResult result = createRaw({{"manufacturer", "ZARN tech"}, {"model", "Simulator"}});
    EXPECT_EQ(result.status, stl::ErrorE::MaximumItemCountReached);
    EXPECT_EQ(result.message, "Maximum simulator CP count reached");
    EXPECT_EQ(sim().count(), 16U);
    EXPECT_EQ(registry().getIds().size(), 16U);
}

TEST_F(SimulatorFactoryTest, MissingSettingsTakeTheirDefaultsByCurrentFlow)
{
    const InternalId ac = create({});
    const InternalId dc = create({{"current_flow", "DC"}, {"price_per_kwh", "cheap"}, {"auto_scenario", 1}});
    const nlohmann::json list = sim().getAllCPsJSON();
    const nlohmann::json& acEntry = list[ac < dc ? 0 : 1];
    const nlohmann::json& dcEntry = list[ac < dc ? 1 : 0];
    EXPECT_EQ(acEntry["name"], "Simulator");
    EXPECT_EQ(acEntry["config"]["outlet_type"], "cable");
    EXPECT_EQ(acEntry["config"]["outlet_standard"], "type2");
    EXPECT_EQ(acEntry["config"]["charging_mode"], "3f");
    EXPECT_EQ(dcEntry["current_flow"], "dc");
    EXPECT_EQ(dcEntry["config"]["outlet_standard"], "ccs2");
    EXPECT_EQ(dcEntry["config"]["charging_mode"], "");
    EXPECT_FLOAT_EQ(dcEntry["config"]["price_per_kwh"].get<float>(), 0.0F) << "a price that is no number is 0";
    EXPECT_EQ(dcEntry["simulation"]["autoScenario"], false) << "a flag that is no boolean is false";
    EXPECT_EQ(peek(dc).targetPowerW, 50000U);
    EXPECT_EQ(peek(ac).targetPowerW, 11000U);

    RegisteredCP record;
    ASSERT_TRUE(snapshot(dc.value(), record));
    EXPECT_EQ(record.currentFlow, CurrentFlowE::DC);
    EXPECT_EQ(record.config.charging_power_limit.get(), 50000U);
    EXPECT_EQ(record.config.charging_mode.get(), "dc");
    EXPECT_EQ(record.status.connection_state.get(), common::ConnectionStateE::Online);
}

TEST_F(SimulatorFactoryTest, TextSettingOfAnotherTypeThrowsAndCreatesNothing)
{
    EXPECT_THROW(createRaw({{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"name", 5}}),
                 nlohmann::json::type_error);
    EXPECT_EQ(sim().count(), 0U);
    EXPECT_TRUE(create({}).isSet()) << "the slot taken by the failed creation was given back";
}

TEST_F(SimulatorFactoryTest, OnePhaseTextsOfTheConfigurationBecomeAOnePhaseSimulation)
{
    const struct {
        const char* text;
        const char* mode;
    } rows[] = {{"1f", "1f"}, {"1-phase", "1f"},      {"1PHASE", "1f"}, {"Mode1F", "1f"},
                {"3f", "3f"}, {"3-phase", "3-phase"}, {"", ""}};
    for (const auto& row : rows) {
        EXPECT_EQ(SimulatorFactory::acChargingMode(stl::String(row.text)), row.mode) << row.text;
    }
}

TEST_F(SimulatorFactoryTest, VendorManagerTurnsAuthorizationsIntoActions)
{
    const InternalId id = create({});
    SimulatorVendorManager& vendor = SimulatorVendorManager::instance();
    EXPECT_TRUE(vendor.ownsCP(id));
    EXPECT_EQ(vendor.authorize(id, stl::String("T"), common::AuthorizedByE::RFID), stl::ErrorE::Ok);
    EXPECT_TRUE(peek(id).authorized);
    EXPECT_EQ(vendor.deauthorize(id), stl::ErrorE::Ok);
    EXPECT_FALSE(peek(id).authorized);

    const InternalId unknown(4711);
    EXPECT_FALSE(vendor.ownsCP(unknown));
    EXPECT_EQ(vendor.authorize(unknown, stl::String("T"), common::AuthorizedByE::RFID), stl::ErrorE::NotFound);
    EXPECT_EQ(vendor.deauthorize(unknown), stl::ErrorE::NotFound);
    EXPECT_EQ(vendor.deauthorize(stl::String("T")), stl::ErrorE::NotFound);
    EXPECT_EQ(vendor.pauseCharging(stl::String("T")), stl::ErrorE::NotFound);
    EXPECT_EQ(vendor.resumeCharging(stl::String("T")), stl::ErrorE::NotFound);
}

TEST_F(SimulatorFactoryTest, RemovalAndUpdateThroughTheFactory)
{
    const InternalId id = create({});
    SimulatorFactory& factory = SimulatorFactory::instance();
    EXPECT_EQ(factory.update(id, {{"name", "Renamed"}}, PrivilegesE::User), stl::ErrorE::Ok);
    RegisteredCP record;
    ASSERT_TRUE(snapshot(id.value(), record));
    EXPECT_EQ(record.config.name.get(), "Renamed");
    EXPECT_EQ(factory.update(InternalId(4711), {{"name", "X"}}, PrivilegesE::User), stl::ErrorE::NotFound);

    EXPECT_EQ(factory.remove(id, false), stl::ErrorE::Ok);
    EXPECT_FALSE(factory.exists(id));
    EXPECT_EQ(factory.remove(id, false), stl::ErrorE::NotFound);
}

}  // namespace
}  // namespace zarn::cp::simulator
