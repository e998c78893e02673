#include "zarn/ws/cp_status_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "zarn/ws/frame_text.h"

namespace zarn::ws {
namespace {

using cp::common::CurrentFlowE;
using cp::common::VehicleStateE;

ChargePointSnapshot chargePoint(uint32_t id, uint32_t connectorId = 0, CurrentFlowE flow = CurrentFlowE::AC)
{
    ChargePointSnapshot cp;
    cp.id = cp::InternalId(id);
    cp.status.internal_id.set(cp.id);
    cp.status.current_flow.set(flow);
    cp.config.connector_id.set(connectorId);
    return cp;
}

void addSamples(ChargePointSnapshot& cp, uint64_t fromTime, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        cp.status.addPowerSample(fromTime + i * 1000, static_cast<float>(1000 + i));
    }
}

const nlohmann::json& statusOf(const nlohmann::json& message, size_t index)
{
    return message.at("payload").at(index).at("status");
}

std::vector<uint64_t> seriesTimes(const nlohmann::json& series)
{
    std::vector<uint64_t> times;
    for (const nlohmann::json& item : series) {
        times.push_back(item.at("timestamp").get<uint64_t>());
    }
    return times;
}

TEST(ChargePointStatusMessage, PayloadIsOrderedByConnectorIdWithUnnumberedChargePointsLast)
{
    // Registry order is ascending id; connectors 2, 0, 1, 1.
    const std::vector<ChargePointSnapshot> cps = {chargePoint(10, 2), chargePoint(20, 0), chargePoint(30, 1),
                                                  chargePoint(40, 1)};
    ChargePointStatusMessage builder;
    const nlohmann::json message = builder.build(cps, StationSnapshot(), 0);
    std::vector<uint32_t> order;
    for (const nlohmann::json& item : message.at("payload")) {
        order.push_back(item.at("internal_id").get<uint32_t>());
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{30, 40, 10, 20}));
}

TEST(ChargePointStatusMessage, EmptyRegistryStillGivesAMessage)
{
    ChargePointStatusMessage builder;
    const nlohmann::json message = builder.build({}, StationSnapshot(), 0);
    EXPECT_EQ(toFrameText(message), R"({"auto_authorize":false,"energymeter_status":"ok","event":"charge_point_event",)"
                                    R"("maintenance_mode":false,"payload":[],"timer_active":false})");
}

TEST(ChargePointStatusMessage, SeriesGoesInFullAfterAConnectThenAsNewSamplesOnly)
{
    ChargePointSnapshot cp = chargePoint(7, 1);
    addSamples(cp, 1000, 3);
    ChargePointStatusMessage builder;
    ASSERT_TRUE(builder.fullSeriesRequested()) << "a fresh server owes every client the full series";

    nlohmann::json status = statusOf(builder.build({cp}, StationSnapshot(), 0), 0);
    EXPECT_EQ(seriesTimes(status.at("charging_power_series")), (std::vector<uint64_t>{1000, 2000, 3000}));
    EXPECT_FALSE(status.contains("charging_power_series_delta"));
    EXPECT_FALSE(builder.fullSeriesRequested());

    addSamples(cp, 4000, 2);
    status = statusOf(builder.build({cp}, StationSnapshot(), 0), 0);
    EXPECT_EQ(seriesTimes(status.at("charging_power_series_delta")), (std::vector<uint64_t>{4000, 5000}));
    EXPECT_FALSE(status.contains("charging_power_series"));

    status = statusOf(builder.build({cp}, StationSnapshot(), 0), 0);
    EXPECT_FALSE(status.contains("charging_power_series"));
    EXPECT_FALSE(status.contains("charging_power_series_delta")) << "nothing new, no series key";

    builder.requestFullSeries();  // another client connected
    status = statusOf(builder.build({cp}, StationSnapshot(), 0), 0);
    EXPECT_EQ(status.at("charging_power_series").size(), 5U);
    const nlohmann::json first = status.at("charging_power_series").at(0);
    EXPECT_EQ(toFrameText(first), R"({"charging_power":1000,"timestamp":1000})");
}

TEST(ChargePointStatusMessage, SeriesKeyDependsOnWhatTheClientsAlreadyHave)
{
    struct Row {
        const char* what;
        size_t sentBefore;  // samples in the previous message (0: no previous message)
        bool restart;       // the series was cleared and refilled since
        size_t samplesNow;
        bool fullRequested;
        const char* key;  // expected series key, "" for none
        size_t items;
    };
    const Row rows[] = {
        {"no samples, full requested: an empty full series", 0, false, 0, true, "charging_power_series", 0},
        {"no samples ever, no request: no key", 0, false, 0, false, "", 0},
        {"first samples of a charge point: full", 0, false, 4, false, "charging_power_series", 4},
        {"series shorter than before: full", 5, true, 2, false, "charging_power_series", 2},
        {"series cleared to nothing: an empty full series", 5, true, 0, false, "charging_power_series", 0},
        {"series restarted and grew past the old length: full", 3, true, 6, false, "charging_power_series", 6},
        {"series grew: the new samples", 3, false, 6, false, "charging_power_series_delta", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ChargePointSnapshot cp = chargePoint(3, 1);
        ChargePointStatusMessage builder;
        builder.build({}, StationSnapshot(), 0);  // clears the initial full-series request
        if (row.sentBefore > 0) {
            addSamples(cp, 1000, row.sentBefore);
            builder.build({cp}, StationSnapshot(), 0);
        }
        if (row.restart) {
            cp.status.power_history.clear();
            addSamples(cp, 900000, row.samplesNow);
        } else {
            addSamples(cp, 1000 + row.sentBefore * 1000, row.samplesNow - row.sentBefore);
        }
        if (row.fullRequested) {
            builder.requestFullSeries();
        }
        const nlohmann::json status = statusOf(builder.build({cp}, StationSnapshot(), 0), 0);
        const bool full = status.contains("charging_power_series");
        const bool delta = status.contains("charging_power_series_delta");
        if (std::string(row.key).empty()) {
            EXPECT_FALSE(full || delta);
            continue;
        }
        ASSERT_TRUE(status.contains(row.key));
        EXPECT_FALSE(full && delta);
        EXPECT_EQ(status.at(row.key).size(), row.items);
    }
}

TEST(ChargePointStatusMessage, SeriesAtItsLengthLimitKeepsDeliveringNewSamples)
{
    // After an hour of charging the series drops its oldest sample for every new one, so its
    // length stays the same while its content moves on.
    const size_t limit = cp::general::GeneralStatus::kPowerHistoryMax;
    ChargePointSnapshot cp = chargePoint(5, 1);
    addSamples(cp, 1000, limit);
    ChargePointStatusMessage builder;
    builder.build({cp}, StationSnapshot(), 0);

    addSamples(cp, 1000 + limit * 1000, 3);
    ASSERT_EQ(cp.status.power_history.size(), limit);
    const nlohmann::json status = statusOf(builder.build({cp}, StationSnapshot(), 0), 0);
    ASSERT_TRUE(status.contains("charging_power_series_delta"));
    const uint64_t next = 1000 + limit * 1000;
    EXPECT_EQ(seriesTimes(status.at("charging_power_series_delta")),
              (std::vector<uint64_t>{next, next + 1000, next + 2000}));
}

TEST(ChargePointStatusMessage, ConnectedTimeAndOccupancyFeeFollowTheSessionTimes)
{
    struct Row {
        const char* what;
        int64_t lastStart;
        int64_t lastEnd;
        int64_t sessionStart;
        VehicleStateE vehicle;
        int64_t now;
        uint32_t thresholdSec;
        float feePerMinute;
        uint64_t connectedSec;
        double amount;
    };
    const Row rows[] = {
        {"no session at all", 0, 0, 0, VehicleStateE::Connected, 9000000, 0, 1.0F, 0, 0.0},
        {"finished session: end minus start", 1000000, 1600000, 0, VehicleStateE::NotConnected, 9000000, 0, 0.5F, 600,
         5.0},
        {"fee only beyond the threshold", 1000000, 1600000, 0, VehicleStateE::NotConnected, 9000000, 240, 0.5F, 600,
         3.0},
        {"threshold not reached: no fee", 1000000, 1600000, 0, VehicleStateE::NotConnected, 9000000, 900, 0.5F, 600,
         0.0},
        {"vehicle still connected: counted to now", 1000000, 0, 0, VehicleStateE::Connected, 1180500, 0, 1.0F, 180,
         3.0},
        {"running session only: counted from its start", 0, 0, 2000000, VehicleStateE::Connected, 2060000, 0, 2.0F, 60,
         2.0},
        {"charging vehicle is not merely connected", 1000000, 0, 0, VehicleStateE::WantsToCharge, 1180000, 0, 1.0F, 0,
         0.0},
        {"clock behind the start", 1000000, 0, 0, VehicleStateE::Connected, 999000, 0, 1.0F, 0, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ChargePointSnapshot cp = chargePoint(1, 1);
        cp.status.last_session_start.set(row.lastStart);
        cp.status.last_session_end.set(row.lastEnd);
        cp.status.session_start.set(row.sessionStart);
        cp.status.vehicle_state.set(row.vehicle);
        cp.config.occupancy_fee_threshold.set(row.thresholdSec);
        cp.config.occupancy_fee.set(row.feePerMinute);
        ChargePointStatusMessage builder;
        const nlohmann::json status = statusOf(builder.build({cp}, StationSnapshot(), row.now), 0);
        EXPECT_EQ(status.at("last_session_connected_time").get<uint64_t>(), row.connectedSec);
        ASSERT_TRUE(status.at("occupancy_fee_amount").is_number_float());
        EXPECT_DOUBLE_EQ(status.at("occupancy_fee_amount").get<double>(), row.amount);
    }
}

TEST(ChargePointStatusMessage, ChargingTimeAndEnergiesAreWholeNonNegativeNumbers)
{
    ChargePointSnapshot cp = chargePoint(1, 1);
    cp.status.charging.set(true);
    cp.status.session_duration.set(int64_t{50});
    cp.status.session_energy.set(1234.9F);
    cp.status.last_session_energy.set(-3.0F);  // a broken reading must not wrap around
    ChargePointStatusMessage builder;
    nlohmann::json status = statusOf(builder.build({cp}, StationSnapshot(), 0), 0);
    EXPECT_EQ(status.at("last_session_charging_time").get<uint64_t>(), 50U) << "running session while no last one";
    EXPECT_EQ(status.at("session_energy").get<uint64_t>(), 1234U);
    EXPECT_EQ(status.at("last_session_energy").get<uint64_t>(), 0U);

    cp.status.last_session_duration.set(int64_t{7});
    status = statusOf(builder.build({cp}, StationSnapshot(), 0), 0);
    EXPECT_EQ(status.at("last_session_charging_time").get<uint64_t>(), 7U);
}

TEST(ChargePointStatusMessage, AcChargePointsShowPhasesAndDcChargePointsTheBattery)
{
    const char* const acKeys[] = {"last_charging_voltage_1f", "last_charging_voltage_2f", "last_charging_voltage_3f",
                                  "last_charging_current_1f", "last_charging_current_2f", "last_charging_current_3f"};
    const char* const dcKeys[] = {"last_charging_voltage", "last_charging_current", "battery_soc"};

    ChargePointSnapshot ac = chargePoint(1, 1, CurrentFlowE::AC);
    ac.status.voltage_l2.set(231.5F);
    ChargePointSnapshot dc = chargePoint(2, 2, CurrentFlowE::DC);
    dc.status.battery_soc.set(42.0F);
    ChargePointStatusMessage builder;
    const nlohmann::json message = builder.build({ac, dc}, StationSnapshot(), 0);
    const nlohmann::json& acStatus = statusOf(message, 0);
    const nlohmann::json& dcStatus = statusOf(message, 1);
    for (const char* key : acKeys) {
        EXPECT_TRUE(acStatus.contains(key)) << key;
        EXPECT_FALSE(dcStatus.contains(key)) << key;
    }
    for (const char* key : dcKeys) {
        EXPECT_TRUE(dcStatus.contains(key)) << key;
        EXPECT_FALSE(acStatus.contains(key)) << key;
    }
    EXPECT_DOUBLE_EQ(acStatus.at("last_charging_voltage_2f").get<double>(), 231.5);
    EXPECT_DOUBLE_EQ(dcStatus.at("battery_soc").get<double>(), 42.0);
    EXPECT_EQ(message.at("payload").at(1).at("current_flow"), "dc");
}

TEST(ChargePointStatusMessage, StationFlagsAndReaderSwitchStatus)
{
    StationSnapshot station;
    station.energymeterError = true;
    station.maintenance = true;
    station.autoAuthorize = true;
    station.timerActive = true;
    ChargePointStatusMessage builder;
    nlohmann::json message = builder.build({}, station, 0);
    EXPECT_EQ(message.at("energymeter_status"), "error");
    EXPECT_EQ(message.at("maintenance_mode"), true);
    EXPECT_EQ(message.at("auto_authorize"), true);
    EXPECT_EQ(message.at("timer_active"), true);
    EXPECT_FALSE(message.contains("elatec_flash")) << "reader switch idle: no key";

    station.readerSwitch = {{"state", 3}, {"message", "waiting"}, {"progress", 0}};
    message = builder.build({}, station, 0);
    EXPECT_EQ(message.at("elatec_flash"), station.readerSwitch);
}

TEST(ChargePointStatusMessage, FullMessageMatchesTheGoldenFile)
{
    // One AC charge point in a finished session with a series, one DC charge point without.
    ChargePointSnapshot ac = chargePoint(1001, 1, CurrentFlowE::AC);
    cp::general::GeneralStatus& s = ac.status;
    s.connection_state.set(cp::common::ConnectionStateE::Online);
    s.vehicle_state.set(VehicleStateE::Connected);
    s.charging_state.set(stl::String("charging_done"));
    s.authorized.set(true);
    s.authorized_by.set(cp::common::AuthorizedByE::RFID);
    s.charging_power.set(7360.5F);
    s.charging_current.set(10.7F);
    s.charging_voltage.set(230.1F);
    s.voltage_l1.set(230.1F);
    s.voltage_l2.set(229.9F);
    s.voltage_l3.set(230.0F);
    s.current_l1.set(10.7F);
    s.current_l2.set(10.6F);
    s.current_l3.set(10.5F);
    s.last_session_start.set(int64_t{1767225600000});
    s.last_session_end.set(int64_t{1767229200000});
    s.last_session_duration.set(int64_t{3300});
    s.last_session_energy.set(20500.75F);
    s.overall_energy.set(123456.0F);
    s.addPowerSample(1767225601000, 7360.0F);
    s.addPowerSample(1767225602000, 7400.9F);
    ac.config.price_per_kwh.set(0.3F);
    ac.config.fee.set(1.5F);
    ac.config.occupancy_fee.set(0.1F);
    ac.config.occupancy_fee_threshold.set(1800U);
    ac.config.link.set(stl::String("https://example.com/pay"));
    ac.config.charging_mode.set(stl::String("3-phase"));
    ac.config.outlet_type.set(stl::String("socket"));
    ac.config.outlet_standard.set(stl::String("type2"));
    ac.config.indicator_badge.set(stl::String("A"));

    ChargePointSnapshot dc = chargePoint(1002, 0, CurrentFlowE::DC);
    dc.status.battery_soc.set(55.5F);
    dc.status.charging_voltage.set(400.0F);

    StationSnapshot station;
    station.readerSwitch = {{"state", 7}, {"message", "No hidraw device found for TWN4"}, {"progress", 0}};
    ChargePointStatusMessage builder;
    const std::string text = toFrameText(builder.build({dc, ac}, station, 1767229300000));
    EXPECT_EQ(text + "\n", test::readFile(test::dataPath("charge_point_event_full.json")));
}

}  // namespace
}  // namespace zarn::ws
