#include "drivers/board/gpio.h"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_gpio_chip.h"
#include "support/log_capture.h"

namespace {

using stl::ErrorE;
using stl::driver::board::GPIO;
using stl::driver::board::GPIO_reserve;
using stl::driver::board::GPIODirE;
using stl::driver::board::GPIOEdgeE;
using stl::driver::board::GPIOLineSettings;
using stl::driver::board::GPIOLvlE;
using zarn::test::FakeGPIOChip;
using zarn::test::LogCapture;

void ignoreLevel(void*, GPIOLvlE)
{
}

TEST(GPIOReserve, ReservesTheLineAsAnOutputDrivenLow)
{
    FakeGPIOChip chip(54);
    LogCapture log;
    stl::UniquePtr<GPIO> gpio = GPIO_reserve(17);
    ASSERT_TRUE(gpio);
    EXPECT_EQ(chip.openedPath(), "/dev/gpiochip0");
    EXPECT_TRUE(chip.requested(17));
    EXPECT_EQ(chip.consumer(17), "ZARNtech-STL");
    EXPECT_EQ(chip.settings(17).direction, GPIODirE::Output);
    EXPECT_EQ(chip.valueWrites(17), std::vector<bool>{false});
    EXPECT_EQ(gpio->pin(), 17);
    EXPECT_EQ(gpio->level(), GPIOLvlE::Low);
    EXPECT_EQ(gpio->direction(), GPIODirE::Input);
    EXPECT_EQ(gpio->edge(), GPIOEdgeE::None);
    EXPECT_TRUE(log.contains("info", "GPIO 17 reserved"));

    gpio.reset();
    EXPECT_FALSE(chip.requested(17));
}

TEST(GPIOReserve, FailuresGiveNoGPIOAndReleaseTheLine)
{
    struct Row {
        const char* what;
        uint16_t pin;
        std::function<void(FakeGPIOChip&)> breakIt;
        const char* message;
    };
    const Row rows[] = {
        {"chip does not open", 4, [](FakeGPIOChip& c) { c.failOpen(ENOENT); },
         "Failed to open GPIO chip /dev/gpiochip0"},
        {"pin equal to the line count", 32, [](FakeGPIOChip&) {}, "Invalid GPIO pin 32 Error: "},
        {"request refused", 4, [](FakeGPIOChip& c) { c.failRequest(EBUSY); }, "Failed to request GPIO 4 Error: 16"},
        {"first value refused", 4, [](FakeGPIOChip& c) { c.failSetValue(EIO); },
         "Failed to set value of GPIO 4 Error: 5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeGPIOChip chip(32);
        row.breakIt(chip);
        LogCapture log;
        EXPECT_FALSE(GPIO_reserve(row.pin));
        EXPECT_TRUE(log.contains("error", row.message)) << log.text();
        EXPECT_FALSE(chip.requested(row.pin));
    }
}

TEST(GPIOSet, LevelIsWrittenOnlyWhenItChanges)
{
    FakeGPIOChip chip;
    stl::UniquePtr<GPIO> gpio = GPIO_reserve(5);
    ASSERT_TRUE(gpio);

    EXPECT_EQ(gpio->set(GPIOLvlE::Low), ErrorE::Ok);  // reserved low already
    EXPECT_EQ(gpio->set(GPIOLvlE::High), ErrorE::Ok);
    EXPECT_EQ(gpio->set(GPIOLvlE::High), ErrorE::Ok);
    EXPECT_EQ(gpio->set(GPIOLvlE::Invalid), ErrorE::InvalidArgument);
    EXPECT_EQ(gpio->set(static_cast<GPIOLvlE>(7)), ErrorE::Ok);  // any other value drives low
    EXPECT_EQ(gpio->level(), GPIOLvlE::Low);
    EXPECT_EQ(chip.valueWrites(5), (std::vector<bool>{false, true, false}));

    chip.failSetValue(EIO);
    LogCapture log;
    EXPECT_EQ(gpio->set(GPIOLvlE::High), ErrorE::ExecutionError);
    EXPECT_EQ(gpio->level(), GPIOLvlE::Low);
    EXPECT_TRUE(log.contains("error", "Failed to set value of GPIO 5 Error: 5"));
}

TEST(GPIOSet, DirectionReconfiguresTheLineWithTheStoredLevel)
{
    FakeGPIOChip chip;
    stl::UniquePtr<GPIO> gpio = GPIO_reserve(6);
    ASSERT_TRUE(gpio);

    // The stored direction starts as input although the reservation made the line an output.
    EXPECT_EQ(gpio->set(GPIODirE::Input), ErrorE::Ok);
    EXPECT_EQ(chip.settingsHistory(6).size(), 1U);
    EXPECT_EQ(chip.settings(6).direction, GPIODirE::Output);

    ASSERT_EQ(gpio->set(GPIODirE::Output), ErrorE::Ok);
    ASSERT_EQ(gpio->set(GPIOLvlE::High), ErrorE::Ok);
    ASSERT_EQ(gpio->set(GPIODirE::Input), ErrorE::Ok);
    ASSERT_EQ(gpio->set(GPIODirE::Output), ErrorE::Ok);
    const std::vector<GPIOLineSettings> history = chip.settingsHistory(6);
    ASSERT_EQ(history.size(), 4U);
    EXPECT_EQ(history[1].direction, GPIODirE::Output);
    EXPECT_FALSE(history[1].outputActive);
    EXPECT_EQ(history[2].direction, GPIODirE::Input);
    EXPECT_TRUE(history[2].activeLow);
    EXPECT_TRUE(history[2].pullUp);
    EXPECT_EQ(history[2].edge, GPIOEdgeE::None);
    EXPECT_EQ(history[3].direction, GPIODirE::Output);
    EXPECT_TRUE(history[3].outputActive);  // the stored level comes back
    EXPECT_FALSE(history[3].activeLow);

    chip.failReconfigure(EINVAL);
    LogCapture log;
    EXPECT_EQ(gpio->set(GPIODirE::Input), ErrorE::ExecutionError);
    EXPECT_TRUE(log.contains("error", "Failed to reconfigure line of GPIO 6 Error: 22"));
    EXPECT_EQ(gpio->direction(), GPIODirE::Input);  // stored all the same
    EXPECT_EQ(chip.settings(6).direction, GPIODirE::Output);
}

TEST(GPIOSettings, EachDirectionAndEdgeGetsItsLineSettings)
{
    struct Row {
        const char* what;
        GPIOLvlE level;
        GPIODirE direction;
        GPIOEdgeE edge;
        GPIOLineSettings expected;
    };
    const Row rows[] = {
        {"output high",
         GPIOLvlE::High,
         GPIODirE::Output,
         GPIOEdgeE::None,
         {GPIODirE::Output, true, false, false, GPIOEdgeE::None, 0}},
        {"output low",
         GPIOLvlE::Low,
         GPIODirE::Output,
         GPIOEdgeE::None,
         {GPIODirE::Output, false, false, false, GPIOEdgeE::None, 0}},
        {"input without edge",
         GPIOLvlE::High,
         GPIODirE::Input,
         GPIOEdgeE::None,
         {GPIODirE::Input, false, true, true, GPIOEdgeE::None, 0}},
        {"input rising",
         GPIOLvlE::Low,
         GPIODirE::Input,
         GPIOEdgeE::Rising,
         {GPIODirE::Input, false, true, true, GPIOEdgeE::Rising, 50000}},
        {"input falling",
         GPIOLvlE::Low,
         GPIODirE::Input,
         GPIOEdgeE::Falling,
         {GPIODirE::Input, false, true, true, GPIOEdgeE::Falling, 50000}},
        {"input both",
         GPIOLvlE::Low,
         GPIODirE::Input,
         GPIOEdgeE::Both,
         {GPIODirE::Input, false, true, true, GPIOEdgeE::Both, 50000}},
        {"input, edge code 9",
         GPIOLvlE::Low,
         GPIODirE::Input,
         static_cast<GPIOEdgeE>(9),
         {GPIODirE::Input, false, true, true, GPIOEdgeE::None, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const GPIOLineSettings s = stl::driver::board::lineSettingsFor(row.level, row.direction, row.edge);
        EXPECT_EQ(s.direction, row.expected.direction);
        EXPECT_EQ(s.outputActive, row.expected.outputActive);
        EXPECT_EQ(s.activeLow, row.expected.activeLow);
        EXPECT_EQ(s.pullUp, row.expected.pullUp);
        EXPECT_EQ(s.edge, row.expected.edge);
        EXPECT_EQ(s.debounceUs, row.expected.debounceUs);
    }
}

TEST(GPIOWatch, RefusedWatchesStartNoWorker)
{
    FakeGPIOChip chip;
    stl::UniquePtr<GPIO> gpio = GPIO_reserve(7);
    ASSERT_TRUE(gpio);
    LogCapture log;
    EXPECT_EQ(gpio->watch(GPIOEdgeE::Both, nullptr, nullptr), ErrorE::InvalidArgument);
    EXPECT_EQ(gpio->watch(GPIOEdgeE::None, &ignoreLevel, nullptr), ErrorE::InvalidArgument);
    EXPECT_FALSE(gpio->running());
    EXPECT_TRUE(log.contains("error", "Invalid GPIO watch func"));
    EXPECT_TRUE(log.contains("error", "Invalid GPIO edge mode"));
    EXPECT_EQ(gpio->unwatch(), ErrorE::OperationNotInProgress);
    EXPECT_EQ(chip.settingsHistory(7).size(), 1U);
}

}  // namespace
