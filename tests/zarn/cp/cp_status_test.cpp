#include "zarn/cp/cp_status.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "support/test_support.h"

namespace zarn::cp::general {
namespace {

using nlohmann::json;

TEST(GeneralStatus, FreshStatusMatchesTheGoldenDocument)
{
    const GeneralStatus status;
    EXPECT_EQ(status.serialize().dump(4) + "\n", test::readFile(test::dataPath("cp_status_fresh.json")));
}

TEST(GeneralStatus, MeterIdIsWrittenOnlyForAPairedMeterSource)
{
    GeneralStatus status;
    status.measurement_source_energymeter_id.set(42U);
    EXPECT_EQ(status.serialize().count("measurement_source_energymeter_id"), 0U);

    status.measurement_source.set(static_cast<uint8_t>(MeasurementSourceE::Energymeter));
    json written = status.serialize();
    EXPECT_EQ(written["measurement_source"], "energymeter");
    EXPECT_EQ(written["measurement_source_energymeter_id"], 42);

    status.measurement_source.set(uint8_t{7});
    EXPECT_EQ(status.serialize()["measurement_source"], "unknown");
}

TEST(GeneralStatus, ChargingValuesShowOnlyWhileCharging)
{
    GeneralStatus status;
    status.charging_current.set(16.0F);
    status.charging_voltage.set(230.0F);
    status.charging_power.set(3680.0F);
    EXPECT_EQ(status.serialize()["charging_power"], 0.0);

    status.charging.set(true);
    const json written = status.serialize();
    EXPECT_EQ(written["charging_current"], 16.0);
    EXPECT_EQ(written["charging_voltage"], 230.0);
    EXPECT_EQ(written["charging_power"], 3680.0);
}

TEST(GeneralStatus, DerivedSessionTimes)
{
    test::FakeClock clock;
    const int64_t now = test::FakeClock::kDefaultUtcSeconds * 1000;

    struct Case {
        const char* what;
        int64_t lastStart, lastEnd, lastDuration, sessionStart, sessionDuration;
        bool charging;
        common::VehicleStateE vehicle;
        uint32_t chargingTime, connectedTime;
    };
    using V = common::VehicleStateE;
    const Case cases[] = {
        {"a closed session", now - 600000, now - 60000, 300, 0, 0, false, V::Connected, 300, 540},
        {"a running session without a last one", 0, 0, 0, now - 120000, 120, true, V::Connected, 120, 120},
        {"a running session not charging shows no charging time", 0, 0, 0, now - 120000, 120, false, V::Connected, 0,
         120},
        {"a connected vehicle counts to now", now - 30000, 0, 0, 0, 0, false, V::Connected, 0, 30},
        {"no known start gives no connected time", 0, 0, 0, 0, 0, false, V::Connected, 0, 0},
        {"a disconnected vehicle without an end", now - 30000, 0, 0, 0, 0, false, V::NotConnected, 0, 0},
    };
    for (const Case& c : cases) {
        GeneralStatus status;
        status.last_session_start.set(c.lastStart);
        status.last_session_end.set(c.lastEnd);
        status.last_session_duration.set(c.lastDuration);
        status.session_start.set(c.sessionStart);
        status.session_duration.set(c.sessionDuration);
        status.charging.set(c.charging);
        status.vehicle_state.set(c.vehicle);
        const json written = status.serialize();
        EXPECT_EQ(written["last_session_charging_time"], c.chargingTime) << c.what;
        EXPECT_EQ(written["last_session_connected_time"], c.connectedTime) << c.what;
    }
}

TEST(GeneralStatus, PowerHistoryKeepsTheNewestSamplesAndNoNegativePower)
{
    GeneralStatus status;
    for (uint64_t i = 0; i < GeneralStatus::kPowerHistoryMax + 1; ++i) {
        status.addPowerSample(i, static_cast<float>(i) + 0.75F);
    }
    ASSERT_EQ(status.power_history.size(), GeneralStatus::kPowerHistoryMax);
    EXPECT_EQ(status.power_history.front().time, 1U);
    EXPECT_EQ(status.power_history.front().power, 1U);  // fraction dropped
    EXPECT_EQ(status.power_history.back().time, GeneralStatus::kPowerHistoryMax);

    status.addPowerSample(5000, -250.0F);
    EXPECT_EQ(status.power_history.back().power, 0U);
    EXPECT_EQ(status.serialize().count("power_history"), 0U);
}

TEST(GeneralInfoAndList, SerializeTheirFields)
{
    GeneralInfo info;
    EXPECT_EQ(info.serialize(), json::parse(R"({"current_flow": "ac", "charging_power_min": 1380,
        "charging_power_max": 22000, "phase_count": 3})"));

    CPList list;
    list.items.push_back(CPListItem{InternalId(7), common::CurrentFlowE::DC, stl::String("vector")});
    list.items.push_back(CPListItem{InternalId(9), common::CurrentFlowE::AC, stl::String("")});
    EXPECT_EQ(list.serialize(), json::parse(R"([{"internal_id": 7, "current_flow": "dc", "manufacturer": "vector"},
        {"internal_id": 9, "current_flow": "ac", "manufacturer": ""}])"));
}

}  // namespace
}  // namespace zarn::cp::general
