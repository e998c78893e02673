// The button routes at the wire: the configuration list, its replacement with every refusal
// leaving the buttons as they were, and the simulated presses with their checks.
#include "zarn/http/button_endpoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_gpio_chip.h"
#include "support/http_service_fixture.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_button_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"

namespace zarn::test {
namespace {

using nlohmann::json;

const char* const kInitial = R"([{"contact_gpio":0,"led_gpio":0,"index":0,"active_low":true},
                                 {"contact_gpio":0,"led_gpio":0,"index":3,"active_low":false}])";

class ButtonEndpointsTest : public HttpServiceTest {
protected:
    void SetUp() override
    {
        loadConfig();
        ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
        ConfigManager::instance().setSection("buttons", json::parse(kInitial));
        ASSERT_EQ(buttons().init(), stl::ErrorE::Ok);
        startApiService();
    }
    void TearDown() override
    {
        HttpServiceTest::TearDown();
        buttons().deinit();
    }

    static ButtonManager& buttons() { return DeviceManager::instance().buttonManager(); }
    json savedButtons() const { return json::parse(readFile(m_dir.file("config.json")))["buttons"]; }
    json listed() const
    {
        const Reply reply = get("/buttons/config");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json;
    }

    FakeGPIOChip m_chip{32};
};

TEST_F(ButtonEndpointsTest, ConfigListsEveryButtonWithItsSense)
{
    EXPECT_EQ(listed(), json::parse(kInitial));
}

TEST_F(ButtonEndpointsTest, RefusedConfigurationsChangeNothing)
{
    struct Row {
        const char* body;
        const char* error;  // nullptr: the JSON library's own text
        const char* key;    // the key a number past its field is refused by (HTTP 400), or nullptr
    };
    const Row rows[] = {
        {R"({})", "Missing or invalid 'buttons' array", nullptr},
        {R"({"buttons": {}})", "Missing or invalid 'buttons' array", nullptr},
        {R"({"buttons": "x"})", "Missing or invalid 'buttons' array", nullptr},
        {R"({"buttons": [{"contact_gpio": 65536}]})", nullptr, "buttons[0].contact_gpio"},
        {R"({"buttons": [{}, {"contact_gpio": 65558}]})", nullptr, "buttons[1].contact_gpio"},
        {R"({"buttons": [{"led_gpio": -1}]})", nullptr, "buttons[0].led_gpio"},
        {R"({"buttons": [{"index": 4294967296}]})", nullptr, "buttons[0].index"},
        {R"({"buttons": [{}, {"contact_gpio": 40}]})", "Failed to reconfigure buttons", nullptr},  // beyond the chip
        {R"({"buttons": [{"led_gpio": "3"}]})", nullptr, nullptr},
        {R"({"buttons": [{"active_low": 1}]})", nullptr, nullptr},
        {R"({"buttons": [5]})", nullptr, nullptr},
        {"not json", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    const json before = savedButtons();
    for (const Row& row : rows) {
        const Reply reply = postRaw("/buttons/config", row.body);
        EXPECT_EQ(reply.status, row.key != nullptr ? 400 : 200) << row.body;
        ASSERT_TRUE(reply.json.is_object()) << row.body << " " << reply.body;
        EXPECT_EQ(reply.json.value("success", true), false) << row.body;
        ASSERT_TRUE(reply.json.contains("error") && reply.json["error"].is_string()) << row.body;
        if (row.error != nullptr) {
            EXPECT_EQ(reply.json["error"], row.error) << row.body;
        } else {
            EXPECT_FALSE(reply.json["error"].get<std::string>().empty()) << row.body;
        }
        if (row.key != nullptr) {
            EXPECT_EQ(reply.json.value("status", ""), "invalid_arguments") << row.body;
            EXPECT_EQ(reply.json.value("key", ""), row.key) << row.body;
        }
        EXPECT_EQ(listed(), json::parse(kInitial)) << row.body;
        EXPECT_EQ(savedButtons(), before) << row.body;
        EXPECT_EQ(buttons().buttonCount(), 2U) << row.body;
    }
}

TEST_F(ButtonEndpointsTest, ConfigurationIsReplacedAndSavedWithDefaults)
{
    Reply reply = post("/buttons/config", {{"buttons", json::parse(R"([{}, {"contact_gpio": 7, "led_gpio": 8,
                                                                         "index": 2, "active_low": false}])")}});
    EXPECT_EQ(reply.json, json::parse(R"({"success":true})")) << reply.body;
    const json expected = json::parse(R"([{"contact_gpio":0,"led_gpio":0,"index":0,"active_low":true},
                                          {"contact_gpio":7,"led_gpio":8,"index":2,"active_low":false}])");
    EXPECT_EQ(listed(), expected);
    EXPECT_EQ(savedButtons(), expected);
    EXPECT_TRUE(m_chip.requested(7));
    EXPECT_TRUE(m_chip.requested(8));

    reply = post("/buttons/config", {{"buttons", json::array()}});
    EXPECT_EQ(reply.json, json::parse(R"({"success":true})")) << reply.body;
    EXPECT_EQ(listed(), json::array());
    EXPECT_EQ(savedButtons(), json::array());
}

TEST_F(ButtonEndpointsTest, SimulationChecksItsArguments)
{
    struct Row {
        const char* body;
        json reply;
    };
    const json ok = {{"success", true}};
    const auto failure = [](const char* error) { return json{{"success", false}, {"error", error}}; };
    const char* const badIndex = "Missing or invalid 'index'";
    const char* const badState = "Missing or invalid 'state' (expected 'press' or 'release')";
    const Row rows[] = {
        {R"({"index": 0, "state": "press"})", ok},
        {R"({"index": 3, "state": "release"})", ok},
        {R"({"index": 7, "state": "release"})", failure("Button not found")},
        {R"({"state": "press"})", failure(badIndex)},
        {R"({"index": -1, "state": "press"})", failure(badIndex)},
        {R"({"index": 1.5, "state": "press"})", failure(badIndex)},
        {R"({"index": "0", "state": "press"})", failure(badIndex)},
        {R"({"index": true, "state": "press"})", failure(badIndex)},
        {R"({"index": 4294967296, "state": "press"})", failure(badIndex)},
        {R"({"index": 0})", failure(badState)},
        {R"({"index": 0, "state": true})", failure(badState)},
        {R"({"index": 0, "state": "Press"})", failure("Invalid 'state' value, expected 'press' or 'release'")},
    };
    for (const Row& row : rows) {
        const Reply reply = postRaw("/buttons/simulator/event", row.body);
        EXPECT_EQ(reply.status, 200) << row.body;
        EXPECT_EQ(reply.json, row.reply) << row.body << " " << reply.body;
    }
    const Reply reply = postRaw("/buttons/simulator/event", "{");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json.value("success", true), false) << reply.body;
    EXPECT_TRUE(reply.json.contains("error")) << reply.body;
}

}  // namespace
}  // namespace zarn::test
