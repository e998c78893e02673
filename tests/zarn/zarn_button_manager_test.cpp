// The push buttons on the in-memory GPIO chip, with a client of the npm package "ws" on the local
// WebSocket server: contact edges reaching the client as button events, the client's LED
// messages switching LED lines, and the "buttons" section as it is read, generated and replaced.
// ctest-timeout: 180
#include "zarn/zarn_button_manager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_gpio_chip.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "support/thread_wakeups.h"
#include "system/ws_server_fixture.h"
#include "zarn/config_manager.h"

namespace zarn {
namespace {

using nlohmann::json;
using stl::driver::board::GPIOLvlE;

struct ParseRow {
    const char* what;
    const char* section;
    stl::ErrorE result;
    std::vector<ButtonConfig> list;  // compared only for Ok
};

bool sameConfig(const ButtonConfig& a, const ButtonConfig& b)
{
    return a.contact_gpio == b.contact_gpio && a.led_gpio == b.led_gpio && a.index == b.index &&
           a.active_low == b.active_low;
}

TEST(ButtonManagerTest, SectionEntriesAreReadAsTheJsonLibraryConvertsNumbers)
{
    const std::vector<ParseRow> rows = {
        {"full entry", R"([{"contact_gpio": 17, "led_gpio": 27, "index": 7}])", stl::ErrorE::Ok, {{17, 27, 7, true}}},
        {"fractions truncated, position as index",
         R"([{}, {"contact_gpio": 22.9, "led_gpio": 3}])",
         stl::ErrorE::Ok,
         {{0, 0, 0, true}, {22, 3, 1, true}}},
        {"booleans are 0 or 1",
         R"([{"contact_gpio": true, "led_gpio": false, "index": true}])",
         stl::ErrorE::Ok,
         {{1, 0, 1, true}}},
        {"low bits kept", R"([{"contact_gpio": 65553, "led_gpio": -1}])", stl::ErrorE::Ok, {{17, 65535, 0, true}}},
        {"active_low read back",
         R"([{"contact_gpio": 4, "active_low": false}, {"active_low": true}])",
         stl::ErrorE::Ok,
         {{4, 0, 0, false}, {0, 0, 1, true}}},
        {"an entry that is no object", R"([5])", stl::ErrorE::Ok, {{0, 0, 0, true}}},
        {"text is no number", R"([{"contact_gpio": "5"}])", stl::ErrorE::InvalidConfig, {}},
        {"null is no number", R"([{"led_gpio": null}])", stl::ErrorE::InvalidConfig, {}},
    };
    for (const ParseRow& row : rows) {
        std::vector<ButtonConfig> list;
        EXPECT_EQ(ButtonManager::parseConfig(json::parse(row.section), list), row.result) << row.what;
        if (row.result != stl::ErrorE::Ok) {
            continue;
        }
        ASSERT_EQ(list.size(), row.list.size()) << row.what;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_TRUE(sameConfig(list[i], row.list[i])) << row.what << " entry " << i;
        }
    }
}

TEST(ButtonManagerTest, MissingKeysAreWarnedAbout)
{
    test::LogCapture log;
    std::vector<ButtonConfig> list;
    ASSERT_EQ(ButtonManager::parseConfig(json::parse(R"([{"led_gpio": 3}, 7])"), list), stl::ErrorE::Ok);
    EXPECT_EQ(log.count("warning", "Missing 'contact_gpio' in button config"), 2U);
    EXPECT_EQ(log.count("warning", "Missing 'led_gpio' in button config"), 1U);
}

TEST(ButtonEventTest, IsAppendedAndSerializedForClients)
{
    const ButtonEvent event(17, true, 4);
    EXPECT_EQ(event.id, 1U);
    EXPECT_EQ(event.mode, stl::event::kModeAppend);
    EXPECT_TRUE(event.serializable);
    EXPECT_EQ(event.serialize(),
              json::parse(R"({"event":"button_event","payload":{"gpio_pin":17,"state":"press","index":4}})"));
    EXPECT_EQ(ButtonEvent(3, false, 0).serialize()["payload"]["state"], "release");
}

// The local WebSocket server with one connected client "a", a fake GPIO chip and a button
// manager on it.
class ButtonWireTest : public test::WebsocketServerTest {
protected:
    void SetUp() override
    {
        test::WebsocketServerTest::SetUp();
        ASSERT_TRUE(connect("a"));
    }
    void TearDown() override
    {
        m_buttons.reset();
        test::WebsocketServerTest::TearDown();
    }

    stl::ErrorE start(const std::string& section)
    {
        if (!section.empty()) {
            ConfigManager::instance().setSection("buttons", json::parse(section));
        }
        m_buttons = std::make_unique<ButtonManager>();
        return m_buttons->init();
    }

    std::vector<json> buttonPayloads()
    {
        std::vector<json> out;
        for (const test::WsPeer::Frame& frame : peer().frames("a", "button_event")) {
            out.push_back(parsed(frame)["payload"]);
        }
        return out;
    }
    bool waitForButtonEvents(size_t count) { return waitForFrames("a", "button_event", count, 3000); }

    static json payload(int pin, const char* state, int index)
    {
        return {{"gpio_pin", pin}, {"state", state}, {"index", index}};
    }

    // The last value written to a line, after waiting up to `timeoutMs` for `writes` writes.
    bool waitForWrites(uint16_t pin, size_t writes, long timeoutMs = 3000)
    {
        return peer().waitFor([&] { return m_chip.valueWrites(pin).size() >= writes; }, timeoutMs);
    }

    test::FakeGPIOChip m_chip{32};
    std::unique_ptr<ButtonManager> m_buttons;
};

TEST_F(ButtonWireTest, ContactEdgesReachTheClientInOrderForEitherSense)
{
    ASSERT_EQ(start(R"([{"contact_gpio": 5, "led_gpio": 23, "index": 0},
                        {"contact_gpio": 6, "index": 9, "active_low": false}])"),
              stl::ErrorE::Ok);
    m_chip.setContact(5, true);
    ASSERT_TRUE(waitForButtonEvents(1));
    EXPECT_EQ(buttonPayloads().back(), payload(5, "press", 0)) << "a closed contact is a press";
    m_chip.setContact(5, false);
    ASSERT_TRUE(waitForButtonEvents(2));
    EXPECT_EQ(buttonPayloads().back(), payload(5, "release", 0));

    // A 60 ms tap: both events, in order, although they wait in the same publish cycle.
    m_chip.setContact(5, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    m_chip.setContact(5, false);
    ASSERT_TRUE(waitForButtonEvents(4));
    EXPECT_EQ(buttonPayloads()[2], payload(5, "press", 0));
    EXPECT_EQ(buttonPayloads()[3], payload(5, "release", 0));

    // active_low false reverses the sense.
    m_chip.setContact(6, true);
    ASSERT_TRUE(waitForButtonEvents(5));
    EXPECT_EQ(buttonPayloads().back(), payload(6, "release", 9));
}

TEST_F(ButtonWireTest, SimulationGivesTheEventsOfARealContact)
{
    ASSERT_EQ(start(R"([{"contact_gpio": 5, "index": 0}, {"contact_gpio": 6, "index": 1, "active_low": false}])"),
              stl::ErrorE::Ok);
    EXPECT_EQ(m_buttons->simulateButton(0, true), stl::ErrorE::Ok);
    EXPECT_EQ(m_buttons->simulateButton(0, false), stl::ErrorE::Ok);
    EXPECT_EQ(m_buttons->simulateButton(1, true), stl::ErrorE::Ok);
    EXPECT_EQ(m_buttons->simulateButton(7, true), stl::ErrorE::NotFound);
    ASSERT_TRUE(waitForButtonEvents(3));
    const std::vector<json> got = buttonPayloads();
    EXPECT_EQ(got[0], payload(5, "press", 0));
    EXPECT_EQ(got[1], payload(5, "release", 0));
    EXPECT_EQ(got[2], payload(6, "press", 1));
}

TEST_F(ButtonWireTest, LedMessagesSwitchTheLinesOnePerCycle)
{
    ASSERT_EQ(start(R"([{"contact_gpio": 5, "led_gpio": 23, "index": 0}, {"contact_gpio": 6, "index": 1}])"),
              stl::ErrorE::Ok);
    // Reserved driven low, then lit.
    ASSERT_EQ(m_chip.valueWrites(23), std::vector<bool>({false, true})) << "lit after initialisation";

    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> applied;
    const char* messages[] = {R"({"payload":{"leds":[{"index":0,"level":0}]}})",
                              R"({"payload":{"leds":[{"index":0,"level":1}]}})",
                              R"({"payload":{"leds":[{"index":0,"level":0}]}})"};
    for (const char* message : messages) {
        peer().send("a", message);
    }
    for (size_t writes = 3; writes <= 5; ++writes) {
        ASSERT_TRUE(waitForWrites(23, writes));
        applied.push_back(Clock::now());
    }
    EXPECT_EQ(m_chip.valueWrites(23), std::vector<bool>({false, true, false, true, false}));
    for (size_t i = 1; i < applied.size(); ++i) {
        EXPECT_GE(applied[i] - applied[i - 1], std::chrono::milliseconds(70)) << "message " << i;
    }

    // A button without an LED line, an unknown index and a bad level change no line.
    EXPECT_EQ(m_buttons->setLedState(1, GPIOLvlE::High), stl::ErrorE::DeviceNotReadyForOperation);
    EXPECT_EQ(m_buttons->setLedState(4, GPIOLvlE::High), stl::ErrorE::NotFound);
    EXPECT_EQ(m_buttons->setLedState(0, GPIOLvlE::Invalid), stl::ErrorE::InvalidArgument);
    EXPECT_EQ(m_buttons->setLedState(0, GPIOLvlE::High), stl::ErrorE::Ok);
    EXPECT_EQ(m_chip.valueWrites(23).back(), true);
}

TEST_F(ButtonWireTest, EmptySectionWritesTheSixDefaults)
{
    ASSERT_EQ(start(""), stl::ErrorE::Ok);
    const json saved = json::parse(test::readFile(m_dir.file("config.json")));
    const json expected = json::parse(R"([
        {"contact_gpio": 5, "led_gpio": 23, "index": 0, "active_low": true},
        {"contact_gpio": 6, "led_gpio": 24, "index": 1, "active_low": true},
        {"contact_gpio": 13, "led_gpio": 25, "index": 2, "active_low": true},
        {"contact_gpio": 19, "led_gpio": 8, "index": 3, "active_low": true},
        {"contact_gpio": 26, "led_gpio": 7, "index": 4, "active_low": true},
        {"contact_gpio": 20, "led_gpio": 4, "index": 5, "active_low": true}])");
    EXPECT_EQ(saved["buttons"], expected);
    EXPECT_EQ(m_buttons->buttonCount(), 6U);
    for (uint16_t led : {23, 24, 25, 8, 7, 4}) {
        EXPECT_EQ(m_chip.valueWrites(led), std::vector<bool>({false, true})) << "LED " << led;
    }
}

TEST_F(ButtonWireTest, UnreservableButtonIsSkippedAndTheRestWork)
{
    // Line 40 is beyond the chip.
    EXPECT_EQ(start(R"([{"contact_gpio": 40, "index": 0}, {"contact_gpio": 5, "led_gpio": 23, "index": 1}])"),
              stl::ErrorE::DeviceNotReadyForOperation);
    EXPECT_EQ(m_buttons->buttonCount(), 1U);
    EXPECT_EQ(m_buttons->configList().size(), 2U);
    m_chip.setContact(5, true);
    ASSERT_TRUE(waitForButtonEvents(1));
    EXPECT_EQ(buttonPayloads().back(), payload(5, "press", 1));
    peer().send("a", R"({"payload":{"leds":[{"index":1,"level":0}]}})");
    ASSERT_TRUE(waitForWrites(23, 3)) << "the worker runs";
}

TEST_F(ButtonWireTest, WithoutAGpioChipOneButtonSaysSoAndNoOtherIsTried)
{
    m_chip.failOpen(ENOENT);
    test::LogCapture log;
    EXPECT_EQ(start(""), stl::ErrorE::DeviceNotReadyForOperation);
    EXPECT_EQ(m_buttons->buttonCount(), 0U);
    EXPECT_EQ(m_buttons->configList().size(), 6U) << "the six defaults stay configured";
    EXPECT_EQ(log.count("error", "Failed to open GPIO chip /dev/gpiochip0"), 1U) << log.text();
    EXPECT_EQ(log.count("error", "Could not reserve GPIO "), 1U) << log.text();
    EXPECT_EQ(log.count("error", "Failed to initialize button with config: 5, 23"), 1U);
    EXPECT_EQ(log.count("error", "Failed to initialize button with config: "), 1U) << log.text();
}

TEST_F(ButtonWireTest, WithoutAButtonTheWorkerSleepsUntilButtonsAreBuilt)
{
    const auto before = test::threadWakeups();
    // The only button's contact line is beyond the chip: no button is built.
    EXPECT_NE(start(R"([{"contact_gpio": 40, "index": 0}])"), stl::ErrorE::Ok);
    ASSERT_EQ(m_buttons->buttonCount(), 0U);
    EXPECT_LE(test::wakeupsOfNewThreads(before, std::chrono::milliseconds(1000)), 2)
        << "one message cycle every 100 ms would be 10";

    // Buttons built later are served at once.
    ASSERT_EQ(m_buttons->reconfigure({{5, 23, 0, true}}), stl::ErrorE::Ok);
    ASSERT_TRUE(waitForWrites(23, 2));
    peer().send("a", R"({"payload":{"leds":[{"index":0,"level":0}]}})");
    ASSERT_TRUE(waitForWrites(23, 3));
    EXPECT_EQ(m_chip.valueWrites(23).back(), false);
}

TEST_F(ButtonWireTest, FailedReconfigureLeavesTheOldButtonsWorking)
{
    ASSERT_EQ(start(R"([{"contact_gpio": 5, "led_gpio": 23, "index": 0}])"), stl::ErrorE::Ok);
    const std::string savedBefore = test::readFile(m_dir.file("config.json"));
    EXPECT_EQ(m_buttons->reconfigure({{6, 24, 1, true}, {7, 40, 2, true}}), stl::ErrorE::DeviceNotReadyForOperation);
    EXPECT_EQ(test::readFile(m_dir.file("config.json")), savedBefore) << "nothing saved";
    ASSERT_EQ(m_buttons->configList().size(), 1U);
    EXPECT_TRUE(sameConfig(m_buttons->configList()[0], {5, 23, 0, true}));
    EXPECT_EQ(m_buttons->buttonCount(), 1U);

    m_chip.setContact(6, true);  // the released new button reports nothing
    m_chip.setContact(5, true);
    ASSERT_TRUE(waitForButtonEvents(1));
    EXPECT_EQ(buttonPayloads(), std::vector<json>({payload(5, "press", 0)}));
    EXPECT_EQ(m_buttons->setLedState(0, GPIOLvlE::Low), stl::ErrorE::Ok);

    // A successful one replaces and saves, "active_low" included.
    EXPECT_EQ(m_buttons->reconfigure({{6, 0, 3, false}}), stl::ErrorE::Ok);
    const json saved = json::parse(test::readFile(m_dir.file("config.json")));
    EXPECT_EQ(saved["buttons"], json::parse(R"([{"contact_gpio":6,"led_gpio":0,"index":3,"active_low":false}])"));
    EXPECT_EQ(m_buttons->simulateButton(0, true), stl::ErrorE::NotFound);
    EXPECT_EQ(m_buttons->reconfigure({}), stl::ErrorE::Ok);
    EXPECT_EQ(m_buttons->setLedState(0, GPIOLvlE::Low), stl::ErrorE::InvalidConfig);
}

}  // namespace
}  // namespace zarn
