// SK9822 frames as the chain receives them, decoded from the fake chip's write log.
#include "drivers/led/sk9822.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/fake_gpio_chip.h"
#include "support/log_capture.h"
#include "support/sk9822_decoder.h"

namespace stl::driver::led {
namespace {

using stl::color::RGBA;
using zarn::test::decodeSK9822;
using zarn::test::FakeGPIOChip;
using zarn::test::sk9822Frame;

constexpr uint16_t kData = 22;
constexpr uint16_t kClock = 27;

class SK9822Test : public ::testing::Test {
protected:
    std::vector<uint8_t> sent() const { return decodeSK9822(m_chip.writeLog(), kData, kClock); }
    // Builds and configures a driver, then forgets what configuring sent.
    std::unique_ptr<SK9822> configured(size_t count)
    {
        auto driver = std::make_unique<SK9822>(kData, kClock, count);
        EXPECT_EQ(driver->configureHardware(), stl::ErrorE::Ok);
        m_chip.clearWriteLog();
        return driver;
    }

    FakeGPIOChip m_chip{32};
};

TEST_F(SK9822Test, RedOn29LedsIsStartFrameLedFramesAndTwoEndBytes)
{
    auto driver = configured(29);
    const std::vector<RGBA> red(29, RGBA(255, 0, 0, 255));
    ASSERT_EQ(driver->apply(red.data(), red.size(), false), stl::ErrorE::Ok);
    EXPECT_EQ(sent(), sk9822Frame(std::vector<std::vector<uint8_t>>(29, {0xFF, 0x00, 0x00, 0xFF}), 2));
    const auto log = m_chip.writeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(m_chip.valueWrites(kData).back(), false) << "the data line rests low";
    EXPECT_EQ(m_chip.valueWrites(kClock).back(), false) << "the clock line rests low";
}

TEST_F(SK9822Test, GlobalBrightnessFromFactorAndLedBrightness)
{
    struct Case {
        float factor;
        uint8_t a;
        uint8_t first;
    };
    const Case cases[] = {
        {1.0F, 255, 0xFF}, {1.0F, 0, 0xE0}, {0.5F, 255, 0xEF}, {0.05F, 255, 0xE1}, {0.05F, 128, 0xE0}};
    auto driver = configured(1);
    for (const Case& c : cases) {
        m_chip.clearWriteLog();
        driver->setBrightness(c.factor);
        const RGBA colour(1, 2, 3, c.a);
        ASSERT_EQ(driver->apply(&colour, 1, false), stl::ErrorE::Ok);
        EXPECT_EQ(sent(), sk9822Frame({{c.first, 3, 2, 1}}, 0)) << c.factor << " " << int(c.a);
    }
}

TEST_F(SK9822Test, EndFrameLengths)
{
    const std::pair<size_t, size_t> cases[] = {{1, 0}, {2, 1}, {17, 1}, {18, 2}, {33, 2}, {34, 3}};
    for (const auto& [count, end] : cases) {
        EXPECT_EQ(SK9822::endFrameBytes(count), end) << count;
        auto driver = configured(count);
        const std::vector<RGBA> colours(count, RGBA(0, 0, 0, 255));
        ASSERT_EQ(driver->apply(colours.data(), count, false), stl::ErrorE::Ok);
        EXPECT_EQ(sent().size(), 4 + 4 * count + end) << count;
    }
}

TEST_F(SK9822Test, ConfiguringClearsAndClearSendsDarkFrames)
{
    SK9822 driver(kData, kClock, 29);
    ASSERT_EQ(driver.configureHardware(), stl::ErrorE::Ok);
    const auto dark = sk9822Frame(std::vector<std::vector<uint8_t>>(29, {0xE0, 0x00, 0x00, 0x00}), 2);
    EXPECT_EQ(sent(), dark) << "configuring blanks the strip";
    m_chip.clearWriteLog();
    EXPECT_EQ(driver.clear(), stl::ErrorE::Ok);
    EXPECT_EQ(sent(), dark);
}

TEST_F(SK9822Test, InverseSendsTheLastColourFirst)
{
    auto driver = configured(3);
    const RGBA colours[] = {RGBA(1, 0, 0, 255), RGBA(2, 0, 0, 255), RGBA(3, 0, 0, 255)};
    ASSERT_EQ(driver->apply(colours, 3, true), stl::ErrorE::Ok);
    EXPECT_EQ(sent(), sk9822Frame({{0xFF, 0, 0, 3}, {0xFF, 0, 0, 2}, {0xFF, 0, 0, 1}}, 1));
}

TEST_F(SK9822Test, AWrongCountSendsNothing)
{
    auto driver = configured(29);
    const std::vector<RGBA> colours(29, RGBA(9, 9, 9, 255));
    EXPECT_EQ(driver->apply(colours.data(), 28, false), stl::ErrorE::InvalidArgument);
    EXPECT_EQ(driver->apply(colours.data(), 0, false), stl::ErrorE::InvalidArgument);
    EXPECT_TRUE(m_chip.writeLog().empty());
}

TEST_F(SK9822Test, UnreservableLinesRefuseFramesWithoutTouchingALine)
{
    {
        zarn::test::LogCapture log;
        SK9822 driver(40, kClock, 3);
        EXPECT_EQ(driver.configureHardware(), stl::ErrorE::BusError);
        EXPECT_TRUE(log.contains("error", "Failed to reserve GPIO pin for data"));
        EXPECT_FALSE(m_chip.requested(kClock)) << "nothing else is reserved";
        const RGBA colours[3];
        EXPECT_EQ(driver.apply(colours, 3, false), stl::ErrorE::DeviceNotReadyForOperation);
        EXPECT_EQ(driver.clear(), stl::ErrorE::DeviceNotReadyForOperation);
        EXPECT_TRUE(m_chip.writeLog().empty());
    }
    zarn::test::LogCapture log;
    SK9822 driver(kData, 40, 3);
    EXPECT_EQ(driver.configureHardware(), stl::ErrorE::BusError);
    EXPECT_TRUE(log.contains("error", "Failed to reserve GPIO pin for clock"));
    EXPECT_TRUE(m_chip.requested(kData)) << "the data line stays reserved";
}

TEST_F(SK9822Test, DestroyingTheDriverReleasesBothLines)
{
    {
        auto driver = configured(2);
        EXPECT_TRUE(m_chip.requested(kData));
        EXPECT_TRUE(m_chip.requested(kClock));
    }
    EXPECT_FALSE(m_chip.requested(kData));
    EXPECT_FALSE(m_chip.requested(kClock));
    SK9822 again(kData, kClock, 2);
    EXPECT_EQ(again.configureHardware(), stl::ErrorE::Ok) << "the lines can be taken again";
}

}  // namespace
}  // namespace stl::driver::led
