// ctest-timeout: 180
// The built firmware with a network meter added over REST: the meter is asked on port 80 of its
// address, so the test runs firmware and meter server on 127.0.0.77:80 in a network namespace of
// its own. The meter reads "online" in GET /energymeter/config while its server answers and
// "offline" within 5 s of the server stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "support/firmware_process.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr long kStartMs = 30000;
constexpr const char* kMeterAddress = "127.0.0.77";
constexpr const char* kStatusDocument =
    R"({"emeters":[{"power":100.0,"pf":0.9,"current":0.5,"voltage":230.0,"total":1000.0},)"
    R"({"power":200.0,"pf":0.9,"current":1.0,"voltage":231.0,"total":2000.0},)"
    R"({"power":300.0,"pf":0.9,"current":1.5,"voltage":229.0,"total":3000.0}],"total_power":600.0})";

// The meter's connection state in GET /energymeter/config; empty when there is no answer.
std::string connectionState(uint16_t port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5, 0);
    const httplib::Result result = client.Get("/energymeter/config");
    if (!result || result->status != 200) {
        return std::string();
    }
    const json reply = json::parse(result->body, nullptr, false);
    if (!reply.is_object() || reply.value("energymeter", json::array()).size() != 1) {
        return std::string();
    }
    return reply.at("energymeter")[0].value("connection_state", "");
}

// Milliseconds until the state reads `state`, or -1 at the deadline.
long waitForState(uint16_t port, const std::string& state, long timeoutMs)
{
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(timeoutMs)) {
        if (connectionState(port) == state) {
            return static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

TEST(FirmwareNetworkMeter, OnlineWhileItsServerAnswersAndOfflineSoonAfterItStops)
{
    const auto r = zarn::test::runInNetworkNamespace(
        {"ip link set lo up"},
        [] {
            httplib::Server meter;
            meter.Get("/status", [](const httplib::Request&, httplib::Response& response) {
                response.set_content(kStatusDocument, "application/json");
            });
            ASSERT_TRUE(meter.bind_to_port(kMeterAddress, 80));
            std::thread serving([&] { meter.listen_after_bind(); });

            const uint16_t port = zarn::test::freeTcpPort();
            zarn::test::TempDir dir;
            const json config = {
                {"version", "1.0"},
                {"services", {{"http", {{"port", port}}}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
            };
            zarn::test::writeFile(dir.file("config.json"), config.dump());
            zarn::test::FirmwareProcess firmware(dir.path());
            if (!zarn::test::waitForListener(port, kStartMs)) {
                meter.stop();
                serving.join();
                FAIL() << firmware.output();
            }
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(10, 0);
            const json body = {{"manufacturer", "Shelly"},
                               {"model", "3EM"},
                               {"communication", "ip"},
                               {"ip", kMeterAddress},
                               {"usage", "EVSE Monitor"}};
            const httplib::Result added = client.Post("/energymeter/add", body.dump(), "application/json");
            EXPECT_TRUE(added && added->status == 200);

            EXPECT_GE(waitForState(port, "online", 15000), 0) << firmware.output();
            meter.stop();
            serving.join();
            const long offlineMs = waitForState(port, "offline", 10000);
            EXPECT_GE(offlineMs, 0);
            EXPECT_LE(offlineMs, 5000) << "offline within 5 s of the server stopping";
            EXPECT_EQ(firmware.stop(), 0);
        },
        "", 2 * kStartMs);
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

}  // namespace
