// ctest-timeout: 240
// The device and system endpoints of the running firmware: the group settings last accepted come
// back after a restart; the configuration, its sync version and maintenance (a device_event
// reaches a WebSocket client); pairing state and no
// pairing code in the firmware's output at debug level; a command run by /system/exec; the
// equipment, measurement and limiter replies of a charging simulated charge point; and the
// RS-485 list with only the dummy channel. Every firmware gets free ports of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/http_reply.h"
#include "support/test_support.h"
#include "system/ws_peer.h"

namespace {

using nlohmann::json;
using zarn::test::FirmwareProcess;

constexpr long kStartMs = 30000;

class FirmwareDeviceEndpoints : public ::testing::Test {
protected:
    using Reply = zarn::test::HttpReply;

    void SetUp() override
    {
        m_port = zarn::test::freeTcpPort();
        m_wsPort = zarn::test::freeTcpPort();
        const json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_port}}}, {"websocket", {{"port", m_wsPort}}}}},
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

    void restart()
    {
        EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
        start();
    }

    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", m_port);
        c.set_read_timeout(15, 0);
        return c;
    }
    Reply get(const std::string& path) const { return zarn::test::toHttpReply(client().Get(path.c_str())); }
    Reply post(const std::string& path, const json& body) const
    {
        return zarn::test::toHttpReply(client().Post(path.c_str(), body.dump(), "application/json"));
    }
    json fileSection(const char* name) const
    {
        const json file = json::parse(zarn::test::readFile(m_dir.file("config.json")), nullptr, false);
        return file.is_object() && file.contains(name) ? file.at(name) : json();
    }

    zarn::test::TempDir m_dir;
    uint16_t m_port = 0;
    uint16_t m_wsPort = 0;
    std::unique_ptr<FirmwareProcess> m_firmware;
};

TEST_F(FirmwareDeviceEndpoints, GroupSettingsAndConfigurationSurviveARestart)
{
    ASSERT_EQ(post("/device/group/config", {{"station_priority", 7}, {"energy_group_id", 3}}).status, 200);
    ASSERT_EQ(post("/device/group/config", {{"topological_group_id", "7"}}).status, 400);
    const uint64_t before = fileSection("device").value("sync_version", 0ULL);
    Reply reply = post("/device/config", json::object());
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "null");
    EXPECT_GT(fileSection("device").value("sync_version", 0ULL), before);
    // A client of the local WebSocket server hears the deactivation.
    ASSERT_TRUE(zarn::test::WsPeer::available()) << "the npm packages of tests/system are missing (scripts/setup.sh)";
    zarn::test::WsPeer peer;
    ASSERT_TRUE(peer.open("ui", m_wsPort));
    peer.drainFor(500);
    const size_t eventsBefore = peer.frames("ui", "device_event").size();
    ASSERT_EQ(post("/device/config", {{"custom_name", "Depot 2"}, {"deactivate", true}}).status, 200);
    EXPECT_EQ(get("/device/status").json.at("status"), "maintenance");
    EXPECT_TRUE(peer.waitFor(
        [&] {
            for (const auto& frame : peer.frames("ui", "device_event")) {
                if (frame.text.find("maintenance") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        5000))
        << "no device_event with the maintenance state (" << eventsBefore << " before)";

    restart();
    const json group = get("/device/group/config").json;
    EXPECT_EQ(group.at("station_priority"), 7);
    EXPECT_EQ(group.at("energy_group_id"), 3);
    EXPECT_EQ(group.at("is_master"), false);
    EXPECT_EQ(get("/device/config").json.at("custom_name"), "Depot 2");
    EXPECT_EQ(get("/device/info").json.at("name"), "Depot 2");
    EXPECT_EQ(get("/device/status").json.at("status"), "maintenance");
}

TEST_F(FirmwareDeviceEndpoints, PairingExecAndTheStationsEquipment)
{
    const Reply status = get("/pairing/status");
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(status.json.at("pairing_code"), "");
    EXPECT_EQ(status.json.at("status"), "not_in_progress");
    const Reply started = get("/pairing/start");
    const std::string code = started.json.at("pairing_code");
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(get("/pairing/stop").body, "null");
    EXPECT_FALSE(m_firmware->outputContains(code)) << "the pairing code reached the firmware's output";

    const Reply exec = post("/system/exec", {{"command", "echo 'it works'; echo done >&2; exit 3"}});
    ASSERT_EQ(exec.status, 200) << exec.body;
    EXPECT_EQ(exec.json,
              (json{{"exit_code", 3}, {"stderr", "done\n"}, {"stdout", "it works\n"}, {"timed_out", false}}));

    const Reply added = post("/simulator/add", json::object());
    ASSERT_EQ(added.status, 200) << added.body;
    const uint32_t id = added.json.at("internal_id");
    for (const char* type : {"connect_vehicle", "authorize", "start_charging"}) {
        ASSERT_EQ(
            post("/simulator/action", {{"internal_id", id}, {"action", {{"type", type}, {"power", 7400}}}}).status,
            200);
    }
    const json list = get("/device/equipment/list").json;
    ASSERT_EQ(list.at("cp_list").size(), 1u) << list;
    EXPECT_EQ(list.at("cp_list").at(0).at("internal_id"), id);
    EXPECT_EQ(get("/device/measurement").json, (json{{"energymeter", json::array()}, {"evse", json::array()}}));
    const json limiter = get("/device/current-limiter/status").json;
    EXPECT_EQ(limiter.at("total_consumers"), 1);
    EXPECT_EQ(limiter.at("consumers").at(0).at("is_charging"), true);
    const json services = get("/device/services/status").json;
    EXPECT_EQ(services.at("charging_points").at("total"), 1);
    const json channels = get("/rs485/channels").json;
    EXPECT_GE(channels.at("count").get<int>(), 1);
    EXPECT_EQ(channels.at("channels").at(0).at("id"), 0);
}

// "log_level" sets the firmware's level at once and, saved with the configuration, after a
// restart: each row's level shows the lines at and above it and none below (the level column
// ends in the colour reset, "info\x1b[m]", also in a file). A name of no level is refused.
TEST_F(FirmwareDeviceEndpoints, LogLevelActsAtOnceAndAfterARestart)
{
    // Lines at three levels: the request banners (debug), the LED change (info), the coerced
    // voltage (warning).
    const auto level = [](const char* name) { return std::string(name) + "\x1b[m]["; };
    const auto logSomething = [this] {
        ASSERT_EQ(post("/led/config", {{"brightness", 50}}).status, 200);
        ASSERT_EQ(post("/device/config", {{"nominal_voltage", -5}}).status, 200);
    };
    const struct {
        const char* level;
        bool debug, info, warning;
    } rows[] = {
        {"debug", true, true, true},
        {"warn", false, false, true},
        {"error", false, false, false},
        {"info", false, true, true},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(post("/device/config", {{"log_level", row.level}}).status, 200) << row.level;
        const size_t mark = m_firmware->output().size();
        logSomething();
        const std::string after = m_firmware->output().substr(mark);
        EXPECT_EQ(after.find(level("debu")) != std::string::npos, row.debug) << row.level << "\n" << after;
        EXPECT_EQ(after.find(level("info")) != std::string::npos, row.info) << row.level << "\n" << after;
        EXPECT_EQ(after.find(level("warn")) != std::string::npos, row.warning) << row.level << "\n" << after;
        EXPECT_EQ(get("/device/config").json.at("log_level"), row.level);
    }
    const Reply unknown = post("/device/config", {{"log_level", "verbose"}});
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.json.value("key", ""), "log_level") << unknown.body;
    EXPECT_EQ(get("/device/config").json.at("log_level"), "info");

    // Saved as "warn", the level is set as soon as the configuration is read at the next start.
    ASSERT_EQ(post("/device/config", {{"log_level", "warn"}}).status, 200);
    restart();
    logSomething();
    const std::string output = m_firmware->output();
    const size_t applied = output.find("[DeviceManager] Log level set to warning");
    ASSERT_NE(applied, std::string::npos) << output;
    const std::string after = output.substr(output.find('\n', applied));
    EXPECT_EQ(after.find(level("info")), std::string::npos) << after;
    EXPECT_EQ(after.find(level("debu")), std::string::npos) << after;
    EXPECT_NE(after.find("nominal_voltage<=0 invalid"), std::string::npos) << after;
    EXPECT_EQ(get("/device/config").json.at("log_level"), "warn");
}

// A config.json an installer broke by hand while the station was stopped: the next start keeps
// it beside it as config.json.broken-<time>, says once which file it loaded instead and why, and
// runs on the copy the last save kept (the settings before that save).
TEST_F(FirmwareDeviceEndpoints, ABrokenConfigurationIsKeptAndThePreviousSettingsAreInForce)
{
    ASSERT_EQ(post("/device/config", {{"custom_name", "first"}}).status, 200);
    ASSERT_EQ(post("/device/config", {{"custom_name", "second"}}).status, 200);
    EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
    const std::string path = m_dir.file("config.json");
    const json previous = json::parse(zarn::test::readFile(path + ".backup"));
    EXPECT_EQ(previous.at("device").at("custom_name"), "first") << "the backup holds what the last save replaced";
    // The installer's edit: a trailing comma after the name.
    std::string text = zarn::test::readFile(path);
    const std::string named = "\"custom_name\": \"second\"";
    ASSERT_NE(text.find(named), std::string::npos) << text;
    text.replace(text.find(named), named.size(), "\"custom_name\": \"third\",,");
    zarn::test::writeFile(path, text);

    start();
    EXPECT_EQ(get("/device/config").json.at("custom_name"), "first");
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        if (entry.path().filename().string().rfind("config.json.broken-", 0) == 0) {
            kept.push_back(entry.path().string());
        }
    }
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(zarn::test::readFile(kept[0]), text);
    EXPECT_TRUE(json::parse(zarn::test::readFile(path), nullptr, false).is_object()) << "the file is whole again";
    const std::string output = m_firmware->output();
    size_t lines = 0;
    for (size_t at = output.find("could not be used"); at != std::string::npos;
         at = output.find("could not be used", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1U) << output;
    EXPECT_TRUE(m_firmware->outputContains("./config.json could not be used: it is no valid JSON (parse error at line"))
        << output;
    EXPECT_TRUE(m_firmware->outputContains("it is kept as " + std::string("./") +
                                           std::filesystem::path(kept[0]).filename().string()))
        << output;
    EXPECT_TRUE(m_firmware->outputContains("the previous settings (from ./config.json.backup")) << output;
    EXPECT_FALSE(m_firmware->outputContains("Loaded existing config")) << output;
}

// What the station reports is what is so: a "log_level" of no level, written into config.json
// by hand, is reported as the level in force; sections of the wrong JSON kind get their defaults
// with one warning naming them, and the file as it was is kept as a broken one is; a WebSocket
// client that connects later gets the seconds run so far in its device_event.
TEST_F(FirmwareDeviceEndpoints, TheStatusesSayWhatIsInForce)
{
    ASSERT_EQ(post("/device/config", {{"custom_name", "kept"}}).status, 200);
    EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
    const std::string path = m_dir.file("config.json");
    json file = json::parse(zarn::test::readFile(path));
    file["device"]["log_level"] = "loud";
    zarn::test::writeFile(path, file.dump(2));
    start();
    EXPECT_EQ(get("/device/config").json.at("log_level"), "info");
    EXPECT_EQ(get("/device/config").json.at("custom_name"), "kept");
    EXPECT_TRUE(m_firmware->outputContains("log_level \"loud\" names no log level")) << m_firmware->output();

    EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
    file = json::parse(zarn::test::readFile(path));
    file["device"] = "oops";
    file["protocols"] = json::array();
    const std::string edited = file.dump(2);
    zarn::test::writeFile(path, edited);
    start();
    const Reply device = get("/device/config");
    ASSERT_EQ(device.status, 200);
    EXPECT_EQ(device.json.at("custom_name"), "ZARN charger") << "the defaults of the section";
    EXPECT_EQ(get("/protocols").status, 200);
    const std::string output = m_firmware->output();
    const std::string warning =
        "sections of the wrong kind replaced by their defaults: \"device\" (string), "
        "\"protocols\" (array)";
    ASSERT_NE(output.find(warning), std::string::npos) << output;
    EXPECT_EQ(output.find(warning), output.rfind(warning)) << "said once";
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        if (entry.path().filename().string().rfind("config.json.broken-", 0) == 0) {
            kept.push_back(entry.path().string());
        }
    }
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(zarn::test::readFile(kept[0]), edited);
    const json repaired = json::parse(zarn::test::readFile(path));
    EXPECT_TRUE(repaired.at("device").is_object() && repaired.at("protocols").is_object()) << repaired;

    // The station has run a few seconds before the client connects.
    ASSERT_TRUE(zarn::test::WsPeer::available()) << "the npm packages of tests/system are missing (scripts/setup.sh)";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int64_t ranAtLeast = get("/device/status").json.at("runtime").get<int64_t>();
    ASSERT_GE(ranAtLeast, 2);
    zarn::test::WsPeer peer;
    ASSERT_TRUE(peer.open("ui", m_wsPort));
    ASSERT_TRUE(peer.waitFor([&] { return !peer.frames("ui", "device_event").empty(); }, 5000));
    const json event = json::parse(peer.frames("ui", "device_event").front().text);
    EXPECT_GE(event.at("payload").at("status").at("runtime").get<int64_t>(), ranAtLeast) << event;
}

}  // namespace

// Every number of the settings routes, written past its field: the reply is 400
// "invalid_arguments" naming the key and the configuration file keeps every byte; the bounds
// themselves are stored.
TEST_F(FirmwareDeviceEndpoints, NumbersPastTheirFieldAreRefusedNamingTheKey)
{
    const Reply added = post("/simulator/add", json::object());
    ASSERT_EQ(added.status, 200) << added.body;
    const uint32_t id = added.json.at("internal_id");
    ASSERT_EQ(post("/device/config", {{"custom_name", "kept"}}).status, 200);

    // Each number as the body writes it: 2^32, 2^64 - 1, -1, 1e30, and the 32-bit signed bounds.
    const std::string k2p32 = "4294967296";
    const std::string kMaxU64 = "18446744073709551615";
    const std::string kMinus1 = "-1";
    const std::string k1e30 = "1e30";
    const std::vector<std::string> unsigned32 = {k2p32, kMaxU64, k1e30, "4294967296.0"};
    const std::vector<std::string> unsigned32OrNegative = {k2p32, kMaxU64, k1e30, kMinus1, "-1.5"};
    const std::vector<std::string> unsigned16 = {"65536", k2p32, kMinus1, "1e5"};
    const std::vector<std::string> signed32 = {"2147483648", "-2147483649", kMaxU64, k1e30};
    const json device = {{"custom_name", "changed"}};
    const json chargePoint = {{"internal_id", id}, {"name", "changed"}};
    const json meter = {{"name", "changed"}, {"communication", "simulator"}};
    const json reader = {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}};
    const json simulated = {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}};
    // Values a write that fills its layer from the defaults would not store as sent: a text, a
    // fraction, a negative number, a boolean, null.
    const std::vector<std::string> notAsSent = {"\"7\"", "1.5", kMinus1, "true", "null"};
    // A price stored as a float must read back as a number the routes take again (below 2^63).
    const std::vector<std::string> price = {"\"0.30\"", kMinus1, "9223372036854775808", "1e19"};
    const json channel = {{"channel_id", 5}, {"serial_port", "/dev/ttyS5"}};
    const struct {
        const char* path;
        json base;          // the good keys beside the bad number, so that a partial merge shows
        const char* list;   // the number sits in the first element of this list, or null
        const char* group;  // nested form (in the element, for a list), or null for a plain key
        const char* key;
        std::vector<std::string> numbers;
    } cases[] = {
        {"/device/config", device, nullptr, nullptr, "charging_power_user_max_w", unsigned32},
        {"/device/config", device, nullptr, "charging", "charging_power_user_max_w", unsigned32},
        {"/device/config", device, nullptr, nullptr, "main_circuit_breaker_current_max", unsigned32},
        {"/device/config", device, nullptr, "electrical_parameters", "main_circuit_breaker_current_max", unsigned32},
        {"/device/config", device, nullptr, nullptr, "charger_circuit_breaker_current_max", unsigned32},
        {"/device/config", device, nullptr, "electrical_parameters", "charger_circuit_breaker_current_max", unsigned32},
        {"/device/config", device, nullptr, nullptr, "input_phase_count", unsigned32},
        {"/device/config", device, nullptr, nullptr, "ocpp_connection_loss_deauth_delay_sec", unsigned32},
        {"/device/config", device, nullptr, "restrictions", "ocpp_connection_loss_deauth_delay_sec", unsigned32},
        {"/device/config", device, nullptr, nullptr, "main_energymeter_internal_id", unsigned32},
        {"/device/config",
         device,
         nullptr,
         nullptr,
         "charging_restoration_max_downtime_sec",
         {kMaxU64, "9223372036854775808", k1e30}},
        {"/device/config", device, nullptr, "charging", "max_restoration_downtime_sec", {kMaxU64, k1e30}},
        {"/device/config", device, nullptr, nullptr, "reactivation_timestamp", {kMaxU64, k1e30}},
        {"/device/config", device, nullptr, nullptr, "timezone_gmt", signed32},
        {"/device/config", device, nullptr, nullptr, "nominal_voltage", {"1e39", "-1e39"}},
        {"/device/group/config", json::object(), nullptr, nullptr, "station_priority", unsigned32},
        {"/device/group/config", json::object(), nullptr, nullptr, "update_interval_ms", unsigned32},
        {"/device/group/config", json::object(), nullptr, nullptr, "failover_timeout_ms", unsigned32},
        {"/device/group/config", json::object(), nullptr, nullptr, "slave_timeout_ms", unsigned32},
        {"/device/group/config",
         json::object(),
         nullptr,
         nullptr,
         "topological_group_id",
         {kMinus1, k1e30, "18446744073709551616"}},
        {"/device/group/config", json::object(), nullptr, nullptr, "energy_group_id", {kMinus1, k1e30}},
        {"/general/user/cp/config/set", chargePoint, nullptr, nullptr, "charging_power_limit", unsigned32},
        {"/general/user/cp/config/set", chargePoint, nullptr, nullptr, "charging_current_limit", unsigned32},
        {"/general/user/cp/config/set", chargePoint, nullptr, nullptr, "priority", unsigned32},
        {"/general/user/cp/config/set", chargePoint, nullptr, nullptr, "occupancy_fee_threshold", unsigned32},
        {"/general/user/cp/config/set", chargePoint, nullptr, nullptr, "occupancy_fee_session_start_sec", unsigned32},
        {"/general/user/cp/config/set", chargePoint, nullptr, nullptr, "connector_id", unsigned32},
        {"/general/user/cp/config/set", chargePoint, nullptr, nullptr, "price_per_kwh", {"1e39", k1e30}},
        {"/user/cp/config/set", chargePoint, nullptr, nullptr, "priority", unsigned32},
        {"/user/cp/config/set", chargePoint, nullptr, nullptr, "priority", notAsSent},
        {"/general/user/cp/config/set", chargePoint, nullptr, nullptr, "price_per_kwh", price},
        {"/general/user/cp/config/set", chargePoint, nullptr, nullptr, "charging_power_limit", notAsSent},
        {"/general/service/cp/config/set", chargePoint, nullptr, nullptr, "price_per_kwh", price},
        {"/general/service/cp/config/set", chargePoint, nullptr, nullptr, "fee", {kMinus1, "\"1\""}},
        {"/general/service/cp/config/set", chargePoint, nullptr, nullptr, "priority", notAsSent},
        {"/general/service/cp/config/set", chargePoint, nullptr, nullptr, "charging_power_max", notAsSent},
        {"/general/service/cp/config/set", chargePoint, nullptr, nullptr, "led_zone_index", {k2p32, kMinus1, "\"1\""}},
        {"/general/developer/cp/config/set", chargePoint, nullptr, nullptr, "led_zone_index", {k2p32, kMinus1}},
        {"/general/developer/cp/config/set", chargePoint, nullptr, nullptr, "price_per_kwh", {kMinus1, "1e19"}},
        {"/general/service/cp/config/set", chargePoint, nullptr, nullptr, "charging_power_max", unsigned32},
        {"/general/service/cp/config/set", chargePoint, nullptr, nullptr, "charging_current_default", unsigned32},
        {"/general/service/cp/config/set", chargePoint, nullptr, nullptr, "phase_count", unsigned32},
        {"/general/service/cp/config/set", chargePoint, nullptr, nullptr, "paired_energymeter_internal_id", unsigned32},
        {"/general/developer/cp/config/set", chargePoint, nullptr, nullptr, "bus_address", unsigned32},
        {"/general/developer/cp/config/set", chargePoint, nullptr, nullptr, "port", unsigned32},
        {"/cp/add",
         {{"manufacturer", "Dorvane"}, {"model", "EVSE"}},
         nullptr,
         nullptr,
         "connector_id",
         unsigned32OrNegative},
        {"/cp/add",
         {{"manufacturer", "Dorvane"}, {"model", "EVSE"}},
         nullptr,
         nullptr,
         "charging_mode",
         unsigned32OrNegative},
        {"/cp/add", simulated, nullptr, nullptr, "connector_id", {"99999999999"}},
        {"/cp/add", simulated, nullptr, nullptr, "priority", {k2p32, kMinus1}},
        {"/cp/add", simulated, nullptr, nullptr, "charging_power_max", {k2p32}},
        {"/cp/add", simulated, nullptr, nullptr, "led_zone_index", {k2p32}},
        {"/cp/add", simulated, nullptr, nullptr, "price_per_kwh", {kMinus1, "1e19"}},
        {"/simulator/add", json::object(), nullptr, nullptr, "priority", {k2p32, kMaxU64}},
        {"/simulator/add", json::object(), nullptr, nullptr, "connector_id", {k2p32}},
        {"/simulator/add", json::object(), nullptr, nullptr, "price_per_kwh", {kMinus1, "1e19"}},
        {"/coordination/group-limit/enable", json::object(), nullptr, nullptr, "priority", {k2p32, kMaxU64}},
        {"/device/config", device, nullptr, nullptr, "main_energymeter_internal_id", {"\"7\"", "7"}},
        {"/energymeter/add", meter, nullptr, nullptr, "evse_id", {"\"twelve\"", "\"-1\""}},
        {"/rfid/card/add", {{"name", "no uid"}}, nullptr, nullptr, "uid", {"\"\""}},
        {"/energymeter/add", meter, nullptr, nullptr, "rs485_id", unsigned32OrNegative},
        {"/energymeter/add", meter, nullptr, nullptr, "modbus_address", unsigned32OrNegative},
        {"/energymeter/add", meter, nullptr, nullptr, "ip_port", unsigned32OrNegative},
        {"/energymeter/add", meter, nullptr, nullptr, "evse_id", unsigned32OrNegative},
        {"/user/energymeter/add", meter, nullptr, nullptr, "pulses_per_kwh", unsigned32OrNegative},
        {"/energymeter/config", meter, "energymeter", nullptr, "rs485_channel_id", unsigned32OrNegative},
        {"/user/energymeter/config", meter, "energymeter", nullptr, "gpio_pin_for_pulses", unsigned32OrNegative},
        {"/led/config", {{"auto_brightness", false}}, nullptr, nullptr, "brightness", unsigned32OrNegative},
        {"/led/config", {{"auto_brightness", false}}, nullptr, nullptr, "night_mode_start_hour", signed32},
        {"/led/config", {{"auto_brightness", false}}, nullptr, nullptr, "night_mode_brightness", signed32},
        {"/led-strip/add", {{"invert_direction", true}}, nullptr, nullptr, "gpio_pin_for_data", unsigned16},
        {"/led-strip/add", {{"invert_direction", true}}, nullptr, nullptr, "led_count", unsigned32OrNegative},
        {"/led-strip/edit?internal_id=0",
         {{"invert_direction", true}},
         nullptr,
         nullptr,
         "gpio_pin_for_clk",
         unsigned16},
        {"/led-zone/add", {{"invert_direction", true}}, nullptr, nullptr, "led_offset", unsigned32OrNegative},
        {"/led-zone/edit?internal_id=0",
         {{"invert_direction", true}},
         nullptr,
         nullptr,
         "z_index",
         unsigned32OrNegative},
        {"/buttons/config", json::object(), "buttons", nullptr, "contact_gpio", unsigned16},
        {"/buttons/config", json::object(), "buttons", nullptr, "led_gpio", unsigned16},
        {"/buttons/config", json::object(), "buttons", nullptr, "index", unsigned32OrNegative},
        {"/rs485/channel/add", channel, nullptr, nullptr, "baud_rate", unsigned32OrNegative},
        {"/rs485/channel/add", channel, nullptr, nullptr, "char_size", {"256", kMinus1, k1e30}},
        {"/rfid/reader/add", reader, nullptr, nullptr, "speaker_volume", unsigned32OrNegative},
        {"/rfid/reader/add", reader, nullptr, nullptr, "rs485_id", unsigned32OrNegative},
        {"/rfid/reader/add", reader, nullptr, nullptr, "bus_id", unsigned32OrNegative},
        {"/rfid/config", {{"desfire_enabled", true}}, nullptr, nullptr, "desfire_key_number", {"256", k2p32, k1e30}},
        {"/rfid/config", {{"desfire_enabled", true}}, "readers_config", nullptr, "rs485_channel_id", unsigned32},
        {"/protocols/config", json::object(), nullptr, "mqtt", "port", {"65536", "0", kMinus1, k2p32}},
        {"/protocols/developer",
         json::object(),
         nullptr,
         "ocpp",
         "heartbeat_interval",
         {"2147483648", kMinus1, kMaxU64}},
    };
    const std::string fileBefore = zarn::test::readFile(m_dir.file("config.json"));
    const json deviceBefore = get("/device/config").json;
    const json groupBefore = get("/device/group/config").json;
    const json metersBefore = get("/energymeter/config").json;
    const json readersBefore = get("/rfid/reader/list").json;
    const json chargePointsBefore = get("/cp/list").json;
    const json recordBefore = post("/general/developer/cp/config", {{"internal_id", id}}).json;
    for (const auto& c : cases) {
        for (const std::string& number : c.numbers) {
            json holder = c.list != nullptr ? json{{"name", "changed"}} : c.base;
            if (c.group != nullptr) {
                holder[c.group] = {{c.key, "@n@"}};
            } else {
                holder[c.key] = "@n@";
            }
            json body = c.base;
            std::string named = c.group != nullptr ? std::string(c.group) + "." + c.key : c.key;
            if (c.list != nullptr) {
                body[c.list] = json::array({holder});
                named = std::string(c.list) + "[0]." + named;
            } else {
                body = holder;
            }
            std::string text = body.dump();
            text.replace(text.find("\"@n@\""), 5, number);
            const Reply reply = zarn::test::toHttpReply(client().Post(c.path, text, "application/json"));
            EXPECT_EQ(reply.status, 400) << c.path << " " << text;
            EXPECT_EQ(reply.json.value("status", ""), "invalid_arguments") << c.path << " " << text;
            EXPECT_EQ(reply.json.value("key", ""), named) << c.path << " " << text << " " << reply.body;
        }
    }
    EXPECT_EQ(zarn::test::readFile(m_dir.file("config.json")), fileBefore);
    EXPECT_EQ(get("/device/config").json, deviceBefore);
    EXPECT_EQ(get("/device/group/config").json, groupBefore);
    EXPECT_EQ(get("/energymeter/config").json, metersBefore);
    EXPECT_EQ(get("/rfid/reader/list").json, readersBefore);
    EXPECT_EQ(get("/cp/list").json, chargePointsBefore);
    EXPECT_EQ(post("/general/developer/cp/config", {{"internal_id", id}}).json, recordBefore);
    EXPECT_EQ(post("/rfid/card/get-by-uid", {{"uid", ""}}).body, "null") << "a card with an empty uid was stored";

    // What the readers ignore stays ignored: a negative or fractional unsigned value, a voltage of
    // -5 V (230 V in its place); the bounds themselves are stored.
    EXPECT_EQ(
        post("/device/config", {{"charging_power_user_max_w", -1}, {"main_circuit_breaker_current_max", 5.5}}).status,
        200);
    EXPECT_EQ(get("/device/config").json.at("charging_power_user_max_w"), deviceBefore.at("charging_power_user_max_w"));
    EXPECT_EQ(post("/device/config", {{"nominal_voltage", -5}}).status, 200);
    EXPECT_EQ(get("/device/config").json.at("nominal_voltage"), 230.0);
    EXPECT_EQ(
        post("/device/config", {{"charging_power_user_max_w", 4294967295U}, {"timezone_gmt", -2147483647 - 1}}).status,
        200);
    const json stored = get("/device/config").json;
    EXPECT_EQ(stored.at("charging_power_user_max_w"), 4294967295U);
    EXPECT_EQ(stored.at("timezone_gmt"), -2147483647 - 1);
    EXPECT_EQ(post("/device/group/config", {{"station_priority", -1}, {"topological_group_id", 18446744073709551615U}})
                  .status,
              200);
    const json group = get("/device/group/config").json;
    EXPECT_EQ(group.at("station_priority"), 100);
    EXPECT_EQ(group.at("topological_group_id"), 18446744073709551615U);
    const Reply meterAdded = post("/energymeter/add", {{"name", "bounds"},
                                                       {"communication", "simulator"},
                                                       {"usage", "EVSE Monitor"},
                                                       {"rs485_id", 4294967295U},
                                                       {"pulses_per_kwh", 4294967295U}});
    ASSERT_EQ(meterAdded.status, 200) << meterAdded.body;
    const json meters = get("/energymeter/config").json.at("energymeter");
    ASSERT_EQ(meters.size(), 1U) << meters;
    EXPECT_EQ(meters.at(0).at("rs485_id"), 4294967295U);
    EXPECT_EQ(meters.at(0).at("pulses_per_kwh"), 4294967295U);
    const Reply readerAdded = post(
        "/rfid/reader/add", {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"rs485_channel_id", 4294967295U}});
    ASSERT_EQ(readerAdded.status, 200) << readerAdded.body;
    EXPECT_EQ(fileSection("rfid").at("readers_config").at(0).at("rs485_channel_id"), 4294967295U);
    EXPECT_EQ(post("/protocols/config", {{"mqtt", {{"port", 65535}}}}).status, 200);
    EXPECT_EQ(post("/protocols/developer", {{"ocpp", {{"heartbeat_interval", 2147483647}}}}).status, 200);
    const json protocols = fileSection("protocols");
    EXPECT_EQ(protocols.at("mqtt").at("port"), 65535);
    EXPECT_EQ(protocols.at("ocpp").at("heartbeat_interval"), 2147483647);
}

// What a settings route's read gives, its write takes back: each read, sent back whole, is
// answered 200 and reads the same again. The charge point holds a price high in its field and
// is paired with a meter by the decimal text the meter list shows, so that the rows carry them.
TEST_F(FirmwareDeviceEndpoints, WhatAReadGivesItsWriteTakesBackUnchanged)
{
    const Reply added = post("/simulator/add", {{"name", "bay"}});
    ASSERT_EQ(added.status, 200) << added.body;
    const uint32_t id = added.json.at("internal_id");
    ASSERT_EQ(post("/general/service/cp/config/set",
                   {{"internal_id", id}, {"price_per_kwh", 1e18}, {"priority", 3}, {"led_zone_index", nullptr}})
                  .status,
              200);
    const Reply meter = post("/energymeter/add", {{"name", "bay meter"},
                                                  {"manufacturer", "ZARN tech"},
                                                  {"model", "Simulator"},
                                                  {"communication", "simulator"},
                                                  {"usage", "EVSE Monitor"},
                                                  {"evse_id", std::to_string(id)}});
    ASSERT_EQ(meter.status, 200) << meter.body;
    const json meters = get("/energymeter/config").json.at("energymeter");
    ASSERT_EQ(meters.size(), 1U) << meters;
    EXPECT_EQ(meters.at(0).at("evse_id"), std::to_string(id)) << "the meter is paired by the text form";

    const json byId = {{"internal_id", id}};
    const struct {
        const char* read;
        bool readTakesId;  // a POST read naming the charge point, else a GET
        const char* write;
        std::vector<const char*> moving;  // keys a write or the live state changes by itself
    } rows[] = {
        {"/general/service/cp/config", true, "/general/service/cp/config/set", {}},
        {"/general/user/cp/config", true, "/general/user/cp/config/set", {}},
        {"/user/cp/config", true, "/user/cp/config/set", {}},
        {"/general/developer/cp/config", true, "/general/developer/cp/config/set", {"sync_version"}},
        {"/device/config", false, "/device/config", {"sync_version"}},
        {"/device/group/config", false, "/device/group/config", {}},
        {"/energymeter/config", false, "/energymeter/config", {}},
    };
    const auto read = [&](const auto& row) { return row.readTakesId ? post(row.read, byId).json : get(row.read).json; };
    const auto steady = [](const auto& row, json value) {
        for (const char* key : row.moving) {
            value.erase(key);
        }
        if (value.contains("energymeter")) {
            for (json& entry : value.at("energymeter")) {
                entry.erase("connection_state");
            }
        }
        return value;
    };
    for (const auto& row : rows) {
        const json before = read(row);
        const Reply written = post(row.write, before);
        EXPECT_EQ(written.status, 200) << row.write << " " << before.dump() << " " << written.body;
        EXPECT_EQ(steady(row, read(row)), steady(row, before)) << row.read;
    }
    EXPECT_EQ(post("/general/service/cp/config", byId).json.at("price_per_kwh").get<double>(),
              static_cast<double>(1e18F));
}
