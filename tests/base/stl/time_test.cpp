#include "stl/time.h"

#include "fakes/fake_clock.h"
#include "stl/string_utils.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>

using stl::time::DateTime;
using stl::time::Hours;
using stl::time::Micros;
using stl::time::Millis;
using stl::time::Mins;
using stl::time::Nanos;
using stl::time::Sec;
using stl::time::TimeValue;

namespace {

constexpr long kMonday102030Utc = 1767608430L;  // 2026-01-05 10:20:30 UTC, a Monday
constexpr long kSunday235959Utc = 1767571199L;  // 2026-01-04 23:59:59 UTC, a Sunday
constexpr long kLeapDay2000Utc = 951782400L;    // 2000-02-29 00:00:00 UTC

std::string text(const stl::String& s)
{
    return std::string(s.c_str(), s.length());
}

struct Fields {
    long day, month, year, hours, minutes, seconds;
};

void expectFields(const DateTime& value, const Fields& f, const std::string& context)
{
    SCOPED_TRACE(context);
    EXPECT_EQ(value.monthDay(), f.day);
    EXPECT_EQ(value.month(), f.month);
    EXPECT_EQ(value.year(), f.year);
    EXPECT_EQ(value.hours(), f.hours);
    EXPECT_EQ(value.minutes(), f.minutes);
    EXPECT_EQ(value.seconds(), f.seconds);
}

}  // namespace

TEST(TimeValue, UnitViewsTruncateTowardZero)
{
    struct Row {
        const char* what;
        long actual;
        long expected;
    };
    const Row rows[] = {
        {"1500 ms in s", Sec(Millis(1500)).value(), 1},
        {"-1500 ms in s", Sec(Millis(-1500)).value(), -1},
        {"999 ns in us", Micros(Nanos(999)).value(), 0},
        {"1 us in ns", Nanos(Micros(1)).value(), 1000},
        {"2 min in s", Sec(Mins(2)).value(), 120},
        {"1 h in min", Mins(Hours(1)).value(), 60},
        {"90 min in h", Hours(Mins(90)).value(), 1},
        {"-90 min in h", Hours(Mins(-90)).value(), -1},
        {"3 s in ms", Millis(Sec(3)).value(), 3000},
        {"1 ms as raw ns", TimeValue(Millis(1)).count(), 1000000},
        {"290 years of hours fit", Hours(Hours(290L * 365 * 24)).value(), 290L * 365 * 24},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.actual, row.expected) << row.what;
    }
}

TEST(TimeValue, ArithmeticAndComparisonWorkOnTheNanosecondCount)
{
    const TimeValue sum = Millis(1) + Micros(500);
    EXPECT_EQ(sum.count(), 1500000);
    EXPECT_EQ((Sec(1) - Millis(1500)).count(), -500000000);
    EXPECT_TRUE(Millis(1000) == Sec(1));
    EXPECT_TRUE(Millis(999) < Sec(1));
    EXPECT_TRUE(Millis(-1) < TimeValue());
    EXPECT_TRUE(Sec(1) >= Millis(1000));
    EXPECT_TRUE(Sec(1) <= Millis(1000));
    EXPECT_TRUE(Sec(2) > Millis(1999));
    EXPECT_TRUE(Sec(2) != Millis(1999));

    Millis assigned(5);
    assigned = Sec(2);
    EXPECT_EQ(assigned.value(), 2000);
}

TEST(TimeValue, TextsCarryTheUnitSuffix)
{
    struct Row {
        stl::String actual;
        const char* expected;
    };
    const Row rows[] = {
        {stl::string::toString(TimeValue(5)), "5"},     {stl::string::toString(TimeValue(-7)), "-7"},
        {stl::string::toString(Millis(250)), "250 ms"}, {stl::string::toString(Sec(Millis(1500))), "1 s"},
        {stl::string::toString(Nanos(12)), "12 ns"},    {stl::string::toString(Micros(3)), "3 us"},
        {stl::string::toString(Mins(-4)), "-4 m"},      {stl::string::toString(Hours(2)), "2 h"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text(row.actual), row.expected);
    }
}

TEST(Clock, UpTimeAndUtcFollowTheInstalledClock)
{
    zarn::test::FakeClock clock(kMonday102030Utc, 5000);
    EXPECT_EQ(stl::time::getUpTime().value(), 5000);
    EXPECT_EQ(stl::time::getUTCTimestamp().value(), kMonday102030Utc * 1000);

    // Sub-millisecond and sub-second parts are cut off.
    clock.advance(Nanos(999999));
    EXPECT_EQ(stl::time::getUpTime().value(), 5000);
    EXPECT_EQ(stl::time::getUTCTimestamp().value(), kMonday102030Utc * 1000);
    clock.advanceMs(1);
    EXPECT_EQ(stl::time::getUpTime().value(), 5001);
    clock.advanceMs(1000);
    EXPECT_EQ(stl::time::getUTCTimestamp().value(), (kMonday102030Utc + 1) * 1000);

    // A wall-clock step moves UTC but not the up-time.
    clock.stepUtc(Hours(-1));
    EXPECT_EQ(stl::time::getUpTime().value(), 6001);
    EXPECT_EQ(stl::time::getUTCTimestamp().value(), (kMonday102030Utc + 1 - 3600) * 1000);
}

TEST(Clock, ResetRestoresTheSystemClock)
{
    {
        zarn::test::FakeClock clock(1000, 1);
        EXPECT_EQ(stl::time::getUTCTimestamp().value(), 1000000);
    }
    const long before = static_cast<long>(::time(nullptr));
    const long utcMs = stl::time::getUTCTimestamp().value();
    const long after = static_cast<long>(::time(nullptr));
    EXPECT_EQ(utcMs % 1000, 0);
    EXPECT_GE(utcMs, before * 1000);
    EXPECT_LE(utcMs, after * 1000);

    long previous = stl::time::getUpTime().value();
    for (int i = 0; i < 1000; ++i) {
        const long now = stl::time::getUpTime().value();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(DateTime, NowIsTheLocalTimeOfTheClock)
{
    struct Row {
        const char* what;
        long utc;
        long offset;
        bool dst;
        Fields local;
        long weekDay;
        long yearDay;
    };
    const Row rows[] = {
        {"Monday in UTC", kMonday102030Utc, 0, false, {5, 1, 2026, 10, 20, 30}, 0, 4},
        {"Monday one hour east", kMonday102030Utc, 3600, true, {5, 1, 2026, 11, 20, 30}, 0, 4},
        {"Sunday night", kSunday235959Utc, 0, false, {4, 1, 2026, 23, 59, 59}, 6, 3},
        {"Sunday night east is Monday", kSunday235959Utc, 3600, false, {5, 1, 2026, 0, 59, 59}, 0, 4},
        {"Monday morning west is Sunday", kMonday102030Utc, -11 * 3600, false, {4, 1, 2026, 23, 20, 30}, 6, 3},
    };
    for (const Row& row : rows) {
        zarn::test::FakeClock clock(row.utc);
        clock.setLocalOffsetSeconds(row.offset);
        clock.setDaylightSaving(row.dst);
        const DateTime now;
        expectFields(now, row.local, row.what);
        EXPECT_TRUE(now.valid()) << row.what;
        EXPECT_EQ(now.utcTimestamp(), row.utc) << row.what;
        EXPECT_EQ(now.weekDay(), row.weekDay) << row.what;
        EXPECT_EQ(now.yearDay(), row.yearDay) << row.what;
        EXPECT_EQ(now.isDayLightSavingTime(), row.dst) << row.what;
        EXPECT_EQ(now.timeZone(), 0u) << row.what;
    }
}

TEST(DateTime, NowOnTheSystemClockIsPlausible)
{
    const long before = static_cast<long>(::time(nullptr));
    const DateTime now;
    EXPECT_TRUE(now.valid());
    EXPECT_GE(now.utcTimestamp(), before);
    EXPECT_GE(now.year(), 2024);
    EXPECT_GE(now.month(), 1);
    EXPECT_LE(now.month(), 12);
    EXPECT_GE(now.weekDay(), 0);
    EXPECT_LE(now.weekDay(), 6);
}

TEST(DateTime, FieldConstructorStoresUncheckedFields)
{
    const DateTime value(40, 13, 1900, 25, 61, 99, 7);
    expectFields(value, {40, 13, 1900, 25, 61, 99}, "out of range fields kept");
    EXPECT_TRUE(value.valid());
    EXPECT_EQ(value.utcTimestamp(), 0);
    EXPECT_EQ(value.timeZone(), 7u);
    EXPECT_EQ(value.weekDay(), 0);
    EXPECT_EQ(value.yearDay(), 0);
    EXPECT_FALSE(value.isDayLightSavingTime());
}

TEST(DateTime, ComparisonsUseOnlyTheTimestamp)
{
    EXPECT_TRUE(DateTime(1, 1, 2020, 0, 0, 0, 0) == DateTime(31, 12, 2099, 23, 59, 59, 3));

    DateTime earlier(1, 1, 2000, 0, 0, 0, 0);
    DateTime later(1, 1, 2000, 0, 0, 0, 0);
    ASSERT_TRUE(DateTime::utcTimestampToTime(kSunday235959Utc, earlier));
    ASSERT_TRUE(DateTime::utcTimestampToTime(kMonday102030Utc, later));
    EXPECT_TRUE(earlier < later);
    EXPECT_TRUE(later > earlier);
    EXPECT_TRUE(earlier <= earlier);
    EXPECT_TRUE(later >= later);
    EXPECT_TRUE(earlier != later);
}

TEST(DateTime, PrintsDayMonthYearAndTimeWithPadding)
{
    DateTime invalid(Millis(0), 14);
    struct Row {
        DateTime value;
        const char* expected;
    };
    const Row rows[] = {
        {DateTime(5, 3, 2025, 7, 8, 9, 0), "05.03.2025 07:08:09"},
        {DateTime(31, 12, 2099, 23, 59, 59, 0), "31.12.2099 23:59:59"},
        {DateTime(1, 1, 999, 0, 0, 0, 0), "01.01.0999 00:00:00"},
        {DateTime(1, 1, 7, 0, 0, 0, 0), "01.01.0007 00:00:00"},
        {DateTime(1, 1, 12345, 0, 0, 0, 0), "01.01.12345 00:00:00"},
        {DateTime(-5, 1, -20, 100, 0, 0, 0), "-5.01.-20 100:00:00"},
        {invalid, "<invalid>"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text(stl::string::toString(row.value)), row.expected);
    }
}

TEST(DateTime, ParsesOnlyTheExactTextForm)
{
    zarn::test::FakeClock clock(kMonday102030Utc);
    struct Row {
        const char* text;
        bool ok;
        Fields fields;  // checked when ok
    };
    const Row rows[] = {
        {"31.12.2099 23:59:59", true, {31, 12, 2099, 23, 59, 59}},
        {"31.12.2099 23:59:59Z", true, {31, 12, 2099, 23, 59, 59}},
        {"01.01.1970 00:00:00", true, {1, 1, 1970, 0, 0, 0}},
        {"30.02.2024 10:00:00", true, {30, 2, 2024, 10, 0, 0}},  // no month-length check
        {"31.12.2099 23:59:59X", false, {}},
        {"31.12.2099 24:00:00", false, {}},
        {"31.12.2099 23:60:00", false, {}},
        {"31.12.2099 23:59:60", false, {}},
        {"01.01.1969 00:00:00", false, {}},
        {"00.01.2024 10:00:00", false, {}},
        {"32.01.2024 10:00:00", false, {}},
        {"01.00.2024 10:00:00", false, {}},
        {"01.13.2024 10:00:00", false, {}},
        {"01-01-2024 10:00:00", false, {}},
        {"01.01.2024T10:00:00", false, {}},
        {"01.01.2024 10.00.00", false, {}},
        {"0a.01.2024 10:00:00", false, {}},
        {"01.01.2024 10:00:0", false, {}},
        {"01.01.2024 10:00:00ZZ", false, {}},
        {" 1.01.2024 10:00:00", false, {}},
        {"", false, {}},
    };
    for (const Row& row : rows) {
        bool ok = !row.ok;
        unsigned long consumed = 99;
        const std::string input = row.text;
        const DateTime value = stl::string::stringTo<DateTime>(input.c_str(), input.size(), ok, consumed);
        EXPECT_EQ(ok, row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(consumed, 19u) << row.text;
            expectFields(value, row.fields, row.text);
            EXPECT_EQ(value.utcTimestamp(), 0) << row.text;
            EXPECT_EQ(value.timeZone(), 0u) << row.text;
        } else {
            // A text that does not match gives the current local time.
            EXPECT_EQ(consumed, 0u) << row.text;
            EXPECT_TRUE(value.valid()) << row.text;
            EXPECT_EQ(value.utcTimestamp(), kMonday102030Utc) << row.text;
        }
    }
}

TEST(DateTime, ParseOfNullTextFails)
{
    bool ok = true;
    unsigned long consumed = 1;
    stl::string::stringTo<DateTime>(nullptr, 19, ok, consumed);
    EXPECT_FALSE(ok);
    EXPECT_EQ(consumed, 0u);
}

TEST(DateTime, SettersRejectOutOfRangeValuesWithTheirMessage)
{
    using Setter = void (DateTime::*)(long);
    using Getter = long (DateTime::*)() const;
    struct Row {
        Setter set;
        Getter get;
        long value;
        const char* message;  // null when the value is accepted
    };
    const Row rows[] = {
        {&DateTime::setSeconds, &DateTime::seconds, 0, nullptr},
        {&DateTime::setSeconds, &DateTime::seconds, 59, nullptr},
        {&DateTime::setSeconds, &DateTime::seconds, 60, "Seconds value out of range: 60"},
        {&DateTime::setSeconds, &DateTime::seconds, -1, "Invalid seconds value: -1"},
        {&DateTime::setMinutes, &DateTime::minutes, 59, nullptr},
        {&DateTime::setMinutes, &DateTime::minutes, 60, "Minutes value out of range: 60"},
        {&DateTime::setMinutes, &DateTime::minutes, -1, "Invalid minutes value: -1"},
        {&DateTime::setHours, &DateTime::hours, 23, nullptr},
        {&DateTime::setHours, &DateTime::hours, 24, "Hours value out of range: 24"},
        {&DateTime::setHours, &DateTime::hours, -1, "Invalid hours value: -1"},
        {&DateTime::setMonth, &DateTime::month, 1, nullptr},
        {&DateTime::setMonth, &DateTime::month, 12, nullptr},
        {&DateTime::setMonth, &DateTime::month, 13, "Invalid month value: 13"},
        {&DateTime::setMonth, &DateTime::month, 0, "Invalid month value: 0"},
        {&DateTime::setMonthDay, &DateTime::monthDay, 31, nullptr},
        {&DateTime::setMonthDay, &DateTime::monthDay, 32, "Invalid month day value: 32"},
        {&DateTime::setMonthDay, &DateTime::monthDay, 0, "Invalid month day value: 0"},
        {&DateTime::setYear, &DateTime::year, 1970, nullptr},
        {&DateTime::setYear, &DateTime::year, 100000, nullptr},
        {&DateTime::setYear, &DateTime::year, 1969, "Invalid year value: 1969"},
    };
    for (const Row& row : rows) {
        const std::string what = row.message ? row.message : "accepts " + std::to_string(row.value);
        DateTime value(15, 6, 2030, 12, 30, 30, 0);
        ASSERT_TRUE(DateTime::utcTimestampToTime(kMonday102030Utc, value));
        const DateTime before = value;
        zarn::test::LogCapture log;
        (value.*row.set)(row.value);
        if (row.message == nullptr) {
            EXPECT_EQ((value.*row.get)(), row.value) << what;
            EXPECT_TRUE(log.lines().empty()) << what;
        } else {
            EXPECT_EQ((value.*row.get)(), (before.*row.get)()) << what;
            EXPECT_EQ(log.count("error", row.message), 1u) << what;
        }
        // Nothing else is recomputed.
        EXPECT_EQ(value.utcTimestamp(), before.utcTimestamp()) << what;
        EXPECT_EQ(value.weekDay(), before.weekDay()) << what;
        EXPECT_EQ(value.yearDay(), before.yearDay()) << what;
    }
}

TEST(DateTime, TimeZoneTableGivesOffsetsInSeconds)
{
    struct Row {
        unsigned int index;
        long offset;
    };
    const Row rows[] = {
        {0, -12 * 3600},
        {3, -(9 * 3600 + 30 * 60)},
        {10, -(3 * 3600 + 30 * 60)},
        {14, 0},
        {15, 3600},
        {23, 5 * 3600 + 45 * 60},
        {28, 8 * 3600 + 45 * 60},
        {35, 12 * 3600 + 45 * 60},
        {37, 14 * 3600},
        {38, 0},
        {1000, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DateTime::utcTimeZoneToMs(row.index), row.offset) << "index " << row.index;
    }
    // The table runs from west to east without repeats.
    for (unsigned int index = 1; index < DateTime::kTimeZoneCount; ++index) {
        EXPECT_GT(DateTime::utcTimeZoneToMs(index), DateTime::utcTimeZoneToMs(index - 1)) << "index " << index;
    }
}

TEST(DateTime, BreaksUtcSecondsDown)
{
    DateTime value(1, 1, 2000, 0, 0, 0, 9);
    ASSERT_TRUE(DateTime::utcTimestampToTime(0, value));
    expectFields(value, {1, 1, 1970, 0, 0, 0}, "epoch");
    EXPECT_EQ(value.weekDay(), 3);  // Thursday
    EXPECT_EQ(value.yearDay(), 0);
    EXPECT_EQ(value.timeZone(), 9u);  // left as it was
    EXPECT_TRUE(value.valid());

    ASSERT_TRUE(DateTime::utcTimestampToTime(kLeapDay2000Utc, value));
    expectFields(value, {29, 2, 2000, 0, 0, 0}, "leap day");
    EXPECT_EQ(value.yearDay(), 59);
    EXPECT_EQ(value.utcTimestamp(), kLeapDay2000Utc);
    EXPECT_FALSE(value.isDayLightSavingTime());

    // A count the calendar cannot hold fails instead of filling garbage.
    EXPECT_FALSE(DateTime::utcTimestampToTime(LONG_MAX, value));
    EXPECT_FALSE(value.valid());
}

TEST(DateTime, FromUtcMillisAndZoneGivesLocalFieldsOrInvalid)
{
    const Millis monday(kMonday102030Utc * 1000);
    struct Row {
        const char* what;
        Millis utc;
        unsigned int zone;
        bool valid;
        Fields local;
        long weekDay;
    };
    const Row rows[] = {
        {"zero time", Millis(0), 14, false, {}, 0},
        {"time before the zone offset", Millis(1000), 0, false, {}, 0},
        {"negative time", Millis(-5000), 14, false, {}, 0},
        {"UTC", monday, 14, true, {5, 1, 2026, 10, 20, 30}, 0},
        {"UTC+1", monday, 15, true, {5, 1, 2026, 11, 20, 30}, 0},
        {"UTC-09:30", monday, 3, true, {5, 1, 2026, 0, 50, 30}, 0},
        {"UTC-12 is still Sunday", monday, 0, true, {4, 1, 2026, 22, 20, 30}, 6},
        {"UTC+14 is Tuesday", monday + Hours(14), 37, true, {6, 1, 2026, 14, 20, 30}, 1},
        {"zone past the table is UTC", monday, 99, true, {5, 1, 2026, 10, 20, 30}, 0},
    };
    for (const Row& row : rows) {
        const DateTime value(row.utc, row.zone);
        EXPECT_EQ(value.valid(), row.valid) << row.what;
        EXPECT_EQ(value.timeZone(), row.zone) << row.what;
        if (row.valid) {
            expectFields(value, row.local, row.what);
            EXPECT_EQ(value.weekDay(), row.weekDay) << row.what;
            // The timestamp stays the UTC moment, whatever the zone.
            EXPECT_EQ(value.utcTimestamp(), Sec(row.utc).value()) << row.what;
        }
    }
    EXPECT_TRUE(DateTime(monday, 15) == DateTime(monday, 3));
}
