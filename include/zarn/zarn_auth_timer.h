// The weekly authorization time window of the time-window service: a time of day to start and
// to stop, the week days it applies to, an enable flag, a name and the window's identity; its
// JSON form and the test whether it is open at a given local time.
//
// Locking: none; a window is a plain value guarded by the lock of whoever holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/parameter.h"
#include "stl/string.h"
#include "stl/time.h"
#include "zarn/cp/internal_id.h"

namespace zarn {

class AuthTimer {
public:
    AuthTimer();

    // {"internal_id", "name", "enable", "sync_version", "start_time", "stop_time", "day_of_week"},
    // the times as whole minutes since midnight.
    nlohmann::json serialize() const;
    // Reads the window from `json`: "internal_id" (when an unsigned number; required when
    // `requireInternalId`), optional "name" and "sync_version", then the required "enable",
    // "start_time", "stop_time" (signed minutes) and "day_of_week" (unsigned numbers). A missing
    // required key is logged and gives InvalidArgument, keeping the fields read before it; a value
    // of the wrong JSON type throws the JSON library's type error. No range is checked.
    stl::ErrorE deserialize(const nlohmann::json& json, bool requireInternalId);

    // Whether the window is open at the given local time: enabled, the time's week day listed,
    // and the time of day in [start, stop) (both taken modulo one day), crossing midnight when
    // stop is before start; never open when start equals stop. Both parts of a window that
    // crosses midnight belong to the week day of the given time.
    bool active(const stl::time::DateTime& localTime) const;

    // The week days as one bit per day (bit 0 Monday ... bit 6 Sunday); days out of range count
    // for none.
    uint8_t weekDayMask() const;

    // Logs the window at debug level.
    void print() const;

    stl::Parameter<cp::InternalId> internal_id;
    stl::Parameter<stl::time::TimeValue> start_time;  // time of day since midnight
    stl::Parameter<stl::time::TimeValue> stop_time;   // time of day since midnight
    // Week days as stl::time::DateTime numbers them: 0 Monday ... 6 Sunday.
    stl::Parameter<std::vector<uint32_t>> day_of_week;
    stl::Parameter<bool> enable;
    stl::Parameter<stl::String> name;
    stl::Parameter<unsigned long> sync_version;
};

// Whether a JSON value is a whole number of minutes inside one day (0 to 1439), the range of a
// window's start and stop times.
bool isMinuteOfDay(const nlohmann::json& value);
// Whether a JSON value is a whole week day number, 0 (Monday) to 6 (Sunday).
bool isWeekDay(const nlohmann::json& value);

// The week days of a window as log lines show them: each number followed by a blank.
std::string weekDaysText(const std::vector<uint32_t>& days);

}  // namespace zarn
