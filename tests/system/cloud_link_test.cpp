// ctest-timeout: 240
// The built firmware with "cloud_stream" pointing at the Node cloud peer on loopback: the station
// identifies itself with the serial number of its certificate, the server's sync_config brings the
// full update with the device data, a card added over REST arrives in a delta, and the server's
// charge-point edit keeps connector numbers apart as the REST API does.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "system/cloud_link_fixture.h"

namespace zarn::test {
namespace {

using nlohmann::json;

using CloudLinkSystemTest = CloudLinkFixture;

// Whether an update's arguments list the card `uid` (a record's "info"."uid").
bool listsCard(const json& args, const std::string& uid)
{
    for (const json& card : args.value("rfid_cards", json::array())) {
        if (card.is_object() && card.value("info", json::object()).value("uid", "") == uid) {
            return true;
        }
    }
    return false;
}

// Resident memory of a process in KiB (VmRSS), 0 when unknown.
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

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
    EXPECT_FALSE(listsCard(args, "CAFE77")) << args.dump();
    ASSERT_TRUE(m_firmware->waitForOutput("[CLOUD] Sync update ACKed", 5000)) << m_firmware->output();

    // A card added over REST: the next delta carries it.
    ASSERT_NE(ok("/rfid/card/add", {{"uid", "CAFE77"}, {"name", "Depot"}}).value("internal_id", 0U), 0U);
    json carrying;
    ASSERT_TRUE(m_peer->waitFor(
        [&] {
            for (const json& update : m_peer->requests("update")) {
                const json& a = update["args"];
                if (a.value("update_scope", "") == "delta" && listsCard(a, "CAFE77")) {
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

// The server moves charge point a onto the connector b holds: the station refuses it with the
// REST API's text, stores nothing and writes no file; a free connector is taken.
TEST_F(CloudLinkSystemTest, AnEditToAConnectorAnotherChargePointHoldsIsRefused)
{
    m_peer->command({{"cmd", "autoreply"}, {"json", {{"data", {{"accepted", true}}}}}});
    startFirmware();
    acceptStation();
    const uint32_t a = ok("/simulator/add", {{"connector_id", 3}}).value("internal_id", 0U);
    const uint32_t b = ok("/simulator/add", {{"connector_id", 7}}).value("internal_id", 0U);
    ASSERT_NE(a, 0U);
    ASSERT_NE(b, 0U);
    const auto connectorOf = [&](uint32_t id) {
        return ok("/general/developer/cp/config", {{"internal_id", id}}).value("connector_id", 0U);
    };
    uint32_t stream = 6000;
    const auto edit = [&](const json& config) {
        const uint32_t id = ++stream;
        const json request = {{"cmd", "device.charging_point_config_edit"},
                              {"args", {{"internal_id", a}, {"config", config}}}};
        m_peer->command(
            {{"cmd", "frame"}, {"streamId", id}, {"flags", 0x0d}, {"payload", CloudPeer::toHex(request.dump())}});
        json reply;
        EXPECT_TRUE(m_peer->waitFor(
            [&] {
                for (const json& m : m_peer->events("message")) {
                    if (m.value("streamId", 0u) == id) {
                        reply = m;
                        return true;
                    }
                }
                return false;
            },
            10000))
            << m_firmware->output();
        return reply;
    };

    const std::string nameBefore = ok("/general/developer/cp/config", {{"internal_id", a}}).value("name", "");
    const std::string before = readFile(m_dir.file("config.json"));
    const json refused = edit({{"connector_id", 7}, {"name", "Moved"}});
    EXPECT_EQ(refused.value("status", 0u), 45u) << refused.dump();
    EXPECT_EQ(refused["json"], (json{{"error", "connector_id 7 is already used by CP " + std::to_string(b)},
                                     {"status", "request_denied"}}));
    EXPECT_EQ(connectorOf(a), 3U);
    EXPECT_EQ(connectorOf(b), 7U);
    EXPECT_EQ(ok("/general/developer/cp/config", {{"internal_id", a}}).value("name", ""), nameBefore)
        << "nothing of the refused edit is stored";
    EXPECT_TRUE(readFile(m_dir.file("config.json")) == before) << "the refused edit wrote config.json";

    const json taken = edit({{"connector_id", 9}});
    EXPECT_EQ(taken.value("status", 0u), 1u) << taken.dump();
    EXPECT_EQ(connectorOf(a), 9U);
    EXPECT_EQ(connectorOf(b), 7U);
    EXPECT_FALSE(readFile(m_dir.file("config.json")) == before) << "the edit was not saved";
}

TEST_F(CloudLinkSystemTest, AnUnfinishedRequestIsRefusedAtItsCapAndItsMemoryFreed)
{
    m_peer->command({{"cmd", "autoreply"}, {"json", {{"data", {{"accepted", true}}}}}});
    startFirmware();
    acceptStation();
    m_peer->command({{"cmd", "quiet"}, {"on", true}});
    m_peer->drainFor(500);
    const long before = residentKiB(m_firmware->pid());
    ASSERT_GT(before, 0);

    // 300 MiB of one request without its last frame: refused with an error reply at 64 MiB.
    m_peer->command({{"cmd", "flood"},
                     {"streamId", 4242},
                     {"json", {{"cmd", "device.file_upload"}, {"args", {{"path", "/data/x"}}}}},
                     {"count", 300},
                     {"size", 1048576}});
    const auto refusal = [&] {
        for (const json& m : m_peer->events("message")) {
            if (m.value("streamId", 0u) == 4242u) {
                return m;
            }
        }
        return json();
    };
    ASSERT_TRUE(m_peer->waitFor([&] { return !refusal().is_null(); }, 60000)) << m_firmware->output();
    EXPECT_EQ(refusal().value("status", 0u), 51u) << refusal().dump();
    EXPECT_EQ(refusal()["json"], (json{{"error", "Request too large"}}));
    ASSERT_TRUE(m_peer->waitFor([&] { return m_peer->count("flooded") > 0; }, 60000));
    EXPECT_EQ(m_peer->events("flooded").at(0).value("frames", 0), 300);

    // The memory goes back, and the link still serves requests.
    long after = 0;
    m_peer->waitFor(
        [&] {
            after = residentKiB(m_firmware->pid());
            return after <= before + 10 * 1024;
        },
        5000);
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer keeps freed memory in its quarantine, so resident memory says nothing there.)
    EXPECT_LE(after, before + 10 * 1024) << "before " << before << " KiB, after " << after << " KiB";
#endif
    std::cout << "resident before " << before << " KiB, after " << after << " KiB\n";
    m_peer->command({{"cmd", "frame"},
                     {"streamId", 4300},
                     {"flags", 0x0d},
                     {"payload", CloudPeer::toHex(R"({"cmd":"device.nothing"})")}});
    EXPECT_TRUE(m_peer->waitFor(
        [&] {
            for (const json& m : m_peer->events("message")) {
                if (m.value("streamId", 0u) == 4300u) {
                    return true;
                }
            }
            return false;
        },
        5000))
        << m_firmware->output();
}

TEST_F(CloudLinkSystemTest, AnIpv6AddressConnects)
{
    ASSERT_TRUE(m_certs.addServer("server6", "ca", "IP:::1"));
    CloudPeer peer6(m_certs.certFile("server6"), m_certs.keyFile("server6"), m_certs.caFile(), "::1");
    ASSERT_GT(peer6.port(), 0);
    peer6.command({{"cmd", "autoreply"}, {"json", {{"data", {{"accepted", true}}}}}});
    writeConfig("::1", peer6.port());
    startFirmware();
    ASSERT_TRUE(peer6.waitFor([&] { return !peer6.requests("identify").empty(); }, kCloudStartMs))
        << m_firmware->output();
    EXPECT_EQ(peer6.events("connection").at(0).value("cn", ""), "station-CL0007");
    EXPECT_TRUE(m_firmware->waitForOutput("[CLOUD] Device accepted by server", 10000)) << m_firmware->output();
}

TEST_F(CloudLinkSystemTest, AnUnreachableServerIsWarnedOfOnceNotAtEveryAttempt)
{
    // Nothing listens at the server's address: the station tries again every second.
    writeConfig("127.0.0.1", freeTcpPort());
    startFirmware();
    ASSERT_TRUE(m_firmware->waitForOutput("Failed to connect", kCloudStartMs)) << m_firmware->output();
    std::this_thread::sleep_for(std::chrono::seconds(8));
    const std::string output = m_firmware->output();
    const auto count = [&](const std::string& part) {
        size_t n = 0;
        for (size_t at = output.find(part); at != std::string::npos; at = output.find(part, at + 1)) {
            ++n;
        }
        return n;
    };
    ASSERT_GE(count("Connecting to WebSocket server"), 1U) << output;
    EXPECT_EQ(count("Failed to connect"), 1U) << output;
    EXPECT_EQ(count("Reconnecting in"), 1U) << output;
    EXPECT_EQ(count("WebSocket connection timeout or failed"), 1U) << output;
    EXPECT_EQ(count("Connecting to WebSocket server"), 1U) << "the attempts after the first at debug level";
}

}  // namespace
}  // namespace zarn::test
