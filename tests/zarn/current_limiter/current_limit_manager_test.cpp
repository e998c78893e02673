#include "zarn/current_limiter/current_limit_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fakes/fake_clock.h"
#include "support/current_limiter_fixture.h"
#include "support/log_capture.h"
#include "support/thread_wakeups.h"
#include "zarn/current_limiter/current_consumer_base.h"

namespace {

using zarn::CurrentConsumerBase;
using zarn::CurrentLimitManager;
using zarn::device::ChargingStrategyE;
using zarn::test::exporting;
using zarn::test::gridReport;
using zarn::test::kGridMeterId;

// The station limits all at `amperes`, one phase at 230 V.
void setLimits(CurrentLimitManager& manager, float amperes)
{
    manager.setMainCBIMax(amperes);
    manager.setChrgCBIMax(amperes);
    manager.setUserILimit(amperes);
    manager.setExternILimit(amperes);
}

// How often `text` occurs in the captured log (the state report spans several lines).
size_t occurrences(const zarn::test::LogCapture& log, const std::string& text)
{
    const std::string all = log.text();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) {
        ++n;
    }
    return n;
}

// Waits up to 5 s for `condition`.
template <typename Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(CurrentLimitManagerTest, FirstUseInstallsBoostAt230Volts)
{
    zarn::test::LogCapture log;

    auto& manager = CurrentLimitManager::instance();

    EXPECT_EQ(&manager, &CurrentLimitManager::instance());
    EXPECT_EQ(manager.getActiveStrategy(), ChargingStrategyE::Boost);
    EXPECT_EQ(manager.getUserStrategy(), ChargingStrategyE::Boost);
    EXPECT_FLOAT_EQ(manager.getNominalVoltage(), 230.0F);
    EXPECT_EQ(manager.getPhaseCount(), 1U);
    EXPECT_FLOAT_EQ(manager.getAvailableI(), 0.0F) << "every limit starts at 0 A";
    EXPECT_EQ(log.count("info", "[CurrentLimiter] Setting strategy to: boost"), 1U);
}

TEST(CurrentLimitManagerTest, MeterStrategiesRunAsBoostUntilAGridMeterIsReported)
{
    zarn::test::LogCapture log;
    auto& manager = CurrentLimitManager::instance();

    manager.setStrategy(ChargingStrategyE::Normal);
    EXPECT_EQ(manager.getActiveStrategy(), ChargingStrategyE::Boost);
    EXPECT_EQ(manager.getUserStrategy(), ChargingStrategyE::Normal) << "the user's choice is kept";
    EXPECT_TRUE(log.contains("warning",
                             "[CurrentLimiter] No energy meter configured; forcing Boost strategy "
                             "instead of normal"));

    manager.handleEnergymeterENetMonitorEvent(true);
    EXPECT_EQ(manager.getActiveStrategy(), ChargingStrategyE::Normal);
    EXPECT_TRUE(manager.energymeterAvailable());
}

TEST(CurrentLimitManagerTest, LosingTheGridMeterFallsBackToBoostWarningOnlyForAnotherChoice)
{
    zarn::test::LogCapture log;
    auto& manager = CurrentLimitManager::instance();
    manager.handleEnergymeterENetMonitorEvent(true);
    manager.setStrategy(ChargingStrategyE::Eco);
    ASSERT_EQ(manager.getActiveStrategy(), ChargingStrategyE::Eco);

    manager.handleEnergymeterENetMonitorEvent(false);
    EXPECT_EQ(manager.getActiveStrategy(), ChargingStrategyE::Boost);
    EXPECT_EQ(log.count("warning",
                        "[CurrentLimiter] Energy meter unavailable; running Boost strategy (saved "
                        "preference: eco)"),
              1U);

    manager.setStrategy(ChargingStrategyE::Boost);
    log.clear();
    manager.handleEnergymeterENetMonitorEvent(false);
    EXPECT_FALSE(log.contains("warning", "Energy meter unavailable"));
    EXPECT_EQ(manager.getActiveStrategy(), ChargingStrategyE::Boost);
}

TEST(CurrentLimitManagerTest, ChoosingTheActiveStrategyAgainKeepsTheLimiterAndItsState)
{
    zarn::test::FakeClock clock;
    zarn::test::LogCapture log;
    auto& manager = CurrentLimitManager::instance();
    setLimits(manager, 32.0F);
    manager.setGridMeterId(kGridMeterId);
    manager.handleEnergymeterENetMonitorEvent(true);
    manager.setStrategy(ChargingStrategyE::Eco);
    manager.handleEnergymeterStatusUpdateEvent(exporting(8.0F));  // Eco becomes active
    manager.handleEnergymeterStatusUpdateEvent(exporting(8.0F));  // and hands out 6 A
    ASSERT_FLOAT_EQ(manager.getAvailableI(), 6.0F);

    manager.setStrategy(ChargingStrategyE::Eco);

    EXPECT_TRUE(log.contains("debug", "[CurrentLimiter] Strategy already set to: eco"));
    EXPECT_FLOAT_EQ(manager.getAvailableI(), 6.0F);
}

TEST(CurrentLimitManagerTest, UnknownStrategyKeepsThePreviousLimiterReset)
{
    zarn::test::LogCapture log;
    auto& manager = CurrentLimitManager::instance();
    setLimits(manager, 16.0F);
    manager.handleEnergymeterENetMonitorEvent(true);
    manager.setStrategy(ChargingStrategyE::Normal);

    manager.setStrategy(static_cast<ChargingStrategyE>(7));

    EXPECT_TRUE(log.contains("error", "[CurrentLimiter] Unknown strategy: 7"));
    EXPECT_EQ(manager.getActiveStrategy(), ChargingStrategyE::Normal);
    EXPECT_FLOAT_EQ(manager.getAvailableI(), 0.0F);
}

TEST(CurrentLimitManagerTest, LimitSettersRecomputeBoost)
{
    auto& manager = CurrentLimitManager::instance();
    setLimits(manager, 32.0F);
    EXPECT_FLOAT_EQ(manager.getAvailableI(), 32.0F);

    manager.setExternILimit(11.0F);
    EXPECT_FLOAT_EQ(manager.getAvailableI(), 11.0F);
    EXPECT_FLOAT_EQ(manager.getExternILimit(), 11.0F);
    EXPECT_FLOAT_EQ(manager.getMainCBIMax(), 32.0F);
}

TEST(CurrentLimitManagerTest, WithoutAnExternalLimitTheBreakersAndTheUserLimitBoundTheStation)
{
    // The device configuration's order: breakers, then the user limit; no energy manager speaks.
    auto& manager = CurrentLimitManager::instance();
    manager.setChrgCBIMax(32.0F);
    manager.setMainCBIMax(32.0F);
    manager.setUserILimit(95.0F);  // 22000 W on one phase
    EXPECT_FLOAT_EQ(manager.getAvailableI(), 32.0F);
    EXPECT_FLOAT_EQ(manager.getExternILimit(), 95.0F) << "it follows the user limit";

    manager.setUserILimit(20.0F);
    EXPECT_FLOAT_EQ(manager.getAvailableI(), 20.0F);
    EXPECT_FLOAT_EQ(manager.getExternILimit(), 20.0F);
}

TEST(CurrentLimitManagerTest, AnExternalLimitOutlastsLaterUserLimits)
{
    auto& manager = CurrentLimitManager::instance();
    manager.setChrgCBIMax(32.0F);
    manager.setMainCBIMax(32.0F);
    manager.setUserILimit(95.0F);

    manager.setExternILimit(10.0F);
    ASSERT_FLOAT_EQ(manager.getAvailableI(), 10.0F);
    manager.setUserILimit(95.0F);  // a configuration store
    EXPECT_FLOAT_EQ(manager.getAvailableI(), 10.0F);
    EXPECT_FLOAT_EQ(manager.getExternILimit(), 10.0F);

    manager.setExternILimit(40.0F);
    EXPECT_FLOAT_EQ(manager.getAvailableI(), 32.0F) << "the breakers bound a generous external limit";
}

TEST(CurrentLimitManagerTest, PhaseCountZeroIsReplacedByOne)
{
    zarn::test::LogCapture log;
    auto& manager = CurrentLimitManager::instance();
    manager.setPhaseCount(3);
    manager.setPhaseCount(0);
    EXPECT_EQ(manager.getPhaseCount(), 1U);
    EXPECT_TRUE(log.contains("warning",
                             "[CurrentLimiter] setPhaseCount(0) refused; using 1 to avoid zero "
                             "available power"));
}

TEST(CurrentLimitManagerTest, NominalVoltageFollowsTheGridMetersPlausiblePhaseVoltages)
{
    auto& manager = CurrentLimitManager::instance();
    manager.setGridMeterId(kGridMeterId);
    manager.setPhaseCount(3);

    manager.handleEnergymeterStatusUpdateEvent(
        gridReport({{0.0F, 1.0F, 229.0F}, {0.0F, 1.0F, 233.0F}, {0.0F, 1.0F, 0.0F}}));
    EXPECT_FLOAT_EQ(manager.getNominalVoltage(), 231.0F);

    manager.handleEnergymeterStatusUpdateEvent(
        gridReport({{0.0F, 1.0F, 0.0F}, {0.0F, 1.0F, 0.0F}, {0.0F, 1.0F, 0.0F}}));
    EXPECT_FLOAT_EQ(manager.getNominalVoltage(), 231.0F) << "no plausible voltage keeps the estimate";

    manager.handleEnergymeterStatusUpdateEvent(
        gridReport({{0.0F, 1.0F, 100.0F}, {0.0F, 1.0F, 400.0F}, {0.0F, 1.0F, 228.0F}}, false));
    EXPECT_FLOAT_EQ(manager.getNominalVoltage(), 228.0F) << "limits excluded; an offline meter's voltages count";

    manager.setPhaseCount(1);
    manager.handleEnergymeterStatusUpdateEvent(gridReport({{0.0F, 1.0F, 240.0F}, {0.0F, 1.0F, 200.0F}}));
    EXPECT_FLOAT_EQ(manager.getNominalVoltage(), 240.0F) << "only the phases in use";
}

TEST(CurrentLimitManagerTest, OnlyTheStationsGridMeterFeedsTheLimiter)
{
    zarn::test::FakeClock clock;
    auto& manager = CurrentLimitManager::instance();
    setLimits(manager, 32.0F);
    manager.handleEnergymeterENetMonitorEvent(true);
    manager.setStrategy(ChargingStrategyE::Eco);

    manager.handleEnergymeterStatusUpdateEvent(exporting(10.0F));
    manager.handleEnergymeterStatusUpdateEvent(exporting(10.0F));
    EXPECT_FLOAT_EQ(manager.getAvailableI(), 0.0F) << "no grid meter named: every report is ignored";

    manager.setGridMeterId(kGridMeterId);
    const auto chargePointMeter = gridReport({{10.0F, -1.0F, 250.0F}}, true, false, kGridMeterId + 1);
    manager.handleEnergymeterStatusUpdateEvent(chargePointMeter);
    manager.handleEnergymeterStatusUpdateEvent(chargePointMeter);
    EXPECT_FLOAT_EQ(manager.getAvailableI(), 0.0F);
    EXPECT_FLOAT_EQ(manager.getNominalVoltage(), 230.0F);

    manager.handleEnergymeterStatusUpdateEvent(exporting(10.0F));
    manager.handleEnergymeterStatusUpdateEvent(exporting(10.0F));
    EXPECT_FLOAT_EQ(manager.getAvailableI(), 6.0F);
}

TEST(CurrentLimitManagerTest, BoostPausesOnALostGridMeterUntilTheNextRecomputation)
{
    zarn::test::LogCapture log;
    auto& manager = CurrentLimitManager::instance();
    manager.setGridMeterId(kGridMeterId);
    setLimits(manager, 16.0F);
    CurrentConsumerBase consumer;
    consumer.setRequestedPower(2300.0F);
    manager.registerConsumer(consumer);
    ASSERT_FLOAT_EQ(consumer.getAvailablePower(), 2300.0F);

    manager.handleEnergymeterStatusUpdateEvent(gridReport({{0.0F, 1.0F}}, false, false));
    EXPECT_FLOAT_EQ(consumer.getAvailablePower(), 2300.0F) << "without pause-on-loss Boost carries on";

    manager.handleEnergymeterStatusUpdateEvent(gridReport({{0.0F, 1.0F}}, false, true));
    EXPECT_FLOAT_EQ(consumer.getAvailablePower(), 0.0F);
    EXPECT_FLOAT_EQ(manager.getAvailableI(), 0.0F);
    EXPECT_TRUE(log.contains("warning",
                             "[CurrentLimiterBoost] Energy meter offline, pausing charging "
                             "(pauseChargingOnConnectionLoss=true)"));

    manager.handleEnergymeterStatusUpdateEvent(gridReport({{0.0F, 1.0F}}, true, true));
    EXPECT_FLOAT_EQ(consumer.getAvailablePower(), 2300.0F) << "an online report recomputes";

    manager.unregisterConsumer(consumer);
}

TEST(CurrentLimitManagerTest, ConsumersRegisterOnceAndGetNothingOnceUnregistered)
{
    zarn::test::LogCapture log;
    auto& manager = CurrentLimitManager::instance();
    setLimits(manager, 10.0F);
    CurrentConsumerBase first;
    CurrentConsumerBase second;
    first.setRequestedPower(1150.0F);
    second.setRequestedPower(2300.0F);
    second.setPriority(1);

    log.clear();
    manager.registerConsumer(first);
    manager.registerConsumer(first);
    EXPECT_EQ(manager.getConsumerCount(), 1U);
    EXPECT_EQ(occurrences(log, "    Consumers: 1\n"), 2U) << "each registration recomputes and reports";
    EXPECT_TRUE(manager.consumerRegistered(first));
    EXPECT_FALSE(manager.consumerRegistered(second));

    float watts = -1.0F;
    EXPECT_FALSE(second.grantedPower(watts)) << "no grant before its first distribution";
    manager.registerConsumer(second);
    EXPECT_FLOAT_EQ(first.getAvailablePower(), 1150.0F);
    EXPECT_FLOAT_EQ(second.getAvailablePower(), 0.0F) << "10 A serve one consumer";
    EXPECT_TRUE(second.grantedPower(watts)) << "a grant of 0 W is a grant: draw nothing";
    EXPECT_FLOAT_EQ(watts, 0.0F);

    manager.unregisterConsumer(first);
    EXPECT_FLOAT_EQ(first.getAvailablePower(), 0.0F);
    EXPECT_FALSE(first.grantedPower(watts)) << "out of the distribution: the grant is withdrawn";
    EXPECT_FLOAT_EQ(second.getAvailablePower(), 2300.0F) << "the others are recomputed";

    first.setAvailablePower(500.0F);
    manager.unregisterConsumer(first);
    EXPECT_FLOAT_EQ(first.getAvailablePower(), 0.0F) << "also when it was not registered";
    EXPECT_EQ(manager.getConsumerCount(), 1U);

    manager.unregisterConsumer(second);
}

TEST(CurrentLimitManagerTest, AConsumersNewPriorityOrRequestIsDistributedAtOnce)
{
    auto& manager = CurrentLimitManager::instance();
    setLimits(manager, 10.0F);
    CurrentConsumerBase first;
    CurrentConsumerBase second;
    first.setRequestedPower(2300.0F);
    second.setRequestedPower(2300.0F);
    second.setPriority(1);
    manager.registerConsumer(first);
    manager.registerConsumer(second);
    ASSERT_FLOAT_EQ(first.getAvailablePower(), 2300.0F);

    first.setPriority(2);
    EXPECT_FLOAT_EQ(first.getAvailablePower(), 0.0F);
    EXPECT_FLOAT_EQ(second.getAvailablePower(), 2300.0F);

    second.setRequestedPower(1150.0F);
    EXPECT_FLOAT_EQ(second.getAvailablePower(), 1150.0F);

    manager.unregisterConsumer(first);
    manager.unregisterConsumer(second);
}

TEST(CurrentLimitManagerTest, StateReportOnMeterEventsIsThrottledToOnceInThreeSeconds)
{
    zarn::test::FakeClock clock;
    zarn::test::LogCapture log;
    auto& manager = CurrentLimitManager::instance();
    manager.setGridMeterId(kGridMeterId);
    log.clear();

    for (int i = 0; i < 5; ++i) {
        manager.handleEnergymeterStatusUpdateEvent(exporting(0.0F));
        clock.advanceMs(500);
    }
    EXPECT_EQ(occurrences(log, "    User strategy: boost\n"), 1U);

    clock.advanceMs(CurrentLimitManager::kPrintPeriodMs);
    manager.handleEnergymeterStatusUpdateEvent(exporting(0.0F));
    // The countdown restarted after its expiry still opens once more, then waits again.
    manager.handleEnergymeterStatusUpdateEvent(exporting(0.0F));
    manager.handleEnergymeterStatusUpdateEvent(exporting(0.0F));
    EXPECT_EQ(occurrences(log, "    User strategy: boost\n"), 3U);
}

TEST(CurrentLimitManagerTest, EventThreadFeedsTheEnergyMeterManagersEventsToTheLimiter)
{
    zarn::test::LogCapture log;
    auto& manager = CurrentLimitManager::instance();
    auto& source = zarn::EnergymeterManager::instance().eventSource();
    setLimits(manager, 32.0F);
    manager.setGridMeterId(kGridMeterId);
    manager.setStrategy(ChargingStrategyE::Eco);
    manager.setEventReceiver(source.createReceiver());
    manager.startEventThread();
    manager.startEventThread();  // a second start does nothing
    EXPECT_EQ(log.count("info", "[CurrentLimiter] Event processing thread started"), 1U);
    EXPECT_TRUE(manager.eventThreadRunning());

    source.emit(stl::makeUnique<zarn::EnergymeterENetEvent>(true));
    EXPECT_TRUE(eventually([&] { return manager.getActiveStrategy() == ChargingStrategyE::Eco; }));

    source.emit(
        stl::makeUnique<zarn::EnergymeterStatusEvent>(gridReport({{0.0F, -1.0F, 236.0F}}, true, false, kGridMeterId)));
    EXPECT_TRUE(eventually([&] { return manager.getNominalVoltage() == 236.0F; }));

    manager.stopEventThread();
    EXPECT_FALSE(manager.eventThreadRunning());
    source.emit(stl::makeUnique<zarn::EnergymeterENetEvent>(false));
    EXPECT_EQ(manager.getActiveStrategy(), ChargingStrategyE::Eco) << "the thread has ended: the event waits";

    manager.startEventThread();
    EXPECT_TRUE(eventually([&] { return manager.getActiveStrategy() == ChargingStrategyE::Boost; }))
        << "a restarted thread takes what waited";
    manager.stopEventThread();
}

TEST(CurrentLimitManagerTest, IdleEventThreadSleepsUntilAnEventArrivesOrItIsStopped)
{
    auto& manager = CurrentLimitManager::instance();
    auto& source = zarn::EnergymeterManager::instance().eventSource();
    setLimits(manager, 32.0F);
    manager.setGridMeterId(kGridMeterId);
    manager.setEventReceiver(source.createReceiver());
    const auto before = zarn::test::threadWakeups();
    manager.startEventThread();

    // A poll every 100 ms would wake the thread ten times in this second.
    EXPECT_LE(zarn::test::wakeupsOfNewThreads(before, std::chrono::milliseconds(1000)), 2);

    // An event wakes it at once.
    const auto sent = std::chrono::steady_clock::now();
    source.emit(
        stl::makeUnique<zarn::EnergymeterStatusEvent>(gridReport({{0.0F, -1.0F, 227.0F}}, true, false, kGridMeterId)));
    EXPECT_TRUE(eventually([&] { return manager.getNominalVoltage() == 227.0F; }));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1000));

    // So does the stop, long before the wait's bound.
    const auto stopping = std::chrono::steady_clock::now();
    manager.stopEventThread();
    EXPECT_FALSE(manager.eventThreadRunning());
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(1000));
}

}  // namespace
