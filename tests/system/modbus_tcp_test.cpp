// ctest-timeout: 180
// The built firmware's Modbus TCP server on its fixed address 0.0.0.0:502, read and written by
// mbpoll: the device block, the external power limit, authorization through a charge point's flag,
// and the refusal of an unmapped register; a silent and a half-sent master that hold no one up,
// a prompt stop, and a start on a taken port that fails. It runs in a network namespace of its own, so that a
// station running on this machine neither takes the port nor answers; where none can be made the
// test is skipped.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "support/wait.h"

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

// A station in `dir` with its REST API on `httpPort` and the Modbus TCP server on.
void writeModbusStation(const zarn::test::TempDir& dir, uint16_t httpPort)
{
    const nlohmann::json config = {
        {"version", "1.0"},
        {"services", {{"http", {{"port", httpPort}}}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
        {"protocols", {{"modbus_tcp", {{"enabled", true}}}}},
    };
    zarn::test::writeFile(dir.file("config.json"), config.dump());
}

TEST(FirmwareModbus, AMasterOnPort502ReadsWritesAndAuthorizes)
{
    const auto r = zarn::test::runInNetworkNamespace(
        {"ip link set lo up"},
        [] {
            using zarn::test::mbpoll;
            zarn::test::TempDir dir;
            const uint16_t httpPort = zarn::test::freeTcpPort();
            writeModbusStation(dir, httpPort);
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

TEST(FirmwareModbus, StalledMastersHoldNoOneStopIsPromptAndATakenPortFailsTheStart)
{
    const auto r = zarn::test::runInNetworkNamespace(
        {"ip link set lo up"},
        [] {
            using zarn::test::mbpoll;
            using zarn::test::msSince;
            zarn::test::TempDir dir;
            const uint16_t httpPort = zarn::test::freeTcpPort();
            writeModbusStation(dir, httpPort);
            zarn::test::FirmwareProcess firmware(dir.path());
            ASSERT_TRUE(zarn::test::waitForListener(kModbusPort, kStartMs)) << firmware.output();
            ASSERT_TRUE(zarn::test::waitForListener(httpPort, kStartMs)) << firmware.output();
            httplib::Client api("127.0.0.1", httpPort);
            api.set_read_timeout(10, 0);

            // A master that sent 4 bytes of a request and one that sent nothing: mbpoll's read is
            // answered at once, and both stalled masters are closed after about a second.
            for (int round = 0; round < 2; ++round) {
                zarn::test::RawMaster halfSent(kModbusPort);
                zarn::test::RawMaster silent(kModbusPort);
                ASSERT_TRUE(halfSent.send({0, 1, 0, 0})) << "round " << round;
                ASSERT_TRUE(silent.connected());
                const auto asked = zarn::test::SteadyClock::now();
                const auto read = mbpoll(kModbusPort, "-t 3 -r 4096 -c 2");
                EXPECT_EQ(read.values().size(), 2U) << read.output;
                EXPECT_LT(msSince(asked), 1000) << "round " << round;
                if (round == 0) {
                    EXPECT_LT(halfSent.closedWithinMs(3000), 1500);
                    EXPECT_GE(silent.closedWithinMs(3000), 0);
                    continue;
                }
                // A stop while both are still connected.
                const auto stopping = zarn::test::SteadyClock::now();
                const auto stopped = api.Post("/modbus/stop", "{}", "application/json");
                ASSERT_TRUE(stopped);
                EXPECT_EQ(stopped->status, 200) << stopped->body;
                EXPECT_LT(msSince(stopping), 1500);
                EXPECT_GE(halfSent.closedWithinMs(1000), 0);
                EXPECT_GE(silent.closedWithinMs(1000), 0);
            }

            // Another program holds port 502: the start answers failure; once it lets go, the
            // start succeeds and serves again.
            const int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(squatter, 0);
            const int reuse = 1;  // the closed masters' connections may linger in TIME_WAIT
            ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_port = htons(kModbusPort);
            ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&any), sizeof any), 0)
                << "the stop freed the port: " << errno;
            ASSERT_EQ(::listen(squatter, 1), 0);
            const auto refused = api.Post("/modbus/start", "{}", "application/json");
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->status, 500) << refused->body;
            EXPECT_EQ(nlohmann::json::parse(refused->body, nullptr, false).value("success", true), false)
                << refused->body;
            ::close(squatter);
            const auto started = api.Post("/modbus/start", "{}", "application/json");
            ASSERT_TRUE(started);
            EXPECT_EQ(started->status, 200) << started->body;
            EXPECT_EQ(mbpoll(kModbusPort, "-t 3 -r 4096 -c 2").values().size(), 2U);
            EXPECT_EQ(firmware.stop(), 0);
        },
        "", 2 * kStartMs);
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

}  // namespace
