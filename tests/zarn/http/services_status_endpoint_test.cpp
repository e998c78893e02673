// GET /device/services/status at the wire: an empty station gives zero counts; with two
// simulated charge points and a simulated meter the counts follow them; the OCPP entry asks the
// service its stored version names ("2.1" the OCPP 2.0.1 service) and the MQTT entry reports its
// running service like its neighbours.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/fake_protocol_service.h"
#include "support/cp_api_fixture.h"
#include "zarn/protocol/protocol_proxy_manager.h"
#include "zarn/zarn_energymeter_manager.h"

namespace zarn::test {
namespace {

using nlohmann::json;
namespace em = stl::driver::energymeter;

class ServicesStatusTest : public CPApiTest {
protected:
    void TearDown() override
    {
        EnergymeterManager::instance().set({});
        EnergymeterManager::instance().stop();
        for (const cp::InternalId& id : cp::GeneralCPManager::instance().getIds()) {
            post("/simulator/remove", {{"internal_id", id.value()}});
        }
        CPApiTest::TearDown();
    }

    json status() const
    {
        const Reply reply = get("/device/services/status");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json;
    }
};

TEST_F(ServicesStatusTest, EmptyStationGivesZeroCounts)
{
    const json s = status();
    EXPECT_EQ(s.at("charging_points"), (json{{"offline", 0}, {"online", 0}, {"total", 0}}));
    EXPECT_EQ(s.at("energymeters"), (json{{"enabled", 0}, {"offline", 0}, {"online", 0}, {"total", 0}}));
    EXPECT_EQ(s.at("rfid_readers").at("total"), 0);
    EXPECT_EQ(s.at("timers"), (json{{"active", 0}, {"enabled", 0}, {"total", 0}}));
    for (const char* section : {"discovery", "protocols", "cloud", "rs485", "elatec_flash"}) {
        EXPECT_TRUE(s.at(section).is_object()) << section;
    }
    EXPECT_EQ(s.at("protocols").at("ocpp"),
              (json{{"connected", false}, {"enabled", false}, {"running", false}, {"version", "1.6"}}));
}

TEST_F(ServicesStatusTest, CountsFollowTheStationAndProtocolsTheirServices)
{
    ASSERT_NE(addSimulator(), 0u);
    ASSERT_NE(addSimulator(), 0u);
    EnergymeterSet meter;
    meter.manufacturer.set(em::ManufacturerE::Simulator);
    meter.model.set(em::ModelE::Simulator);
    meter.communication.set(em::ConnectionTypeE::Simulator);
    meter.internal_id.set(cp::InternalId(601));
    EnergymeterSet disabled = meter;
    disabled.internal_id.set(cp::InternalId(602));
    disabled.enable.set(false);
    ASSERT_EQ(EnergymeterManager::instance().set({meter, disabled}), stl::ErrorE::Ok);

    protocol::ProtocolProxyManager& protocols = protocol::ProtocolProxyManager::instance();
    auto ocpp = stl::makeUnique<FakeProtocolService>(protocol::ProtocolTypeE::Ocpp201, "ocpp21");
    auto mqtt = stl::makeUnique<FakeProtocolService>(protocol::ProtocolTypeE::Mqtt, "mqtt");
    ocpp->start();
    mqtt->start();
    protocols.registerService(std::move(ocpp));
    protocols.registerService(std::move(mqtt));
    ConfigManager::instance().setSection(
        "protocols", {{"ocpp", {{"enabled", true}, {"version", "2.1"}}}, {"mqtt", {{"enabled", true}}}});

    const json s = status();
    EXPECT_EQ(s.at("charging_points").at("total"), 2);
    EXPECT_EQ(
        s.at("charging_points").at("online").get<uint32_t>() + s.at("charging_points").at("offline").get<uint32_t>(),
        2u);
    EXPECT_EQ(s.at("energymeters").at("total"), 2);
    EXPECT_EQ(s.at("energymeters").at("enabled"), 1);
    EXPECT_EQ(s.at("protocols").at("ocpp"),
              (json{{"connected", true}, {"enabled", true}, {"running", true}, {"version", "2.1"}}));
    EXPECT_EQ(s.at("protocols").at("mqtt"), (json{{"connected", true}, {"enabled", true}, {"running", true}}));

    // A stopped service reads as not running and not connected.
    protocols.getService(protocol::ProtocolTypeE::Mqtt)->stop();
    EXPECT_EQ(status().at("protocols").at("mqtt"), (json{{"connected", false}, {"enabled", true}, {"running", false}}));
}

}  // namespace
}  // namespace zarn::test
