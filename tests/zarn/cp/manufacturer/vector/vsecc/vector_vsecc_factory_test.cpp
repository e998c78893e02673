#include <gtest/gtest.h>

#include "support/cp_station_fixture.h"
#include "support/log_capture.h"
#include "zarn/cp/manufacturer/vector/vsecc/vector_vsecc_factory.h"

namespace zarn::cp {
namespace {

using common::CurrentFlowE;
using vector::vsecc::VectorVendorManager;

class VectorVSECCFactoryTest : public test::CPStationTest {
protected:
    void SetUp() override
    {
        CPStationTest::SetUp();
        openStation();
    }

    static VectorVSECCFactory& factory() { return VectorVSECCFactory::instance(); }

    static CPCreationResult create(nlohmann::json config = nlohmann::json::object(), InternalId id = InternalId())
    {
        CPCreationContext context;
        context.internalId = id;
        context.currentFlow = CurrentFlowE::DC;
        context.config = std::move(config);
        return factory().create(context);
    }
};

TEST_F(VectorVSECCFactoryTest, CreationRegistersADcChargePointWithItsConfiguration)
{
    const CPCreationResult result = create({{"name", "HPC 1"}, {"outlet_standard", "ccs2"}, {"manufacturer", "x"}});
    ASSERT_EQ(result.status, stl::ErrorE::Ok);
    EXPECT_EQ(result.consumer, nullptr);
    RegisteredCP record;
    ASSERT_TRUE(snapshot(result.internalId.value(), record));
    EXPECT_EQ(record.currentFlow, CurrentFlowE::DC);
    EXPECT_EQ(record.config.name.get(), "HPC 1");
    EXPECT_EQ(record.config.manufacturer.get(), "vector") << "the factory names itself";
    EXPECT_EQ(record.config.charging_power_max.get(), 150000U) << "the DC defaults stay where the entry is silent";
    EXPECT_TRUE(factory().exists(result.internalId));
    EXPECT_EQ(factory().count(), 1U);
}

TEST_F(VectorVSECCFactoryTest, NinthCreationIsRefusedAndChangesNothing)
{
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(create().status, stl::ErrorE::Ok) << i;
    }
    const CPCreationResult ninth = create();
    EXPECT_EQ(ninth.status, stl::ErrorE::MaximumItemCountReached);
    EXPECT_EQ(ninth.message, "Maximum Vector vSECC CP count reached");
    EXPECT_EQ(factory().count(), 8U);
    EXPECT_EQ(registry().getIds().size(), 8U);
}

TEST_F(VectorVSECCFactoryTest, IdentifierOfAnotherChargePointIsRefused)
{
    ASSERT_EQ(registry().registerCP(InternalId(500), CurrentFlowE::AC, nullptr), stl::ErrorE::Ok);
    ASSERT_EQ(registry().updateCP(InternalId(500), {{"name", "Board"}}, PrivilegesE::User), stl::ErrorE::Ok);

    const CPCreationResult result = create({{"name", "Intruder"}}, InternalId(500));
    EXPECT_EQ(result.status, stl::ErrorE::ItemAlreadyExists);
    EXPECT_FALSE(factory().exists(InternalId(500)));
    EXPECT_EQ(factory().count(), 0U);
    RegisteredCP record;
    ASSERT_TRUE(snapshot(500, record));
    EXPECT_EQ(record.config.name.get(), "Board");
    EXPECT_EQ(record.currentFlow, CurrentFlowE::AC);
}

TEST_F(VectorVSECCFactoryTest, ConnectorNumbersFollowTheCreationOrderThroughRemovals)
{
    const InternalId first = create().internalId;
    const InternalId second = create().internalId;
    const InternalId third = create().internalId;
    VectorVendorManager& vendor = VectorVendorManager::instance();

    test::LogCapture log;
    EXPECT_EQ(vendor.authorize(second, stl::String("T"), common::AuthorizedByE::RFID), stl::ErrorE::Ok);
    EXPECT_EQ(log.count("info", "[VectorVendorManager] Authorize requested for connector 2"), 1U);
    EXPECT_EQ(vendor.authorize(InternalId(999), stl::String("T"), common::AuthorizedByE::RFID), stl::ErrorE::NotFound);
    EXPECT_EQ(vendor.deauthorize(InternalId(999)), stl::ErrorE::NotFound);

    ASSERT_EQ(factory().remove(first, false), stl::ErrorE::Ok);
    EXPECT_EQ(factory().connectorNumber(second), 1U);
    EXPECT_EQ(factory().connectorNumber(third), 2U);
    EXPECT_EQ(vendor.deauthorize(third), stl::ErrorE::Ok);
    EXPECT_EQ(log.count("info", "[VectorVendorManager] Deauthorize requested for connector 2"), 1U);
    EXPECT_FALSE(vendor.ownsCP(first));

    EXPECT_EQ(vendor.deauthorize(stl::String("T")), stl::ErrorE::NotFound);
    EXPECT_EQ(vendor.pauseCharging(stl::String("T")), stl::ErrorE::NotSupported);
    EXPECT_EQ(vendor.resumeCharging(stl::String("T")), stl::ErrorE::NotSupported);
}

TEST_F(VectorVSECCFactoryTest, RemovalThatTheRegistryRefusesKeepsTheChargePoint)
{
    const InternalId id = create().internalId;
    CPEventData start;
    start.event = CPEventE::ChargingStarted;
    start.internalId = id;
    registry().handleCPEvent(start);

    EXPECT_EQ(factory().remove(id, false), stl::ErrorE::DeviceNotReadyForOperation);
    EXPECT_TRUE(factory().exists(id));
    EXPECT_EQ(factory().remove(id, true), stl::ErrorE::Ok) << "forced: the session is closed first";
    EXPECT_FALSE(factory().exists(id));
    EXPECT_EQ(factory().remove(id, true), stl::ErrorE::NotFound);
}

TEST_F(VectorVSECCFactoryTest, UpdateReachesTheRegistryOnlyForItsOwnChargePoints)
{
    const InternalId id = create().internalId;
    EXPECT_EQ(factory().update(id, {{"name", "New"}}, PrivilegesE::User), stl::ErrorE::Ok);
    RegisteredCP record;
    ASSERT_TRUE(snapshot(id.value(), record));
    EXPECT_EQ(record.config.name.get(), "New");

    ASSERT_EQ(registry().registerCP(InternalId(77), CurrentFlowE::DC, nullptr), stl::ErrorE::Ok);
    EXPECT_EQ(factory().update(InternalId(77), {{"name", "No"}}, PrivilegesE::User), stl::ErrorE::NotFound);
    EXPECT_EQ(factory().getConsumer(id), nullptr);
}

}  // namespace
}  // namespace zarn::cp
