// ctest-labels: concurrency
#include "drivers/board/gpio.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_gpio_chip.h"
#include "support/log_capture.h"
#include "support/thread_wakeups.h"

namespace {

using stl::ErrorE;
using stl::driver::board::GPIO;
using stl::driver::board::GPIO_reserve;
using stl::driver::board::GPIODirE;
using stl::driver::board::GPIOEdgeE;
using stl::driver::board::GPIOEventTypeE;
using stl::driver::board::GPIOLvlE;
using zarn::test::FakeGPIOChip;
using zarn::test::LogCapture;

constexpr long kWaitMs = 5000;
constexpr uint32_t kRising = static_cast<uint32_t>(GPIOEventTypeE::RisingEdge);
constexpr uint32_t kFalling = static_cast<uint32_t>(GPIOEventTypeE::FallingEdge);

// Collects the levels handed to a watch callback.
class Levels {
public:
    static void callback(void* self, GPIOLvlE level) { static_cast<Levels*>(self)->add(level); }

    void add(GPIOLvlE level)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_levels.push_back(level);
        m_changed.notify_all();
    }

    // Waits until `count` levels have come; the levels seen so far.
    std::vector<GPIOLvlE> waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_levels.size() >= count; });
        return m_levels;
    }

    size_t size()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_levels.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<GPIOLvlE> m_levels;
};

template <typename Predicate>
bool waitUntil(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        stl::thread::sleepFor(2);
    }
    return true;
}

class GPIOWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_gpio = GPIO_reserve(kPin);
        ASSERT_TRUE(m_gpio);
    }

    static constexpr uint16_t kPin = 12;
    // Attached before any worker runs and read only once the workers are joined: the capture is
    // not safe to read while another thread logs.
    LogCapture m_log;
    FakeGPIOChip m_chip;
    stl::UniquePtr<GPIO> m_gpio;
    Levels m_levels;
};

TEST_F(GPIOWatchTest, ContactToGroundReadsHighOnActiveLowInput)
{
    ASSERT_EQ(m_gpio->set(GPIODirE::Input), ErrorE::Ok);
    ASSERT_EQ(m_gpio->watch(GPIOEdgeE::Both, &Levels::callback, &m_levels), ErrorE::Ok);
    EXPECT_TRUE(m_gpio->running());
    const auto settings = m_chip.settings(kPin);
    EXPECT_EQ(settings.direction, GPIODirE::Input);
    EXPECT_TRUE(settings.activeLow);
    EXPECT_TRUE(settings.pullUp);
    EXPECT_EQ(settings.edge, GPIOEdgeE::Both);
    EXPECT_EQ(settings.debounceUs, 50000U);

    m_chip.setContact(kPin, true);
    EXPECT_EQ(m_levels.waitFor(1), (std::vector<GPIOLvlE>{GPIOLvlE::High}));
    m_chip.setContact(kPin, false);
    EXPECT_EQ(m_levels.waitFor(2), (std::vector<GPIOLvlE>{GPIOLvlE::High, GPIOLvlE::Low}));
    EXPECT_EQ(m_gpio->level(), GPIOLvlE::Low);
    EXPECT_EQ(m_gpio->unwatch(), ErrorE::Ok);
}

TEST_F(GPIOWatchTest, WatchOnAFreshLineMakesItAnInput)
{
    // Reserved as an output, but the stored direction is input: the watch turns the line round.
    ASSERT_EQ(m_gpio->watch(GPIOEdgeE::Rising, &Levels::callback, &m_levels), ErrorE::Ok);
    EXPECT_EQ(m_chip.settings(kPin).direction, GPIODirE::Input);
    EXPECT_EQ(m_chip.settings(kPin).edge, GPIOEdgeE::Rising);
    m_chip.setContact(kPin, true);
    EXPECT_EQ(m_levels.waitFor(1), (std::vector<GPIOLvlE>{GPIOLvlE::High}));
}

TEST_F(GPIOWatchTest, AtMostSixteenEventsPerPassHandledInOrder)
{
    ASSERT_EQ(m_gpio->set(GPIODirE::Input), ErrorE::Ok);
    std::vector<uint32_t> events;
    std::vector<GPIOLvlE> expected;
    for (int i = 0; i < 20; ++i) {
        const bool rising = (i % 3) != 2;
        events.push_back(rising ? kRising : kFalling);
        expected.push_back(rising ? GPIOLvlE::High : GPIOLvlE::Low);
    }
    events.insert(events.begin() + 5, 9);  // an unknown kind is logged and skipped
    // Queued before the worker runs, so its first read finds all of them.
    m_chip.injectEvents(kPin, events);
    ASSERT_EQ(m_gpio->watch(GPIOEdgeE::Both, &Levels::callback, &m_levels), ErrorE::Ok);

    EXPECT_EQ(m_levels.waitFor(expected.size()), expected);
    ASSERT_EQ(m_gpio->unwatch(), ErrorE::Ok);
    const std::vector<int> counts = m_chip.readCounts(kPin);
    ASSERT_GE(counts.size(), 2U);
    EXPECT_EQ(counts[0], 16);
    EXPECT_EQ(counts[1], 5);
    EXPECT_TRUE(m_log.contains("error", "Unknown edge event type: 9 for GPIO 12"));
}

TEST_F(GPIOWatchTest, SecondWatchIsBusyUntilUnwatch)
{
    ASSERT_EQ(m_gpio->watch(GPIOEdgeE::Both, &Levels::callback, &m_levels), ErrorE::Ok);
    EXPECT_EQ(m_gpio->watch(GPIOEdgeE::Both, &Levels::callback, &m_levels), ErrorE::Busy);

    EXPECT_EQ(m_gpio->unwatch(), ErrorE::Ok);
    EXPECT_FALSE(m_gpio->running());
    EXPECT_TRUE(m_log.contains("error", "GPIO watch already in progress for GPIO 12"));
    EXPECT_EQ(m_gpio->unwatch(), ErrorE::OperationNotInProgress);
    // No callback after unwatch; the line keeps its configuration.
    m_chip.setContact(kPin, true);
    EXPECT_EQ(m_chip.settings(kPin).edge, GPIOEdgeE::Both);

    Levels again;
    ASSERT_EQ(m_gpio->watch(GPIOEdgeE::Both, &Levels::callback, &again), ErrorE::Ok);
    // The edge queued while nobody watched reaches the new watcher, not the old one.
    EXPECT_EQ(again.waitFor(1), (std::vector<GPIOLvlE>{GPIOLvlE::High}));
    EXPECT_EQ(m_levels.size(), 0U);
}

TEST_F(GPIOWatchTest, WatchOnAnOutputKeepsItsWorkerAndRefusesTheEdge)
{
    ASSERT_EQ(m_gpio->set(GPIODirE::Output), ErrorE::Ok);
    EXPECT_EQ(m_gpio->watch(GPIOEdgeE::Both, &Levels::callback, &m_levels), ErrorE::InvalidArgument);
    EXPECT_TRUE(m_gpio->running());
    EXPECT_EQ(m_chip.settings(kPin).direction, GPIODirE::Output);
    EXPECT_EQ(m_gpio->unwatch(), ErrorE::Ok);
    EXPECT_TRUE(m_log.contains("error", "Edge detection can be set only for input GPIOs"));
}

TEST_F(GPIOWatchTest, FailedWaitEndsTheWorkerButTheWatchStandsUntilUnwatch)
{
    ASSERT_EQ(m_gpio->watch(GPIOEdgeE::Both, &Levels::callback, &m_levels), ErrorE::Ok);
    m_chip.failWait(EIO);
    EXPECT_TRUE(waitUntil([&] { return !m_gpio->running(); }));
    EXPECT_TRUE(m_log.contains("error", "Failed to wait for edge events of GPIO 12"));
    EXPECT_EQ(m_gpio->watch(GPIOEdgeE::Both, &Levels::callback, &m_levels), ErrorE::Busy);

    m_chip.failWait(0);
    EXPECT_EQ(m_gpio->unwatch(), ErrorE::Ok);
    ASSERT_EQ(m_gpio->watch(GPIOEdgeE::Both, &Levels::callback, &m_levels), ErrorE::Ok);
    m_chip.setContact(kPin, true);
    EXPECT_EQ(m_levels.waitFor(1), (std::vector<GPIOLvlE>{GPIOLvlE::High}));
}

TEST_F(GPIOWatchTest, FailedReadIsLoggedAndTheWorkerGoesOn)
{
    ASSERT_EQ(m_gpio->watch(GPIOEdgeE::Both, &Levels::callback, &m_levels), ErrorE::Ok);
    m_chip.failRead(EIO);
    m_chip.setContact(kPin, true);
    EXPECT_TRUE(waitUntil([&] { return m_chip.failedReads(kPin) > 0; }));
    m_chip.failRead(0);
    EXPECT_EQ(m_levels.waitFor(1), (std::vector<GPIOLvlE>{GPIOLvlE::High}));
    EXPECT_TRUE(m_gpio->running());
    EXPECT_EQ(m_gpio->unwatch(), ErrorE::Ok);
    EXPECT_TRUE(m_log.contains("error", "Failed to read edge events for GPIO 12 Error: 5"));
}

TEST_F(GPIOWatchTest, DestroyingAWatchedLineStopsItsWorkerAndReleasesTheLine)
{
    ASSERT_EQ(m_gpio->watch(GPIOEdgeE::Both, &Levels::callback, &m_levels), ErrorE::Ok);
    m_gpio.reset();
    EXPECT_FALSE(m_chip.requested(kPin));
}

TEST_F(GPIOWatchTest, IdleWatcherSleepsUntilAnEdgeOrItsStop)
{
    ASSERT_EQ(m_gpio->set(GPIODirE::Input), ErrorE::Ok);
    const auto before = zarn::test::threadWakeups();
    ASSERT_EQ(m_gpio->watch(GPIOEdgeE::Both, &Levels::callback, &m_levels), ErrorE::Ok);
    // Passes of a 10 ms wait and a 10 ms pause would wake the worker about a hundred times.
    EXPECT_LE(zarn::test::wakeupsOfNewThreads(before, std::chrono::milliseconds(1000)), 3);

    const auto pressed = std::chrono::steady_clock::now();
    m_chip.setContact(kPin, true);
    EXPECT_EQ(m_levels.waitFor(1), (std::vector<GPIOLvlE>{GPIOLvlE::High}));
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(500));

    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(m_gpio->unwatch(), ErrorE::Ok);
    EXPECT_FALSE(m_gpio->running());
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(500))
        << "the stop wakes the worker's wait";

    // A watch started again waits afresh.
    ASSERT_EQ(m_gpio->watch(GPIOEdgeE::Both, &Levels::callback, &m_levels), ErrorE::Ok);
    m_chip.setContact(kPin, false);
    EXPECT_EQ(m_levels.waitFor(2), (std::vector<GPIOLvlE>{GPIOLvlE::High, GPIOLvlE::Low}));
    EXPECT_EQ(m_gpio->unwatch(), ErrorE::Ok);
}

}  // namespace
