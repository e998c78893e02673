// ctest-timeout: 180
// Energy meters configured over REST survive a restart of the built firmware: ids, names, the
// main meter, the pairing and the four settings kept beside the saved sixteen ("ip_port",
// "serial_port", "gpio_pin_for_pulses", "pulse_mode") read the same after the restart.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using zarn::test::FirmwareProcess;

constexpr long kStartMs = 30000;

class FirmwareMeterRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = zarn::test::freeTcpPort();
        const json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_port}}}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
        };
        zarn::test::writeFile(m_dir.file("config.json"), config.dump());
        start();
    }

    void start()
    {
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(zarn::test::waitForListener(m_port, kStartMs)) << m_firmware->output();
    }

    json request(const std::string& path, const json* body) const
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(10, 0);
        const httplib::Result result =
            body != nullptr ? client.Post(path.c_str(), body->dump(), "application/json") : client.Get(path.c_str());
        if (!result) {
            ADD_FAILURE() << path << ": no response: " << httplib::to_string(result.error());
            return json();
        }
        EXPECT_EQ(result->status, 200) << path << " " << result->body;
        return json::parse(result->body, nullptr, false);
    }

    // The meters as GET shows them, without the live connection state.
    json settings() const
    {
        json meters = request("/energymeter/config", nullptr).at("energymeter");
        for (json& meter : meters) {
            meter.erase("connection_state");
        }
        return meters;
    }

    zarn::test::TempDir m_dir;
    std::unique_ptr<FirmwareProcess> m_firmware;
    uint16_t m_port = 0;
};

TEST_F(FirmwareMeterRestart, MetersReadTheSameAfterARestart)
{
    const json grid = {{"manufacturer", "Shelly"}, {"model", "3EM"}, {"ip", "192.0.2.10"}, {"name", "grid"}};
    const json paired = {{"manufacturer", "Noark"},
                         {"model", "EX9EMS"},
                         {"communication", "pulse"},
                         {"usage", "EVSE Monitor"},
                         {"evse_id", 12},
                         {"ip_port", 8080},
                         {"serial_port", "/dev/ttyUSB0"},
                         {"gpio_pin_for_pulses", 17},
                         {"pulse_mode", "gpio"},
                         {"led_zone_index", 2},
                         {"name", "garage"}};
    const json first = request("/energymeter/add", &grid);
    const json second = request("/energymeter/add", &paired);
    ASSERT_TRUE(first.is_object() && second.is_object());
    const json before = settings();
    ASSERT_EQ(before.size(), 2U) << before.dump();
    EXPECT_EQ(before[0].at("usage"), "ENet Monitor");
    EXPECT_EQ(before[1].at("evse_id"), "12");

    EXPECT_EQ(m_firmware->stop(), 0);
    start();
    EXPECT_EQ(settings(), before) << "ids, the main meter, the pairing and every shown setting";
    EXPECT_EQ(settings()[1].at("pulse_mode"), "gpio");
    EXPECT_EQ(settings()[1].at("ip_port"), 8080);
}

}  // namespace
