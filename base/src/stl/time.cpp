#include "stl/time.h"

#include "log/logging.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <time.h>

namespace stl::time {

namespace {

constexpr long kNanosPerMilli = 1000000L;
constexpr long kMillisPerSecond = 1000L;

// Offsets of the time-zone table in seconds east of UTC (hours times 3600 plus minutes times 60).
constexpr long hm(long hours, long minutes)
{
    return hours < 0 ? hours * 3600 - minutes * 60 : hours * 3600 + minutes * 60;
}
constexpr long kTimeZoneOffsets[DateTime::kTimeZoneCount] = {
    hm(-12, 0), hm(-11, 0), hm(-10, 0), hm(-9, 30), hm(-9, 0), hm(-8, 0),  hm(-7, 0), hm(-6, 0), hm(-5, 0), hm(-4, 0),
    hm(-3, 30), hm(-3, 0),  hm(-2, 0),  hm(-1, 0),  hm(0, 0),  hm(1, 0),   hm(2, 0),  hm(3, 0),  hm(3, 30), hm(4, 0),
    hm(4, 30),  hm(5, 0),   hm(5, 30),  hm(5, 45),  hm(6, 0),  hm(6, 30),  hm(7, 0),  hm(8, 0),  hm(8, 45), hm(9, 0),
    hm(9, 30),  hm(10, 0),  hm(10, 30), hm(11, 0),  hm(12, 0), hm(12, 45), hm(13, 0), hm(14, 0),
};

// Offsets outside UTC-12 to UTC+14 are not usable.
constexpr long kMinOffsetSeconds = -43200;
constexpr long kMaxOffsetSeconds = 50400;

class SystemClock final : public IClock {
public:
    long monotonicNanos() const override
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long>(now.tv_sec) * 1000000000L + static_cast<long>(now.tv_nsec);
    }

    long utcSeconds() const override { return static_cast<long>(::time(nullptr)); }

    long utcMillis() const override
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<long>(now.tv_sec) * kMillisPerSecond + static_cast<long>(now.tv_nsec) / kNanosPerMilli;
    }

    bool localTime(long utcSeconds, std::tm& out) const override
    {
        const time_t seconds = static_cast<time_t>(utcSeconds);
        return ::localtime_r(&seconds, &out) != nullptr;
    }
};

SystemClock g_systemClock;
std::atomic<IClock*> g_installedClock{nullptr};

}  // namespace

IClock& currentClock()
{
    IClock* installed = g_installedClock.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : g_systemClock;
}

void setClock(IClock* clock)
{
    g_installedClock.store(clock, std::memory_order_release);
}

void resetClock()
{
    setClock(nullptr);
}

Millis getUpTime()
{
    return Millis(currentClock().monotonicNanos() / kNanosPerMilli);
}

Millis getUTCTimestamp()
{
    return Millis(currentClock().utcSeconds() * kMillisPerSecond);
}

Millis getUTCMillis()
{
    return Millis(currentClock().utcMillis());
}

DateTime::DateTime()
{
    const IClock& clock = currentClock();
    m_utcTimestamp = clock.utcSeconds();
    std::tm broken{};
    if (clock.localTime(m_utcTimestamp, broken)) {
        fillFrom(broken);
        m_valid = true;
    }
}

DateTime::DateTime(long monthDay, long month, long year, long hours, long minutes, long seconds, unsigned int timeZone)
    : m_timeZone(timeZone),
      m_seconds(seconds),
      m_minutes(minutes),
      m_hours(hours),
      m_monthDay(monthDay),
      m_month(month),
      m_year(year),
      m_valid(true)
{
}

DateTime::DateTime(Millis utc, unsigned int timeZone) : m_timeZone(timeZone)
{
    // The argument is a millisecond time; the zone offsets and the break-down work in seconds.
    const long utcSeconds = Sec(utc).value();
    const long offset = utcTimeZoneToMs(timeZone);
    m_utcTimestamp = utcSeconds;
    // A zero time, a time before the zone's offset (its local time would precede 1970) and an
    // unusable offset give an invalid value rather than ending the process.
    if (utcSeconds == 0 || utcSeconds < std::labs(offset) || offset < kMinOffsetSeconds || offset > kMaxOffsetSeconds) {
        m_valid = false;
        return;
    }
    m_valid = utcTimestampToTime(utcSeconds + offset, *this);
    // The fields hold the zone's local time; the timestamp stays the UTC moment, so values taken
    // in different zones still compare by the moment they describe.
    m_utcTimestamp = utcSeconds;
}

void DateTime::fillFrom(const std::tm& broken)
{
    m_seconds = broken.tm_sec;
    m_minutes = broken.tm_min;
    m_hours = broken.tm_hour;
    m_monthDay = broken.tm_mday;
    m_month = broken.tm_mon + 1;
    m_year = static_cast<long>(broken.tm_year) + 1900;
    m_weekDay = (broken.tm_wday + 6) % 7;  // C counts from Sunday, we count from Monday
    m_yearDay = broken.tm_yday;
    m_dst = broken.tm_isdst;
}

long DateTime::utcTimeZoneToMs(unsigned int timeZone)
{
    return timeZone < kTimeZoneCount ? kTimeZoneOffsets[timeZone] : 0;
}

bool DateTime::utcTimestampToTime(long utcSeconds, DateTime& out)
{
    const time_t seconds = static_cast<time_t>(utcSeconds);
    std::tm broken{};
    if (::gmtime_r(&seconds, &broken) == nullptr) {
        out.m_valid = false;
        return false;
    }
    out.fillFrom(broken);
    out.m_dst = 0;
    out.m_utcTimestamp = utcSeconds;
    out.m_valid = true;
    return true;
}

void DateTime::setSeconds(long value)
{
    if (value < 0) {
        LOG_ERROR("Invalid seconds value: {}", value);
    } else if (value > 59) {
        LOG_ERROR("Seconds value out of range: {}", value);
    } else {
        m_seconds = value;
    }
}

void DateTime::setMinutes(long value)
{
    if (value < 0) {
        LOG_ERROR("Invalid minutes value: {}", value);
    } else if (value > 59) {
        LOG_ERROR("Minutes value out of range: {}", value);
    } else {
        m_minutes = value;
    }
}

void DateTime::setHours(long value)
{
    if (value < 0) {
        LOG_ERROR("Invalid hours value: {}", value);
    } else if (value > 23) {
        LOG_ERROR("Hours value out of range: {}", value);
    } else {
        m_hours = value;
    }
}

void DateTime::setMonth(long value)
{
    if (value < 1 || value > 12) {
        LOG_ERROR("Invalid month value: {}", value);
    } else {
        m_month = value;
    }
}

void DateTime::setMonthDay(long value)
{
    if (value < 1 || value > 31) {
        LOG_ERROR("Invalid month day value: {}", value);
    } else {
        m_monthDay = value;
    }
}

void DateTime::setYear(long value)
{
    if (value < 1970) {
        LOG_ERROR("Invalid year value: {}", value);
    } else {
        m_year = value;
    }
}

}  // namespace stl::time

namespace stl::string {

namespace {

template <typename Unit>
stl::String unitText(const Unit& value, const char* suffix)
{
    char buffer[48];
    std::snprintf(buffer, sizeof(buffer), "%ld%s", value.value(), suffix);
    return stl::String(buffer);
}

// Writes a field of a date text: non-negative numbers with leading zeros up to `width` digits,
// negative numbers as they are.
int writeField(char* out, size_t size, long value, int width)
{
    return value < 0 ? std::snprintf(out, size, "%ld", value) : std::snprintf(out, size, "%0*ld", width, value);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

long digitsAt(const char* text, unsigned long position, unsigned long count)
{
    long value = 0;
    for (unsigned long i = 0; i < count; ++i) {
        value = value * 10 + (text[position + i] - '0');
    }
    return value;
}

}  // namespace

template <>
stl::String toString<stl::time::TimeValue>(const stl::time::TimeValue& value)
{
    return toString<long>(value.count());
}

template <>
stl::String toString<stl::time::Nanos>(const stl::time::Nanos& value)
{
    return unitText(value, " ns");
}

template <>
stl::String toString<stl::time::Micros>(const stl::time::Micros& value)
{
    return unitText(value, " us");
}

template <>
stl::String toString<stl::time::Millis>(const stl::time::Millis& value)
{
    return unitText(value, " ms");
}

template <>
stl::String toString<stl::time::Sec>(const stl::time::Sec& value)
{
    return unitText(value, " s");
}

template <>
stl::String toString<stl::time::Mins>(const stl::time::Mins& value)
{
    return unitText(value, " m");
}

template <>
stl::String toString<stl::time::Hours>(const stl::time::Hours& value)
{
    return unitText(value, " h");
}

template <>
stl::String toString<stl::time::DateTime>(const stl::time::DateTime& value)
{
    if (!value.valid()) {
        return stl::String("<invalid>");
    }
    // Seven fields of at most 20 characters each plus the separators.
    char buffer[160];
    size_t used = 0;
    const auto field = [&](long number, int width, char separator) {
        used += static_cast<size_t>(writeField(buffer + used, sizeof(buffer) - used, number, width));
        if (separator != '\0') {
            buffer[used++] = separator;
            buffer[used] = '\0';
        }
    };
    field(value.monthDay(), 2, '.');
    field(value.month(), 2, '.');
    field(value.year(), 4, ' ');
    field(value.hours(), 2, ':');
    field(value.minutes(), 2, ':');
    field(value.seconds(), 2, '\0');
    return stl::String(buffer, used);
}

template <>
stl::time::DateTime stringTo<stl::time::DateTime>(const char* text, unsigned long length, bool& ok,
                                                  unsigned long& consumed)
{
    ok = false;
    consumed = 0;
    constexpr unsigned long kTextLength = 19;
    if (text == nullptr || (length != kTextLength && length != kTextLength + 1)) {
        return stl::time::DateTime();
    }
    if (text[2] != '.' || text[5] != '.' || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
        return stl::time::DateTime();
    }
    static constexpr unsigned long kDigitPositions[] = {0, 1, 3, 4, 6, 7, 8, 9, 11, 12, 14, 15, 17, 18};
    for (unsigned long position : kDigitPositions) {
        if (!isDigit(text[position])) {
            return stl::time::DateTime();
        }
    }
    const long day = digitsAt(text, 0, 2);
    const long month = digitsAt(text, 3, 2);
    const long year = digitsAt(text, 6, 4);
    const long hours = digitsAt(text, 11, 2);
    const long minutes = digitsAt(text, 14, 2);
    const long seconds = digitsAt(text, 17, 2);
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1970 || hours > 23 || minutes > 59 || seconds > 59) {
        return stl::time::DateTime();
    }
    if (length == kTextLength + 1 && text[kTextLength] != 'Z') {
        return stl::time::DateTime();
    }
    ok = true;
    consumed = kTextLength;
    return stl::time::DateTime(day, month, year, hours, minutes, seconds, 0);
}

}  // namespace stl::string
