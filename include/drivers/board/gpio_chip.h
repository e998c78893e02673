// The GPIO chip as the line driver sees it: open a chip, request one line with its settings,
// drive it, reconfigure it, wait for and read its edge events. The real backend speaks the
// kernel's GPIO character-device interface (uAPI v2); tests install a fake chip instead.
//
// Lock: the backend selection is an atomic pointer; no lock of its own. A chip object belongs to
// the caller that opened it; a line request may be used from two threads at once (the GPIO's
// watcher waits for events while its owner reconfigures or drives the line), which the kernel
// allows and every backend must allow.
#pragma once

#include <cstdint>

#include "stl/memory.h"

namespace stl::driver::board {

// Level of a line: 0 low (inactive), 1 high (active); 2 is no level and is refused where a level
// is driven. Inactive and Active name the same values as seen through active-low inputs.
enum class GPIOLvlE : uint32_t {
    Low = 0,
    High = 1,
    Invalid = 2,
    Inactive = Low,
    Active = High,
};

enum class GPIODirE : uint32_t {
    Input = 0,
    Output = 1,
};

// Edges to watch; a value above Both asks for no edge detection.
enum class GPIOEdgeE : uint32_t {
    None = 0,
    Rising = 1,
    Falling = 2,
    Both = 3,
};

// Settings of one requested line. The event clock is always the monotonic clock and outputs are
// always push-pull, so neither has a field.
struct GPIOLineSettings {
    GPIODirE direction = GPIODirE::Input;
    bool outputActive = false;         // outputs: the value driven after the request
    bool activeLow = false;            // the active level is the physical low level
    bool pullUp = false;               // inputs: pull-up bias
    GPIOEdgeE edge = GPIOEdgeE::None;  // inputs: edges reported as events (None..Both)
    uint32_t debounceUs = 0;           // inputs with edges: debounce period in microseconds
};

// Event kinds as the kernel numbers them; any other kind is unknown to the driver.
enum class GPIOEventTypeE : uint32_t {
    RisingEdge = 1,   // inactive to active
    FallingEdge = 2,  // active to inactive
};

struct GPIOEdgeEvent {
    uint32_t type = 0;         // a GPIOEventTypeE value
    uint64_t timestampNs = 0;  // monotonic clock
};

// One requested line. Results are 0 or the errno value of the failure.
class IGPIOLineRequest {
public:
    virtual ~IGPIOLineRequest() = default;
    virtual int setValue(bool active) = 0;
    virtual int reconfigure(const GPIOLineSettings& settings) = 0;
    // 1 when events are pending, 0 after the time-out or a wake-up, minus errno on failure.
    virtual int waitEdgeEvents(long timeoutMs) = 0;
    // Ends the wait running on another thread at once; when none runs, the next wait returns at
    // once instead. Wake-ups not yet taken end one wait together.
    virtual void wakeWait() = 0;
    // Reads up to `maxEvents` pending events in arrival order; the count, or minus errno.
    virtual int readEdgeEvents(GPIOEdgeEvent* events, unsigned int maxEvents) = 0;
};

// One open chip; closing it (destroying the object) leaves its line requests valid.
class IGPIOChip {
public:
    virtual ~IGPIOChip() = default;
    virtual unsigned int lineCount() const = 0;
    // Requests line `offset` for `consumer`; 0 with `out` filled, or the errno value.
    virtual int requestLine(uint16_t offset, const GPIOLineSettings& settings, const char* consumer,
                            stl::UniquePtr<IGPIOLineRequest>& out) = 0;
};

class IGPIOBackend {
public:
    virtual ~IGPIOBackend() = default;
    // Opens the chip at `path` and reads its line count; 0 with `out` filled, or the errno value.
    virtual int openChip(const char* path, stl::UniquePtr<IGPIOChip>& out) = 0;
};

// The backend in use: the kernel character device unless a test installed another.
IGPIOBackend& gpioBackend();
// Installs a backend; null restores the character device. The caller keeps it alive while
// installed (and while lines requested through it exist).
void setGPIOBackend(IGPIOBackend* backend);
// The kernel character-device backend.
IGPIOBackend& charDevGPIOBackend();

}  // namespace stl::driver::board
