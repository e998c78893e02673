// The Modbus endpoints over the API: the register map as JSON and Markdown with two simulated
// charge points, and start, stop and status of the station's server on port 502 inside a
// network namespace of its own.
#include "zarn/http/modbus_endpoints.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <string>

#include "base/stl/network/netns.h"
#include "support/cp_api_fixture.h"

namespace zarn::test {
namespace {

using nlohmann::json;
using namespace zarn::http;  // NOLINT: the handlers under test

class ModbusEndpointsTest : public CPApiTest {};

TEST_F(ModbusEndpointsTest, TheMapListsBothTablesAndTheChargePointsHoldingBlocks)
{
    const uint32_t first = addSimulator();
    const uint32_t second = addSimulator();
    ASSERT_NE(first, 0U);
    ASSERT_NE(second, 0U);
    const uint32_t low = std::min(first, second);
    const uint32_t high = std::max(first, second);

    for (const char* path : {"/protocols/modbus_tcp/registers", "/protocols/modbus_tcp/registers?format=json",
                             "/protocols/modbus_tcp/registers?format=MD"}) {
        const Reply reply = get(path);
        ASSERT_EQ(reply.status, 200) << path;
        EXPECT_NE(reply.body.find("\n  \"blocks\""), std::string::npos) << "indented by two: " << path;
        const json& map = reply.json;
        EXPECT_EQ(map["server"],
                  (json{{"ip", "0.0.0.0"}, {"port", 502}, {"running", false}, {"enabled", true}, {"unit_id", 0}}));
        ASSERT_EQ(map["blocks"]["device"]["registers"].size(), 12U);
        ASSERT_EQ(map["blocks"]["per_connector"]["registers"].size(), 26U);
        EXPECT_EQ(map["blocks"]["device"]["base"], 4096);
        EXPECT_EQ(map["blocks"]["per_connector"]["segment_size"], 128);
        EXPECT_EQ(map["blocks"]["device"]["registers"][0],
                  (json{{"name", "main_cb_current_max"},
                        {"address", 4096},
                        {"width", 1},
                        {"kind", "input"},
                        {"writable", false},
                        {"data_type", "u16"},
                        {"unit", "A"},
                        {"description", "Main circuit breaker current limit configured on the device"}}));
        const json& flow = map["blocks"]["per_connector"]["registers"][2];
        EXPECT_EQ(flow["enum_values"], "0=unknown,1=ac,2=dc");
        EXPECT_FALSE(map["blocks"]["per_connector"]["registers"][0].contains("enum_values"));
        EXPECT_EQ(map["blocks"]["device"]["registers"][11]["kind"], "holding");
        EXPECT_EQ(map["connectors"],
                  (json{{{"index", 0}, {"internal_id", low}, {"current_flow", "ac"}, {"base_address", 8192}},
                        {{"index", 1}, {"internal_id", high}, {"current_flow", "ac"}, {"base_address", 8320}}}));
    }

    httplib::Client client = local();
    for (const char* format : {"md", "markdown"}) {
        const auto result = client.Get((std::string("/protocols/modbus_tcp/registers?format=") + format).c_str());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->get_header_value("Content-Type"), "text/markdown; charset=utf-8");
        const std::string& md = result->body;
        EXPECT_EQ(md.rfind("# Modbus TCP register map\n\n", 0), 0U);
        for (const std::string& line : {
                 std::string("Server: `0.0.0.0:502` (unit id 0, stopped)\n"),
                 std::string("## Device block (base 0x1000)\n\n"),
                 std::string(
                     "| 4096 | 0x1000 | 1 | input | RO | u16 | `main_cb_current_max` | A | Main circuit breaker "
                     "current limit configured on the device |\n"),
                 std::string("| 4098 | 0x1002 | 1 | holding | RW | u16 | `extern_power_limit_holding` | W |"),
                 std::string("## Per-connector block (base 0x2000, segment size 0x80)\n\n"),
                 std::string("| 10 | 0xa | 2 | input | RO | i32 | `charging_current` | mA |"),
                 std::string("| 2 | 0x2 | 1 | input | RO | u16 | `connector_id` |  | OCPP"),
                 "| 0 | " + std::to_string(low) + " | AC | 0x2000 |\n",
                 "| 1 | " + std::to_string(high) + " | AC | 0x2080 |\n\n",
             }) {
            EXPECT_NE(md.find(line), std::string::npos) << line << "\n---\n" << md;
        }
        EXPECT_EQ(md.find("0=unknown,1=ac"), std::string::npos) << "no enumeration text in the document";
    }
}

TEST_F(ModbusEndpointsTest, StopAndStatusOfAStoppedServer)
{
    EXPECT_EQ(get("/modbus/status").json, (json{{"running", false}}));
    const Reply stop = post("/modbus/stop", json::object());
    EXPECT_EQ(stop.status, 200);
    EXPECT_EQ(stop.json, (json{{"success", true}, {"message", "Modbus TCP service is not running"}}));
}

// The station's own server on 0.0.0.0:502, driven by the handlers, in a namespace of its own.
TEST(ModbusEndpointsOnPort502, StartTwiceServeAndStop)
{
    const auto result = runInNetworkNamespace({"ip link set lo up"}, [] {
        const auto call = [](void (*handler)(const httplib::Request&, httplib::Response&)) {
            httplib::Request request;
            httplib::Response response;
            handler(request, response);
            return std::make_pair(response.status, json::parse(response.body));
        };
        auto started = call(handleModbusStart);
        EXPECT_EQ(started.second, (json{{"success", true}, {"message", "Modbus TCP service started"}}));
        EXPECT_EQ(call(handleModbusStart).second["message"], "Modbus TCP service is already running");
        EXPECT_EQ(call(handleModbusStatus).second, (json{{"running", true}}));

        modbus_t* client = modbus_new_tcp("127.0.0.1", 502);
        bool connected = false;
        for (int i = 0; i < 50 && !connected; ++i) {
            connected = modbus_connect(client) == 0;
            if (!connected) {
                usleep(50000);
            }
        }
        EXPECT_TRUE(connected);
        uint16_t regs[12] = {};
        EXPECT_EQ(modbus_read_input_registers(client, 0x1000, 12, regs), 12);
        modbus_close(client);
        modbus_free(client);

        EXPECT_EQ(call(handleModbusStop).second, (json{{"success", true}, {"message", "Modbus TCP service stopped"}}));
        EXPECT_EQ(call(handleModbusStatus).second, (json{{"running", false}}));
    });
    if (result.unavailable) {
        GTEST_SKIP() << result.reason;
    }
    EXPECT_TRUE(result.passed) << result.reason;
}

}  // namespace
}  // namespace zarn::test
