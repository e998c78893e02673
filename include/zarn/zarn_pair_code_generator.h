// The pairing code: six decimal digits drawn from the operating system's random source, valid for
// one 120 s window on the monotonic clock and usable once. The code is handed out only through
// code() and never written to the log.
//
// Lock: none of its own; its owner (the device manager) guards every call with its lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stl/string.h"
#include "stl/time.h"
#include "stl/timer.h"

namespace zarn {

// Where random bytes come from. The real source is the kernel's (getrandom(2)).
class IRandomBytes {
public:
    virtual ~IRandomBytes() = default;
    // Fills the buffer; false when the source failed.
    virtual bool fill(uint8_t* buffer, size_t size) = 0;
};

// getrandom(2), falling back to /dev/urandom.
class OsRandomBytes final : public IRandomBytes {
public:
    bool fill(uint8_t* buffer, size_t size) override;
};

class PairCodeGenerator {
public:
    static constexpr size_t kCodeLength = 6;
    static constexpr long kWindowMs = 120000;

    // `random` (not owned) replaces the operating system's source; null uses it.
    explicit PairCodeGenerator(IRandomBytes* random = nullptr);

    // A new code and a fresh window.
    void activate();
    // Closes the window; the code stays readable.
    void deactivate();
    // True while the window is open (less than 120 s since activate).
    bool active() const;
    // True when the window is open and the candidate equals the code; a match closes the window.
    // Compares without an early exit, so the time taken tells nothing about the code.
    bool check(const char* code);
    // Draws a new code (empty, logged, when the random source fails).
    void renewPairCode();

    const stl::String& code() const { return m_code; }
    // Time left in the open window; zero when none is open.
    stl::time::TimeValue remaining() const;

private:
    IRandomBytes* m_random;
    OsRandomBytes m_osRandom;
    stl::String m_code;
    mutable stl::timer::Countdown m_window{stl::time::Millis(kWindowMs)};
};

}  // namespace zarn
