#include "zarn/zarn_led_zone.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "fakes/fake_clock.h"
#include "support/log_capture.h"

namespace {

using json = nlohmann::json;

TEST(LedZoneIndexTest, OnlyUnsignedNumbersNameAZone)
{
    struct Case {
        const char* jsonText;
        bool hasZone;
        unsigned int zone;
    };
    const Case cases[] = {
        {"3", true, 3},           {"0", true, 0},      {"4294967294", true, 4294967294U},
        {"4294967295", false, 0},  // the largest value means no zone
        {"4294967299", true, 3},   // low 32 bits
        {"null", false, 0},       {"-1", false, 0},    {"2.5", false, 0},
        {"3.0", false, 0},        {"\"3\"", false, 0}, {"true", false, 0},
        {"{}", false, 0},         {"[3]", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jsonText);
        const auto zone = zarn::parseLedZoneIndex(json::parse(c.jsonText));
        ASSERT_EQ(zone.hasValue(), c.hasZone);
        if (c.hasZone) {
            EXPECT_EQ(*zone, c.zone);
        }
    }
    // A signed number built in memory is no unsigned number.
    EXPECT_FALSE(zarn::parseLedZoneIndex(json(3)).hasValue());
}

TEST(LedZoneIndexTest, EncodingIsAnUnsignedNumberOrNull)
{
    const json some = zarn::encodeLedZoneIndex(stl::Optional<unsigned int>(7U));
    EXPECT_TRUE(some.is_number_unsigned());
    EXPECT_EQ(some, 7);
    EXPECT_TRUE(zarn::encodeLedZoneIndex(stl::Optional<unsigned int>()).is_null());
    EXPECT_EQ(*zarn::parseLedZoneIndex(zarn::encodeLedZoneIndex(stl::Optional<unsigned int>(9U))), 9U);
}

}  // namespace

// ----- the zone and its effects ----------------------------------------------------------------

namespace zarn {
namespace {

using stl::color::RGBA;

class LEDZoneTest : public ::testing::Test {
protected:
    test::FakeClock m_clock;
};

TEST_F(LEDZoneTest, AZoneThatDoesNotFitDrawsNothingAndDoesNotAdvance)
{
    std::vector<RGBA> frame(10, RGBA(1, 1, 1, 1));
    LEDZone fits(4, 6, 0);
    fits.setPersistentEffect(PersistentEffectE::ChargingDone);
    EXPECT_EQ(fits.update(frame.data(), frame.size()), stl::ErrorE::Ok);
    EXPECT_EQ(frame[9], RGBA(255, 255, 255, 255));
    EXPECT_EQ(frame[3], RGBA(1, 1, 1, 1)) << "only the zone's LEDs are written";

    std::vector<RGBA> untouched(10, RGBA(1, 1, 1, 1));
    LEDZone tooLong(4, 7, 0);
    tooLong.setPersistentEffect(PersistentEffectE::Charging);
    m_clock.advanceMs(500);
    EXPECT_EQ(tooLong.update(untouched.data(), untouched.size()), stl::ErrorE::Overflow);
    EXPECT_EQ(untouched, std::vector<RGBA>(10, RGBA(1, 1, 1, 1)));
    EXPECT_FLOAT_EQ(tooLong.effect(2).elapsed(), 0.0F) << "the effect did not advance";

    LEDZone wraps(0xFFFFFFFFU, 2, 0);
    EXPECT_EQ(wraps.update(untouched.data(), untouched.size()), stl::ErrorE::Overflow) << "no wrap-around";
    LEDZone empty(3, 0, 0);
    empty.setPersistentEffect(PersistentEffectE::AuthorizationRequired);
    EXPECT_EQ(empty.update(untouched.data(), untouched.size()), stl::ErrorE::Ok);
}

TEST_F(LEDZoneTest, CardAcceptedOverChargingEndsAfterItsPeriodAndTheSnakeGoesOnInTheSameFrame)
{
    std::vector<RGBA> frame(10);
    LEDZone zone(0, 10, 0);
    zone.setEffectColor(2, stl::color::RGB(0, 255, 20));
    zone.setEffectColor(8, stl::color::RGB(0, 255, 0));
    zone.setPersistentEffect(PersistentEffectE::Charging);
    zone.setTemporaryEffect(TemporaryEffectE::RFIDAccepted);
    const float chargingBefore = zone.effect(2).elapsed();
    for (int step = 1; step <= 4; ++step) {
        m_clock.advanceMs(100);
        ASSERT_EQ(zone.update(frame.data(), frame.size()), stl::ErrorE::Ok);
        EXPECT_EQ(frame[0].g, 255) << step;
        EXPECT_EQ(frame[0].b, 0) << "the accepted colour at step " << step;
        EXPECT_EQ(frame[0].a, step % 2 == 0 ? 255 : 0) << "step " << step;
    }
    EXPECT_FALSE(zone.effect(8).running());
    EXPECT_FLOAT_EQ(zone.effect(8).elapsed(), 0.4F);
    EXPECT_FLOAT_EQ(zone.effect(2).elapsed(), chargingBefore) << "the snake does not advance under the override";
    EXPECT_EQ(zone.temporaryEffect(), TemporaryEffectE::RFIDAccepted);

    test::LogCapture log;
    m_clock.advanceMs(25);
    ASSERT_EQ(zone.update(frame.data(), frame.size()), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("debug", "Effect RFIDAccepted ended"));
    EXPECT_EQ(zone.temporaryEffect(), TemporaryEffectE::None);
    EXPECT_EQ(frame[0].b, 20) << "the Charging snake is drawn in the same frame";
    EXPECT_FLOAT_EQ(zone.effect(2).elapsed(), 0.425F) << "it advances by the whole gap";
}

TEST_F(LEDZoneTest, ANewTemporaryEffectReplacesThePlayingOneAndNoneEndsItQuietly)
{
    std::vector<RGBA> frame(4);
    LEDZone zone(0, 4, 0);
    zone.setEffectColor(8, stl::color::RGB(0, 255, 0));
    zone.setPersistentEffect(PersistentEffectE::AuthorizationRequired);
    zone.setTemporaryEffect(TemporaryEffectE::RFIDAccepted);
    m_clock.advanceMs(300);
    zone.update(frame.data(), frame.size());
    zone.setTemporaryEffect(TemporaryEffectE::RFIDRejected);
    EXPECT_FLOAT_EQ(zone.effect(7).elapsed(), 0.0F) << "the rejected blink starts from its beginning";
    EXPECT_TRUE(zone.effect(7).running());

    test::LogCapture log;
    zone.setTemporaryEffect(TemporaryEffectE::None);
    zone.update(frame.data(), frame.size());
    EXPECT_EQ(frame[0], RGBA(255, 255, 255, 255)) << "the persistent effect shows at once";
    EXPECT_EQ(log.count("debug", "ended"), 0U);
}

TEST_F(LEDZoneTest, SettingAPersistentEffectRestartsItsAnimation)
{
    LEDZone zone(0, 10, 0);
    std::vector<RGBA> frame(10);
    zone.setPersistentEffect(PersistentEffectE::Charging);
    m_clock.advanceMs(3000);
    zone.update(frame.data(), frame.size());
    EXPECT_FALSE(zone.effect(2).firstCycle());
    zone.setPersistentEffect(PersistentEffectE::Charging);
    EXPECT_TRUE(zone.effect(2).firstCycle());
    EXPECT_FLOAT_EQ(zone.effect(2).elapsed(), 0.0F);
}

TEST_F(LEDZoneTest, BackwardTurnsTheStateObjectsButNotTheIdleOnes)
{
    LEDZone zone(0, 10, 0);
    EXPECT_FALSE(zone.backward());
    zone.setBackward(true);
    EXPECT_TRUE(zone.backward());
    const bool inverted[LEDZone::kEffectCount] = {true, true, true, true, false, true,  true,
                                                  true, true, true, true, false, false, false};
    for (size_t k = 0; k < LEDZone::kEffectCount; ++k) {
        EXPECT_EQ(zone.effect(k).invertDirection(), inverted[k]) << k;
    }
    // Of the snakes, Charging and Init run backward on a backward zone, TimerIdle does not.
    const struct {
        PersistentEffectE effect;
        bool differs;
    } snakes[] = {
        {PersistentEffectE::Charging, true}, {PersistentEffectE::Init, true}, {PersistentEffectE::TimerIdle, false}};
    for (const auto& snake : snakes) {
        LEDZone forward(0, 10, 0);
        LEDZone backward = forward;
        backward.setBackward(true);
        forward.setPersistentEffect(snake.effect);
        backward.setPersistentEffect(snake.effect);
        m_clock.advanceMs(700);
        std::vector<RGBA> a(10);
        std::vector<RGBA> b(10);
        forward.update(a.data(), a.size());
        backward.update(b.data(), b.size());
        EXPECT_EQ(a != b, snake.differs) << persistentEffectToString(snake.effect);
    }
}

TEST_F(LEDZoneTest, PeriodsAndRepeatFlagsOfTheEffectObjects)
{
    const LEDZone zone(0, 1, 0);
    const float periods[LEDZone::kEffectCount] = {1.0F, 1.0F, 2.5F, 2.0F, 1.0F, 1.0F, 3.5F,
                                                  0.6F, 0.4F, 2.0F, 1.0F, 1.0F, 2.5F, 1.0F};
    for (size_t k = 0; k < LEDZone::kEffectCount; ++k) {
        EXPECT_FLOAT_EQ(zone.effect(k).period(), periods[k]) << k;
        EXPECT_EQ(zone.effect(k).repeat(), k != 7 && k != 8) << k;
        EXPECT_EQ(zone.effect(k).color(), stl::color::RGB(255, 255, 255)) << k;
        EXPECT_FALSE(zone.effect(k).running()) << k;
    }
}

TEST(LEDEffectTextTest, TextsOfTheEffects)
{
    EXPECT_EQ(persistentEffectToString(PersistentEffectE::TimerIdle), "TimerIdle");
    EXPECT_EQ(persistentEffectToString(PersistentEffectE::None), "None");
    EXPECT_EQ(persistentEffectToString(PersistentEffectE::InsufficientCurrent), "InsufficientCurrent");
    EXPECT_EQ(temporaryEffectToString(TemporaryEffectE::RFIDRejected), "RFIDRejected");
}

}  // namespace
}  // namespace zarn
