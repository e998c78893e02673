// A clock that tests move by hand. It installs itself as the process clock while it lives, so
// every countdown, up-time and date reading of the code under test follows it. Header-only and
// free of firmware includes, so the utility library's tests can use it too.
#pragma once

#include "stl/time.h"

#include <atomic>
#include <ctime>

namespace zarn::test {

class FakeClock final : public stl::time::IClock {
public:
    // 2026-01-01 00:00:00 UTC, a Thursday.
    static constexpr long kDefaultUtcSeconds = 1767225600L;
    // An up-time far from zero, so that differences never go below it.
    static constexpr long kDefaultUpTimeMs = 1000000L;

    explicit FakeClock(long utcSeconds = kDefaultUtcSeconds, long upTimeMs = kDefaultUpTimeMs)
        : m_monotonicNs(upTimeMs * kNanosPerMilli), m_utcNs(utcSeconds * kNanosPerSecond)
    {
        stl::time::setClock(this);
    }
    ~FakeClock() override { stl::time::resetClock(); }

    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    // Lets time pass: both the monotonic and the wall clock move forward.
    void advance(const stl::time::TimeValue& by)
    {
        m_monotonicNs.fetch_add(by.count());
        m_utcNs.fetch_add(by.count());
    }
    void advanceMs(long ms) { advance(stl::time::Millis(ms)); }

    // Steps the wall clock only (as an NTP correction would); the monotonic clock stays.
    void setUtcSeconds(long utcSeconds) { m_utcNs.store(utcSeconds * kNanosPerSecond); }
    void stepUtc(const stl::time::TimeValue& by) { m_utcNs.fetch_add(by.count()); }

    // Local time = UTC + offset; the daylight-saving flag reported for local break-downs.
    void setLocalOffsetSeconds(long offsetSeconds) { m_localOffsetSeconds.store(offsetSeconds); }
    void setDaylightSaving(bool inForce) { m_dst.store(inForce); }

    long monotonicNanos() const override { return m_monotonicNs.load(); }
    long utcSeconds() const override { return m_utcNs.load() / kNanosPerSecond; }
    long utcMillis() const override { return m_utcNs.load() / kNanosPerMilli; }
    bool localTime(long utcSeconds, std::tm& out) const override
    {
        const time_t local = static_cast<time_t>(utcSeconds + m_localOffsetSeconds.load());
        if (::gmtime_r(&local, &out) == nullptr) {
            return false;
        }
        out.tm_isdst = m_dst.load() ? 1 : 0;
        return true;
    }

private:
    static constexpr long kNanosPerMilli = 1000000L;
    static constexpr long kNanosPerSecond = 1000000000L;

    std::atomic<long> m_monotonicNs;
    std::atomic<long> m_utcNs;
    std::atomic<long> m_localOffsetSeconds{0};
    std::atomic<bool> m_dst{false};
};

}  // namespace zarn::test
