// Time values, the station's clocks and broken-down calendar time.
//
// Locking: no lock of its own. TimeValue, the unit types and DateTime are plain values. The
// installed clock is published through an atomic pointer; a clock object must itself be safe
// to call from any thread. Calendar break-downs use reentrant conversions into per-call storage.
#pragma once

#include "stl/string.h"

#include <ctime>

namespace stl::time {

// A signed count of nanoseconds: a duration, or a point on the monotonic or the UTC clock (the
// type does not record which).
class TimeValue {
public:
    constexpr TimeValue() = default;
    constexpr explicit TimeValue(long nanoseconds) : m_ns(nanoseconds) {}

    // The raw nanosecond count.
    constexpr long count() const { return m_ns; }

    constexpr TimeValue operator+(const TimeValue& other) const { return TimeValue(m_ns + other.m_ns); }
    constexpr TimeValue operator-(const TimeValue& other) const { return TimeValue(m_ns - other.m_ns); }

    constexpr bool operator==(const TimeValue& other) const { return m_ns == other.m_ns; }
    constexpr bool operator!=(const TimeValue& other) const { return m_ns != other.m_ns; }
    constexpr bool operator<(const TimeValue& other) const { return m_ns < other.m_ns; }
    constexpr bool operator>(const TimeValue& other) const { return m_ns > other.m_ns; }
    constexpr bool operator<=(const TimeValue& other) const { return m_ns <= other.m_ns; }
    constexpr bool operator>=(const TimeValue& other) const { return m_ns >= other.m_ns; }

protected:
    long m_ns = 0;
};

// A time value read in one unit. Built from a count in the unit (stored as count times the
// factor, no overflow check) or from any time value, whose nanoseconds it takes unchanged.
template <long Factor>
class TimeUnit : public TimeValue {
public:
    static constexpr long kNanosPerUnit = Factor;

    constexpr TimeUnit() = default;
    constexpr explicit TimeUnit(long countInUnit) : TimeValue(countInUnit * Factor) {}
    constexpr TimeUnit(const TimeValue& value) : TimeValue(value) {}

    // The count in this unit, truncated toward zero.
    constexpr long value() const { return m_ns / Factor; }
};

class Nanos : public TimeUnit<1L> {
public:
    using TimeUnit::TimeUnit;
};
class Micros : public TimeUnit<1000L> {
public:
    using TimeUnit::TimeUnit;
};
class Millis : public TimeUnit<1000000L> {
public:
    using TimeUnit::TimeUnit;
};
class Sec : public TimeUnit<1000000000L> {
public:
    using TimeUnit::TimeUnit;
};
class Mins : public TimeUnit<60L * 1000000000L> {
public:
    using TimeUnit::TimeUnit;
};
class Hours : public TimeUnit<3600L * 1000000000L> {
public:
    using TimeUnit::TimeUnit;
};

// The platform clocks behind every time reading of the firmware. The real clock is installed by
// default; tests install a fake one to move time without waiting.
class IClock {
public:
    virtual ~IClock() = default;
    // Monotonic time (CLOCK_MONOTONIC) in nanoseconds; never goes back, ignores wall-clock steps.
    virtual long monotonicNanos() const = 0;
    // Wall-clock UTC time in whole seconds since 1 January 1970.
    virtual long utcSeconds() const = 0;
    // The same in milliseconds; a clock that knows only seconds gives whole seconds.
    virtual long utcMillis() const { return utcSeconds() * 1000L; }
    // Breaks the given UTC second count down as local time of the configured time zone into
    // `out`; false when it cannot be converted.
    virtual bool localTime(long utcSeconds, std::tm& out) const = 0;
};

// The clock in use (the real one unless a test installed another).
IClock& currentClock();
// Installs a clock; null restores the real clock. The caller keeps the clock alive while it is
// installed.
void setClock(IClock* clock);
void resetClock();

// Monotonic up-time in whole milliseconds: the time base of every countdown and poll period.
Millis getUpTime();
// UTC wall-clock time in milliseconds with one-second resolution (always a multiple of 1000).
Millis getUTCTimestamp();
// UTC wall-clock time in milliseconds with millisecond resolution: for ordering changes that may
// follow each other within one second.
Millis getUTCMillis();

// Broken-down calendar date and time of day.
class DateTime {
public:
    // Number of entries of the time-zone table.
    static constexpr unsigned int kTimeZoneCount = 38;

    // The current local time of the configured time zone.
    DateTime();
    // From fields, stored unchanged without range checks: month day, month (1-12), full year,
    // hours, minutes, seconds, time-zone index. UTC timestamp, week day, year day and the
    // daylight-saving flag are 0; the value is valid.
    DateTime(long monthDay, long month, long year, long hours, long minutes, long seconds, unsigned int timeZone);
    // From a UTC time and a time-zone index: the fields hold the local time of that zone. A time
    // of 0, a time smaller than the zone's offset, or an unusable zone gives an invalid value.
    DateTime(Millis utc, unsigned int timeZone);

    DateTime(const DateTime&) = default;
    DateTime& operator=(const DateTime&) = default;

    bool valid() const { return m_valid; }
    // Seconds since 1970 of the moment this value was taken from; 0 for one built from fields.
    long utcTimestamp() const { return m_utcTimestamp; }
    unsigned int timeZone() const { return m_timeZone; }
    long seconds() const { return m_seconds; }
    long minutes() const { return m_minutes; }
    long hours() const { return m_hours; }
    long monthDay() const { return m_monthDay; }
    long month() const { return m_month; }
    long year() const { return m_year; }
    // 0 Monday ... 6 Sunday.
    long weekDay() const { return m_weekDay; }
    // 0 (1 January) to 365.
    long yearDay() const { return m_yearDay; }
    bool isDayLightSavingTime() const { return m_dst != 0; }

    // Each setter stores a value in range; any other value is logged at error level and the
    // field keeps its value. Only the own field changes.
    void setSeconds(long value);
    void setMinutes(long value);
    void setHours(long value);
    void setMonth(long value);
    void setMonthDay(long value);
    void setYear(long value);

    // Only the UTC timestamps are compared.
    bool operator==(const DateTime& other) const { return m_utcTimestamp == other.m_utcTimestamp; }
    bool operator!=(const DateTime& other) const { return m_utcTimestamp != other.m_utcTimestamp; }
    bool operator<(const DateTime& other) const { return m_utcTimestamp < other.m_utcTimestamp; }
    bool operator>(const DateTime& other) const { return m_utcTimestamp > other.m_utcTimestamp; }
    bool operator<=(const DateTime& other) const { return m_utcTimestamp <= other.m_utcTimestamp; }
    bool operator>=(const DateTime& other) const { return m_utcTimestamp >= other.m_utcTimestamp; }

    // Offset from UTC of a time-zone index, in seconds; 0 for an index outside the table.
    static long utcTimeZoneToMs(unsigned int timeZone);
    // Breaks seconds since 1970 down as UTC into `out` (timestamp, calendar fields, no daylight
    // saving, valid); the time-zone index is left as it was. False (and `out` invalid) when the
    // count cannot be converted.
    static bool utcTimestampToTime(long utcSeconds, DateTime& out);

private:
    // Copies a C library break-down into the fields (week day from Monday, month from 1).
    void fillFrom(const std::tm& broken);

    long m_utcTimestamp = 0;
    unsigned int m_timeZone = 0;
    long m_seconds = 0;
    long m_minutes = 0;
    long m_hours = 0;
    long m_monthDay = 0;
    long m_month = 0;
    long m_year = 0;
    long m_weekDay = 0;
    long m_yearDay = 0;
    long m_dst = 0;
    bool m_valid = false;
};

}  // namespace stl::time

namespace stl::string {

// Texts of time values: a TimeValue is its nanosecond count ("5"); a unit type is value() and
// its suffix ("250 ms", "1 s"); a DateTime is "DD.MM.YYYY hh:mm:ss" or "<invalid>".
template <typename T>
stl::String toString(const T& value);
template <>
stl::String toString<stl::time::TimeValue>(const stl::time::TimeValue& value);
template <>
stl::String toString<stl::time::Nanos>(const stl::time::Nanos& value);
template <>
stl::String toString<stl::time::Micros>(const stl::time::Micros& value);
template <>
stl::String toString<stl::time::Millis>(const stl::time::Millis& value);
template <>
stl::String toString<stl::time::Sec>(const stl::time::Sec& value);
template <>
stl::String toString<stl::time::Mins>(const stl::time::Mins& value);
template <>
stl::String toString<stl::time::Hours>(const stl::time::Hours& value);
template <>
stl::String toString<stl::time::DateTime>(const stl::time::DateTime& value);

// Reads "DD.MM.YYYY hh:mm:ss" with an optional trailing 'Z' (19 or 20 characters; day 1-31,
// month 1-12, year 1970-9999, no check of the day against the month). On success ok is true,
// consumed 19 and the result is built from the fields (time-zone index 0); otherwise ok is
// false, consumed 0 and the result is the current local time.
template <typename T>
T stringTo(const char* text, unsigned long length, bool& ok, unsigned long& consumed);
template <>
stl::time::DateTime stringTo<stl::time::DateTime>(const char* text, unsigned long length, bool& ok,
                                                  unsigned long& consumed);

}  // namespace stl::string
