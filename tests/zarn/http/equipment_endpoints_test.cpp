// The equipment endpoints at the wire: an empty station gives empty lists and zero totals; with
// two simulated charge points charging and a simulated meter the lists carry their identifiers,
// the measurement its per-phase arrays, and the limiter status its arithmetic (available power
// the smallest limit times voltage times phases; consumers and totals from the registry).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "support/cp_api_fixture.h"
#include "support/wait.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/zarn_energymeter_manager.h"

namespace zarn::test {
namespace {

using nlohmann::json;
namespace em = stl::driver::energymeter;

class EquipmentEndpointsTest : public CPApiTest {
protected:
    void TearDown() override
    {
        setMainMeter(0);
        ASSERT_EQ(EnergymeterManager::instance().set({}), stl::ErrorE::Ok);
        EnergymeterManager::instance().stop();
        for (const cp::InternalId& id : cp::GeneralCPManager::instance().getIds()) {
            post("/simulator/remove", {{"internal_id", id.value()}});
        }
        CPApiTest::TearDown();
    }

    static void addSimulatedMeter(uint32_t id, const char* name, em::UsageE usage)
    {
        std::vector<EnergymeterSet> list;
        for (const EnergymeterGet& meter : EnergymeterManager::instance().get()) {
            list.push_back(meter.config);
        }
        EnergymeterSet s;
        s.manufacturer.set(em::ManufacturerE::Simulator);
        s.model.set(em::ModelE::Simulator);
        s.communication.set(em::ConnectionTypeE::Simulator);
        s.internal_id.set(cp::InternalId(id));
        s.name.set(stl::String(name));
        s.usage.set(usage);
        list.push_back(s);
        ASSERT_EQ(EnergymeterManager::instance().set(list), stl::ErrorE::Ok);
    }

    static void setMainMeter(uint32_t id)
    {
        DeviceSet request;
        request.config = DeviceManager::instance().deviceGet().config;
        request.config.main_energymeter_internal_id.set(cp::InternalId(id));
        ASSERT_EQ(DeviceManager::instance().deviceSet(request, false), stl::ErrorE::Ok);
    }

    static void expectPhases(const json& value, const char* key)
    {
        ASSERT_TRUE(value.at(key).is_array()) << key;
        ASSERT_EQ(value.at(key).size(), 3u) << key;
        for (const json& phase : value.at(key)) {
            EXPECT_TRUE(phase.is_number()) << key;
        }
    }
};

TEST_F(EquipmentEndpointsTest, EmptyStationGivesEmptyListsAndZeros)
{
    const Reply list = get("/device/equipment/list");
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_TRUE(list.json.at("device").at("name").is_string());
    EXPECT_EQ(list.json.at("cp_list"), json::array());
    EXPECT_EQ(list.json.at("energymeter_list"), json::array());
    EXPECT_EQ(list.json.at("rfid_reader_list"), json::array());

    const Reply measurement = get("/device/measurement");
    ASSERT_EQ(measurement.status, 200);
    EXPECT_EQ(measurement.json, (json{{"energymeter", json::array()}, {"evse", json::array()}}));

    const Reply limiter = get("/device/current-limiter/status");
    ASSERT_EQ(limiter.status, 200) << limiter.body;
    EXPECT_EQ(limiter.json.at("consumers"), json::array());
    EXPECT_EQ(limiter.json.at("total_requested_power"), 0);
    EXPECT_EQ(limiter.json.at("total_allocated_power"), 0);
    EXPECT_EQ(limiter.json.at("active_consumers"), 0);
    EXPECT_EQ(limiter.json.at("total_consumers"), 0);
}

TEST_F(EquipmentEndpointsTest, ChargingStationListsItsEquipmentAndLimiterArithmetic)
{
    const uint32_t first = addSimulator();
    const uint32_t second = addSimulator();
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    for (uint32_t id : {first, second}) {
        act(id, {{"type", "connect_vehicle"}});
        act(id, {{"type", "authorize"}});
        act(id, {{"type", "start_charging"}, {"power", 7400}});
    }
    setMainMeter(501);  // the grid meter is the one the device configuration names
    addSimulatedMeter(501, "Grid", em::UsageE::ENetMonitor);
    addSimulatedMeter(502, "Sub", em::UsageE::EVSEMonitor);

    CurrentLimitManager& limiter = CurrentLimitManager::instance();
    limiter.setPhaseCount(3);
    limiter.setNominalVoltage(230.0F);
    limiter.setMainCBIMax(40.0F);
    limiter.setChrgCBIMax(32.0F);
    limiter.setUserILimit(25.0F);
    limiter.setExternILimit(16.0F);

    const Reply list = get("/device/equipment/list");
    ASSERT_EQ(list.status, 200) << list.body;
    const json& cps = list.json.at("cp_list");
    ASSERT_EQ(cps.size(), 2u) << list.body;
    for (const json& entry : cps) {
        EXPECT_TRUE(entry.at("internal_id") == first || entry.at("internal_id") == second) << entry;
        EXPECT_TRUE(entry.contains("connector_id")) << entry;
        EXPECT_FALSE(entry.contains("evse_id")) << "only a Dorvane board has one: " << entry;
    }
    EXPECT_EQ(list.json.at("energymeter_list"), (json{{{"internal_id", 501}, {"is_main", true}, {"name", "Grid"}},
                                                      {{"internal_id", 502}, {"is_main", false}, {"name", "Sub"}}}));

    const Reply measurement = get("/device/measurement");
    ASSERT_EQ(measurement.status, 200);
    const json& meters = measurement.json.at("energymeter");
    ASSERT_EQ(meters.size(), 2u);
    EXPECT_EQ(meters[0].at("id"), 501);
    for (const json& meter : meters) {
        for (const char* key : {"voltage", "current", "power_factor", "line_frequency"}) {
            expectPhases(meter, key);
        }
        EXPECT_TRUE(meter.at("active_power").is_number());
        EXPECT_TRUE(meter.at("total_active_power").is_number());
    }

    const Reply reply = get("/device/current-limiter/status");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json& s = reply.json;
    EXPECT_EQ(s.at("phase_count"), 3);
    EXPECT_FLOAT_EQ(s.at("available_power").get<float>(), 16.0F * 230.0F * 3.0F);
    EXPECT_FLOAT_EQ(s.at("available_power").get<float>(), s.at("external_limit_power").get<float>());
    EXPECT_FLOAT_EQ(s.at("main_cb_max_power").get<float>(), 40.0F * 230.0F * 3.0F);
    EXPECT_FLOAT_EQ(s.at("charging_cb_max_power").get<float>(), 32.0F * 230.0F * 3.0F);
    EXPECT_FLOAT_EQ(s.at("user_limit_power").get<float>(), 25.0F * 230.0F * 3.0F);
    EXPECT_FLOAT_EQ(s.at("allocatable_power").get<float>(), s.at("available_current").get<float>() * 230.0F * 3.0F);
    EXPECT_EQ(s.at("total_consumers"), 2);
    ASSERT_EQ(s.at("consumers").size(), 2u);
    float requested = 0.0F;
    float allocated = 0.0F;
    uint32_t active = 0;
    for (const json& consumer : s.at("consumers")) {
        EXPECT_EQ(consumer.at("is_charging"), true) << consumer;
        requested += consumer.at("requested_power").get<float>();
        allocated += consumer.at("allocated_power").get<float>();
        active += consumer.at("allocated_power").get<float>() > 0.0F ? 1 : 0;
    }
    EXPECT_FLOAT_EQ(s.at("total_requested_power").get<float>(), requested);
    EXPECT_FLOAT_EQ(s.at("total_allocated_power").get<float>(), allocated);
    EXPECT_EQ(s.at("active_consumers"), active);
}

}  // namespace
}  // namespace zarn::test
