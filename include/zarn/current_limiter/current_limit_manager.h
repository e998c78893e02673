// Process-wide owner of the station's current sharing: the station's electrical limits, the set of
// current consumers (one per charge point that may draw current), the limiter of the active
// charging strategy, and the thread that feeds the grid energy meter's events to the limiter.
// Every change of a limit, of the strategy, of the consumer set or of a consumer's priority or
// requested power recomputes the distribution, which writes each consumer's available power.
//
// Lock: m_lock (stl::Mutex, not recursive) guards every member except the event thread's
// control, and is held for the whole of every operation; the limiter runs under it. Lock order:
// a board's device lock and the station database's lock come before m_lock; a consumer's own
// lock and the energy-meter receiver's lock come after it. m_threadLock only orders the start
// and the stop of the event thread and is never held together with m_lock. m_wakeLock is a leaf
// lock: it guards only the event thread's wake-up flag and is taken last, also by the receiver's
// push notification under the receiver's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "stl/memory.h"
#include "stl/mutex.h"
#include "stl/optional.h"
#include "stl/thread.h"
#include "stl/timer.h"
#include "zarn/cp/internal_id.h"
#include "zarn/current_limiter/current_limiter_base.h"
#include "zarn/event/event_queue.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_enums.h"

namespace zarn {

class CurrentConsumerBase;

class CurrentLimitManager {
public:
    // Throttle of the state report written on meter events, ms.
    static constexpr long kPrintPeriodMs = 3000;
    // Longest sleep of the event thread, ms: it sleeps until an event is queued or it is told to
    // stop, and this bound only keeps the wait finite.
    static constexpr long kEventWaitMs = 60000;

    // Built on the first call (thread-safe) with the user strategy and the saved strategy both
    // Boost, every limit at 0 A, one phase and 230 V; the first call installs the Boost limiter.
    static CurrentLimitManager& instance();

    CurrentLimitManager(const CurrentLimitManager&) = delete;
    CurrentLimitManager& operator=(const CurrentLimitManager&) = delete;

    // Clears the running flag and joins the event thread when it runs.
    ~CurrentLimitManager();

    // Consumers are not owned; each must unregister before it is destroyed.
    // Adds the consumer (no second entry), then recomputes.
    void registerConsumer(CurrentConsumerBase& consumer);
    // Grants the consumer 0 W, then removes it and recomputes when it was registered.
    void unregisterConsumer(CurrentConsumerBase& consumer);
    bool consumerRegistered(CurrentConsumerBase& consumer) const;
    size_t getConsumerCount() const;

    // Recomputes and distributes.
    void eventUpdate();

    // The strategy the user chose. While cooperation mode is active it is only saved. Without a
    // grid energy meter any strategy but Boost runs as Boost; the choice is kept and applied once
    // a meter is reported.
    void setStrategy(device::ChargingStrategyE strategy);
    // 0 is refused and replaced by 1.
    void setPhaseCount(uint64_t phaseCount);
    void setMainCBIMax(float amperes);
    void setChrgCBIMax(float amperes);
    // Until an external limit has been set, the external limit follows the user limit, so that a
    // station without an external energy manager is bounded by its breakers and its user limit
    // alone. Once set, an external limit stays in force whatever user limit follows.
    void setUserILimit(float amperes);
    void setExternILimit(float amperes);
    // The energy group's share for this station (0 A pauses every charge point) and its removal;
    // both redistribute at once. getAvailableI stays the figure before the cap.
    void setGroupCap(float amperes);
    void clearGroupCap();
    void setNominalVoltage(float volts);
    // The station's grid meter (the device configuration's main energy meter): only its status
    // events reach the limiters. 0 (none) ignores every meter's status.
    void setGridMeterId(const cp::InternalId& id);

    // Each read under the lock.
    uint64_t getPhaseCount() const;
    float getNominalVoltage() const;  // V
    device::ChargingStrategyE getUserStrategy() const;
    device::ChargingStrategyE getSavedStrategy() const;
    // Strategy of the installed limiter (1 normal, 2 eco, 3 boost, 100 cooperation).
    device::ChargingStrategyE getActiveStrategy() const;
    float getMainCBIMax() const;    // A
    float getChrgCBIMax() const;    // A
    float getUserILimit() const;    // A
    float getExternILimit() const;  // A
    float getAvailableI() const;    // A, what the limiter hands out now
    float getMainCBIBuf() const;    // A, last measured main-breaker headroom
    bool energymeterAvailable() const;
    cp::InternalId getGridMeterId() const;

    // Replaces the energy-meter event receiver (the previous one is destroyed); events it queues
    // wake the event thread.
    void setEventReceiver(stl::UniquePtr<stl::event::EventReceiver> receiver);
    // Starts the event thread unless it runs; logs "[CurrentLimiter] Event processing thread started".
    void startEventThread();
    // Stops the event thread and waits for it to end.
    void stopEventThread();
    bool eventThreadRunning() const { return m_running.load(std::memory_order_acquire); }

    // One status report of a meter; only the grid meter's is used: the state report (at most every
    // 3 s), the nominal voltage estimate from its phase voltages, and the strategy's reaction.
    void handleEnergymeterStatusUpdateEvent(const EnergymeterGet& meter);
    // Whether a grid meter is configured: without one the limiter runs Boost, with one the
    // user's strategy.
    void handleEnergymeterENetMonitorEvent(bool available);

    // Logs the state report at debug level.
    void printInfo() const;

private:
    CurrentLimitManager();

    // These run with m_lock held.
    void _setStrategy(device::ChargingStrategyE strategy);
    void _eventUpdate();
    void _printInfo() const;

    void eventThreadFunc();
    // Wakes the event thread (an event was queued, or it is told to stop).
    void wakeEventThread();
    // Sleeps until woken, at most kEventWaitMs.
    void waitForEventOrStop();
    // Takes one waiting event from the receiver under the lock; empty when none waits.
    stl::Optional<stl::UniquePtr<stl::event::EventBase>> _takeEvent();

    mutable stl::Mutex m_lock;
    device::ChargingStrategyE m_userStrategy = device::ChargingStrategyE::Boost;
    device::ChargingStrategyE m_savedStrategy = device::ChargingStrategyE::Boost;
    bool m_energymeterAvailable = false;
    bool m_cooperationActive = false;
    stl::Optional<float> m_cooperationILimit;  // A
    stl::UniquePtr<CurrentLimiterCommon> m_limiter;
    stl::timer::Countdown m_printCountdown;
    CurrentLimiterPrivateVars m_privateVars;
    // An external energy manager has set the external limit (it no longer follows the user limit).
    bool m_externILimitSet = false;
    CurrentLimiterSharedVars m_sharedVars;
    cp::InternalId m_gridMeterId;
    stl::UniquePtr<stl::event::EventReceiver> m_receiver;

    stl::Mutex m_threadLock;
    stl::Thread m_thread;
    std::atomic<bool> m_running{false};
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_wakePending = false;  // guarded by m_wakeLock
};

}  // namespace zarn
