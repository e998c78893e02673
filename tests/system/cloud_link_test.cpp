// ctest-timeout: 240
// The built firmware with "cloud_stream" pointing at the Node cloud peer on loopback: the station
// identifies itself with the serial number of its certificate, the server's sync_config brings the
// full update with the device data, and a card added over REST arrives in a delta.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "system/cloud_link_fixture.h"

namespace zarn::test {
namespace {

using nlohmann::json;

using CloudLinkSystemTest = CloudLinkFixture;

TEST_F(CloudLinkSystemTest, TheStationSyncsItsDataWithTheServer)
{
    m_peer->command({{"cmd", "autoreply"}, {"json", {{"data", {{"accepted", true}}}}}});
    startFirmware();

    ASSERT_TRUE(m_peer->waitFor([&] { return !m_peer->requests("identify").empty(); }, kCloudStartMs))
        << m_firmware->output();
    EXPECT_EQ(m_peer->events("connection").at(0).value("cn", ""), "station-CL0007");
    const json identify = m_peer->requests("identify").at(0);
    const std::string serial = identify["args"].value("serial_number", "");
    EXPECT_EQ(serial, "CL0007");
    ASSERT_TRUE(m_firmware->waitForOutput("[CLOUD] Device accepted by server", 10000)) << m_firmware->output();

    // The server's versions: the full update with the station's data.
    m_peer->notify({{"cmd", "server.sync_config"}, {"args", {{"sync_versions", json::object()}}}}, 9001);
    ASSERT_TRUE(m_peer->waitFor([&] { return !m_peer->requests("update").empty(); }, 5000)) << m_firmware->output();
    const json full = m_peer->requests("update").at(0);
    EXPECT_EQ(full.value("serial_number", ""), serial);
    const json& args = full["args"];
    EXPECT_EQ(args.value("update_scope", ""), "full");
    EXPECT_TRUE(args.contains("info") && args.contains("config") && args.contains("status")) << args.dump();
    EXPECT_FALSE(args.contains("rfid_cards") && args["rfid_cards"].dump().find("CAFE77") != std::string::npos);
    ASSERT_TRUE(m_firmware->waitForOutput("[CLOUD] Sync update ACKed", 5000)) << m_firmware->output();

    // A card added over REST: the next delta carries it.
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "CAFE77"}, {"name", "Depot"}}).value("internal_id", 0U), 0U);
    json carrying;
    ASSERT_TRUE(m_peer->waitFor(
        [&] {
            for (const json& update : m_peer->requests("update")) {
                const json& a = update["args"];
                if (a.value("update_scope", "") == "delta" && a.contains("rfid_cards") &&
                    a["rfid_cards"].dump().find("CAFE77") != std::string::npos) {
                    carrying = update;
                    return true;
                }
            }
            return false;
        },
        25000))
        << m_firmware->output();
    EXPECT_EQ(carrying.value("serial_number", ""), serial);
}

}  // namespace
}  // namespace zarn::test
