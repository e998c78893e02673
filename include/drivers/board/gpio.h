// One GPIO line of the controller's first GPIO chip: reserved once, then driven as an output or
// watched as an input by a worker thread ("GPIO") that turns edge events into levels for the
// owner's callback. Inputs are active-low with a pull-up, so a contact that pulls the line to
// ground reads as level high; the kernel debounces their edges for 50 ms.
//
// The worker sleeps in the line's event wait until an edge arrives or stop() wakes it; the wait's
// bound (kGPIOEventWaitMs) only keeps it finite.
//
// Lock: m_mutex guards the callback, its argument and the edge, and is held by the worker while
// it handles events (not while it waits for them), so the callback runs with it held; a callback
// must not call watch() or unwatch() on its own GPIO. It is a leaf lock: nothing else is taken
// under it except what the callback takes. set(), watch() and unwatch() belong to the owner,
// which serialises them.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/board/gpio_chip.h"
#include "stl/error.h"
#include "stl/memory.h"
#include "stl/mutex.h"
#include "stl/runnable.h"

namespace stl::driver::board {

inline constexpr const char* kGPIOChipPath = "/dev/gpiochip0";
inline constexpr const char* kGPIOConsumer = "ZARNtech-STL";  // consumer name of every line request
inline constexpr uint32_t kGPIODebounceUs = 50000;            // input edge debounce, 50 ms
inline constexpr long kGPIOEventWaitMs = 2000;                // longest wait for events per pass
inline constexpr long kGPIOPassSleepMs = 10;                  // pause after a pass that handled events
inline constexpr unsigned int kGPIOEventsPerPass = 16;        // events read and handled per pass

// The line request of one line; releasing the handle releases the line.
struct GPIOHandle {
    stl::UniquePtr<IGPIOLineRequest> request;
};

class GPIO;
using GPIOWorkerFn = void (*)(const stl::RunnableBase::Params*, GPIO*);

class GPIO : public stl::Runnable<GPIOWorkerFn, GPIO*> {
public:
    // Called on the worker thread with the callback's argument and the new level.
    using WatchFn = void (*)(void*, GPIOLvlE);

    // Takes over a reserved line (GPIO_reserve builds GPIOs); edge, level and direction start at 0.
    GPIO(stl::UniquePtr<GPIOHandle> handle, uint16_t pin);
    // Stops the worker of a watch, then releases the line.
    ~GPIO() override;

    // Drives the line; Invalid gives InvalidArgument, an unchanged level Ok without touching the
    // line, a failed write ExecutionError with the stored level kept.
    stl::ErrorE set(GPIOLvlE level);
    // Stores the direction and reconfigures the line; an unchanged direction is Ok untouched.
    stl::ErrorE set(GPIODirE direction);
    // Starts the worker and turns on edge detection: InvalidArgument without a callback or with
    // edge None, Busy while an earlier watch has not been ended by unwatch(), ExecutionError when
    // the worker cannot start, else the result of the line reconfiguration.
    stl::ErrorE watch(GPIOEdgeE edge, WatchFn callback, void* argument);
    // Stops the worker and clears the callback; OperationNotInProgress without a watch.
    stl::ErrorE unwatch();

    // Starts the worker thread; false (logged) when it cannot be started.
    bool start();
    // Stops the worker like every named worker: waits up to 5 s, then detaches it.
    void stop();

    uint16_t pin() const { return m_pin; }
    GPIOLvlE level() const { return static_cast<GPIOLvlE>(m_level.load()); }
    GPIODirE direction() const { return m_direction; }
    GPIOEdgeE edge() const;

    // The worker: waits for edge events and hands each one's level to the callback.
    static void worker(const stl::RunnableBase::Params* params, GPIO* gpio);

private:
    void handleEvents();

    stl::UniquePtr<GPIOHandle> m_handle;
    uint16_t m_pin;
    GPIOEdgeE m_edge = GPIOEdgeE::None;
    std::atomic<uint32_t> m_level{0};  // written by set() and by the worker
    GPIODirE m_direction = GPIODirE::Input;
    WatchFn m_callback = nullptr;
    void* m_argument = nullptr;
    mutable stl::Mutex m_mutex{"gpio"};
    bool m_watchStarted = false;                 // a watch was started and not yet unwatched (owner only)
    std::atomic<bool> m_stopping{false};         // raised by stop() before it wakes the worker's wait
    GPIOEdgeEvent m_events[kGPIOEventsPerPass];  // the worker's event buffer
};

// Reserves line `pin` of the first GPIO chip as an output driven low; empty (reason logged) when
// the chip cannot be opened, the pin is beyond the chip, or the line cannot be requested or driven.
stl::UniquePtr<GPIO> GPIO_reserve(uint16_t pin);
// True when the GPIO chip opens (nothing is logged either way): without it no line can be
// reserved, so a caller with several lines to reserve can stop at the first that fails.
bool GPIO_chipPresent();

// Applies fresh line settings for the given level, direction and edge to a requested line:
// outputs push-pull and active-high with the level as value; inputs active-low with a pull-up,
// and with a requested edge (Rising..Both) edge detection with the 50 ms debounce. Ok, or
// InvalidArgument for an edge on an output, or ExecutionError when the line refuses.
stl::ErrorE reconfigureLine(IGPIOLineRequest& request, uint16_t pin, GPIOLvlE level, GPIODirE direction,
                            GPIOEdgeE edge);

// The settings reconfigureLine applies (no validation).
GPIOLineSettings lineSettingsFor(GPIOLvlE level, GPIODirE direction, GPIOEdgeE edge);

}  // namespace stl::driver::board
