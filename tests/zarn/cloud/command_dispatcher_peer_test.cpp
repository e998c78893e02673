// ctest-cost: 30
// ctest-timeout: 300
// The cloud link's remote commands through the Node cloud peer: the dispatcher (names, the
// prefix, "help", unknown names, a request without "cmd", arguments of the wrong type), the
// missing-argument replies of every command, and the commands' effects on the station.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/sha.h>
#include <sqlite3.h>

#include "zarn/cloud/command_peer_fixture.h"
#include "zarn/cloud/command_dispatcher.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_led_strip_manager.h"

namespace zarn {
namespace {

using nlohmann::json;

class CommandDispatcherTest : public test::CloudCommandTest {
protected:
    void SetUp() override { startStation(); }

    // When the peer saw each keep-alive of the station, oldest first.
    std::vector<std::chrono::steady_clock::time_point> keepAlives()
    {
        const auto messages = peer->events("message");
        for (size_t i = m_seenAt.size(); i < messages.size(); ++i) {
            m_seenAt.push_back(std::chrono::steady_clock::now());
        }
        std::vector<std::chrono::steady_clock::time_point> out;
        for (size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].contains("json") && messages[i]["json"].is_object() &&
                messages[i]["json"].value("cmd", "") == "device.keep_alive") {
                out.push_back(m_seenAt[i]);
            }
        }
        return out;
    }
    std::vector<std::chrono::steady_clock::time_point> m_seenAt;

    static json commandNames()
    {
        json names = json::array();
        for (const char* name : cloud::kCommandNames) {
            names.push_back(name);
        }
        return names;
    }
};

TEST_F(CommandDispatcherTest, NamesReachTheirHandlers)
{
    const auto unknown = [](const std::string& name) {
        return json{{"error", "Unknown command: " + name},
                    {"hint", "Use 'help' to list all supported commands"},
                    {"supported_commands", commandNames()}};
    };
    struct Case {
        const char* what;
        json request;
        int status;
        json body;
    };
    const Case cases[] = {
        {"help", {{"cmd", "help"}}, 1, {{"data", {{"commands", commandNames()}, {"count", 29}}}}},
        {"help with the prefix",
         {{"cmd", "device.help"}},
         1,
         {{"data", {{"commands", commandNames()}, {"count", 29}}}}},
        {"the prefix twice", {{"cmd", "device.device.reboot"}}, 50, unknown("device.reboot")},
        {"an unknown name", {{"cmd", "device.frobnicate"}}, 50, unknown("frobnicate")},
        {"a numeric cmd", {{"cmd", 15}}, 7, {{"error", "Invalid argument type"}}},
        {"a string authorized_by",
         {{"cmd", "authorize_charging_point"}, {"args", {{"token", "t"}, {"authorized_by", "5"}}}},
         7,
         {{"error", "Invalid argument type"}}},
        {"a token that is no text",
         {{"cmd", "pause_charging_point"}, {"args", {{"token", 5}}}},
         7,
         {{"error", "Invalid argument type"}}},
        {"a numeric pairing code",
         {{"cmd", "try_pair"}, {"args", {{"pairing_code", 123456}}}},
         7,
         {{"error", "Invalid argument type"}}},
        {"a string start_time_min",
         {{"cmd", "timer_add"}, {"args", {{"start_time_min", "60"}, {"stop_time_min", 120}, {"day_of_week", {1}}}}},
         7,
         {{"error", "Invalid argument type"}}},
        {"a negative start_time_min",
         {{"cmd", "timer_add"}, {"args", {{"start_time_min", -1}, {"stop_time_min", 120}, {"day_of_week", {1}}}}},
         7,
         {{"error", "Invalid argument type"}}},
        {"rfid_card_add_cancel without learning", {{"cmd", "rfid_card_add_cancel"}}, 0, json::object()},
    };
    for (const Case& c : cases) {
        const json reply = ask(c.request);
        ASSERT_FALSE(reply.is_null()) << c.what;
        EXPECT_EQ(reply.value("status", -1), c.status) << c.what;
        EXPECT_EQ(reply["json"], c.body) << c.what;
    }
    // None of these ended the link: no second identify came.
    peer->drainFor(300);
    size_t identifies = 0;
    for (const auto& message : peer->events("message")) {
        identifies +=
            message.contains("json") && message["json"].is_object() && message["json"].value("cmd", "") == "identify"
                ? 1
                : 0;
    }
    EXPECT_EQ(identifies, 1U);
}

TEST_F(CommandDispatcherTest, AnIdleLinkAnswersARequestAtOnce)
{
    // The peer times each reply from its request frame. The requests come at moments spread over
    // 20 ms, and each must wake the worker rather than wait out a sleep (which would leave a
    // median near 10 ms).
    std::vector<long> micros;
    for (int i = 0; i < 11; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + (i * 7) % 20));
        const json reply = ask({{"cmd", "help"}});
        ASSERT_TRUE(reply.contains("sinceSentUs")) << "request " << i << ": " << reply.dump();
        micros.push_back(reply["sinceSentUs"].get<long>());
    }
    std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
    EXPECT_LT(micros[micros.size() / 2], 5000) << "median reply time in microseconds";
}

TEST_F(CommandDispatcherTest, ARequestWithoutCmdGetsNoReply)
{
    const uint32_t silent = send(R"({"args":{}})");
    const uint32_t after = send(R"({"cmd":"help"})");
    ASSERT_FALSE(replyOn(after).is_null()) << "requests behind it are served";
    EXPECT_TRUE(replyOn(silent, 300).is_null());
}

TEST_F(CommandDispatcherTest, MissingArgumentsAreNamed)
{
    struct Case {
        json request;
        const char* missing;
    };
    const auto bare = [](const char* cmd) { return json{{"cmd", cmd}}; };
    const auto with = [](const char* cmd, json args) { return json{{"cmd", cmd}, {"args", std::move(args)}}; };
    const Case cases[] = {
        {bare("device_config_edit"), "device_config_edit/args"},
        {with("device_config_edit", {{"config", 5}}), "device_config_edit/args.config"},
        {bare("file_download"), "file_download/args"},
        {with("file_download", json::object()), "file_download/args.path"},
        {bare("file_upload"), "file_upload/args"},
        {with("file_upload", json::object()), "file_upload/args.path"},
        {bare("file_list"), "file_list/args"},
        {with("file_list", {{"max_depth", 1}}), "file_list/args.path"},
        {with("file_list", {{"path", "/data"}}), "file_list/args.max_depth"},
        {bare("authorize_charging_point"), "authorize_charging_point/args"},
        {with("authorize_charging_point", json::object()), "authorize_charging_point/args.token"},
        {bare("deauthorize_charging_point"), "deauthorize_charging_point/args"},
        {with("deauthorize_charging_point", {{"internal_id", 1}}), "deauthorize_charging_point/args.token"},
        {bare("pause_charging_point"), "pause_charging_point/args"},
        {with("pause_charging_point", json::object()), "pause_charging_point/args.token"},
        {bare("resume_charging_point"), "resume_charging_point/args"},
        {with("resume_charging_point", json::object()), "resume_charging_point/args.token"},
        {bare("timer_add"), "timer_add/args"},
        {with("timer_add", {{"stop_time_min", 1}, {"day_of_week", {1}}}), "timer_add/args.start_time_min"},
        {with("timer_add", {{"start_time_min", 1}, {"day_of_week", {1}}}), "timer_add/args.stop_time_min"},
        {with("timer_add", {{"start_time_min", 1}, {"stop_time_min", 2}}), "timer_add/args.day_of_week"},
        {bare("timer_edit"), "timer_edit/args"},
        {with("timer_edit", json::object()), "timer_edit/args.internal_id"},
        {bare("timer_delete"), "timer_delete/args"},
        {with("timer_delete", json::object()), "timer_delete/args.internal_id"},
        {bare("try_pair"), "try_pair/args"},
        {with("try_pair", json::object()), "try_pair/args.pairing_code"},
        {bare("execute"), "execute/args"},
        {with("execute", json::object()), "execute/args/command"},
        {bare("log_level_set"), "log_level_set/args"},
        {with("log_level_set", {{"log_level", 3}}), "log_level_set/args.log_level"},
        {bare("rfid_card_add"), "rfid_card_add/args"},
        {with("rfid_card_add", {{"uid", 1234}}), "rfid_card_add/args.uid"},
        {bare("rfid_card_edit"), "rfid_card_edit/args"},
        {with("rfid_card_edit", {{"config", {{"name", "x"}}}}), "rfid_card_edit/args.internal_id"},
        {with("rfid_card_edit", {{"internal_id", 1}, {"config", "x"}}), "rfid_card_edit/args.config"},
        {bare("rfid_card_delete"), "rfid_card_delete/args"},
        {with("rfid_card_delete", json::object()), "rfid_card_delete/args.internal_id"},
        {bare("led_config_edit"), "led_config_edit/args"},
        {with("led_config_edit", {{"config", json::array()}}), "led_config_edit/args.config"},
        {bare("charging_point_config_edit"), "charging_point_config_edit/args"},
        {with("charging_point_config_edit", {{"config", json::object()}}),
         "charging_point_config_edit/args.internal_id"},
        {with("charging_point_config_edit", {{"internal_id", 1}, {"config", json::array()}}),
         "charging_point_config_edit/args.config"},
        {bare("energymeter_config_edit"), "energymeter_config_edit/args"},
        {with("energymeter_config_edit", {{"config", json::object()}}), "energymeter_config_edit/args.internal_id"},
        {with("energymeter_config_edit", {{"internal_id", 1}}), "energymeter_config_edit/args.config"},
        {bare("update_price_values"), "update_price_values/args"},
        {with("update_price_values", {{"connectors", json::object()}}), "update_price_values/args.connectors (array)"},
    };
    for (const Case& c : cases) {
        const json reply = ask(c.request);
        ASSERT_FALSE(reply.is_null()) << c.missing;
        EXPECT_EQ(reply.value("status", -1), 48) << c.missing;
        EXPECT_EQ(reply["json"], (json{{"error", std::string("Missing parameter ") + c.missing}})) << c.missing;
    }
    const json upload = ask({{"cmd", "file_upload"}, {"args", {{"path", m_dir.file("data/x")}}}});
    EXPECT_EQ(upload.value("status", -1), 48);
    EXPECT_EQ(upload["json"], (json{{"error", "No file data received"}}));
}

TEST_F(CommandDispatcherTest, ChargingCommandsDriveTheRegistry)
{
    const cp::InternalId a = createChargePoint();
    const cp::InternalId b = createChargePoint();
    const std::string aText = std::to_string(a.value());
    using By = cp::common::AuthorizedByE;
    struct Case {
        const char* what;
        json args;
        int status;
        By source;  // of charge point a after the request
    };
    const Case authorizations[] = {
        {"overrides and a target",
         {{"token", "t1"}, {"internal_id", a.value()}, {"price_per_kwh", 0.42}},
         0,
         By::Remote},
        {"the target as text", {{"token", "t2"}, {"internal_id", aText}, {"authorized_by", 5}}, 0, By::OCPP},
        {"source 0", {{"token", "t3"}, {"internal_id", a.value()}, {"authorized_by", 0}}, 0, By::Unknown},
        {"source 9", {{"token", "t4"}, {"internal_id", a.value()}, {"authorized_by", 9}}, 0, By::Unknown},
    };
    for (const Case& c : authorizations) {
        const json reply = ask({{"cmd", "authorize_charging_point"}, {"args", c.args}});
        EXPECT_EQ(reply.value("status", -1), c.status) << c.what << reply.dump();
        cp::RegisteredCP record;
        ASSERT_TRUE(snapshot(a, record));
        EXPECT_EQ(record.status.authorized_by.get(), c.source) << c.what;
        EXPECT_EQ(std::string(record.status.token.get().c_str()), c.args["token"].get<std::string>()) << c.what;
    }
    cp::RegisteredCP record;
    ASSERT_TRUE(snapshot(a, record));
    ASSERT_TRUE(record.pricing.price_per_kwh.hasValue());
    EXPECT_FLOAT_EQ(*record.pricing.price_per_kwh, 0.42F);

    const json refusals[][3] = {
        {json{{"token", "x"}, {"internal_id", 99}, {"fee_currency", "EUR"}}, 35,
         json{{"error", "Failed to apply session overrides"}, {"status", "resource_not_found"}}},
        {json{{"token", "x"}, {"internal_id", 99}}, 45,
         json{{"error", "Failed to authorize"}, {"status", "resource_not_found"}}},
        {json{{"token", "x"}, {"internal_id", "12a"}}, 7, json{{"error", "Invalid internal_id format"}}},
        {json{{"token", "x"}, {"internal_id", -1}}, 7, json{{"error", "Invalid internal_id format"}}},
        {json{{"token", "x"}, {"internal_id", true}}, 7, json{{"error", "Invalid internal_id format"}}},
        {json{{"token", "x"}, {"internal_id", 2.5}}, 7, json{{"error", "Invalid internal_id format"}}},
    };
    for (const auto& c : refusals) {
        const json reply = ask({{"cmd", "authorize_charging_point"}, {"args", c[0]}});
        EXPECT_EQ(reply.value("status", -1), c[1].get<int>()) << c[0].dump();
        EXPECT_EQ(reply["json"], c[2]) << c[0].dump();
    }

    // A card's session on b ends by a remote request naming b, whatever token it gives.
    cp::simulator::SimAction connect;
    connect.type = static_cast<uint32_t>(cp::simulator::SimActionTypeE::ConnectVehicle);
    ASSERT_TRUE(sim().applyAction(b, connect));
    sim().tickAll();
    ASSERT_TRUE(snapshot(b, record));
    ASSERT_TRUE(record.vehiclePresent());
    ASSERT_EQ(registry().authorizeSession("card-1", By::RFID, b), stl::ErrorE::Ok);
    ASSERT_TRUE(snapshot(b, record));
    ASSERT_TRUE(record.status.authorized.get());
    const json ended =
        ask({{"cmd", "deauthorize_charging_point"}, {"args", {{"token", "other"}, {"internal_id", b.value()}}}});
    EXPECT_EQ(ended.value("status", -1), 0) << ended.dump();
    ASSERT_TRUE(snapshot(b, record));
    EXPECT_FALSE(record.status.authorized.get());
    const json byToken = ask({{"cmd", "deauthorize_charging_point"}, {"args", {{"token", "nobody"}}}});
    EXPECT_EQ(byToken.value("status", -1), 45);
    EXPECT_EQ(byToken["json"], (json{{"error", "Failed to deauthorize"}, {"status", "resource_not_found"}}));

    for (const char* cmd : {"pause_charging_point", "resume_charging_point"}) {
        const json reply = ask({{"cmd", cmd}, {"args", {{"token", "unknown"}}}});
        EXPECT_EQ(reply.value("status", -1), 45) << cmd;
        const std::string text =
            std::string(cmd) == "pause_charging_point" ? "Failed to pause charging" : "Failed to resume charging";
        EXPECT_EQ(reply["json"], (json{{"error", text}, {"status", "resource_not_found"}})) << cmd;
    }
}

TEST_F(CommandDispatcherTest, ChargePointSettingsAndPrices)
{
    const cp::InternalId a = createChargePoint();
    const cp::InternalId b = createChargePoint();
    const uint64_t before = DeviceManager::instance().syncVersion();
    const json edit = ask({{"cmd", "charging_point_config_edit"},
                           {"args",
                            {{"internal_id", std::to_string(a.value())},
                             {"config",
                              {{"enable", false},
                               {"enabled", true},
                               {"charging_power_limit_w", 7400.9},
                               {"connector_id", -1},
                               {"priority", -3},
                               {"name", "Bay 1"},
                               {"fee_per_session", 1.5}}}}}});
    EXPECT_EQ(edit.value("status", -1), 1);
    EXPECT_TRUE(edit["json"].is_null()) << edit.dump();
    cp::general::DeveloperConfig config;
    ASSERT_EQ(registry().developerGetConfig(a, config), stl::ErrorE::Ok);
    EXPECT_FALSE(config.enable.get());
    EXPECT_EQ(config.charging_power_limit.get(), 7400U);
    EXPECT_EQ(std::string(config.name.get().c_str()), "Bay 1");
    EXPECT_FLOAT_EQ(config.fee.get(), 1.5F);
    cp::general::DeveloperConfig untouched;
    ASSERT_EQ(registry().developerGetConfig(b, untouched), stl::ErrorE::Ok);
    EXPECT_EQ(config.connector_id.get(), untouched.connector_id.get()) << "a negative connector_id is ignored";
    EXPECT_EQ(config.priority.get(), untouched.priority.get()) << "a negative priority is ignored";
    EXPECT_GT(DeviceManager::instance().syncVersion(), before);

    // Connector numbers stay apart: b takes 5, then a cannot, and nothing of a's edit is stored.
    const auto connectorEdit = [&](cp::InternalId id, const json& config) {
        return ask(
            {{"cmd", "charging_point_config_edit"}, {"args", {{"internal_id", id.value()}, {"config", config}}}});
    };
    EXPECT_EQ(connectorEdit(b, {{"connector_id", 5}}).value("status", -1), 1);
    const json clash = connectorEdit(a, {{"connector_id", 5}, {"name", "Bay 5"}});
    EXPECT_EQ(clash.value("status", -1), 45);
    EXPECT_EQ(clash["json"], (json{{"error", "connector_id 5 is already used by CP " + std::to_string(b.value())},
                                   {"status", "request_denied"}}));
    ASSERT_EQ(registry().developerGetConfig(a, config), stl::ErrorE::Ok);
    EXPECT_EQ(config.connector_id.get(), untouched.connector_id.get());
    EXPECT_EQ(std::string(config.name.get().c_str()), "Bay 1");
    EXPECT_EQ(connectorEdit(b, {{"connector_id", 5}}).value("status", -1), 1) << "its own connector";

    const json unknown =
        ask({{"cmd", "charging_point_config_edit"}, {"args", {{"internal_id", 99}, {"config", json::object()}}}});
    EXPECT_EQ(unknown.value("status", -1), 35);
    EXPECT_EQ(unknown["json"], (json{{"error", "Charging point not found"}, {"status", "resource_not_found"}}));

    const json prices = ask({{"cmd", "update_price_values"},
                             {"args",
                              {{"connectors",
                                {{{"internal_id", a.value()}, {"price_per_kwh", 0.3}},
                                 {{"internal_id", 99}, {"price_per_kwh", 0.3}},
                                 {{"internal_id", std::to_string(b.value())}, {"fee_currency", "EUR"}}}}}}});
    EXPECT_EQ(prices.value("status", -1), 1);
    EXPECT_EQ(
        prices["json"],
        (json{
            {"data",
             {{"applied", 2},
              {"failed", 1},
              {"failures",
               {{{"internal_id", "99"}, {"error", "Charging point not found"}, {"status", "resource_not_found"}}}}}}}));
    ASSERT_EQ(registry().developerGetConfig(a, config), stl::ErrorE::Ok);
    EXPECT_FLOAT_EQ(config.price_per_kwh.get(), 0.3F);
    ASSERT_EQ(registry().developerGetConfig(b, config), stl::ErrorE::Ok);
    EXPECT_EQ(std::string(config.fee_currency.get().c_str()), "EUR");
    const json empty = ask({{"cmd", "update_price_values"}, {"args", {{"connectors", json::array()}}}});
    EXPECT_EQ(empty["json"], (json{{"data", {{"applied", 0}, {"failed", 0}}}}));
}

TEST_F(CommandDispatcherTest, LedAndEnergyMeterSettings)
{
    const uint64_t before = DeviceManager::instance().syncVersion();
    const json endBefore = ConfigManager::instance().getSection("led").value("night_mode_end_hour", json());
    const json led = ask({{"cmd", "led_config_edit"},
                          {"args",
                           {{"config",
                             {{"color_charging", "ff0000"},
                              {"color_charging_done", "#00ff00"},
                              {"color_idle_no_auth", "0000ff"},
                              {"brightness_max", 150},
                              {"night_mode_start_min", 1350},
                              {"night_mode_end_min", -5},
                              {"night_mode_enabled", true}}}}}});
    EXPECT_EQ(led.value("status", -1), 1) << led.dump();
    EXPECT_TRUE(led["json"].is_null());
    const LEDStripConfigGet leds = LEDStripManager::instance().get();
    EXPECT_EQ(leds.common.state(LEDStateColorE::Charging).color.get(), stl::color::RGB(255, 0, 0));
    EXPECT_EQ(leds.common.state(LEDStateColorE::AuthNotRequired).color.get(), stl::color::RGB(0, 0, 255));
    EXPECT_EQ(leds.common.state(LEDStateColorE::ChargingDone).color.get(),
              leds.common.state(LEDStateColorE::ChargingDone).defaultColor.get())
        << "a colour with a hash sign is ignored";
    EXPECT_EQ(leds.common.brightness_max.get(), 100U);
    const json section = ConfigManager::instance().getSection("led");
    EXPECT_EQ(section.value("night_mode_start_hour", -1), 22);
    EXPECT_EQ(section.value("night_mode_start_minute", -1), 30);
    EXPECT_EQ(section.value("night_mode_enabled", false), true);
    EXPECT_EQ(section.value("night_mode_end_hour", json()), endBefore) << "a negative minute value is ignored";
    EXPECT_GT(DeviceManager::instance().syncVersion(), before);

    namespace em = stl::driver::energymeter;
    EnergymeterSet meter;
    meter.manufacturer.set(em::ManufacturerE::Simulator);
    meter.model.set(em::ModelE::Simulator);
    meter.communication.set(em::ConnectionTypeE::Simulator);
    meter.internal_id.set(cp::InternalId(4711));
    meter.enable.set(true);
    ASSERT_EQ(EnergymeterManager::instance().set({meter}), stl::ErrorE::Ok);
    struct Case {
        const char* what;
        json args;
        int status;
        json body;
        bool enabled;
    };
    const Case cases[] = {
        {"enabled false",
         {{"internal_id", "4711"}, {"config", {{"enabled", false}, {"pulses_per_kwh", -1}}}},
         1,
         nullptr,
         false},
        {"enable wins", {{"internal_id", 4711}, {"config", {{"enable", true}, {"enabled", false}}}}, 1, nullptr, true},
        {"an unknown meter",
         {{"internal_id", 12}, {"config", {{"enable", false}}}},
         35,
         {{"error", "Energymeter not found"}, {"status", "resource_not_found"}},
         true},
        {"a bad identifier",
         {{"internal_id", -4}, {"config", {{"enable", false}}}},
         7,
         {{"error", "Invalid internal_id format"}},
         true},
    };
    for (const Case& c : cases) {
        const json reply = ask({{"cmd", "energymeter_config_edit"}, {"args", c.args}});
        EXPECT_EQ(reply.value("status", -1), c.status) << c.what;
        EXPECT_EQ(reply["json"], c.body) << c.what;
        const auto meters = EnergymeterManager::instance().get();
        ASSERT_EQ(meters.size(), 1U);
        EXPECT_EQ(meters[0].config.enable.get(), c.enabled) << c.what;
    }
    EnergymeterManager::instance().stop();
}

TEST_F(CommandDispatcherTest, DeviceDataAndConfiguration)
{
    const json full = ask({{"cmd", "device_data_get_full"}});
    EXPECT_EQ(full.value("status", -1), 1);
    EXPECT_TRUE(full["json"]["data"].is_object()) << full.dump();
    const json info = ask({{"cmd", "device_info_get"}});
    EXPECT_EQ(info.value("status", -1), 1);
    EXPECT_EQ(info["json"].value("cmd", ""), "device_info_get");
    bool loopback = false;
    for (const json& ifc : info["json"]["data"]["network"]["ifc_list"]) {
        loopback = loopback || (ifc.value("name", "") == "lo" && ifc.value("address", "") == "127.0.0.1");
    }
    EXPECT_TRUE(loopback) << info["json"]["data"]["network"].dump();
    EXPECT_EQ(info["json"]["data"]["device"], full["json"]["data"]);

    const uint64_t before = DeviceManager::instance().syncVersion();
    const json edit = ask({{"cmd", "device_config_edit"}, {"args", {{"config", {{"log", {{"log_level_max", 2}}}}}}}});
    EXPECT_EQ(edit.value("status", -1), 1) << edit.dump();
    EXPECT_TRUE(edit["json"].is_null());
    EXPECT_GT(DeviceManager::instance().syncVersion(), before);
}

TEST_F(CommandDispatcherTest, TimeWindowsLeaveTombstones)
{
    const json added = ask(
        {{"cmd", "timer_add"}, {"args", {{"start_time_min", 1320}, {"stop_time_min", 360}, {"day_of_week", {5, 6}}}}});
    ASSERT_EQ(added.value("status", -1), 1) << added.dump();
    const uint64_t id = added["json"]["data"]["internal_id"].get<uint64_t>();
    EXPECT_NE(id, 0U);
    const std::string idText = std::to_string(id);
    struct Case {
        const char* what;
        json request;
        int status;
        json body;
    };
    const Case cases[] = {
        {"disable",
         {{"cmd", "timer_edit"},
          {"args", {{"internal_id", idText}, {"config", {{"enable", false}, {"day_of_week", 3}}}}}},
         1,
         nullptr},
        {"an unknown window without config",
         {{"cmd", "timer_edit"}, {"args", {{"internal_id", 424242}}}},
         35,
         {{"error", "Timer not found"}}},
        {"a known window without config",
         {{"cmd", "timer_edit"}, {"args", {{"internal_id", id}}}},
         48,
         {{"error", "Missing parameter timer_edit/args.config"}}},
        {"a bad identifier",
         {{"cmd", "timer_delete"}, {"args", {{"internal_id", "x1"}}}},
         7,
         {{"error", "Invalid internal_id format"}}},
        {"delete", {{"cmd", "timer_delete"}, {"args", {{"internal_id", idText}}}}, 1, nullptr},
        {"delete again",
         {{"cmd", "timer_delete"}, {"args", {{"internal_id", id}}}},
         35,
         {{"error", "Timer not found"}}},
    };
    for (const Case& c : cases) {
        const json reply = ask(c.request);
        EXPECT_EQ(reply.value("status", -1), c.status) << c.what;
        EXPECT_EQ(reply["json"], c.body) << c.what;
        if (std::string(c.what) == "disable") {
            stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
            ASSERT_EQ(AuthTimerManager::m_authTimerList.size(), 1U);
            EXPECT_FALSE(AuthTimerManager::m_authTimerList[0].enable.get());
            EXPECT_EQ(AuthTimerManager::m_authTimerList[0].day_of_week.get(), (std::vector<uint32_t>{5, 6}));
        }
    }
    json tombstones = json::object();
    DeviceManager::instance().appendTombstonesJSON(tombstones);
    ASSERT_TRUE(tombstones.contains("timer_tombstones")) << tombstones.dump();
    EXPECT_EQ(tombstones["timer_tombstones"]["list"].size(), 1U)
        << "one deletion, one tombstone: " << tombstones.dump();
}

TEST_F(CommandDispatcherTest, CardsAndLearning)
{
    const json status = ask({{"cmd", "rfid_card_add_status"}});
    EXPECT_EQ(status.value("status", -1), 1);
    EXPECT_EQ(status["json"]["data"]["status"], "none");
    EXPECT_EQ(status["json"]["data"]["uid"], "");

    const json added =
        ask({{"cmd", "rfid_card_add"}, {"args", {{"uid", "04AABBCC"}, {"name", "Anna"}, {"expire_at", 0}}}});
    ASSERT_EQ(added.value("status", -1), 1) << added.dump();
    const uint64_t id = added["json"]["data"]["internal_id"].get<uint64_t>();
    const json again = ask({{"cmd", "rfid_card_add"}, {"args", {{"uid", "04AABBCC"}}}});
    EXPECT_EQ(again.value("status", -1), 14);
    EXPECT_EQ(again["json"], (json{{"error", "Failed to add RFID card"}, {"status", "general_error"}}));

    struct Case {
        const char* what;
        json request;
        int status;
        json body;
    };
    const Case cases[] = {
        {"rename",
         {{"cmd", "rfid_card_edit"}, {"args", {{"internal_id", id}, {"config", {{"name", "Bob"}}}}}},
         1,
         nullptr},
        {"nothing to edit",
         {{"cmd", "rfid_card_edit"}, {"args", {{"internal_id", id}, {"config", {{"expire_at", "soon"}}}}}},
         48,
         {{"error", "No editable fields provided"}}},
        {"an unknown card",
         {{"cmd", "rfid_card_edit"}, {"args", {{"internal_id", 7777}, {"config", {{"name", "x"}}}}}},
         35,
         {{"error", "RFID card not found"}, {"status", "resource_not_found"}}},
        {"delete", {{"cmd", "rfid_card_delete"}, {"args", {{"internal_id", std::to_string(id)}}}}, 1, nullptr},
        {"delete again",
         {{"cmd", "rfid_card_delete"}, {"args", {{"internal_id", id}}}},
         35,
         {{"error", "RFID card not found"}, {"status", "resource_not_found"}}},
    };
    for (const Case& c : cases) {
        const json reply = ask(c.request);
        EXPECT_EQ(reply.value("status", -1), c.status) << c.what;
        EXPECT_EQ(reply["json"], c.body) << c.what;
    }
    json tombstones = json::object();
    DeviceManager::instance().appendTombstonesJSON(tombstones);
    ASSERT_TRUE(tombstones.contains("rfid_card_tombstones")) << tombstones.dump();
    EXPECT_EQ(tombstones["rfid_card_tombstones"]["list"].size(), 1U) << tombstones.dump();

    EXPECT_EQ(ask({{"cmd", "rfid_card_add_start"}}).value("status", -1), 0);
    EXPECT_EQ(ask({{"cmd", "rfid_card_add_status"}})["json"]["data"]["status"], "in_progress");
    EXPECT_EQ(ask({{"cmd", "rfid_card_add_cancel"}}).value("status", -1), 0);
    EXPECT_EQ(ask({{"cmd", "rfid_card_add_status"}})["json"]["data"]["status"], "canceled");
}

// A station whose database holds 65,535 cards before it starts.
class FullWhitelistTest : public test::CloudCommandTest {
protected:
    void SetUp() override
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_dir.file("database").c_str(), &db), SQLITE_OK);
        const char* fill =
            "CREATE TABLE rfid_cards (id INTEGER PRIMARY KEY AUTOINCREMENT,uid TEXT NOT NULL,name TEXT DEFAULT '',"
            "added_at INTEGER NOT NULL,expire_at INTEGER DEFAULT 0,last_use_at INTEGER DEFAULT 0,last_session_energy "
            "INTEGER DEFAULT 0,overall_energy INTEGER DEFAULT 0,energy_credit INTEGER DEFAULT 0,use_energy_credit "
            "INTEGER DEFAULT 0,expires INTEGER DEFAULT 0,suspended INTEGER DEFAULT 0,updated INTEGER DEFAULT 1);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 65535) "
            "INSERT INTO rfid_cards (uid, added_at) SELECT printf('%08X', i), 0 FROM n;";
        EXPECT_EQ(sqlite3_exec(db, fill, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        startStation();
    }
};

TEST_F(FullWhitelistTest, RefusesTheNextCard)
{
    ASSERT_EQ(rfid::RFIDManager::instance().initialize(), stl::ErrorE::Ok);
    ASSERT_EQ(rfid::RFIDManager::instance().cardCount(), 65535U);
    const json reply = ask({{"cmd", "rfid_card_add"}, {"args", {{"uid", "FFFF0001"}}}});
    EXPECT_EQ(reply.value("status", -1), 13);
    EXPECT_EQ(reply["json"], (json{{"error", "Failed to add RFID card"}, {"status", "resource_limit_reached"}}));
}

TEST_F(CommandDispatcherTest, PairingLogLevelAndHistory)
{
    const json closed = ask({{"cmd", "try_pair"}, {"args", {{"pairing_code", "123456"}}}});
    EXPECT_EQ(closed.value("status", -1), 45);
    EXPECT_EQ(closed["json"], (json{{"error", "Pairing failed"}, {"status", "operation_not_in_progress"}}));
    DeviceManager::instance().pairingStart();
    const std::string code = DeviceManager::instance().pairingCode().c_str();
    const json wrong = ask({{"cmd", "try_pair"}, {"args", {{"pairing_code", "12345"}}}});
    EXPECT_EQ(wrong["json"], (json{{"error", "Pairing failed"}, {"status", "general_error"}}));
    const json paired = ask({{"cmd", "try_pair"}, {"args", {{"pairing_code", code}}}});
    EXPECT_EQ(paired.value("status", -1), 1);
    EXPECT_TRUE(paired["json"].is_null());
    DeviceManager::instance().pairingStop();

    const json capital = ask({{"cmd", "log_level_set"}, {"args", {{"log_level", "Info"}}}});
    EXPECT_EQ(capital.value("status", -1), 7);
    EXPECT_EQ(capital["json"], (json{{"error", "Invalid log level"}}));
    EXPECT_EQ(ask({{"cmd", "log_level_set"}, {"args", {{"log_level", "none"}}}}).value("status", -1), 0);
    const size_t lines = log.lines().size();
    ask({{"cmd", "device.frobnicate"}});  // would log a warning
    EXPECT_EQ(log.lines().size(), lines) << "nothing is logged at level none";
    EXPECT_EQ(ask({{"cmd", "log_level_set"}, {"args", {{"log_level", "debug"}}}}).value("status", -1), 0);

    const json refetch = ask({{"cmd", "history_refetch"}});
    EXPECT_EQ(refetch.value("status", -1), 0);
    EXPECT_EQ(refetch["json"], json::object());
}

TEST_F(CommandDispatcherTest, PairingAndHistoryRefetchAskForTheFullUpdate)
{
    // Before any sync the update timer's run-out brings the first keep-alive, 10 s after the
    // client was made; asking for the full update restarts that timer.
    struct Case {
        const char* what;
        bool pair;
    };
    const Case cases[] = {{"try_pair", true}, {"history_refetch", false}};
    for (const Case& c : cases) {
        client->stop();
        const size_t keepAlivesBefore = keepAlives().size();
        const auto made = std::chrono::steady_clock::now();
        client = std::make_unique<CloudStreamClient>();
        ASSERT_TRUE(client->start(DeviceManager::instance()));
        ASSERT_TRUE(peer->waitFor([&] { return client->phase() == CloudStreamClient::ConnectionPhaseE::KeepAliveOnly; },
                                  15000));
        peer->waitFor([&] { return std::chrono::steady_clock::now() - made >= std::chrono::seconds(4); }, 5000);
        json reply;
        if (c.pair) {
            DeviceManager::instance().pairingStart();
            const std::string code = DeviceManager::instance().pairingCode().c_str();
            reply = ask({{"cmd", "try_pair"}, {"args", {{"pairing_code", code}}}});
        } else {
            reply = ask({{"cmd", "history_refetch"}});
        }
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_FALSE(reply.is_null()) << c.what;
        ASSERT_TRUE(peer->waitFor([&] { return keepAlives().size() > keepAlivesBefore; }, 15000)) << c.what;
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(keepAlives()[keepAlivesBefore] - asked).count(),
                  9000)
            << c.what;
    }
}

TEST_F(CommandDispatcherTest, ExecuteRunsTheServersCommand)
{
    const json hi = ask({{"cmd", "execute"}, {"args", {{"command", "echo hi"}}}});
    EXPECT_EQ(hi.value("status", -1), 1);
    EXPECT_EQ(hi["json"], (json{{"data", {{"stdout", "hi\n"}, {"stderr", ""}, {"exit_code", 0}}}}));
    const json slow = ask({{"cmd", "execute"}, {"args", {{"command", "sleep 5"}, {"timeout_ms", 200}}}});
    EXPECT_EQ(slow.value("status", -1), 26);
    EXPECT_EQ(slow["json"].value("error", ""), "Failed to execute command");
    EXPECT_EQ(slow["json"]["data"]["exit_code"], -1);
    const json big =
        ask({{"cmd", "execute"}, {"args", {{"command", "head -c 5242880 /dev/zero | tr '\\0' a; printf '\\377'"}}}});
    EXPECT_EQ(big.value("status", -1), 1);
    EXPECT_EQ(big["json"]["data"]["stdout"].get<std::string>().size(), 1024U * 1024U);
    const json invalid = ask({{"cmd", "execute"}, {"args", {{"command", "printf 'a\\377b'"}}}});
    EXPECT_EQ(invalid["json"]["data"]["stdout"],
              "a\xEF\xBF\xBD"
              "b");
}

TEST_F(CommandDispatcherTest, RebootRunsTheFixedCommandsLater)
{
    test::rebootRecorder().answer({1, 0});
    const auto asked = std::chrono::steady_clock::now();
    const json reply = ask({{"cmd", "device.reboot"}});
    EXPECT_EQ(reply.value("status", -1), 0);
    EXPECT_EQ(reply["json"], json::object());
    ASSERT_TRUE(peer->waitFor([] { return test::rebootRecorder().calls().size() >= 2; }, 10000));
    const auto calls = test::rebootRecorder().calls();
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(calls[0].at - asked).count(), 1900);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/run/wrappers/bin/sudo", "/run/current-system/sw/bin/reboot"}));
    EXPECT_EQ(calls[1].argv,
              (std::vector<std::string>{"/run/wrappers/bin/sudo", "/run/current-system/sw/bin/systemctl", "reboot"}));
    EXPECT_TRUE(log.contains("error", "Cloud reboot exited rc=1 — fallback to systemctl"));
}

class FileCommandTest : public CommandDispatcherTest {
protected:
    std::string data(const std::string& name) const { return m_dir.file("data/" + name); }
    static std::string sha256(const std::string& bytes)
    {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
        std::string out;
        static const char* digits = "0123456789abcdef";
        for (const unsigned char c : digest) {
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
        return out;
    }
};

TEST_F(FileCommandTest, UploadReplacesTheFileWhole)
{
    test::writeFile(data("notes.txt"), std::string(100, 'x'));
    ::chmod(data("notes.txt").c_str(), 0640);
    const json replaced =
        ask({{"cmd", "file_upload"}, {"args", {{"path", data("notes.txt")}, {"size", 10}}}}, "0123456789");
    EXPECT_EQ(replaced.value("status", -1), 1) << replaced.dump();
    EXPECT_EQ(test::readFile(data("notes.txt")), "0123456789");
    struct stat info {};
    ASSERT_EQ(::stat(data("notes.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640U) << "a replaced file keeps its mode";
    const json created = ask({{"cmd", "file_upload"}, {"args", {{"filename", data("new.bin")}}}}, "abc");
    EXPECT_EQ(created.value("status", -1), 1);
    ASSERT_EQ(::stat(data("new.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0664U);

    const std::string outside = m_dir.file("outside.txt");
    test::writeFile(outside, "keep");
    std::filesystem::create_symlink(outside, data("link.txt"));
    std::filesystem::create_directories(m_dir.file("dataset"));
    struct Case {
        const char* what;
        std::string path;
        int status;
        const char* error;
    };
    const Case refused[] = {
        {"a link as the last component", data("link.txt"), 47, "Path not allowed"},
        {"a sibling that starts alike", m_dir.file("dataset/x"), 47, "Path not allowed"},
        {"a climb out", data("../outside.txt"), 47, "Path not allowed"},
        {"the parent itself", data(".."), 47, "Path not allowed"},
        {"a missing directory", data("no/such/file"), 47, "Parent directory does not exist"},
    };
    for (const Case& c : refused) {
        const json reply = ask({{"cmd", "file_upload"}, {"args", {{"path", c.path}}}}, "evil");
        EXPECT_EQ(reply.value("status", -1), c.status) << c.what;
        EXPECT_EQ(reply["json"], (json{{"error", c.error}})) << c.what;
    }
    EXPECT_EQ(test::readFile(outside), "keep");
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("dataset/x")));
}

TEST_F(FileCommandTest, DownloadAndList)
{
    std::string bytes(1024 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    std::filesystem::create_directories(data("logs/deep/deeper"));
    test::writeFile(data("logs/big.bin"), bytes);
    test::writeFile(data("logs/deep/deeper/x.txt"), "x");
    peer->command({{"cmd", "quiet"}, {"on", true}});
    const json reply = ask({{"cmd", "file_download"}, {"args", {{"path", data("logs/big.bin")}}}});
    ASSERT_FALSE(reply.is_null());
    EXPECT_EQ(reply.value("frames", 0), 16);
    EXPECT_EQ(reply.value("sha256", ""), sha256(bytes));
    EXPECT_EQ(reply["statuses"][0], 1) << "the status rides on chunk 0";

    ASSERT_EQ(::mkfifo(data("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/etc/hostname", data("host"));
    struct Case {
        const char* what;
        std::string path;
        const char* error;
    };
    const Case refused[] = {
        {"a FIFO", data("fifo"), "Failed to open file"},
        {"a link that leaves the tree", data("host"), "Path not allowed"},
        {"outside the trees", "/etc/hostname", "Path not allowed"},
        {"missing", data("none"), "Invalid path"},
    };
    for (const Case& c : refused) {
        const json refusal = ask({{"cmd", "file_download"}, {"args", {{"path", c.path}}}});
        EXPECT_EQ(refusal.value("status", -1), 47) << c.what;
        EXPECT_EQ(refusal["json"], (json{{"error", c.error}})) << c.what;
    }

    for (const int depth : {0, 1, 2}) {
        const json listing = ask({{"cmd", "file_list"}, {"args", {{"path", data("logs")}, {"max_depth", depth}}}});
        ASSERT_EQ(listing.value("status", -1), 1) << listing.dump();
        int deepest = -1;
        for (const json& entry : listing["json"]["data"]["file_list"]) {
            deepest = std::max(deepest, entry["depth"].get<int>());
        }
        EXPECT_EQ(deepest, depth);
    }
}

TEST_F(FileCommandTest, VarLogIsTheOtherTree)
{
    char pattern[] = "/var/log/zarn-cloud-test-XXXXXX";
    if (::access("/var/log", W_OK) != 0 || ::mkdtemp(pattern) == nullptr) {
        GTEST_SKIP() << "/var/log is not writable here";
    }
    const std::string folder = pattern;
    const json reply = ask({{"cmd", "file_upload"}, {"args", {{"path", folder + "/a.log"}}}}, "line\n");
    EXPECT_EQ(reply.value("status", -1), 1);
    EXPECT_EQ(test::readFile(folder + "/a.log"), "line\n");
    std::filesystem::remove_all(folder);
}

class UnverifiedServerTest : public test::CloudCommandTest {
protected:
    void SetUp() override { startStation(false); }
};

TEST_F(UnverifiedServerTest, RefusesFilesAndExecute)
{
    const json requests[] = {
        {{"cmd", "execute"}, {"args", {{"command", "touch " + m_dir.file("ran")}}}},
        {{"cmd", "file_download"}, {"args", {{"path", m_dir.file("config.json")}}}},
        {{"cmd", "file_list"}, {"args", {{"path", m_dir.file("data")}, {"max_depth", 1}}}},
        {{"cmd", "file_upload"}, {"args", {{"path", m_dir.file("data/x")}}}},
    };
    for (const json& request : requests) {
        const json reply = ask(request);
        EXPECT_EQ(reply.value("status", -1), 45) << request.dump();
        EXPECT_EQ(reply["json"], (json{{"error", "Command requires a verified server"}, {"status", "request_denied"}}));
    }
    EXPECT_FALSE(test::fileExists(m_dir.file("ran")));
    EXPECT_TRUE(log.contains("warning", "the server's certificate is not verified"));
    EXPECT_EQ(ask({{"cmd", "help"}}).value("status", -1), 1) << "other commands are served";
}

}  // namespace
}  // namespace zarn
