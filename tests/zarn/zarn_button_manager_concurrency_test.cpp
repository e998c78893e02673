// The button manager while its buttons are replaced: contact edges on the GPIO watch threads,
// simulations and LED commands from other threads all run against the swap, and every call
// answers as for the buttons that were in place at that moment.
// ctest-labels: concurrency
// ctest-timeout: 300
#include "zarn/zarn_button_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fakes/fake_gpio_chip.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"

namespace zarn {
namespace {

using stl::driver::board::GPIOLvlE;

TEST(ButtonManagerConcurrencyTest, ReconfigureRacesEdgesSimulationsAndLedCommands)
{
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    test::FakeGPIOChip chip(32);
    const std::vector<ButtonConfig> first = {{5, 23, 0, true}, {6, 24, 1, true}};
    const std::vector<ButtonConfig> second = {{6, 25, 1, false}, {13, 0, 2, true}};
    ConfigManager::instance().setSection("buttons", nlohmann::json::parse(
                                                        R"([{"contact_gpio":5,"led_gpio":23,"index":0},
                                                            {"contact_gpio":6,"led_gpio":24,"index":1}])"));
    ButtonManager buttons;
    ASSERT_EQ(buttons.init(), stl::ErrorE::Ok);

    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int round = 0; round < 60; ++round) {
            if (buttons.reconfigure(round % 2 == 0 ? second : first) != stl::ErrorE::Ok) {
                ++unexpected;
            }
        }
        done = true;
    });
    threads.emplace_back([&] {
        for (unsigned int n = 0; !done; ++n) {
            const stl::ErrorE result = buttons.simulateButton(n % 3, n % 2 == 0);
            if (result != stl::ErrorE::Ok && result != stl::ErrorE::NotFound) {
                ++unexpected;
            }
        }
    });
    threads.emplace_back([&] {
        for (unsigned int n = 0; !done; ++n) {
            const stl::ErrorE result = buttons.setLedState(n % 3, n % 2 == 0 ? GPIOLvlE::High : GPIOLvlE::Low);
            // Button 2 of the second list has no LED; index 0 is missing from it.
            if (result != stl::ErrorE::Ok && result != stl::ErrorE::NotFound &&
                result != stl::ErrorE::DeviceNotReadyForOperation) {
                ++unexpected;
            }
        }
    });
    threads.emplace_back([&] {
        for (unsigned int n = 0; !done; ++n) {
            chip.setContact(n % 2 == 0 ? 5 : 6, (n / 2) % 2 == 0);
            chip.setContact(13, n % 2 == 0);
            std::this_thread::yield();
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(unexpected.load(), 0);
    const std::vector<ButtonConfig> list = buttons.configList();
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].contact_gpio, 5) << "the last round put the first list back";
    EXPECT_EQ(buttons.buttonCount(), 2U);
    EXPECT_EQ(buttons.setLedState(0, GPIOLvlE::Low), stl::ErrorE::Ok);
    buttons.deinit();
}

}  // namespace
}  // namespace zarn
