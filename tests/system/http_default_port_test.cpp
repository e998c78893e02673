// ctest-lock: port25430
// ctest-timeout: 180
// The firmware's REST API on its default address 0.0.0.0:25430: a port setting that is not a
// whole number keeps the default, and the default port in use ends the firmware with its
// failure status and the listen address in the error.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/test_support.h"

namespace {

constexpr uint16_t kDefaultPort = 25430;
constexpr long kStartMs = 30000;

void writeConfig(const zarn::test::TempDir& dir, const nlohmann::json& http)
{
    const nlohmann::json config = {
        {"version", "1.0"},
        {"services", {{"http", http}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
    };
    zarn::test::writeFile(dir.file("config.json"), config.dump());
}

TEST(FirmwareDefaultPort, PortGivenAsTextKeepsTheDefault)
{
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
}

TEST(FirmwareDefaultPort, DefaultPortInUseEndsTheFirmware)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;  // the port may still have connections of an earlier test in TIME_WAIT
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kDefaultPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Held by this test, or by something else on the machine: taken either way.
    if (::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        ASSERT_EQ(::listen(holder, 1), 0);
    }

    zarn::test::TempDir dir;
    writeConfig(dir, nlohmann::json::object());
    zarn::test::FirmwareProcess firmware(dir.path());
    int status = -1;
    ASSERT_TRUE(firmware.waitExit(kStartMs, status)) << firmware.output();
    EXPECT_NE(status, 0);
    EXPECT_TRUE(firmware.outputContains("HTTP server could not be started on 0.0.0.0:25430")) << firmware.output();
    ::close(holder);
}

}  // namespace
