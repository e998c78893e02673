// ctest-timeout: 240
// ctest-cost: 80
// The default log of the README's station: the built firmware started on its embedded default
// in an empty folder (the first run of scripts/run.sh), the two simulated charge points with
// their automatic scenario added, left alone until both charge and a status report more has
// come, then stopped. That run holds the ground of a longer idle time: the start, the first
// configuration file, vehicles arriving and charging, status reports, discovery rounds, the
// stop. A healthy station logs no warning or error but the lines the design fixes with their
// level, listed below with why they come on this station; anything else fails, named.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "support/firmware_runner.h"
#include "support/http_reply.h"
#include "support/readme_station.h"
#include "support/test_support.h"
#include "support/wait.h"

namespace zarn {
namespace {

using nlohmann::json;

constexpr uint16_t kApiPort = 25430;
constexpr long kChargingMs = 120000;     // the automatic scenario starts both sessions within a minute
constexpr long kStatusPeriodMs = 15000;  // the status ticker's report period

// A warning or error line the design fixes, text and level, for what this station is: a machine
// without the station's identity files, GPIO chip or LED zones, whose configuration file the
// first start writes.
struct FixedLine {
    const char* level;  // as the console writes it: "warn" or "erro"
    const char* text;   // the message begins with it
    const char* why;
};

const FixedLine kFixedLines[] = {
    {"erro", "Config \"./config.json\" could not be open.", "first start: no configuration file yet"},
    {"erro", "File \"./config.json\" not open. Error 2", "first start: the file stream's own line"},
    {"warn", "[GeneralCPManager] Failed to load CP config, using defaults", "first start: no charge points yet"},
    {"warn", "[GeneralCPManager] CP bootstrap from config returned: 35", "first start: nothing to bootstrap"},
    {"erro", "[DeviceManager] Device certificate not found: ", "no identity files under the data root"},
    {"warn", "[DeviceManager] Could not extract machine ID from certificate: ", "no device certificate"},
    {"warn", "[DeviceManager] Machine platform file not found: ", "no identity files"},
    {"warn", "[DeviceManager] Machine model file not found: ", "no identity files"},
    {"warn", "[DeviceManager] Machine version file missing or unparseable: ", "no identity files"},
    {"warn", "[DeviceManager] RPi serial unavailable (no /proc/cpuinfo Serial line and no config fallback)",
     "not a station's board"},
    {"erro", "Failed to open GPIO chip /dev/gpiochip0", "no GPIO chip: said once, by the first button"},
    {"erro", "Could not reserve GPIO ", "the first default button"},
    {"erro", "Failed to initialize button with config: ", "the first default button"},
    {"warn", "[DeviceManager] Button manager init failed (GPIO unavailable?) - continuing without buttons",
     "no GPIO chip"},
    {"warn", "Factory for vendor ", "the first simulator add registers the factories the start registered"},
    {"erro", "Cannot set persistent effect ", "charge points show their state in LED zone 0; no zone is configured"},
    {"warn", "Socket closed", "the stop closes the sockets"},
    {"warn", "Discovery server stopped", "the stop"},
    {"erro", "MQTT client not initialized", "the stop destroys the MQTT client MQTT never started"},
};

// The level and the message of a console line "[file:line][level][date time] message"; false
// for a line of another form (the start banner).
bool splitLine(const std::string& line, std::string& level, std::string& message)
{
    const size_t levelAt = line.find("][");
    if (line.empty() || line[0] != '[' || levelAt == std::string::npos) {
        return false;
    }
    const size_t levelEnd = line.find(']', levelAt + 2);
    const size_t dateEnd = levelEnd == std::string::npos ? levelEnd : line.find(']', levelEnd + 1);
    if (dateEnd == std::string::npos) {
        return false;
    }
    level = line.substr(levelAt + 2, levelEnd - levelAt - 2);
    message = line.substr(std::min(dateEnd + 2, line.size()));
    return true;
}

bool charging(httplib::Client& client, uint32_t id)
{
    const json body = {{"internal_id", id}};
    const test::HttpReply reply =
        test::toHttpReply(client.Post("/general/cp/status", body.dump(), "application/json"), "status");
    return reply.json.is_object() && reply.json.value("charging", false);
}

void idleStationLogsOnlyFixedWarnings()
{
    test::TempDir dir;
    test::FirmwareRunner firmware(dir.path());
    ASSERT_TRUE(firmware.waitForOutput("ZARN service started successfully", 60000)) << firmware.output();
    const std::vector<uint32_t> ids = test::addReadmeChargePoints(kApiPort);
    ASSERT_EQ(ids.size(), 2U);

    httplib::Client client("127.0.0.1", kApiPort);
    client.set_read_timeout(10, 0);
    for (const uint32_t id : ids) {
        EXPECT_TRUE(test::eventually([&] { return charging(client, id); }, kChargingMs))
            << "the automatic scenario charges on charge point " << id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStatusPeriodMs + 1000));
    firmware.signal(SIGTERM);
    ASSERT_TRUE(firmware.waitExit(20000));

    const std::string out = firmware.output();
    EXPECT_NE(out.find("=== Service Status Report ==="), std::string::npos);
    std::istringstream lines(out);
    std::string unexpected;
    for (std::string line; std::getline(lines, line);) {
        std::string level;
        std::string message;
        if (!splitLine(line, level, message) || (level != "warn" && level != "erro" && level != "crit")) {
            continue;
        }
        bool fixed = false;
        for (const FixedLine& allowed : kFixedLines) {
            fixed = fixed || (level == allowed.level && message.rfind(allowed.text, 0) == 0);
        }
        if (!fixed) {
            unexpected += "\n  " + line;
        }
    }
    EXPECT_TRUE(unexpected.empty()) << "warnings or errors a healthy idle station must not log:" << unexpected;
    // Without a GPIO chip the buttons say so once, not once per button.
    EXPECT_EQ(out.find("Failed to open GPIO chip"), out.rfind("Failed to open GPIO chip"));
}

TEST(ReadmeStationLogTest, IdleStationLogsNoWarningOrErrorTheDesignDoesNotFix)
{
    const auto r = test::runInNetworkNamespace(
        {"ip link set lo up", "ip link set lo multicast on", "ip route add 224.0.0.0/4 dev lo"},
        idleStationLogsOnlyFixedWarnings, "", 200000);
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

}  // namespace
}  // namespace zarn
