// Effect timing and drawing on the fake clock: repeat and one-shot periods, the blinks, the
// general-error groups and the snake's brightness curve.
#include "drivers/led/led_effects.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/fake_clock.h"

namespace zarn::effects {
namespace {

using stl::color::RGB;
using stl::color::RGBA;

class LEDEffectTest : public ::testing::Test {
protected:
    template <typename Effect>
    static void begin(Effect& effect, float period, bool repeat)
    {
        effect.setPeriod(period);
        effect.setRepeat(repeat);
        effect.reset();
        effect.start();
    }

    static std::vector<int> levels(const std::vector<RGBA>& leds)
    {
        std::vector<int> out;
        for (const RGBA& led : leds) {
            out.push_back(led.a);
        }
        return out;
    }

    zarn::test::FakeClock m_clock;
};

TEST_F(LEDEffectTest, ARepeatingEffectSubtractsWholePeriods)
{
    LEDEffectCharging charging;
    std::vector<RGBA> leds(4);
    begin(charging, 2.5F, true);
    m_clock.advanceMs(2600);
    charging.update(leds.data(), leds.size());
    EXPECT_NEAR(charging.elapsed(), 0.1F, 1e-5);
    EXPECT_FALSE(charging.firstCycle());
    EXPECT_TRUE(charging.running());

    LEDEffectCharging jump;
    begin(jump, 2.5F, true);
    m_clock.advanceMs(6000);
    jump.update(leds.data(), leds.size());
    EXPECT_NEAR(jump.elapsed(), 1.0F, 1e-5);
}

TEST_F(LEDEffectTest, AOneShotEffectStopsAtItsPeriodOnItsLastOnFrame)
{
    LEDEffectRFIDAccepted accepted;
    accepted.setColor(RGB(0, 255, 0));
    std::vector<RGBA> leds(3);
    begin(accepted, 0.4F, false);
    m_clock.advanceMs(450);
    accepted.update(leds.data(), leds.size());
    EXPECT_FALSE(accepted.running());
    EXPECT_FLOAT_EQ(accepted.elapsed(), 0.4F);
    EXPECT_EQ(leds[2], RGBA(0, 255, 0, 255));
    m_clock.advanceMs(1000);
    accepted.update(leds.data(), leds.size());
    EXPECT_FLOAT_EQ(accepted.elapsed(), 0.4F) << "a stopped effect keeps its frame";
}

TEST_F(LEDEffectTest, BlinkSteps)
{
    LEDEffectRFIDRejected rejected;
    std::vector<RGBA> led(1);
    begin(rejected, 0.6F, false);
    const int expected[] = {255, 0, 255, 0, 255, 0};
    m_clock.advanceMs(50);
    for (int i = 0; i < 6; ++i) {
        rejected.update(led.data(), 1);
        EXPECT_EQ(led[0].a, expected[i]) << "at " << 50 + 100 * i << " ms";
        m_clock.advanceMs(100);
    }

    LEDEffectInsufficientCurrent low;
    begin(low, 1.0F, true);
    m_clock.advanceMs(490);
    low.update(led.data(), 1);
    EXPECT_EQ(led[0].a, 255) << "on at 0.49 s";
    m_clock.advanceMs(10);
    low.update(led.data(), 1);
    EXPECT_EQ(led[0].a, 0) << "off at 0.5 s";
}

TEST_F(LEDEffectTest, GeneralErrorLightsFourGroupsOnlyOnA34LedZone)
{
    for (size_t count : {33U, 34U, 35U}) {
        LEDEffectGeneralError error;
        error.setColor(RGB(255, 0, 0));
        std::vector<RGBA> leds(count, RGBA(1, 2, 3, 4));
        begin(error, 2.0F, true);
        error.update(leds.data(), count);
        size_t written = 0;
        for (size_t i = 0; i < count; ++i) {
            if (leds[i] == RGBA(255, 0, 0, 255)) {
                ++written;
            }
        }
        if (count == 34) {
            EXPECT_EQ(written, 16U);
            for (size_t lit : {3U, 6U, 11U, 14U, 22U, 25U, 30U, 33U}) {
                EXPECT_EQ(leds[lit], RGBA(255, 0, 0, 255)) << lit;
            }
            for (size_t dark : {0U, 2U, 7U, 10U, 15U, 21U, 26U, 29U}) {
                EXPECT_EQ(leds[dark], RGBA(1, 2, 3, 4)) << dark;
            }
        } else {
            EXPECT_EQ(written, count);
        }
    }
}

TEST_F(LEDEffectTest, SnakeBrightnessCurve)
{
    struct Case {
        bool firstCycle;
        float elapsed;
        std::vector<int> levels;
    };
    const Case cases[] = {
        {false, 0.0F, {0, 149, 242, 242, 149, 9, 9, 9, 9, 9}},
        {true, 0.0F, {0, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
        {true, 2.5F, {0, 149, 242, 242, 149, 0, 9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        std::vector<RGBA> leds(10);
        LEDStripEffectBase::sinSnakeCircular(leds.data(), RGB(1, 2, 3), 10, 5, 255, 9, 2.5F, c.elapsed, false,
                                             c.firstCycle);
        EXPECT_EQ(levels(leds), c.levels) << c.firstCycle << " " << c.elapsed;
        EXPECT_EQ(leds[3].b, 3);
    }
    std::vector<RGBA> one(1);
    LEDStripEffectBase::sinSnakeCircular(one.data(), RGB(1, 2, 3), 1, 0, 255, 9, 2.5F, 1.0F, false, false);
    EXPECT_EQ(one[0].a, 9) << "a one-LED zone shows the background";
    LEDStripEffectBase::sinSnakeCircular(nullptr, RGB(1, 2, 3), 0, 0, 255, 9, 2.5F, 1.0F, false, false);
}

TEST_F(LEDEffectTest, ACopyContinuesTheAnimation)
{
    LEDEffectInit init;
    std::vector<RGBA> a(6);
    std::vector<RGBA> b(6);
    begin(init, 3.5F, true);
    m_clock.advanceMs(1200);
    LEDEffectInit copy = init;
    init.update(a.data(), a.size());
    copy.update(b.data(), b.size());
    EXPECT_EQ(a, b);
    EXPECT_FLOAT_EQ(copy.elapsed(), init.elapsed());
}

}  // namespace
}  // namespace zarn::effects
