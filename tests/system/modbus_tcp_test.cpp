// ctest-timeout: 180
// The built firmware's Modbus TCP server on its fixed address 0.0.0.0:502, read and written by
// mbpoll: the device block, the external power limit, authorization through a charge point's flag,
// and the refusal of an unmapped register. It runs in a network namespace of its own, so that a
// station running on this machine neither takes the port nor answers; where none can be made the
// test is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "support/firmware_process.h"
#include "support/mbpoll_client.h"
#include "support/test_support.h"

namespace {

constexpr uint16_t kModbusPort = 502;
constexpr int kStartMs = 30000;

bool eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

TEST(FirmwareModbus, AMasterOnPort502ReadsWritesAndAuthorizes)
{
    const auto r = zarn::test::runInNetworkNamespace(
        {"ip link set lo up"},
        [] {
            using zarn::test::mbpoll;
            zarn::test::TempDir dir;
            const uint16_t httpPort = zarn::test::freeTcpPort();
            const nlohmann::json config = {
                {"version", "1.0"},
                {"services", {{"http", {{"port", httpPort}}}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
                {"protocols", {{"modbus_tcp", {{"enabled", true}}}}},
            };
            zarn::test::writeFile(dir.file("config.json"), config.dump());
            zarn::test::FirmwareProcess firmware(dir.path());
            ASSERT_TRUE(zarn::test::waitForListener(kModbusPort, kStartMs)) << firmware.output();
            ASSERT_TRUE(zarn::test::waitForListener(httpPort, kStartMs)) << firmware.output();

            httplib::Client api("127.0.0.1", httpPort);
            const auto added = api.Post("/simulator/add", "{}", "application/json");
            ASSERT_TRUE(added);
            ASSERT_EQ(added->status, 200) << added->body;

            // The device block: breakers, phases, and one connector once the block is refreshed.
            ASSERT_TRUE(eventually([&] {
                return mbpoll(kModbusPort, "-t 3:int -B -r 4106 -c 1").values()[4106] == "1";
            })) << mbpoll(kModbusPort, "-t 3 -r 4096 -c 12").output;
            const auto device = mbpoll(kModbusPort, "-t 3 -r 4096 -c 12").values();
            EXPECT_EQ(device.size(), 12U);
            EXPECT_NE(device.at(4096), "0") << "main breaker";
            EXPECT_NE(device.at(4098), "0") << "phases";

            // The external power limit is taken and read back.
            EXPECT_EQ(mbpoll(kModbusPort, "-t 4 -r 4098", "11000").status, 0);
            EXPECT_TRUE(eventually([&] { return mbpoll(kModbusPort, "-t 4 -r 4098 -c 1").values()[4098] == "11000"; }));

            // Block 0's authorize flag: applied, then cleared; the last result reads Ok (1).
            EXPECT_EQ(mbpoll(kModbusPort, "-t 4 -r 8193", "1").status, 0);
            EXPECT_TRUE(
                eventually([&] { return mbpoll(kModbusPort, "-t 3:int -B -r 4352 -c 1").values()[4352] == "1"; }));
            EXPECT_TRUE(eventually([&] { return mbpoll(kModbusPort, "-t 4 -r 8193 -c 1").values()[8193] == "0"; }));

            const auto refused = mbpoll(kModbusPort, "-t 3 -r 28672 -c 1");
            EXPECT_NE(refused.output.find("Illegal data address"), std::string::npos) << refused.output;
            EXPECT_EQ(firmware.stop(), 0);
        },
        "", 2 * kStartMs);
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

}  // namespace
