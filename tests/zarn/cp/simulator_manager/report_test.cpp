#include <gtest/gtest.h>

#include <string>

#include "support/cp_station_fixture.h"
#include "support/log_capture.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"

namespace zarn::cp::simulator {
namespace {

using test::SimulatorTest;
using A = SimActionTypeE;

// The text of a log line without its colour sequences.
std::string plain(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            const size_t end = text.find('m', i);
            if (end == std::string::npos) {
                break;
            }
            i = end;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

class SimulatorReportTest : public SimulatorTest {
protected:
    test::MidpointSimulatorRandom m_midpoint;
};

TEST_F(SimulatorReportTest, ListEntriesCarryTheKeysOfTheirCurrentFlow)
{
    const InternalId ac = create({{"name", "AC"}});
    const InternalId dc = create({{"name", "DC"}, {"current_flow", "dc"}});
    const nlohmann::json list = sim().getAllCPsJSON();
    ASSERT_EQ(list.size(), 2U);
    const nlohmann::json& acEntry = list[ac < dc ? 0 : 1];
    const nlohmann::json& dcEntry = list[ac < dc ? 1 : 0];

    const char* perPhase[] = {"last_charging_voltage_1f", "last_charging_current_1f", "last_charging_voltage_2f",
                              "last_charging_current_2f", "last_charging_voltage_3f", "last_charging_current_3f"};
    const char* dcOnly[] = {"last_charging_voltage", "last_charging_current", "battery_soc"};
    for (const char* key : perPhase) {
        EXPECT_TRUE(acEntry["status"].contains(key)) << key;
        EXPECT_FALSE(dcEntry["status"].contains(key)) << key;
    }
    for (const char* key : dcOnly) {
        EXPECT_FALSE(acEntry["status"].contains(key)) << key;
        EXPECT_TRUE(dcEntry["status"].contains(key)) << key;
    }
    EXPECT_FALSE(acEntry["simulation"].contains("dcTargetSoc"));
    EXPECT_EQ(dcEntry["simulation"]["dcTargetSoc"], 80);
    EXPECT_EQ(acEntry["internal_id"], ac.value());
    EXPECT_EQ(acEntry["current_flow"], "ac");
    EXPECT_EQ(dcEntry["current_flow"], "dc");
    EXPECT_EQ(dcEntry["simulation"]["scenarioPhase"], "idle");
    EXPECT_EQ(dcEntry["status"]["connection_state"], "online");
    EXPECT_EQ(dcEntry["config"]["charging_power_limit"], 50000);
    EXPECT_EQ(acEntry["config"]["charging_power_limit"], 22000);
    EXPECT_TRUE(acEntry["status"]["charging_power"].is_number_unsigned());
    EXPECT_TRUE(acEntry["status"]["last_session_energy"].is_number_float());
}

TEST_F(SimulatorReportTest, ConfigObjectShowsTheSimulatorsOwnFixedValues)
{
    const InternalId id = create({{"priority", 4}});
    ASSERT_EQ(registry().updateCP(id, {{"priority", 7}, {"enable", false}}, PrivilegesE::User), stl::ErrorE::Ok);
    const nlohmann::json config = sim().getAllCPsJSON().at(0)["config"];
    EXPECT_EQ(config["priority"], 0);
    EXPECT_EQ(config["enable"], true);
    EXPECT_EQ(config["link"], "");
    EXPECT_EQ(config["manufacturer"], "ZARN tech");
    EXPECT_EQ(config["model"], "Simulator");
}

TEST_F(SimulatorReportTest, SessionEndShowsTheTimeOnlyWhileAVehicleIsConnected)
{
    const InternalId id = create({});
    const int64_t now = static_cast<int64_t>(stl::time::getUTCTimestamp().value());
    EXPECT_EQ(sim().getAllCPsJSON().at(0)["status"]["last_session_end"], 0);
    sim().withCP(id, [&](SimulatedCP& cp) { EXPECT_EQ(sim().buildGeneralStatus(cp, now).last_session_end.get(), 0); });

    act(id, A::ConnectVehicle);
    EXPECT_EQ(sim().getAllCPsJSON().at(0)["status"]["last_session_end"], now);
    sim().withCP(id, [&](SimulatedCP& cp) {
        const general::GeneralStatus status = sim().buildGeneralStatus(cp, now + 5);
        EXPECT_EQ(status.last_session_end.get(), now + 5);
        EXPECT_EQ(status.session_start.get(), now);
    });
}

TEST_F(SimulatorReportTest, StatusOfTheRegistryFollowsTheSimulatedValues)
{
    sim().setRandom(&m_midpoint);
    const InternalId id = create({{"charging_mode", "3f"}});
    sim().withCP(id, [&](SimulatedCP& cp) {
        const general::GeneralStatus idle = sim().buildGeneralStatus(cp, 0);
        EXPECT_FLOAT_EQ(idle.charging_current.get(), 0.0F);
        EXPECT_FLOAT_EQ(idle.charging_voltage.get(), 0.0F);
        EXPECT_EQ(idle.charging_state.get(), "not_charging");
        EXPECT_FLOAT_EQ(idle.battery_soc.get(), 0.0F) << "AC shows no state of charge";
    });
    act(id, A::ConnectVehicle);
    act(id, A::Authorize);
    act(id, A::StartCharging, 6900);
    tick(20);

    general::GeneralStatus status;
    ASSERT_EQ(registry().userGetStatus(id, status), stl::ErrorE::Ok);
    EXPECT_EQ(status.charging_state.get(), "charging_3f");
    EXPECT_FLOAT_EQ(status.active_power.get(), 6900.0F);
    EXPECT_FLOAT_EQ(status.voltage_l3.get(), 230.0F);
    EXPECT_FLOAT_EQ(status.current_l2.get(), 10.0F) << "6900 W / (3 x 230 V)";
    EXPECT_EQ(status.power_history.size(), 20U);
    EXPECT_EQ(status.power_history.back().power, 6900U);
    EXPECT_TRUE(status.authorized.get());
}

TEST_F(SimulatorReportTest, PrefixShowsTypeNameAndAtMostEightDigitsOfTheId)
{
    const InternalId id =
        sim().addCP(common::CurrentFlowE::DC, stl::String("Bay 1"), stl::String("cable"), stl::String("ccs2"),
                    stl::String(""), 0, 0.0F, 0.0F, InternalId(123456789U), true, false);
    ASSERT_EQ(id, InternalId(123456789U));
    sim().withCP(id, [&](SimulatedCP& cp) {
        EXPECT_EQ(plain(sim().cpPrefix(cp).c_str()), "[SIM] DC    Bay 1 (12345678)");
        EXPECT_EQ(sim().cpTypeLabel(cp), "DC   ");
        cp.currentFlow = common::CurrentFlowE::AC;
        cp.chargingMode = stl::String("1f");
        EXPECT_EQ(sim().cpTypeLabel(cp), "AC 1F");
        cp.chargingMode = stl::String("3-phase");
        EXPECT_EQ(sim().cpTypeLabel(cp), "AC 3F");
        EXPECT_EQ(plain(sim().cpPrefix(cp).c_str()), "[SIM] AC 3F Bay 1 (12345678)");
    });
}

TEST_F(SimulatorReportTest, DcProgressLineShowsTheTaperOnlyBelowFullPower)
{
    const InternalId id = create({{"current_flow", "dc"}, {"name", "D"}});
    struct Row {
        float soc;
        const char* ending;
    };
    const Row rows[] = {{55.0F, "SOC 55% (taper 90%)"}, {45.0F, "SOC 45%"}, {95.0F, "SOC 95% (taper 20%)"}};
    for (const Row& row : rows) {
        test::LogCapture log;
        sim().withCP(id, [&](SimulatedCP& cp) {
            cp.soc = row.soc;
            cp.powerW = 12300.0F;
            cp.sessionEnergyWh = 4560.0F;
            cp.chargingSeconds = 125;
            sim().logChargingProgress(cp);
        });
        const std::string line = plain(log.text());
        EXPECT_NE(line.find(" 12.3 kW | 4.56 kWh | 02:05 | " + std::string(row.ending) + "\n"), std::string::npos)
            << line;
    }
}

TEST_F(SimulatorReportTest, ChargingLinesOfAnAcScenario)
{
    const InternalId id = create({{"name", "A"}, {"charging_mode", "1f"}});
    test::LogCapture log;
    sim().withCP(id, [&](SimulatedCP& cp) {
        cp.scenarioTargetPowerW = 3700;
        cp.scenarioDurationS = 305;
        cp.sessionEnergyWh = 1234.5F;
        cp.chargingSeconds = 61;
        cp.powerW = 3640.0F;
        cp.voltage[0] = 231.0F;
        cp.current[0] = 15.8F;
        sim().logChargingStarted(cp);
        sim().logChargingProgress(cp);
        sim().logChargingComplete(cp);
    });
    const std::string text = plain(log.text());
    EXPECT_NE(text.find("-- CHARGING 3.7 kW (1-phase)  | max 05:05\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    3.6 kW | 1.23 kWh | 01:01 | L1: 231V 15.8A\n"), std::string::npos) << text;
    EXPECT_NE(text.find("-- COMPLETE 1.23 kWh in 01:01\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace zarn::cp::simulator
