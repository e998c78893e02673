// ctest-labels: concurrency
// The render thread against effect setters and whole-configuration sets from other threads:
// every change lands between frames and the render loop keeps drawing.
#include "zarn/zarn_led_strip_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "fakes/fake_gpio_chip.h"
#include "stl/thread.h"
#include "support/led_section.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"

namespace zarn {
namespace {

using json = nlohmann::json;

class RefusedRealtime final : public IRealtimeScheduling {
public:
    RefusedRealtime() { setRealtimeScheduling(this); }
    ~RefusedRealtime() override { setRealtimeScheduling(nullptr); }
    int requestFifo(int) override { return EPERM; }
};

TEST(LEDStripManagerConcurrencyTest, SettersAndSetsRaceTheRenderThread)
{
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    test::FakeGPIOChip chip(64);
    RefusedRealtime realtime;
    ConfigManager::instance().setSection(
        "led", test::ledSectionWithZones(6, json::array({test::ledStrip(4, 1, 2), test::ledStrip(3, 3, 4)})));
    LEDStripManager& led = LEDStripManager::instance();
    ASSERT_EQ(led.configLoad(), stl::ErrorE::Ok);
    ASSERT_TRUE(led.start());

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; !done.load(); ++i) {
                led.setPersistentEffect(i % 6, static_cast<PersistentEffectE>((i + t) % 13));
                led.setTemporaryEffectIfZoned(stl::Optional<unsigned int>(i % 7), static_cast<TemporaryEffectE>(i % 3));
                (void)led.get();
            }
        });
    }
    threads.emplace_back([&] {
        for (uint32_t i = 0; !done.load(); ++i) {
            LEDStripConfigSet change(led.get());
            change.common.brightness_max = 10U + i % 90;
            change.strips[1].led_count = 2U + i % 3;
            EXPECT_EQ(led.set(change), stl::ErrorE::Ok);
            stl::thread::sleepFor(5);
        }
    });
    stl::thread::sleepFor(800);
    done.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    led.stop();
    EXPECT_FALSE(led.running());
    EXPECT_EQ(led.zoneCount(), 6U);
    for (uint16_t pin : {1, 2, 3, 4}) {
        EXPECT_FALSE(chip.requested(pin)) << pin;
    }
}

}  // namespace
}  // namespace zarn
