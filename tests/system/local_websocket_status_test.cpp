// The "charge_point_event" message at the wire, with simulated charge points in the registry:
// when it is sent (idle period, right after a charge-point event), the order of its payload and
// the power series a client receives in full and then as deltas.
// ctest-timeout: 180

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "system/ws_server_fixture.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"

namespace zarn::test {
namespace {

using cp::common::CurrentFlowE;
using cp::simulator::SimAction;
using cp::simulator::SimActionTypeE;
using cp::simulator::SimulatorManager;

int64_t wallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class LocalWebsocketStatus : public WebsocketServerTest {
protected:
    void beforeStart() override
    {
        // As the device manager does: every charge-point event asks for a status push.
        cp::GeneralCPManager::instance().setCPEventCallback(
            [](const cp::CPEventData&) { ws::ZARNWebsocketService::instance().requestCPStatusPush(); });
    }

    void TearDown() override
    {
        WebsocketServerTest::TearDown();
        SimulatorManager::instance().stop();
    }

    // A simulated charge point with a connector id (0: none).
    cp::InternalId addSimulated(CurrentFlowE flow, uint32_t connectorId)
    {
        SimulatorManager& simulator = SimulatorManager::instance();
        const cp::InternalId id = simulator.addCP(flow, stl::String("sim"), stl::String("socket"), stl::String("type2"),
                                                  stl::String(""), 1, 0.3F, 0.0F, cp::InternalId(0), false, false);
        EXPECT_TRUE(id.isSet());
        EXPECT_EQ(cp::GeneralCPManager::instance().updateCP(id, {{"connector_id", connectorId}}, cp::PrivilegesE::User),
                  stl::ErrorE::Ok);
        return id;
    }

    static void act(cp::InternalId id, SimActionTypeE type)
    {
        SimAction action;
        action.type = static_cast<uint32_t>(type);
        ASSERT_TRUE(SimulatorManager::instance().applyAction(id, action));
    }

    static void startCharging(cp::InternalId id)
    {
        act(id, SimActionTypeE::ConnectVehicle);
        act(id, SimActionTypeE::Authorize);
        act(id, SimActionTypeE::StartCharging);
    }

    // The registry's power series of a charge point as (timestamp, power) pairs.
    static std::vector<std::pair<int64_t, uint32_t>> registrySeries(cp::InternalId id)
    {
        cp::general::GeneralStatus status;
        EXPECT_EQ(cp::GeneralCPManager::instance().userGetStatus(id, status), stl::ErrorE::Ok);
        std::vector<std::pair<int64_t, uint32_t>> series;
        for (const auto& point : status.power_history) {
            series.emplace_back(static_cast<int64_t>(point.time), point.power);
        }
        return series;
    }

    // What a client holds after applying every status frame it received: each full series
    // replaces its copy, each delta is appended. Also counts the frames that carried a full series.
    static std::map<uint32_t, std::vector<std::pair<int64_t, uint32_t>>> clientSeries(
        const std::vector<WsPeer::Frame>& frames, std::map<uint32_t, int>* fullCounts = nullptr)
    {
        std::map<uint32_t, std::vector<std::pair<int64_t, uint32_t>>> held;
        for (const WsPeer::Frame& frame : frames) {
            const nlohmann::json message = nlohmann::json::parse(frame.text);
            for (const nlohmann::json& item : message.at("payload")) {
                const uint32_t id = item.at("internal_id").get<uint32_t>();
                const nlohmann::json& status = item.at("status");
                if (status.contains("charging_power_series")) {
                    held[id].clear();
                    if (fullCounts != nullptr) {
                        ++(*fullCounts)[id];
                    }
                }
                for (const char* key : {"charging_power_series", "charging_power_series_delta"}) {
                    if (status.contains(key)) {
                        for (const nlohmann::json& sample : status.at(key)) {
                            held[id].emplace_back(sample.at("timestamp").get<int64_t>(),
                                                  sample.at("charging_power").get<uint32_t>());
                        }
                    }
                }
            }
        }
        return held;
    }

    // Asks for a push and waits until `id` has received one more status frame than before.
    bool pushAndWait(const std::string& id)
    {
        const size_t before = peer().count(id, "charge_point_event");
        server().requestCPStatusPush();
        return waitForFrames(id, "charge_point_event", before + 1, 3000);
    }
};

TEST_F(LocalWebsocketStatus, IdleServerSendsTheStatusAboutEveryFiveSeconds)
{
    ASSERT_TRUE(connect("a"));
    ASSERT_TRUE(waitForFrames("a", "charge_point_event", 2, 16000));
    const std::vector<WsPeer::Frame> frames = peer().frames("a", "charge_point_event");
    const int64_t interval = frames[1].receivedMs - frames[0].receivedMs;
    // 51 cycles of 100 ms plus the duty pass.
    EXPECT_GE(interval, 4800);
    EXPECT_LE(interval, 7000);
}

TEST_F(LocalWebsocketStatus, ChargePointEventPushesTheStatusWithinACycle)
{
    const cp::InternalId id = addSimulated(CurrentFlowE::AC, 1);
    ASSERT_TRUE(connect("a"));
    // After an idle push the next one is five seconds away, so a quick frame is the event's.
    ASSERT_TRUE(waitForFrames("a", "charge_point_event", 1, 8000));
    const int64_t before = wallClockMs();
    act(id, SimActionTypeE::ConnectVehicle);
    ASSERT_TRUE(waitForFrames("a", "charge_point_event", 2, 3000));
    const WsPeer::Frame frame = peer().frames("a", "charge_point_event").at(1);
    EXPECT_LT(frame.receivedMs - before, 1000) << "about one cycle of 100 ms and one duty pass";
    const nlohmann::json message = parsed(frame);
    EXPECT_EQ(message.at("payload").at(0).at("status").at("vehicle_state"), "connected");
}

TEST_F(LocalWebsocketStatus, PayloadFollowsConnectorIdsAndSeriesGoFullThenAsDeltas)
{
    const cp::InternalId second = addSimulated(CurrentFlowE::AC, 2);
    const cp::InternalId unnumbered = addSimulated(CurrentFlowE::AC, 0);
    const cp::InternalId first = addSimulated(CurrentFlowE::DC, 1);
    const std::vector<cp::InternalId> ids = {second, unnumbered, first};
    for (const cp::InternalId& id : ids) {
        startCharging(id);
    }
    for (int tick = 0; tick < 3; ++tick) {
        SimulatorManager::instance().tickAll();
    }

    // A client connecting during the sessions gets every series in full in its first status.
    ASSERT_TRUE(connect("a"));
    ASSERT_TRUE(pushAndWait("a"));
    const nlohmann::json firstStatus = parsed(peer().frames("a", "charge_point_event").at(0));
    std::vector<uint32_t> order;
    for (const nlohmann::json& item : firstStatus.at("payload")) {
        order.push_back(item.at("internal_id").get<uint32_t>());
        EXPECT_TRUE(item.at("status").contains("charging_power_series")) << item.at("internal_id");
        EXPECT_FALSE(item.at("status").contains("charging_power_series_delta"));
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{first.value(), second.value(), unnumbered.value()}));
    EXPECT_TRUE(firstStatus.at("payload").at(0).at("status").contains("battery_soc")) << "the DC charge point";

    // Later frames carry the new samples only; the client's copy follows the registry's.
    for (int tick = 0; tick < 2; ++tick) {
        SimulatorManager::instance().tickAll();
    }
    ASSERT_TRUE(pushAndWait("a"));
    std::map<uint32_t, int> fulls;
    auto held = clientSeries(peer().frames("a", "charge_point_event"), &fulls);
    for (const cp::InternalId& id : ids) {
        EXPECT_EQ(held[id.value()], registrySeries(id)) << id.value();
        EXPECT_EQ(fulls[id.value()], 1) << "only the first frame carried the full series";
        EXPECT_GE(registrySeries(id).size(), 5U);
    }

    // Nothing new: no series key at all.
    ASSERT_TRUE(pushAndWait("a"));
    const nlohmann::json quiet = parsed(peer().frames("a", "charge_point_event").back());
    for (const nlohmann::json& item : quiet.at("payload")) {
        EXPECT_FALSE(item.at("status").contains("charging_power_series"));
        EXPECT_FALSE(item.at("status").contains("charging_power_series_delta"));
    }

    // Another client connects: everyone gets the full series once more.
    const size_t seenByA = peer().count("a", "charge_point_event");
    ASSERT_TRUE(connect("b"));
    ASSERT_TRUE(pushAndWait("b"));
    const nlohmann::json again = parsed(peer().frames("b", "charge_point_event").back());
    for (const nlohmann::json& item : again.at("payload")) {
        EXPECT_TRUE(item.at("status").contains("charging_power_series"));
    }
    ASSERT_TRUE(waitForFrames("a", "charge_point_event", seenByA + 1, 3000));
    held = clientSeries(peer().frames("a", "charge_point_event"));
    for (const cp::InternalId& id : ids) {
        EXPECT_EQ(held[id.value()], registrySeries(id)) << id.value();
    }
}

}  // namespace
}  // namespace zarn::test
