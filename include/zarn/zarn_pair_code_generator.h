// The pairing code: six decimal digits drawn from the secure random source, valid for
// one 120 s window on the monotonic clock and usable once. The code is handed out only through
// code() and never written to the log.
//
// Lock: none of its own; its owner (the device manager) guards every call with its lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stl/secure_random.h"
#include "stl/string.h"
#include "stl/time.h"
#include "stl/timer.h"

namespace zarn {

class PairCodeGenerator {
public:
    static constexpr size_t kCodeLength = 6;
    static constexpr long kWindowMs = 120000;

    // `random` (not owned) replaces the process's secure random source; null uses it.
    explicit PairCodeGenerator(stl::secure_random::ISecureRandomSource* random = nullptr);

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
    bool fill(uint8_t* buffer, size_t size);

    stl::secure_random::ISecureRandomSource* m_random;
    stl::String m_code;
    mutable stl::timer::Countdown m_window{stl::time::Millis(kWindowMs)};
};

}  // namespace zarn
