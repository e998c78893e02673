// Waiting helpers for tests that watch other threads: the milliseconds since a point of the
// steady clock, and a bounded wait for a flag that another thread raises. Header-only and free of
// firmware includes, so the utility library's tests can use them too.
//
// Lock: none; the flag is an atomic that the waiting thread only reads.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace zarn::test {

using SteadyClock = std::chrono::steady_clock;

inline long msSince(SteadyClock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

// Blocks until the flag is raised or the deadline passes; false on the deadline.
inline bool waitFor(const std::atomic<bool>& flag, long timeoutMs = 10000)
{
    const auto start = SteadyClock::now();
    while (!flag.load()) {
        if (msSince(start) > timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Polls `done` every 10 ms until it holds or the time is up; false at the deadline.
template <typename Pred>
bool eventually(Pred done, long timeoutMs = 5000)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (SteadyClock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace zarn::test
