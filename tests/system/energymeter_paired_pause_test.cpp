// The installer's guide on a meter outage, against the built firmware: two simulated charge
// points, each with its own simulated meter paired through POST /energymeter/add; as the guide
// says, the firmware is stopped and one meter gets "pause_charging_on_connection_loss" true in
// config.json, while "restrict_charging_on_energymeter_connection_loss" of the station stays at
// its default true. Both meters are then taken offline and back online through the meter
// simulator: only the flagged meter's charge point pauses (it is granted no power, and its status
// says it is not charging) and it resumes 10 s after its meter is back; the other charges on
// throughout.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/http_reply.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "system/ws_peer.h"

namespace {

using nlohmann::json;
using zarn::test::FirmwareProcess;

constexpr long kStartMs = 30000;
constexpr long kResumeDebounceMs = 10000;  // what the guide says a paused charge point waits

// One charge point of the table, with its paired meter and the meter's flag.
struct Bay {
    const char* name;
    bool pauseOnLoss;
    uint32_t cp = 0;
    uint32_t meter = 0;
};

class FirmwarePairedMeterOutage : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = zarn::test::freeTcpPort();
        m_wsPort = zarn::test::freeTcpPort();
        const json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_port}}}, {"websocket", {{"port", m_wsPort}}}}},
        };
        zarn::test::writeFile(m_dir.file("config.json"), config.dump());
        start();
    }

    void start()
    {
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(zarn::test::waitForListener(m_port, kStartMs)) << m_firmware->output();
    }

    json call(const std::string& path, const json* body) const
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(10, 0);
        const zarn::test::HttpReply reply = zarn::test::toHttpReply(
            body != nullptr ? client.Post(path.c_str(), body->dump(), "application/json") : client.Get(path.c_str()),
            path);
        EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
        return reply.json;
    }
    json post(const std::string& path, const json& body) const { return call(path, &body); }
    json get(const std::string& path) const { return call(path, nullptr); }

    // The power the current limiter grants the charge point, W; -1 when it is not listed.
    double allocatedPower(uint32_t cp) const
    {
        const json status = get("/device/current-limiter/status");
        for (const json& consumer : status.value("consumers", json::array())) {
            if (consumer.value("internal_id", 0U) == cp) {
                return consumer.value("allocated_power", 0.0);
            }
        }
        return -1.0;
    }

    std::string meterState(uint32_t meter) const
    {
        const json list = get("/energymeter/config");
        for (const json& entry : list.value("energymeter", json::array())) {
            if (entry.value("internal_id", 0U) == meter) {
                return entry.value("connection_state", "");
            }
        }
        return "missing";
    }

    void meterScenario(const Bay& bay, const char* scenario) const
    {
        post("/energymeter/simulator/action", {{"internal_id", std::to_string(bay.meter)}, {"scenario", scenario}});
    }

    // The status of charge point `cp` in the newest "charge_point_event" the client got; null
    // when none named it.
    static json pushedStatus(const zarn::test::WsPeer& peer, uint32_t cp)
    {
        const auto frames = peer.frames("ui", "charge_point_event");
        for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
            const json message = json::parse(it->text, nullptr, false);
            for (const json& entry : message.value("payload", json::array())) {
                if (entry.value("internal_id", 0U) == cp) {
                    return entry.value("status", json());
                }
            }
        }
        return json();
    }

    zarn::test::TempDir m_dir;
    std::unique_ptr<FirmwareProcess> m_firmware;
    uint16_t m_port = 0;
    uint16_t m_wsPort = 0;
};

TEST_F(FirmwarePairedMeterOutage, OnlyAFlaggedMeterPausesItsChargePointWhileOffline)
{
    Bay bays[] = {{"flagged", true}, {"not flagged", false}};
    for (Bay& bay : bays) {
        bay.cp = post("/simulator/add", {{"name", bay.name}}).value("internal_id", 0U);
        ASSERT_NE(bay.cp, 0U);
        const json meter = {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"communication", "simulator"},
                            {"usage", "EVSE Monitor"},     {"evse_id", bay.cp},    {"name", bay.name}};
        bay.meter = post("/energymeter/add", meter).value("internal_id", 0U);
        ASSERT_NE(bay.meter, 0U);
    }

    // The guide's way to set the flag: in config.json, with the firmware stopped.
    ASSERT_EQ(m_firmware->stop(), 0);
    json saved = json::parse(zarn::test::readFile(m_dir.file("config.json")));
    EXPECT_EQ(saved["device"].value("restrict_charging_on_energymeter_connection_loss", false), true)
        << "the station's flag stays at its default";
    for (json& entry : saved.at("energymeters")) {
        for (const Bay& bay : bays) {
            if (entry.value("internal_id", 0U) == bay.meter) {
                entry["pause_charging_on_connection_loss"] = bay.pauseOnLoss;
            }
        }
    }
    zarn::test::writeFile(m_dir.file("config.json"), saved.dump(2));
    start();

    for (const Bay& bay : bays) {
        for (const char* type : {"connect_vehicle", "authorize", "start_charging"}) {
            post("/simulator/action", {{"internal_id", bay.cp}, {"action", {{"type", type}}}});
        }
    }
    for (const Bay& bay : bays) {
        EXPECT_TRUE(zarn::test::eventually([&] { return allocatedPower(bay.cp) > 0.0; }, 20000))
            << bay.name << ": charging before the outage";
    }

    for (const Bay& bay : bays) {
        meterScenario(bay, "disconnect");
    }
    for (const Bay& bay : bays) {
        EXPECT_TRUE(zarn::test::eventually([&] { return meterState(bay.meter) == "offline"; }, 15000)) << bay.name;
    }
    const Bay& flagged = bays[0];
    const Bay& plain = bays[1];
    EXPECT_TRUE(zarn::test::eventually([&] { return allocatedPower(flagged.cp) == 0.0; }, 10000))
        << "a flagged meter offline pauses its charge point";
    // A WebSocket client hears the same (the status push comes every few seconds).
    ASSERT_TRUE(zarn::test::WsPeer::available()) << "the npm packages of tests/system are missing (scripts/setup.sh)";
    zarn::test::WsPeer peer;
    ASSERT_TRUE(peer.open("ui", m_wsPort));
    EXPECT_TRUE(peer.waitFor([&] { return pushedStatus(peer, flagged.cp).is_object(); }, 12000));
    const json pushed = pushedStatus(peer, flagged.cp);
    EXPECT_EQ(pushed.value("charging", true), false) << pushed;
    EXPECT_EQ(pushed.value("charging_state", ""), "paused") << pushed;
    // While both meters stay offline: the flagged one's charge point stays paused, the other
    // charges on.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(allocatedPower(flagged.cp), 0.0);
        EXPECT_GT(allocatedPower(plain.cp), 0.0) << "a meter without the flag leaves its charge point charging";
        // Its status says so: a paused charge point does not charge.
        const json paused = post("/general/cp/status", {{"internal_id", flagged.cp}});
        EXPECT_EQ(paused.value("charging", true), false) << paused;
        EXPECT_EQ(paused.value("charging_state", ""), "paused") << paused;
        EXPECT_EQ(post("/general/cp/status", {{"internal_id", plain.cp}}).value("charging", false), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    for (const Bay& bay : bays) {
        meterScenario(bay, "reconnect");
    }
    EXPECT_TRUE(zarn::test::eventually([&] { return meterState(flagged.meter) == "online"; }, 15000));
    const auto online = zarn::test::SteadyClock::now();
    EXPECT_TRUE(zarn::test::eventually([&] { return allocatedPower(flagged.cp) > 0.0; }, kResumeDebounceMs + 15000))
        << "the charge point resumes after its meter is back";
    const long resumedAfterMs = zarn::test::msSince(online);
    // The meter came back at most one status poll before it was seen online.
    EXPECT_GE(resumedAfterMs, kResumeDebounceMs - 3000) << "no resume before the debounce window";
    EXPECT_GT(allocatedPower(plain.cp), 0.0);
    EXPECT_EQ(post("/general/cp/status", {{"internal_id", flagged.cp}}).value("charging", false), true)
        << "charging again once resumed";
    EXPECT_TRUE(m_firmware->outputContains("[EnergymeterManager] Paired meter " + std::to_string(flagged.meter) +
                                           " offline, pausing CP " + std::to_string(flagged.cp)));
    EXPECT_FALSE(m_firmware->outputContains("pausing CP " + std::to_string(plain.cp)));
}

}  // namespace
