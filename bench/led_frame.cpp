// LED output figures: a. one SK9822 frame on a GPIO backend that does nothing, beside a bare loop
// that drives the same lines with the same bits and waits, and beside the wire's floor; b. the
// render cycle's CPU time and heap allocations with the strip output stubbed out; c. the render
// thread's cycle period and the longest wait of an effect setter on another thread.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/board/gpio.h"
#include "drivers/board/gpio_chip.h"
#include "drivers/led/sk9822.h"
#include "log/logging.h"
#include "stl/thread.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_led_strip_manager.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using namespace stl::driver::board;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

// A chip whose lines accept everything; it counts writes and notes when a frame begins (the first
// write after a pause of more than a millisecond).
struct NoopState {
    std::atomic<long> writes{0};
    std::atomic<long> lastWriteNs{0};
    std::vector<long> frameStartsNs;  // written by the render thread only, read after it stopped
    bool recordFrames = false;
};
NoopState g_noop;

long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class NoopLine final : public IGPIOLineRequest {
public:
    int setValue(bool) override
    {
        g_noop.writes.fetch_add(1, std::memory_order_relaxed);
        if (g_noop.recordFrames) {
            const long now = nowNs();
            if (now - g_noop.lastWriteNs.load(std::memory_order_relaxed) > 1000000) {
                g_noop.frameStartsNs.push_back(now);
            }
            g_noop.lastWriteNs.store(now, std::memory_order_relaxed);
        }
        return 0;
    }
    int reconfigure(const GPIOLineSettings&) override { return 0; }
    int waitEdgeEvents(long) override { return 0; }
    void wakeWait() override {}
    int readEdgeEvents(GPIOEdgeEvent*, unsigned int) override { return 0; }
};

class NoopChip final : public IGPIOChip {
public:
    unsigned int lineCount() const override { return 64; }
    int requestLine(uint16_t, const GPIOLineSettings&, const char*, stl::UniquePtr<IGPIOLineRequest>& out) override
    {
        out = stl::makeUnique<NoopLine>();
        return 0;
    }
};

class NoopBackend final : public IGPIOBackend {
public:
    int openChip(const char*, stl::UniquePtr<IGPIOChip>& out) override
    {
        out = stl::makeUnique<NoopChip>();
        return 0;
    }
};

double threadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The bare loop: the same bits on the same two lines with the same waits, without the driver.
void bareFrame(GPIO& data, GPIO& clock, const std::vector<stl::color::RGBA>& colours)
{
    const auto bits = [&](uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            stl::thread::delayForNs(35);
            data.set(((byte >> bit) & 1U) != 0 ? GPIOLvlE::High : GPIOLvlE::Low);
            stl::thread::delayForNs(35);
            clock.set(GPIOLvlE::High);
            stl::thread::delayForNs(35);
            clock.set(GPIOLvlE::Low);
        }
    };
    data.set(GPIOLvlE::Low);
    clock.set(GPIOLvlE::Low);
    for (int i = 0; i < 4; ++i) {
        bits(0);
    }
    for (const stl::color::RGBA& c : colours) {
        bits(stl::driver::led::SK9822::brightnessByte(1.0F, c.a));
        bits(c.b);
        bits(c.g);
        bits(c.r);
    }
    for (size_t i = 0; i < stl::driver::led::SK9822::endFrameBytes(colours.size()); ++i) {
        bits(0);
    }
    data.set(GPIOLvlE::Low);
    clock.set(GPIOLvlE::Low);
}

double frameUs29 = 0.0;

void partA()
{
    std::printf("a. SK9822 frame on a no-op GPIO backend\n");
    std::printf("   %6s %12s %12s %12s %12s %8s\n", "LEDs", "frame us", "writes", "bare us", "floor us", "ratio");
    for (size_t n : {size_t{29}, size_t{300}, size_t{2048}}) {
        std::vector<stl::color::RGBA> colours(n);
        for (size_t i = 0; i < n; ++i) {
            colours[i] = stl::color::RGBA(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7),
                                          static_cast<uint8_t>(i * 13), 255);
        }
        const int rounds = n > 1000 ? 20 : 100;
        double driverUs = 0.0;
        long writes = 0;
        {
            stl::driver::led::SK9822 driver(1, 2, n);
            driver.configureHardware();
            g_noop.writes.store(0);
            const auto start = Clock::now();
            for (int r = 0; r < rounds; ++r) {
                driver.apply(colours.data(), n, false);
            }
            driverUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
            writes = g_noop.writes.load() / rounds;
        }
        double bareUs = 0.0;
        {
            auto data = GPIO_reserve(3);
            auto clock = GPIO_reserve(4);
            const auto start = Clock::now();
            for (int r = 0; r < rounds; ++r) {
                bareFrame(*data, *clock, colours);
            }
            bareUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
        }
        const double pulses = 32.0 * static_cast<double>(n + 1) + 8.0 * static_cast<double>((n + 14) / 16);
        const double floorUs = pulses * 105.0 / 1000.0;
        if (n == 29) {
            frameUs29 = driverUs;
        }
        std::printf("   %6zu %12.1f %12ld %12.1f %12.1f %8.2f\n", n, driverUs, writes, bareUs, floorUs,
                    driverUs / bareUs);
    }
}

json sectionFor(size_t leds, size_t zones, bool stubbed)
{
    json section = {{"brightness_max", 80}, {"brightness_auto", true}, {"night_mode_enabled", true}};
    section["led_strip"] = json::array({{{"hardware", stubbed ? "none" : "sk9822"},
                                         {"led_count", leds},
                                         {"gpio_data", 1},
                                         {"gpio_clk", 2},
                                         {"inverse", false}}});
    json list = json::array();
    const size_t each = leds / zones;
    for (size_t z = 0; z < zones; ++z) {
        list.push_back({{"led_offset", z * each},
                        {"led_count", each},
                        {"z_index", z % 3},
                        {"effect", {{"direction", z % 2 == 0 ? "forward" : "backward"}}}});
    }
    section["led_zone"] = list;
    return section;
}

void partB()
{
    std::printf("b. render cycle with the strip output stubbed out (%d cycles)\n", 10000);
    std::printf("   %6s %6s %14s %18s %18s\n", "LEDs", "zones", "CPU us/cycle", "allocs/cycle", "allocs last 1000");
    zarn::LEDStripManager& led = zarn::LEDStripManager::instance();
    for (const auto& [leds, zones] : {std::pair<size_t, size_t>{29, 3}, std::pair<size_t, size_t>{2048, 16}}) {
        zarn::ConfigManager::instance().setSection("led", sectionFor(leds, zones, true));
        led.configLoad();
        const zarn::PersistentEffectE effects[] = {zarn::PersistentEffectE::Charging, zarn::PersistentEffectE::Init,
                                                   zarn::PersistentEffectE::InsufficientCurrent};
        for (size_t z = 0; z < zones; ++z) {
            led.setPersistentEffect(z, effects[z % 3]);
        }
        led.renderCycle();
        const int cycles = 10000;
        const long allocBefore = g_allocations.load();
        long allocLast = 0;
        const double cpuBefore = threadCpuUs();
        for (int c = 0; c < cycles; ++c) {
            if (c == cycles - 1000) {
                allocLast = g_allocations.load();
            }
            led.renderCycle();
        }
        const double cpu = (threadCpuUs() - cpuBefore) / cycles;
        const long total = g_allocations.load() - allocBefore;
        std::printf("   %6zu %6zu %14.1f %18.2f %18ld\n", leds, zones, cpu, static_cast<double>(total) / cycles,
                    g_allocations.load() - allocLast);
    }
}

void partC()
{
    std::printf("c. render thread over 10 s (29 LEDs, 3 zones, no-op GPIO backend)\n");
    zarn::LEDStripManager& led = zarn::LEDStripManager::instance();
    zarn::ConfigManager::instance().setSection("led", sectionFor(29, 3, false));
    led.configLoad();
    g_noop.frameStartsNs.reserve(1000);
    g_noop.lastWriteNs.store(nowNs());
    g_noop.recordFrames = true;
    std::atomic<bool> done{false};
    long longestWaitNs = 0;
    std::thread setter([&] {
        unsigned int i = 0;
        while (!done.load()) {
            const auto start = Clock::now();
            led.setPersistentEffect(
                i % 3, (i % 2) == 0 ? zarn::PersistentEffectE::Charging : zarn::PersistentEffectE::ChargingDone);
            const long waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            longestWaitNs = std::max(longestWaitNs, waited);
            ++i;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    led.start();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    done.store(true);
    setter.join();
    led.stop();
    g_noop.recordFrames = false;
    std::vector<double> periods;
    for (size_t i = 2; i < g_noop.frameStartsNs.size(); ++i) {
        periods.push_back(static_cast<double>(g_noop.frameStartsNs[i] - g_noop.frameStartsNs[i - 1]) / 1e6);
    }
    std::sort(periods.begin(), periods.end());
    const auto pct = [&](double p) {
        return periods.empty() ? 0.0 : periods[std::min(periods.size() - 1, static_cast<size_t>(p * periods.size()))];
    };
    std::printf("   cycles %zu, period p50 %.2f ms, p99 %.2f ms, expected %.2f ms (25 ms + frame)\n", periods.size(),
                pct(0.50), pct(0.99), 25.0 + frameUs29 / 1000.0);
    std::printf("   longest setPersistentEffect wait %.1f us (frame %.1f us)\n",
                static_cast<double>(longestWaitNs) / 1000.0, frameUs29);
}

}  // namespace

int main()
{
    logging::setLevel(spdlog::level::warn);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "led_frame_bench";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    zarn::ConfigManager::instance().init("./config.json");
    NoopBackend backend;
    setGPIOBackend(&backend);
    partA();
    partB();
    partC();
    setGPIOBackend(nullptr);
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(dir);
    return 0;
}
