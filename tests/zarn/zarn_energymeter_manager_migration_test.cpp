// At start a meter gives up an LED zone that a charge point also names; nothing else changes.
#include "zarn/zarn_energymeter_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/cp_registry_fixture.h"
#include "support/log_capture.h"

namespace zarn {
namespace {

using json = nlohmann::json;
using Zone = stl::Optional<unsigned int>;
using Zones = std::vector<Zone>;

Zone zone(unsigned int index)
{
    return Zone(index);
}

TEST(MeterZoneMigrationTest, OnlyZonesThatAChargePointNamesAreTaken)
{
    struct Case {
        Zones meters;
        Zones cps;
        Zones expected;
    };
    const Case cases[] = {
        {{zone(2)}, {zone(2)}, {Zone()}},
        {{zone(2)}, {zone(1), zone(3)}, {zone(2)}},
        {{zone(4), zone(4)}, {zone(1)}, {zone(4), zone(4)}},
        {{Zone(), zone(0)}, {Zone(), Zone()}, {Zone(), zone(0)}},
        {{zone(1), zone(0), zone(1), Zone()}, {zone(1)}, {Zone(), zone(0), Zone(), Zone()}},
        {{}, {zone(1)}, {}},
        {{zone(5)}, {}, {zone(5)}},
    };
    for (const Case& c : cases) {
        const Zones got = EnergymeterManager::migrateCollisions(c.meters, c.cps);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].hasValue(), c.expected[i].hasValue()) << i;
            if (got[i].hasValue() && c.expected[i].hasValue()) {
                EXPECT_EQ(*got[i], *c.expected[i]) << i;
            }
        }
    }
}

class MeterZoneMigrationAtBootTest : public test::CPRegistryTest {
protected:
    static EnergymeterSet meter(uint32_t id, Zone ledZone)
    {
        EnergymeterSet s;
        s.internal_id.set(cp::InternalId(id));
        s.led_zone_index.set(ledZone);
        return s;
    }
    static json savedMeters() { return json::parse(test::readFile("config.json"))["energymeters"]; }
    static EnergymeterManager& meters() { return EnergymeterManager::instance(); }
};

TEST_F(MeterZoneMigrationAtBootTest, AMeterSharingAChargePointsZoneLosesItAndTheSectionIsSaved)
{
    addCP(11, cp::common::CurrentFlowE::AC, nullptr, zone(2));
    addCP(12, cp::common::CurrentFlowE::AC, nullptr, Zone());
    ASSERT_EQ(meters().set({meter(101, zone(2)), meter(102, zone(4)), meter(103, Zone())}), stl::ErrorE::Ok);
    const uint64_t syncVersion = meters().get()[0].config.sync_version.get();
    test::LogCapture log;
    meters().migrateCollisionsAtBoot();
    EXPECT_EQ(
        log.count("warning", "[EnergymeterManager] Migrated EM 101: led_zone_index 2 -> None (was shared with CP)"),
        1U);
    EXPECT_EQ(log.count("warning", "Migrated EM"), 1U);
    const std::vector<EnergymeterGet> after = meters().get();
    EXPECT_FALSE(after[0].config.led_zone_index->hasValue());
    EXPECT_EQ(*after[1].config.led_zone_index.get(), 4U);
    EXPECT_EQ(after[0].config.sync_version.get(), syncVersion) << "the record keeps its sync version";
    const json saved = savedMeters();
    EXPECT_TRUE(saved[0]["led_zone_index"].is_null());
    EXPECT_EQ(saved[1]["led_zone_index"], 4);
    EXPECT_EQ(snapshot(11).config.led_zone_index->hasValue(), true) << "the charge point keeps its zone";
}

TEST_F(MeterZoneMigrationAtBootTest, NothingIsWrittenWhenNothingCollides)
{
    struct Case {
        std::vector<Zone> cps;
        std::vector<EnergymeterSet> meters;
    };
    const Case cases[] = {
        {{zone(1), zone(3)}, {meter(201, zone(2))}},
        {{zone(1)}, {meter(202, zone(4)), meter(203, zone(4))}},
        {{Zone()}, {meter(204, Zone())}},
        {{zone(1)}, {}},
        {{}, {meter(205, zone(1))}},
    };
    uint32_t cpId = 300;
    for (const Case& c : cases) {
        for (const Zone& z : c.cps) {
            addCP(++cpId, cp::common::CurrentFlowE::AC, nullptr, z);
        }
        ASSERT_EQ(meters().set(c.meters), stl::ErrorE::Ok);
        const std::string before = test::readFile("config.json");
        test::writeFile("config.json", before + " ");  // a rewrite would drop the marker
        test::LogCapture log;
        meters().migrateCollisionsAtBoot();
        EXPECT_EQ(test::readFile("config.json"), before + " ") << "case with " << c.meters.size() << " meters";
        EXPECT_EQ(log.count("warning", "Migrated EM"), 0U);
        for (const cp::InternalId& id : registry().getIds()) {
            registry().unregisterCP(id);
        }
    }
}

}  // namespace
}  // namespace zarn
