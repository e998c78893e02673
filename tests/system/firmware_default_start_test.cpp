// ctest-timeout: 180
// The built firmware in an empty folder on its embedded default (the default listen ports
// 25430 and 25433): it writes its own configuration and database, starts every service in the
// fixed order and stops cleanly on SIGTERM. It runs in a network namespace of its own, so that a
// station running on this machine does not hold those ports.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "support/firmware_runner.h"
#include "support/http_wire_client.h"
#include "support/test_support.h"

namespace zarn {
namespace {

using nlohmann::json;

void expectInOrder(const std::string& output, const std::vector<std::string>& texts)
{
    size_t from = 0;
    for (const std::string& text : texts) {
        const size_t at = output.find(text, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << text;
        from = at + text.size();
    }
}

void startsAndStopsOnTheEmbeddedDefault()
{
    test::TempDir dir;
    test::FirmwareRunner firmware(dir.path());
    ASSERT_TRUE(firmware.waitForOutput("ZARN service started successfully", 60000)) << firmware.output();

    // The installer's guide prints the register map from the route examples: it must be the map
    // the firmware serves.
    test::WireRequest registers;
    registers.path = "/protocols/modbus_tcp/registers";
    const test::WireResponse served = test::wireRequest("127.0.0.1", 25430, registers);
    ASSERT_EQ(served.status, 200) << served.body;
    const json examples = json::parse(test::readFile(test::sourceDir() + "/docs/api/route-examples.json"));
    EXPECT_EQ(json::parse(served.body).at("blocks"),
              examples.at("GET /protocols/modbus_tcp/registers").at("reply").at("blocks"))
        << "docs/api/route-examples.json holds another register map: capture the examples again "
           "(scripts/route_examples_capture.mjs) and run node scripts/route_doc.mjs";

    firmware.signal(SIGTERM);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(firmware.waitExit(17000));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
    ASSERT_TRUE(firmware.exited());
    EXPECT_EQ(firmware.exitStatus(), 0);
    EXPECT_EQ(firmware.errorOutput(), "");

    const std::string out = firmware.output();
    expectInOrder(out, {
                           "# ZARN Service [ Version 3.0.0 ]",
                           "[Main] Initializing required libraries .. ",
                           "[Main] Required libraries initialized",
                           "[Main] Starting ZARN service .. ",
                           "Initializing ConfigManager ..",
                           "ConfigManager initialized",
                           "Starting Websocket service ..",
                           "Starting device manager services...",
                           // the device start, in its order
                           "[CurrentLimiter] Event processing thread started",
                           "[DeviceManager] Opening database .. ",
                           "[DeviceManager] Database opened",
                           "[SyncVersion] Restored 0 tombstones from DB",
                           "[DeviceManager] Machine ID (from cert CN): ",
                           "[DeviceManager] RPi serial: ",
                           "RS485 service started",
                           "[GeneralCPManager] Initializing...",
                           "[DeviceManager] hardware_configuration: ",
                           "[DeviceManager] All services started",
                           // the rest of the root's start
                           "Starting discovery server ..",
                           "Starting discovery client ..",
                           "Starting HTTP service ..",
                           "Initializing Protocol Proxy Manager ..",
                           "Starting protocol services ..",
                           "Starting Station Coordination service ..",
                           "TopologicalGroupSyncManager initialized for group 0",
                           "Starting Sunset Scheduler ..",
                           "Starting Status Ticker ..",
                           "ZARN service started successfully",
                           "[Main] ZARN service started",
                           // the stop
                           "[Main] Stopping ZARN service .. ",
                           "Stopping Status Ticker ..",
                           "Stopping device manager services...",
                           "Stopping protocol services ..",
                           "Stopping Websocket service ..",
                           "Stopping HTTP service ..",
                           "Stopping discovery client ..",
                           "Stopping discovery server ..",
                           "Stopping Station Coordination service ..",
                           "Stopping Sunset Scheduler ..",
                           "[Main] ZARN service stopped",
                       });
    // The missing data folder gives only the identity warnings, and the default document holds
    // the counter.
    const std::string data = dir.file("data");
    EXPECT_NE(out.find("[DeviceManager] Device certificate not found: " + data + "/cert/client/device.crt"),
              std::string::npos);
    EXPECT_TRUE(test::fileExists(data + "/logs/audit/audit.log")) << "the audit log lives below the data root";
    const json saved = json::parse(test::readFile(dir.file("config.json")));
    ASSERT_TRUE(saved["device"].contains("sync_version"));
    EXPECT_TRUE(saved["device"]["sync_version"].is_number_unsigned());
    EXPECT_TRUE(test::fileExists(dir.file("database")));
    // Nobody configured a cloud or remote-support server: the document names none.
    EXPECT_EQ(saved["cloud_stream"]["address"], "");
    EXPECT_EQ(saved["support"]["server_address"], "");
    EXPECT_EQ(out.find("ProtocolProxyManager: 'cloud_stream' started"), std::string::npos) << out;
}

TEST(FirmwareDefaultStartTest, EmptyFolderStartsOnTheEmbeddedDefaultAndStopsOnSigterm)
{
    // Loopback as a station network: with its multicast flag and route the discovery server can
    // join its group.
    const auto r = test::runInNetworkNamespace(
        {"ip link set lo up", "ip link set lo multicast on", "ip route add 224.0.0.0/4 dev lo"},
        startsAndStopsOnTheEmbeddedDefault, "", 150000);
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

}  // namespace
}  // namespace zarn
