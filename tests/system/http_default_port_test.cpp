// ctest-timeout: 180
// The firmware's REST API on its default address 0.0.0.0:25430: a port setting that is not a
// whole number keeps the default, and the default port in use ends the firmware with its
// failure status and the listen address in the error. Each case runs in a network namespace of
// its own, so that a station running on this machine neither takes the port nor answers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "support/firmware_process.h"
#include "support/test_support.h"

namespace {

constexpr uint16_t kDefaultPort = 25430;
constexpr int kStartMs = 30000;

void writeConfig(const zarn::test::TempDir& dir, const nlohmann::json& http)
{
    const nlohmann::json config = {
        {"version", "1.0"},
        {"services", {{"http", http}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
    };
    zarn::test::writeFile(dir.file("config.json"), config.dump());
}

// Runs `body` in a fresh network namespace with loopback up; skips where none can be made.
template <typename Body>
void inOwnNamespace(Body body)
{
    const auto r = zarn::test::runInNetworkNamespace({"ip link set lo up"}, body, "", 2 * kStartMs);
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

TEST(FirmwareDefaultPort, PortGivenAsTextKeepsTheDefault)
{
    inOwnNamespace([] {
        zarn::test::TempDir dir;
        writeConfig(dir, {{"port", "8080"}});
        zarn::test::FirmwareProcess firmware(dir.path());
        ASSERT_TRUE(zarn::test::waitForListener(kDefaultPort, kStartMs)) << firmware.output();
        httplib::Client client("127.0.0.1", kDefaultPort);
        const auto ping = client.Get("/ping");
        ASSERT_TRUE(ping);
        EXPECT_EQ(ping->status, 200);
        EXPECT_TRUE(firmware.outputContains("Starting HTTP server on 0.0.0.0:25430"));
        EXPECT_EQ(firmware.stop(), 0);
    });
}

TEST(FirmwareDefaultPort, DefaultPortInUseEndsTheFirmware)
{
    inOwnNamespace([] {
        const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kDefaultPort);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(holder, 1), 0);

        zarn::test::TempDir dir;
        writeConfig(dir, nlohmann::json::object());
        zarn::test::FirmwareProcess firmware(dir.path());
        int status = -1;
        ASSERT_TRUE(firmware.waitExit(kStartMs, status)) << firmware.output();
        EXPECT_NE(status, 0);
        EXPECT_TRUE(firmware.outputContains("HTTP server could not be started on 0.0.0.0:25430")) << firmware.output();
        ::close(holder);
    });
}

}  // namespace
