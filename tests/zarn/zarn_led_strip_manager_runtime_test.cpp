// The LED render cycle in frame bytes: day and night brightness, the strips' slices of the frame,
// the zones' drawing order, the real-time request of the render thread and its stop.
#include "zarn/zarn_led_strip_manager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_gpio_chip.h"
#include "support/led_section.h"
#include "stl/thread.h"
#include "support/log_capture.h"
#include "support/sk9822_decoder.h"
#include "support/test_support.h"
#include "support/log_capture_mt.h"
#include "zarn/config_manager.h"

namespace zarn {
namespace {

using json = nlohmann::json;
using stl::color::RGBA;

class FakeRealtime final : public IRealtimeScheduling {
public:
    explicit FakeRealtime(int answer) : m_answer(answer) { setRealtimeScheduling(this); }
    ~FakeRealtime() override { setRealtimeScheduling(nullptr); }
    int requestFifo(int priority) override
    {
        m_priority.store(priority);
        return m_answer;
    }
    int priority() const { return m_priority.load(); }

private:
    int m_answer;
    std::atomic<int> m_priority{-1};
};

class LEDRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<test::ScopedCwd>(m_dir.path());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    }
    void TearDown() override { led().stop(); }

    static LEDStripManager& led() { return LEDStripManager::instance(); }

    // Loads a section whose zones are {offset, count, z index} triples.
    void load(json strips, const std::vector<std::array<unsigned int, 3>>& zones, json extra = json::object())
    {
        json section = test::ledSectionWithZones(0, std::move(strips));
        for (const auto& z : zones) {
            section["led_zone"].push_back(
                {{"led_offset", z[0]}, {"led_count", z[1]}, {"z_index", z[2]}, {"effect", {{"direction", "forward"}}}});
        }
        section.update(extra);
        ConfigManager::instance().setSection("led", section);
        ASSERT_EQ(led().configLoad(), stl::ErrorE::Ok);
    }

    // The bytes one render cycle sends on a strip's lines.
    std::vector<uint8_t> cycleBytes(uint16_t data, uint16_t clock)
    {
        m_chip.clearWriteLog();
        led().renderCycle();
        return test::decodeSK9822(m_chip.writeLog(), data, clock);
    }

    // Local time of day on 2026-01-01 (the fake clock's local time is UTC).
    void at(int hour, int minute)
    {
        m_clock.setUtcSeconds(test::FakeClock::kDefaultUtcSeconds + hour * 3600 + minute * 60);
    }

    test::FakeClock m_clock;
    test::FakeGPIOChip m_chip{64};
    test::TempDir m_dir;
    std::unique_ptr<test::ScopedCwd> m_cwd;
};

TEST_F(LEDRuntimeTest, NightWindowBrightnessInFrameBytes)
{
    load(json::array({test::ledStrip(2, 1, 2)}), {{0, 2, 0}}, {{"brightness_max", 80}, {"night_mode_enabled", true}});
    led().setPersistentEffect(0, PersistentEffectE::ChargingDone);  // full per-LED brightness
    struct Case {
        int hour, minute;
        uint8_t first;
        unsigned int percent;
    };
    const Case cases[] = {{21, 59, 0xF8, 80}, {22, 0, 0xE1, 5}, {5, 59, 0xE1, 5}, {6, 0, 0xF8, 80}};
    test::LogCapture log;
    for (const Case& c : cases) {
        at(c.hour, c.minute);
        EXPECT_EQ(cycleBytes(1, 2), test::sk9822Frame({{c.first, 255, 255, 255}, {c.first, 255, 255, 255}}, 1))
            << c.hour << ":" << c.minute;
        EXPECT_EQ(led().appliedBrightness(), c.percent);
        led().renderCycle();
    }
    EXPECT_EQ(log.count("info", "[LED] brightness="), 3U) << "the first cycle and each change";
    EXPECT_TRUE(log.contains("info", "[LED] brightness=5 night_mode=true in_window=true"));
}

TEST_F(LEDRuntimeTest, BrightnessNeverFallsBelowFiveAndNightValuesComeFromTheSection)
{
    load(json::array({test::ledStrip(1, 1, 2)}), {{0, 1, 0}});
    struct Case {
        json extra;
        unsigned int percent;
    };
    const Case cases[] = {
        {{{"brightness_max", 3}}, 5},
        {{{"night_mode_enabled", true}, {"night_mode_brightness", -20}}, 5},
        {{{"night_mode_enabled", true}, {"night_mode_brightness", 150}}, 150},
        {{{"night_mode_enabled", 1}, {"night_mode_brightness", 50}}, 100},
        {{{"night_mode_enabled", true}, {"night_mode_start_hour", 6}, {"night_mode_end_hour", 6}}, 100},
    };
    at(23, 0);
    for (const Case& c : cases) {
        json section = ConfigManager::instance().getSection("led");
        for (const char* key :
             {"night_mode_enabled", "night_mode_brightness", "night_mode_start_hour", "night_mode_end_hour"}) {
            section.erase(key);
        }
        section["brightness_max"] = 100;
        section.update(c.extra);
        ConfigManager::instance().setSection("led", section);
        ASSERT_EQ(led().configLoad(), stl::ErrorE::Ok);
        led().renderCycle();
        EXPECT_EQ(led().appliedBrightness(), c.percent) << c.extra.dump();
    }
    led().setPersistentEffect(0, PersistentEffectE::ChargingDone);
    EXPECT_EQ(cycleBytes(1, 2), test::sk9822Frame({{0xE0 | 31, 255, 255, 255}}, 0)) << "150 % is a factor of 1.0";
}

TEST_F(LEDRuntimeTest, EachStripGetsItsSliceAndAnInverseStripStartsAtItsSlicesEnd)
{
    load(json::array({test::ledStrip(10, 1, 2), test::ledStrip(19, 3, 4, true)}),
         {{0, 10, 0}, {10, 19, 0}, {28, 1, 1}});
    led().setPersistentEffect(0, PersistentEffectE::ChargingDone);           // white
    led().setPersistentEffect(1, PersistentEffectE::AuthorizationRequired);  // 0, 100, 255
    led().setPersistentEffect(2, PersistentEffectE::GeneralError);           // red, frame entry 28
    m_chip.clearWriteLog();
    led().renderCycle();
    const auto log = m_chip.writeLog();
    const std::vector<uint8_t> first = test::decodeSK9822(log, 1, 2);
    EXPECT_EQ(first, test::sk9822Frame(std::vector<std::vector<uint8_t>>(10, {0xFF, 255, 255, 255}), 1));
    std::vector<std::vector<uint8_t>> second(19, {0xFF, 255, 100, 0});
    second[0] = {0xFF, 0, 0, 255};  // frame entry 28 reaches the inverse strip's first LED
    EXPECT_EQ(test::decodeSK9822(log, 3, 4), test::sk9822Frame(second, 2));
}

TEST_F(LEDRuntimeTest, HigherZIndexWinsAndEqualOnesGoInListOrder)
{
    load(json::array({test::ledStrip(4, 1, 2)}), {{0, 4, 1}, {0, 4, 0}, {2, 2, 1}});
    led().setPersistentEffect(0, PersistentEffectE::ChargingDone);           // white, z 1
    led().setPersistentEffect(1, PersistentEffectE::AuthorizationRequired);  // blue, z 0
    led().setPersistentEffect(2, PersistentEffectE::GeneralError);           // red, z 1, later in the list
    led().renderCycle();
    const std::vector<RGBA> frame = led().frame();
    EXPECT_EQ(frame[0], RGBA(255, 255, 255, 255));
    EXPECT_EQ(frame[2], RGBA(255, 0, 0, 255));

    // A zone with the largest z index is drawn too, last; one that does not fit draws nothing.
    load(json::array({test::ledStrip(4, 1, 2)}), {{0, 4, 4294967295U}, {0, 4, 0}, {3, 2, 9}});
    led().setPersistentEffect(0, PersistentEffectE::ChargingDone);
    led().setPersistentEffect(1, PersistentEffectE::AuthorizationRequired);
    led().setPersistentEffect(2, PersistentEffectE::GeneralError);
    led().renderCycle();
    EXPECT_EQ(led().frame(), std::vector<RGBA>(4, RGBA(255, 255, 255, 255)));
}

TEST_F(LEDRuntimeTest, TheRenderThreadAsksForRealTimeAndFallsBack)
{
    load(json::array(), {});
    for (const int answer : {0, EPERM}) {
        FakeRealtime realtime(answer);
        test::ThreadSafeLogCapture log;
        ASSERT_TRUE(led().start());
        ASSERT_TRUE(log.waitFor("info", "LED Strip started"));
        EXPECT_EQ(realtime.priority(), LEDStripManager::kRealtimePriority);
        led().stop();
        if (answer == 0) {
            EXPECT_TRUE(log.contains("info", "LED Strip thread running with SCHED_FIFO priority 10"));
        } else {
            EXPECT_TRUE(log.contains(
                "warning", "LED Strip thread: real-time scheduling failed (errno=1), using default priority"));
        }
        EXPECT_TRUE(log.contains("info", "LED Strip stopped"));
    }
}

TEST_F(LEDRuntimeTest, StopBlanksEveryStripAndReleasesItsLines)
{
    FakeRealtime realtime(EPERM);
    load(json::array({test::ledStrip(3, 1, 2), test::ledStrip(2, 3, 4)}), {{0, 5, 0}});
    led().setPersistentEffect(0, PersistentEffectE::ChargingDone);
    ASSERT_TRUE(led().start());
    for (int i = 0; i < 400 && led().frame()[4] != RGBA(255, 255, 255, 255); ++i) {
        stl::thread::sleepFor(10);
    }
    ASSERT_EQ(led().frame()[4], RGBA(255, 255, 255, 255)) << "the render thread draws";
    m_chip.clearWriteLog();
    led().stop();
    EXPECT_FALSE(led().running());
    const auto log = m_chip.writeLog();
    const std::vector<uint8_t> first = test::decodeSK9822(log, 1, 2);
    const auto darkFirst = test::sk9822Frame(std::vector<std::vector<uint8_t>>(3, {0xE0, 0, 0, 0}), 1);
    ASSERT_GE(first.size(), darkFirst.size());
    EXPECT_EQ(std::vector<uint8_t>(first.end() - static_cast<long>(darkFirst.size()), first.end()), darkFirst)
        << "the last frame is dark";
    const std::vector<uint8_t> second = test::decodeSK9822(log, 3, 4);
    const auto darkSecond = test::sk9822Frame(std::vector<std::vector<uint8_t>>(2, {0xE0, 0, 0, 0}), 1);
    ASSERT_GE(second.size(), darkSecond.size());
    EXPECT_EQ(std::vector<uint8_t>(second.end() - static_cast<long>(darkSecond.size()), second.end()), darkSecond);
    for (uint16_t pin : {1, 2, 3, 4}) {
        EXPECT_FALSE(m_chip.requested(pin)) << pin;
    }
    m_chip.clearWriteLog();
    led().stop();
    EXPECT_TRUE(m_chip.writeLog().empty()) << "a second stop changes nothing";
}

}  // namespace
}  // namespace zarn
