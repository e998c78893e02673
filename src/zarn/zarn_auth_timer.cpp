#include "zarn/zarn_auth_timer.h"

#include <algorithm>
#include <limits>
#include <string>

#include "log/logging.h"
#include "stl/string_utils.h"

namespace zarn {

namespace {

constexpr long kSecondsPerDay = 86400;

// Whole seconds of a time of day, wrapped into one day.
long secondsOfDay(const stl::time::TimeValue& value)
{
    const long seconds = stl::time::Sec(value).value() % kSecondsPerDay;
    return seconds < 0 ? seconds + kSecondsPerDay : seconds;
}

stl::time::TimeValue minutesToTime(long minutes)
{
    return stl::time::Mins(minutes);
}

}  // namespace

std::string weekDaysText(const std::vector<uint32_t>& days)
{
    std::string text;
    for (uint32_t day : days) {
        text += std::to_string(day);
        text += ' ';
    }
    return text;
}

// A new window is enabled; every other field starts at its type's default.
AuthTimer::AuthTimer() : enable(true)
{
}

nlohmann::json AuthTimer::serialize() const
{
    return nlohmann::json{
        {"internal_id", internal_id.get().value()},
        {"name", name.get().c_str()},
        {"enable", enable.get()},
        {"sync_version", sync_version.get()},
        {"start_time", stl::time::Mins(start_time.get()).value()},
        {"stop_time", stl::time::Mins(stop_time.get()).value()},
        {"day_of_week", day_of_week.get()},
    };
}

stl::ErrorE AuthTimer::deserialize(const nlohmann::json& json, bool requireInternalId)
{
    const auto id = json.find("internal_id");
    if (id != json.end()) {
        if (id->is_number_unsigned() && id->get<uint64_t>() <= std::numeric_limits<cp::InternalId::ValueT>::max()) {
            internal_id.set(cp::InternalId(id->get<cp::InternalId::ValueT>()));
        }
    } else if (requireInternalId) {
        LOG_ERROR("Missing internal_id field in AuthTimer JSON");
        return stl::ErrorE::InvalidArgument;
    }

    const auto text = json.find("name");
    if (text != json.end() && text->is_string()) {
        name.set(stl::String(text->get<std::string>().c_str()));
    }
    const auto version = json.find("sync_version");
    if (version != json.end() && version->is_number_unsigned()) {
        sync_version.set(version->get<unsigned long>());
    }

    const auto enableValue = json.find("enable");
    if (enableValue == json.end()) {
        LOG_ERROR("Missing enable field in AuthTimer JSON");
        return stl::ErrorE::InvalidArgument;
    }
    enable.set(enableValue->get<bool>());

    const auto start = json.find("start_time");
    if (start == json.end()) {
        LOG_ERROR("Missing start_time field in AuthTimer JSON");
        return stl::ErrorE::InvalidArgument;
    }
    start_time.set(minutesToTime(start->get<long>()));

    const auto stop = json.find("stop_time");
    if (stop == json.end()) {
        LOG_ERROR("Missing stop_time field in AuthTimer JSON");
        return stl::ErrorE::InvalidArgument;
    }
    stop_time.set(minutesToTime(stop->get<long>()));

    const auto days = json.find("day_of_week");
    if (days == json.end()) {
        LOG_ERROR("Missing day_of_week field in AuthTimer JSON");
        return stl::ErrorE::InvalidArgument;
    }
    std::vector<uint32_t> list;
    for (const auto& day : days->get_ref<const nlohmann::json::array_t&>()) {
        list.push_back(day.get<uint32_t>());
    }
    day_of_week.set(std::move(list));
    return stl::ErrorE::Ok;
}

bool AuthTimer::active(const stl::time::DateTime& localTime) const
{
    if (!enable.get()) {
        return false;
    }
    const std::vector<uint32_t>& days = day_of_week.get();
    if (std::find(days.begin(), days.end(), static_cast<uint32_t>(localTime.weekDay())) == days.end()) {
        return false;
    }
    const long t = localTime.hours() * 3600 + localTime.minutes() * 60 + localTime.seconds();
    const long start = secondsOfDay(start_time.get());
    const long stop = secondsOfDay(stop_time.get());
    if (stop > start) {
        return start <= t && t < stop;
    }
    if (stop < start) {
        return t >= start || t < stop;
    }
    return false;
}

uint8_t AuthTimer::weekDayMask() const
{
    constexpr uint32_t kWeekDays = 7;
    uint8_t mask = 0;
    for (uint32_t day : day_of_week.get()) {
        if (day < kWeekDays) {
            mask = static_cast<uint8_t>(mask | (1U << day));
        }
    }
    return mask;
}

void AuthTimer::print() const
{
    LOG_DEBUG("AuthTimer: {}\n  Enable: {}\n  Start: {}\n  Stop: {}\n  Dow: {}", internal_id.get().value(),
              enable.get(), stl::string::toString(start_time.get()), stl::string::toString(stop_time.get()),
              weekDaysText(day_of_week.get()));
}

bool isMinuteOfDay(const nlohmann::json& value)
{
    constexpr int64_t kMinutesPerDay = 24 * 60;
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>() < static_cast<uint64_t>(kMinutesPerDay);
    }
    if (value.is_number_integer()) {
        const int64_t minutes = value.get<int64_t>();
        return minutes >= 0 && minutes < kMinutesPerDay;
    }
    return false;
}

bool isWeekDay(const nlohmann::json& value)
{
    constexpr int64_t kLastWeekDay = 6;
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>() <= static_cast<uint64_t>(kLastWeekDay);
    }
    if (value.is_number_integer()) {
        const int64_t day = value.get<int64_t>();
        return day >= 0 && day <= kLastWeekDay;
    }
    return false;
}

}  // namespace zarn
