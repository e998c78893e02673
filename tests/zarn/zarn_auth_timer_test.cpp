#include "zarn/zarn_auth_timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/fake_clock.h"
#include "support/log_capture.h"

namespace {

using zarn::AuthTimer;

// Seconds since 1970 of a day of January 2026 (the 1st is a Thursday) at hh:mm:ss UTC.
constexpr long january2026(long day, long hh, long mm, long ss)
{
    return zarn::test::FakeClock::kDefaultUtcSeconds + (day - 1) * 86400 + hh * 3600 + mm * 60 + ss;
}
constexpr long kFriday = 2;
constexpr long kSaturday = 3;
constexpr long kMonday = 5;
constexpr long kTuesday = 6;

AuthTimer window(long startMin, long stopMin, std::vector<uint32_t> days, bool enabled = true)
{
    AuthTimer timer;
    timer.start_time.set(stl::time::TimeValue(stl::time::Mins(startMin)));
    timer.stop_time.set(stl::time::TimeValue(stl::time::Mins(stopMin)));
    timer.day_of_week.set(std::move(days));
    timer.enable.set(enabled);
    return timer;
}

struct BoundaryCase {
    const char* sentence;
    AuthTimer timer;
    long utcSeconds;
    long localOffsetSeconds;
    bool open;
};

TEST(AuthTimerTest, OpenTestFollowsWeekdaysStartStopAndMidnight)
{
    const AuthTimer workdays = window(480, 1020, {0, 1, 2, 3, 4});
    const AuthTimer nightMonday = window(22 * 60, 6 * 60, {0});
    const BoundaryCase cases[] = {
        {"08-17 Mon-Fri is open on Friday at 16:59:59", workdays, january2026(kFriday, 16, 59, 59), 0, true},
        {"08-17 Mon-Fri is closed on Friday at 17:00:00", workdays, january2026(kFriday, 17, 0, 0), 0, false},
        {"08-17 Mon-Fri opens on Friday at 08:00:00", workdays, january2026(kFriday, 8, 0, 0), 0, true},
        {"08-17 Mon-Fri is closed on Friday at 07:59:59", workdays, january2026(kFriday, 7, 59, 59), 0, false},
        {"08-17 Mon-Fri is closed on Saturday", workdays, january2026(kSaturday, 12, 0, 0), 0, false},
        {"the local time decides: 15:30 UTC is 17:30 two hours east", workdays, january2026(kFriday, 15, 30, 0), 7200,
         false},
        {"the local time decides: 06:30 UTC is 08:30 two hours east", workdays, january2026(kFriday, 6, 30, 0), 7200,
         true},
        {"22-06 Monday is open on Monday at 01:00", nightMonday, january2026(kMonday, 1, 0, 0), 0, true},
        {"22-06 Monday is open on Monday at 23:00", nightMonday, january2026(kMonday, 23, 0, 0), 0, true},
        {"22-06 Monday is open on Monday at 05:59:59", nightMonday, january2026(kMonday, 5, 59, 59), 0, true},
        {"22-06 Monday is closed on Monday at 06:00", nightMonday, january2026(kMonday, 6, 0, 0), 0, false},
        {"22-06 Monday is closed on Monday at 21:59:59", nightMonday, january2026(kMonday, 21, 59, 59), 0, false},
        {"22-06 Monday is closed on Tuesday morning", nightMonday, january2026(kTuesday, 1, 0, 0), 0, false},
        {"start equal to stop is never open", window(480, 480, {4}), january2026(kFriday, 8, 0, 0), 0, false},
        {"0 to 1440 minutes reduces to start equal to stop", window(0, 1440, {4}), january2026(kFriday, 12, 0, 0), 0,
         false},
        {"times beyond one day wrap into it", window(480 + 1440, 1020, {4}), january2026(kFriday, 9, 0, 0), 0, true},
        {"a disabled window is never open", window(0, 1439, {4}, false), january2026(kFriday, 12, 0, 0), 0, false},
        {"a window without week days is never open", window(0, 1439, {}), january2026(kFriday, 12, 0, 0), 0, false},
        {"an unknown week day number matches no day", window(0, 1439, {9}), january2026(kFriday, 12, 0, 0), 0, false},
    };
    for (const BoundaryCase& c : cases) {
        SCOPED_TRACE(c.sentence);
        zarn::test::FakeClock clock(c.utcSeconds);
        clock.setLocalOffsetSeconds(c.localOffsetSeconds);
        EXPECT_EQ(c.timer.active(stl::time::DateTime()), c.open);
    }
}

TEST(AuthTimerTest, JsonFormCarriesTheTimesAsMinutesAndReadsBack)
{
    AuthTimer timer = window(1320, 360, {0, 6});
    timer.internal_id.set(zarn::cp::InternalId(77));
    timer.name.set(stl::String("Night"));
    timer.sync_version.set(12UL);

    const nlohmann::json json = timer.serialize();
    EXPECT_EQ(json, nlohmann::json::parse(R"({"internal_id":77,"name":"Night","enable":true,"sync_version":12,
                                             "start_time":1320,"stop_time":360,"day_of_week":[0,6]})"));

    AuthTimer back;
    ASSERT_EQ(back.deserialize(json, true), stl::ErrorE::Ok);
    EXPECT_EQ(back.serialize(), json);
}

TEST(AuthTimerTest, ReadingTakesOptionalKeysOnlyOfTheirTypeAndStoresValuesUnchecked)
{
    AuthTimer timer;
    timer.internal_id.set(zarn::cp::InternalId(5));
    ASSERT_EQ(timer.deserialize(nlohmann::json::parse(R"({"internal_id":"9","name":3,"sync_version":-1,
                                                          "enable":false,"start_time":-30,"stop_time":2000,
                                                          "day_of_week":[7,1]})"),
                                false),
              stl::ErrorE::Ok);
    EXPECT_EQ(timer.internal_id.get(), zarn::cp::InternalId(5)) << "an id that is no number is ignored";
    EXPECT_EQ(timer.name.get(), "");
    EXPECT_EQ(timer.sync_version.get(), 0UL);
    EXPECT_FALSE(timer.enable.get());
    EXPECT_EQ(stl::time::Mins(timer.start_time.get()).value(), -30);
    EXPECT_EQ(stl::time::Mins(timer.stop_time.get()).value(), 2000);
    EXPECT_EQ(timer.day_of_week.get(), (std::vector<uint32_t>{7, 1}));
}

TEST(AuthTimerTest, MissingRequiredKeyIsRefusedWithItsMessage)
{
    struct Case {
        const char* json;
        bool requireId;
        const char* message;
    };
    const Case cases[] = {
        {R"({"enable":true,"start_time":480,"stop_time":1020,"day_of_week":[0]})", true,
         "Missing internal_id field in AuthTimer JSON"},
        {R"({"start_time":480,"stop_time":1020,"day_of_week":[0]})", false, "Missing enable field in AuthTimer JSON"},
        {R"({"enable":true,"stop_time":1020,"day_of_week":[0]})", false, "Missing start_time field in AuthTimer JSON"},
        {R"({"enable":true,"start_time":480,"day_of_week":[0]})", false, "Missing stop_time field in AuthTimer JSON"},
        {R"({"enable":true,"start_time":480,"stop_time":1020})", false, "Missing day_of_week field in AuthTimer JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        zarn::test::LogCapture log;
        AuthTimer timer;
        EXPECT_EQ(timer.deserialize(nlohmann::json::parse(c.json), c.requireId), stl::ErrorE::InvalidArgument);
        EXPECT_TRUE(log.contains("error", c.message));
    }

    // The keys read before the missing one keep their new values.
    AuthTimer timer;
    ASSERT_EQ(timer.deserialize(nlohmann::json::parse(R"({"enable":false,"start_time":480,"stop_time":1020})"), false),
              stl::ErrorE::InvalidArgument);
    EXPECT_FALSE(timer.enable.get());
    EXPECT_EQ(stl::time::Mins(timer.stop_time.get()).value(), 1020);
}

TEST(AuthTimerTest, WronglyTypedRequiredValueThrowsTheJsonTypeError)
{
    const char* bodies[] = {
        R"({"enable":"yes","start_time":480,"stop_time":1020,"day_of_week":[0]})",
        R"({"enable":true,"start_time":"08:00","stop_time":1020,"day_of_week":[0]})",
        R"({"enable":true,"start_time":480,"stop_time":1020,"day_of_week":3})",
        R"({"enable":true,"start_time":480,"stop_time":1020,"day_of_week":["mon"]})",
    };
    for (const char* body : bodies) {
        AuthTimer timer;
        EXPECT_THROW(timer.deserialize(nlohmann::json::parse(body), false), nlohmann::json::type_error) << body;
    }
}

}  // namespace
