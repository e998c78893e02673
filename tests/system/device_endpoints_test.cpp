// ctest-timeout: 240
// The device and system endpoints of the running firmware: the group settings last accepted come
// back after a restart; the configuration, its sync version and maintenance (a device_event
// reaches a WebSocket client); pairing state and no
// pairing code in the firmware's output at debug level; a command run by /system/exec; the
// equipment, measurement and limiter replies of a charging simulated charge point; and the
// RS-485 list with only the dummy channel. Every firmware gets free ports of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/http_reply.h"
#include "support/test_support.h"
#include "system/ws_peer.h"

namespace {

using nlohmann::json;
using zarn::test::FirmwareProcess;

constexpr long kStartMs = 30000;

class FirmwareDeviceEndpoints : public ::testing::Test {
protected:
    using Reply = zarn::test::HttpReply;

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

    void restart()
    {
        EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
        start();
    }

    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", m_port);
        c.set_read_timeout(15, 0);
        return c;
    }
    Reply get(const std::string& path) const { return zarn::test::toHttpReply(client().Get(path.c_str())); }
    Reply post(const std::string& path, const json& body) const
    {
        return zarn::test::toHttpReply(client().Post(path.c_str(), body.dump(), "application/json"));
    }
    json fileSection(const char* name) const
    {
        const json file = json::parse(zarn::test::readFile(m_dir.file("config.json")), nullptr, false);
        return file.is_object() && file.contains(name) ? file.at(name) : json();
    }

    zarn::test::TempDir m_dir;
    uint16_t m_port = 0;
    uint16_t m_wsPort = 0;
    std::unique_ptr<FirmwareProcess> m_firmware;
};

TEST_F(FirmwareDeviceEndpoints, GroupSettingsAndConfigurationSurviveARestart)
{
    ASSERT_EQ(post("/device/group/config", {{"station_priority", 7}, {"energy_group_id", 3}}).status, 200);
    ASSERT_EQ(post("/device/group/config", {{"topological_group_id", "7"}}).status, 400);
    const uint64_t before = fileSection("device").value("sync_version", 0ULL);
    Reply reply = post("/device/config", json::object());
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "null");
    EXPECT_GT(fileSection("device").value("sync_version", 0ULL), before);
    // A client of the local WebSocket server hears the deactivation.
    ASSERT_TRUE(zarn::test::WsPeer::available()) << "the npm packages of tests/system are missing (scripts/setup.sh)";
    zarn::test::WsPeer peer;
    ASSERT_TRUE(peer.open("ui", m_wsPort));
    peer.drainFor(500);
    const size_t eventsBefore = peer.frames("ui", "device_event").size();
    ASSERT_EQ(post("/device/config", {{"custom_name", "Depot 2"}, {"deactivate", true}}).status, 200);
    EXPECT_EQ(get("/device/status").json.at("status"), "maintenance");
    EXPECT_TRUE(peer.waitFor(
        [&] {
            for (const auto& frame : peer.frames("ui", "device_event")) {
                if (frame.text.find("maintenance") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        5000))
        << "no device_event with the maintenance state (" << eventsBefore << " before)";

    restart();
    const json group = get("/device/group/config").json;
    EXPECT_EQ(group.at("station_priority"), 7);
    EXPECT_EQ(group.at("energy_group_id"), 3);
    EXPECT_EQ(group.at("is_master"), false);
    EXPECT_EQ(get("/device/config").json.at("custom_name"), "Depot 2");
    EXPECT_EQ(get("/device/info").json.at("name"), "Depot 2");
    EXPECT_EQ(get("/device/status").json.at("status"), "maintenance");
}

TEST_F(FirmwareDeviceEndpoints, PairingExecAndTheStationsEquipment)
{
    const Reply status = get("/pairing/status");
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(status.json.at("pairing_code"), "");
    EXPECT_EQ(status.json.at("status"), "not_in_progress");
    const Reply started = get("/pairing/start");
    const std::string code = started.json.at("pairing_code");
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(get("/pairing/stop").body, "null");
    EXPECT_FALSE(m_firmware->outputContains(code)) << "the pairing code reached the firmware's output";

    const Reply exec = post("/system/exec", {{"command", "echo 'it works'; echo done >&2; exit 3"}});
    ASSERT_EQ(exec.status, 200) << exec.body;
    EXPECT_EQ(exec.json,
              (json{{"exit_code", 3}, {"stderr", "done\n"}, {"stdout", "it works\n"}, {"timed_out", false}}));

    const Reply added = post("/simulator/add", json::object());
    ASSERT_EQ(added.status, 200) << added.body;
    const uint32_t id = added.json.at("internal_id");
    for (const char* type : {"connect_vehicle", "authorize", "start_charging"}) {
        ASSERT_EQ(
            post("/simulator/action", {{"internal_id", id}, {"action", {{"type", type}, {"power", 7400}}}}).status,
            200);
    }
    const json list = get("/device/equipment/list").json;
    ASSERT_EQ(list.at("cp_list").size(), 1u) << list;
    EXPECT_EQ(list.at("cp_list").at(0).at("internal_id"), id);
    EXPECT_EQ(get("/device/measurement").json, (json{{"energymeter", json::array()}, {"evse", json::array()}}));
    const json limiter = get("/device/current-limiter/status").json;
    EXPECT_EQ(limiter.at("total_consumers"), 1);
    EXPECT_EQ(limiter.at("consumers").at(0).at("is_charging"), true);
    const json services = get("/device/services/status").json;
    EXPECT_EQ(services.at("charging_points").at("total"), 1);
    const json channels = get("/rs485/channels").json;
    EXPECT_GE(channels.at("count").get<int>(), 1);
    EXPECT_EQ(channels.at("channels").at(0).at("id"), 0);
}

}  // namespace
