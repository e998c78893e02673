// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "support/cp_station_fixture.h"
#include "zarn/cp/manufacturer/vector/vsecc/vector_vsecc_factory.h"

namespace zarn::cp {
namespace {

class VectorVSECCFactoryConcurrencyTest : public test::CPStationTest {
protected:
    void SetUp() override
    {
        CPStationTest::SetUp();
        openStation();
    }
};

// Creations from many API threads at once never pass the maximum, and the connector numbers of
// the created charge points stay 1..8 while the vendor manager reads them.
TEST_F(VectorVSECCFactoryConcurrencyTest, ConcurrentCreationsStopAtEightWithDistinctConnectors)
{
    VectorVSECCFactory& factory = VectorVSECCFactory::instance();
    std::atomic<int> created{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            for (const InternalId& id : registry().getIds()) {
                const uint32_t connector = factory.connectorNumber(id);
                EXPECT_LE(connector, 8U);
                vector::vsecc::VectorVendorManager::instance().authorize(id, stl::String("T"),
                                                                         common::AuthorizedByE::Remote);
            }
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                CPCreationContext context;
                context.config = {{"name", "HPC"}};
                if (factory.create(context).status == stl::ErrorE::Ok) {
                    created.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    done.store(true);
    reader.join();

    EXPECT_EQ(created.load(), 8);
    EXPECT_EQ(factory.count(), 8U);
    std::set<uint32_t> connectors;
    for (const InternalId& id : registry().getIds()) {
        connectors.insert(factory.connectorNumber(id));
    }
    EXPECT_EQ(connectors, (std::set<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace zarn::cp
