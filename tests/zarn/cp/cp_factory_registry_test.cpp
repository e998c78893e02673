#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "zarn/cp/cp_factory_registry.h"
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_factory.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"
#include "zarn/cp/manufacturer/vector/vsecc/vector_vsecc_factory.h"

namespace zarn::cp {
namespace {

using simulator::SimulatorFactory;

class CPFactoryRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry().registerFactory(&DorvaneEVSEFactory::instance());
        registry().registerFactory(&VectorVSECCFactory::instance());
        registry().registerFactory(&SimulatorFactory::instance());
    }

    static CPFactoryRegistry& registry() { return CPFactoryRegistry::instance(); }
};

TEST(CPVendorText, VendorTextsMapCaseInsensitivelyAndExactly)
{
    const struct {
        const char* text;
        VendorE vendor;
    } rows[] = {
        {"dorvane", VendorE::Dorvane},     {"DORVANE", VendorE::Dorvane},
        {"Vector", VendorE::Vector},       {"simulator", VendorE::Simulator},
        {"SiMuLaToR", VendorE::Simulator}, {"simulator ", VendorE::Unknown},
        {" vector", VendorE::Unknown},     {"", VendorE::Unknown},
        {"ZARN tech", VendorE::Unknown},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(stringToVendor(stl::String(row.text)), row.vendor) << "'" << row.text << "'";
    }
}

// Each row reads as: this configuration goes to that factory (null: none).
TEST_F(CPFactoryRegistryTest, ConfigurationFindsItsFactory)
{
    ICPFactory* dorvane = &DorvaneEVSEFactory::instance();
    ICPFactory* vector = &VectorVSECCFactory::instance();
    ICPFactory* sim = &SimulatorFactory::instance();
    const struct {
        const char* config;
        ICPFactory* factory;
    } rows[] = {
        {R"({"manufacturer":"DORVANE"})", dorvane},
        {R"({})", dorvane},
        {R"({"current_flow":"ac"})", dorvane},
        {R"({"current_flow":"DC"})", vector},
        {R"({"manufacturer":"","current_flow":"dc"})", vector},
        {R"({"manufacturer":"vector","current_flow":"ac"})", vector},
        {R"({"manufacturer":"ZARN tech","model":"Simulator"})", sim},
        {R"({"manufacturer":"zarn TECH","model":"SIMULATOR","current_flow":"dc"})", sim},
        {R"({"manufacturer":"simulator"})", sim},
        {R"({"manufacturer":"acme"})", nullptr},
        {R"({"manufacturer":"ZARN tech"})", nullptr},
        {R"({"manufacturer":"ZARN tech","model":"Wallbox"})", nullptr},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(registry().findFactory(nlohmann::json::parse(row.config)), row.factory) << row.config;
    }
}

TEST_F(CPFactoryRegistryTest, WronglyTypedKeyThrowsAndLeavesTheRegistryUsable)
{
    EXPECT_THROW(registry().findFactory({{"manufacturer", 7}}), nlohmann::json::type_error);
    // The lock was released on the way out.
    EXPECT_EQ(registry().getFactory(VendorE::Vector), &VectorVSECCFactory::instance());
    EXPECT_EQ(registry().findFactory({{"manufacturer", "vector"}}), &VectorVSECCFactory::instance());
}

TEST_F(CPFactoryRegistryTest, RegistrationKeepsTheFirstFactoryOfAVendor)
{
    test::LogCapture log;
    registry().registerFactory(&VectorVSECCFactory::instance());
    registry().registerFactory(nullptr);
    EXPECT_EQ(log.count("warning", "Factory for vendor vector already registered"), 1U);
    EXPECT_EQ(log.count("warning", "Attempted to register null factory"), 1U);
    EXPECT_EQ(registry().factoryCount(), 3U);
    EXPECT_EQ(registry().getFactory(VendorE::Unknown), nullptr);
}

TEST_F(CPFactoryRegistryTest, CreationWithoutAFactoryIsNotFound)
{
    test::LogCapture log;
    CPCreationContext context;
    context.config = {{"manufacturer", "acme"}};
    const CPCreationResult result = registry().createCP(context);
    EXPECT_EQ(result.status, stl::ErrorE::NotFound);
    EXPECT_EQ(result.message, "No factory found for this configuration");
    EXPECT_EQ(result.consumer, nullptr);
    EXPECT_EQ(log.count("error", "No factory found for CP creation"), 1U);
}

// The board settings derived from a configuration's power values (W at 230 V per phase, to the
// nearest A, as the stored power is read back at every start).
TEST(DorvaneBoardSettings, PowerValuesConvertToCurrentsByPhaseCount)
{
    const struct {
        const char* config;
        uint32_t maxCurrentA;
    } rows[] = {
        {R"({"charging_power_max":11000,"phase_count":3})", 16},
        {R"({"charging_power_max":11000,"phase_count":0})", 48},
        {R"({"phase_count":1})", 96},
        {R"({})", 32},
        {R"({"charging_current_max":20})", 20},
        {R"({"charging_current_max_custom":12,"charging_current_max":20})", 12},
    };
    for (const auto& row : rows) {
        const EVSEInternalSet set = DorvaneEVSEFactory::settingsFromConfig(nlohmann::json::parse(row.config), 1);
        EXPECT_EQ(set.chargingCurrentMaxCustom.get(), row.maxCurrentA) << row.config;
    }
    using hardware::evse::EVSEChargingModeE;
    EXPECT_EQ(DorvaneEVSEFactory::settingsFromConfig({{"charging_mode", true}}, 1).chargingMode.get(),
              EVSEChargingModeE::Off);
    EXPECT_EQ(DorvaneEVSEFactory::settingsFromConfig(nlohmann::json::object(), 1).chargingMode.get(),
              EVSEChargingModeE::Mode3F);
}

}  // namespace
}  // namespace zarn::cp
