// The sleep of a worker thread that has nothing due: it ends when the time is up, when new work
// is announced (notify) or when the owner stops the worker (requestStop), so that a worker waits
// for its next device instead of waking on a fixed short period.
//
// Lock: one leaf std::mutex of its own, held only inside these calls.
#pragma once

#include <condition_variable>
#include <mutex>

namespace stl::driver::board {

class WorkerWake {
public:
    // A wait without limit.
    static constexpr long kForever = -1;

    // Sleeps up to `timeoutMs` (kForever: until woken); returns at once while a stop is requested
    // or a notify came since the last wait. True when woken rather than timed out.
    bool waitFor(long timeoutMs);
    // Ends the current or the next wait once.
    void notify();
    // Every wait returns at once from now until clearStop.
    void requestStop();
    void clearStop();
    bool stopRequested() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_pending = false;
    bool m_stop = false;
};

}  // namespace stl::driver::board
