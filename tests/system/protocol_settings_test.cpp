// ctest-timeout: 180
// The user's protocol settings of the running firmware (POST /protocols/config) bring its
// services in line with what was saved: the MQTT client enabled against a mosquitto broker that
// the test starts connects and subscribes with the settings just saved, and disabled again it
// leaves the broker; the Modbus TCP server enabled the same way listens on its fixed port 502
// and answers a master (mbpoll), and disabled again it stops listening. The test runs in a network
// namespace of its own (port 502); where none can be made it is skipped.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "support/firmware_process.h"
#include "support/mbpoll_client.h"
#include "support/mosquitto_broker.h"
#include "support/test_support.h"
#include "support/wait.h"

namespace {

using nlohmann::json;

constexpr uint16_t kModbusPort = 502;
constexpr long kStartMs = 30000;
constexpr long kApplyMs = 15000;  // a start or stop of one service on a loaded machine
constexpr const char* kClientId = "settings-under-test";

// Whether something accepts a TCP connection on 127.0.0.1:port right now.
bool listening(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The entry of GET /protocols/status for the service named `type`; an empty object while there is
// none (the services are registered after the REST API starts).
json statusOf(httplib::Client& api, const std::string& type)
{
    const auto reply = api.Get("/protocols/status");
    if (!reply || reply->status != 200) {
        return json::object();
    }
    const json list = json::parse(reply->body, nullptr, false);
    if (!list.is_object() || !list.contains("protocols")) {
        return json::object();
    }
    for (const json& entry : list.at("protocols")) {
        if (entry.value("type", "") == type) {
            return entry;
        }
    }
    return json::object();
}

TEST(FirmwareProtocolSettings, EnabledByTheUserSettingsAServiceRunsAndDisabledItStops)
{
    const auto r = zarn::test::runInNetworkNamespace(
        {"ip link set lo up"},
        [] {
            zarn::test::TempDir dir;
            zarn::test::TempDir brokerDir;
            zarn::test::MosquittoBroker broker(brokerDir.path(), zarn::test::freeTcpPort());
            broker.start();
            const uint16_t httpPort = zarn::test::freeTcpPort();
            const json config = {
                {"version", "1.0"},
                {"services", {{"http", {{"port", httpPort}}}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
            };
            zarn::test::writeFile(dir.file("config.json"), config.dump());
            zarn::test::FirmwareProcess firmware(dir.path());
            ASSERT_TRUE(zarn::test::waitForListener(httpPort, kStartMs)) << firmware.output();
            httplib::Client api("127.0.0.1", httpPort);
            api.set_read_timeout(15, 0);

            const json mqtt = {{"enabled", true},
                               {"broker_address", "127.0.0.1"},
                               {"port", broker.port()},
                               {"username", zarn::test::MosquittoBroker::kUser},
                               {"password", zarn::test::MosquittoBroker::kPassword},
                               {"topic", "station/cmd"},
                               {"client_id", kClientId}};
            const std::string subscribed = std::string(kClientId) + " 2 station/cmd";
            const std::string left = std::string("Client ") + kClientId + " disconnected";
            const struct {
                const char* type;  // the service's name in GET /protocols/status
                json on;           // the body that enables it
                json off;          // the body that disables it again
                std::function<bool()> serves;
                std::function<bool()> gone;
            } rows[] = {
                {"mqtt",
                 {{"mqtt", mqtt}},
                 {{"mqtt", {{"enabled", false}}}},
                 [&] {
                     return broker.log().find(subscribed) != std::string::npos &&
                            statusOf(api, "mqtt").value("connection_status", "") == "Connected";
                 },
                 [&] { return broker.log().find(left) != std::string::npos; }},
                {"modbus_tcp",
                 {{"modbus_tcp", {{"enabled", true}}}},
                 {{"modbus_tcp", {{"enabled", false}}}},
                 [] { return zarn::test::mbpoll(kModbusPort, "-t 3 -r 4096 -c 2").values().size() == 2U; },
                 [] { return !listening(kModbusPort); }},
            };
            for (const auto& row : rows) {
                ASSERT_TRUE(
                    zarn::test::eventually([&] { return statusOf(api, row.type).contains("running"); }, kStartMs))
                    << row.type;
                EXPECT_FALSE(statusOf(api, row.type).value("running", true)) << row.type;
                const auto on = api.Post("/protocols/config", row.on.dump(), "application/json");
                ASSERT_TRUE(on) << row.type;
                EXPECT_EQ(on->status, 200) << row.type << " " << on->body;
                EXPECT_TRUE(zarn::test::eventually(row.serves, kApplyMs)) << row.type << "\n" << broker.log();
                const json running = statusOf(api, row.type);
                EXPECT_EQ(running.value("running", false), true) << running;
                EXPECT_EQ(running.value("enabled", false), true) << running;
                EXPECT_EQ(running.value("last_error", "?"), "") << running;

                const auto off = api.Post("/protocols/config", row.off.dump(), "application/json");
                ASSERT_TRUE(off) << row.type;
                EXPECT_EQ(off->status, 200) << row.type << " " << off->body;
                EXPECT_TRUE(zarn::test::eventually(row.gone, kApplyMs)) << row.type << "\n" << broker.log();
                EXPECT_TRUE(
                    zarn::test::eventually([&] { return !statusOf(api, row.type).value("running", true); }, kApplyMs))
                    << statusOf(api, row.type);
            }
            EXPECT_EQ(firmware.stop(), 0);
        },
        "", 4 * kStartMs);
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

}  // namespace
