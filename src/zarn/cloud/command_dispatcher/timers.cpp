// "timer_add", "timer_edit" and "timer_delete": the weekly authorization time windows.
#include <string>
#include <vector>

#include "handlers.h"
#include "log/logging.h"
#include "stl/mutex.h"
#include "zarn/error_status.h"
#include "zarn/http/timer_change.h"
#include "zarn/zarn_auth_timers_manager.h"

namespace zarn::cloud::detail {

namespace {

// A time of day in minutes: a JSON number from 0 to below 2^32 (a fraction dropped).
stl::Optional<stl::time::TimeValue> readMinutes(const json& value)
{
    const stl::Optional<uint32_t> minutes = readNumberAsUnsigned32(value);
    if (!minutes.hasValue()) {
        return {};
    }
    return stl::time::TimeValue(stl::time::Mins(static_cast<long>(*minutes)));
}

// Every element a day number (0 to 4294967295); none when one is not.
stl::Optional<std::vector<uint32_t>> readDays(const json& value)
{
    std::vector<uint32_t> days;
    for (const json& day : value) {
        const stl::Optional<uint32_t> number = readNumberAsUnsigned32(day);
        if (!number.hasValue()) {
            return {};
        }
        days.push_back(*number);
    }
    return days;
}

// The window with that identifier, copied from the list under its lock.
stl::Optional<AuthTimer> findTimer(const cp::InternalId& id)
{
    stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
    for (const AuthTimer& timer : AuthTimerManager::m_authTimerList) {
        if (timer.internal_id.get() == id) {
            return timer;
        }
    }
    return {};
}

// The "internal_id" of the request's "args"; none after the reply.
stl::Optional<cp::InternalId> readTimerId(CloudStreamComAdapter& adapter, const json& args, const char* command,
                                          const char* log)
{
    const json* value = member(args, "internal_id");
    if (value == nullptr) {
        replyMissing(adapter, std::string(command) + "/args.internal_id", log);
        return {};
    }
    const stl::Optional<cp::InternalId> id = readInternalId(*value);
    if (!id.hasValue()) {
        replyBadInternalId(adapter);
    }
    return id;
}

}  // namespace

void timerAdd(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    logProcessing("timer_add", request);
    const json* args = requireArgs(adapter, request, "timer_add", "Timer add command does not contain args");
    if (args == nullptr) {
        return;
    }
    const std::pair<const char*, const char*> required[] = {
        {"start_time_min", "Timer add command does not contain start_time_min"},
        {"stop_time_min", "Timer add command does not contain stop_time_min"},
        {"day_of_week", "Timer add command does not contain day_of_week"},
    };
    for (const auto& key : required) {
        if (member(*args, key.first) == nullptr) {
            replyMissing(adapter, std::string("timer_add/args.") + key.first, key.second);
            return;
        }
    }
    const stl::Optional<stl::time::TimeValue> start = readMinutes(*member(*args, "start_time_min"));
    const stl::Optional<stl::time::TimeValue> stop = readMinutes(*member(*args, "stop_time_min"));
    const json& dayValue = *member(*args, "day_of_week");
    stl::Optional<std::vector<uint32_t>> days;
    if (dayValue.is_null()) {
        days = std::vector<uint32_t>();
    } else if (dayValue.is_array()) {
        days = readDays(dayValue);
    }
    if (!start.hasValue() || !stop.hasValue() || !days.hasValue()) {
        replyInvalidType(adapter);
        return;
    }
    AuthTimer timer;
    timer.day_of_week.set(*days);
    if (const json* name = member(*args, "name")) {
        if (name->is_string()) {
            timer.name.set(stl::String(name->get<std::string>().c_str()));
        }
    }
    timer.enable.set(true);
    timer.start_time.set(*start);
    timer.stop_time.set(*stop);
    cp::InternalId id;
    const stl::ErrorE result = AuthTimerManager::addAuthTimer(timer, id);
    if (result != stl::ErrorE::Ok) {
        replyFailure(adapter, "Failed to add timer", errorToStatusString(result), stl::ErrorE::RequestDenied);
        return;
    }
    adapter._sendResponse({{"data", {{"internal_id", id.value()}}}}, stl::ErrorE::Ok);
}

void timerEdit(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    logProcessing("timer_edit", request);
    const json* args = requireArgs(adapter, request, "timer_edit", "Timer edit command does not contain args");
    if (args == nullptr) {
        return;
    }
    const stl::Optional<cp::InternalId> id =
        readTimerId(adapter, *args, "timer_edit", "Timer edit command does not contain internal_id");
    if (!id.hasValue()) {
        return;
    }
    // From the look-up to the write, ordered with the REST API's edits and deletes of windows.
    stl::LockGuard<stl::Mutex> changing(http::timerChangeMutex());
    stl::Optional<AuthTimer> timer = findTimer(*id);
    if (!timer.hasValue()) {
        adapter._sendResponse({{"error", "Timer not found"}}, stl::ErrorE::NotFound);
        return;
    }
    const json* config = member(*args, "config");
    if (config == nullptr || !config->is_object()) {
        replyMissing(adapter, "timer_edit/args.config", nullptr);
        return;
    }
    if (const json* name = member(*config, "name")) {
        if (name->is_string()) {
            timer->name.set(stl::String(name->get<std::string>().c_str()));
        }
    }
    if (const json* enable = member(*config, "enable")) {
        if (enable->is_boolean()) {
            timer->enable.set(enable->get<bool>());
        }
    }
    const std::pair<const char*, stl::Parameter<stl::time::TimeValue> AuthTimer::*> times[] = {
        {"start_time_min", &AuthTimer::start_time}, {"stop_time_min", &AuthTimer::stop_time}};
    for (const auto& key : times) {
        if (const json* value = member(*config, key.first)) {
            if (!value->is_number()) {
                replyInvalidType(adapter);
                return;
            }
            // A negative or too large number is ignored like a key of another type.
            const stl::Optional<stl::time::TimeValue> minutes = readMinutes(*value);
            if (minutes.hasValue()) {
                ((*timer).*key.second).set(*minutes);
            }
        }
    }
    if (const json* dayValue = member(*config, "day_of_week")) {
        if (dayValue->is_array()) {
            for (const json& day : *dayValue) {
                if (!day.is_number()) {
                    replyInvalidType(adapter);
                    return;
                }
            }
            const stl::Optional<std::vector<uint32_t>> days = readDays(*dayValue);
            if (days.hasValue()) {
                timer->day_of_week.set(*days);
            }
        }
    }
    // A group replace may have removed the window since it was looked up.
    const stl::ErrorE result = AuthTimerManager::editAuthTimer(*timer, AuthTimerManager::AbsentWindowE::NotFound);
    if (result == stl::ErrorE::NotFound) {
        adapter._sendResponse({{"error", "Timer not found"}}, stl::ErrorE::NotFound);
        return;
    }
    if (result != stl::ErrorE::Ok) {
        replyFailure(adapter, "Failed to edit timer", errorToStatusString(result), stl::ErrorE::RequestDenied);
        return;
    }
    replyNullOk(adapter);
}

void timerDelete(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    logProcessing("timer_delete", request);
    const json* args = requireArgs(adapter, request, "timer_delete", "Timer remove command does not contain args");
    if (args == nullptr) {
        return;
    }
    const stl::Optional<cp::InternalId> id =
        readTimerId(adapter, *args, "timer_delete", "Timer remove command does not contain internal_id");
    if (!id.hasValue()) {
        return;
    }
    // Only a stored window is deleted: an unknown identifier leaves no tombstone behind.
    stl::LockGuard<stl::Mutex> changing(http::timerChangeMutex());
    if (!findTimer(*id).hasValue()) {
        adapter._sendResponse({{"error", "Timer not found"}}, stl::ErrorE::NotFound);
        return;
    }
    const stl::ErrorE result = AuthTimerManager::deleteAuthTimer(*id, AuthTimerManager::AbsentWindowE::NotFound);
    if (result == stl::ErrorE::NotFound) {
        adapter._sendResponse({{"error", "Timer not found"}}, stl::ErrorE::NotFound);
        return;
    }
    if (result != stl::ErrorE::Ok) {
        replyFailure(adapter, "Failed to remove timer", errorToStatusString(result), stl::ErrorE::RequestDenied);
        return;
    }
    replyNullOk(adapter);
}

}  // namespace zarn::cloud::detail
