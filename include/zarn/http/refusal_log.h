// The log of refused requests and connections of the REST API, summarised per client address and
// interval: the first refusal of an address in an interval is logged as it happens, the others
// are only counted, and when the interval has ended one line gives the counts of what was not
// logged. A client hammering the API without a key or over its admission limit therefore writes
// a few lines a minute instead of one per request.
//
// Time comes from the process clock (stl::time::currentClock(), monotonic), so tests move it.
//
// Lock: m_lock (std::mutex) guards every member; lines are logged while it is held (the logger's
// sink lock is the only lock taken under it). Callers hold no lock of theirs.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace zarn::http {

class RefusalLog {
public:
    enum class KindE : size_t {
        RateLimited = 0,      // over the admission limit (429)
        Unauthorized = 1,     // another host without a valid API key (401)
        ConnectionLimit = 2,  // a connection beyond what one address, or the server, may hold
    };
    static constexpr size_t kKindCount = 3;
    // Length of an interval.
    static constexpr long kDefaultIntervalMs = 60000;
    // Addresses counted one by one; refusals of further addresses in the same interval are
    // counted together under "other addresses", so memory stays flat under a sweep of addresses.
    static constexpr size_t kMaxAddresses = 1024;

    explicit RefusalLog(long intervalMs = kDefaultIntervalMs);

    // One refusal of `address`. `retryMs` is the wait told to a rate-limited client.
    void note(const std::string& address, KindE kind, unsigned int retryMs = 0);
    // Writes the summaries of the intervals that have ended and forgets those addresses; cheap
    // when called often (it looks at most once a second).
    void flushDue();

    // Addresses with an open interval.
    size_t addressCount() const;

private:
    struct Interval {
        long startMs = 0;
        std::array<size_t, kKindCount> unlogged{};  // refusals counted but not logged
    };

    static long nowMs();
    void _flush(long nowMs);
    static void _logFirst(const std::string& address, KindE kind, unsigned int retryMs);

    mutable std::mutex m_lock;
    long m_intervalMs;
    long m_lastFlushMs = 0;
    std::map<std::string, Interval> m_intervals;
};

}  // namespace zarn::http
