#include "zarn/http/timer_endpoints.h"

#include <cstdint>
#include <string>
#include <vector>

#include "stl/mutex.h"
#include "zarn/http/device_endpoint_frame.h"
#include "zarn/http/timer_change.h"
#include "zarn/zarn_auth_timer.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_database.h"

namespace zarn::http {

namespace {

constexpr const char* kIdParameter = "internal_id";

void warnMissingArgument(long place)
{
    LOG_WARN("HTTP service error [{}] {}", place, static_cast<uint32_t>(stl::ErrorE::InvalidArgument));
}

// A present time of the body must be a whole number of minutes inside one day. Values of another
// JSON type are left to the window's reader, which refuses them.
bool timeInRange(const nlohmann::json& body, const char* key)
{
    const auto it = body.find(key);
    return it == body.end() || !it->is_number() || isMinuteOfDay(*it);
}

// Every numeric week day of a present list must be 0 to 6.
bool weekDaysInRange(const nlohmann::json& body)
{
    const auto it = body.find("day_of_week");
    if (it == body.end() || !it->is_array()) {
        return true;
    }
    for (const nlohmann::json& day : *it) {
        if (day.is_number() && !isWeekDay(day)) {
            return false;
        }
    }
    return true;
}

// Checked before the window is read, so that no out-of-range number is ever converted.
bool windowInRange(const nlohmann::json& body, httplib::Response& response, nlohmann::json& reply, long place)
{
    const char* wrong = nullptr;
    if (!timeInRange(body, "start_time")) {
        wrong = "start_time out of range";
    } else if (!timeInRange(body, "stop_time")) {
        wrong = "stop_time out of range";
    } else if (!weekDaysInRange(body)) {
        wrong = "day_of_week out of range";
    }
    if (wrong == nullptr) {
        return true;
    }
    LOG_WARN("HTTP service error [{}] {}", place, wrong);
    replyStatus(response, reply, 400, kStatusInvalidArguments);
    return false;
}

// Reads the window of the body into `window`; false, with the 400 reply set, when a required key
// is missing. A key of the wrong JSON type throws (the catch set answers 500).
bool readWindow(const nlohmann::json& body, AuthTimer& window, httplib::Response& response, nlohmann::json& reply,
                long place)
{
    const stl::ErrorE result = window.deserialize(body, false);
    if (result != stl::ErrorE::Ok) {
        LOG_WARN("HTTP service error [{}] {}", place, stlErrorToString(result));
        replyStatus(response, reply, 400, kStatusGeneralError);
        return false;
    }
    return true;
}

// The window that the manager holds under `id`; false when it holds none.
bool findWindow(const cp::InternalId& id, AuthTimer& found)
{
    stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
    for (const AuthTimer& window : AuthTimerManager::m_authTimerList) {
        if (window.internal_id.get() == id) {
            found = window;
            return true;
        }
    }
    return false;
}

// The query's window id: decimal digits up to 4294967295; any other text names no window (0).
cp::InternalId queryId(const std::string& text)
{
    const auto parsed = cp::InternalId::fromString(stl::String(text.c_str()));
    return parsed.hasValue() ? *parsed : cp::InternalId();
}

void replyUnknownWindow(httplib::Response& response, nlohmann::json& reply, long place, const cp::InternalId& id)
{
    LOG_WARN("HTTP service error [{}] Auth timer {} not found", place, id.toString());
    replyStatus(response, reply, 404, kStatusNotFound);
}

}  // namespace

void TimerEndpoints::handleAuthTimerAdd(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](nlohmann::json& reply) {
        const nlohmann::json body = parseBody(request);
        limitTexts(body, {"name"});
        if (!windowInRange(body, response, reply, __LINE__)) {
            return;
        }
        AuthTimer window;
        if (!readWindow(body, window, response, reply, __LINE__)) {
            return;
        }
        cp::InternalId newId;
        const stl::ErrorE result = AuthTimerManager::addAuthTimer(window, newId);
        if (result != stl::ErrorE::Ok) {
            LOG_WARN("HTTP service error [{}] {}", __LINE__, stlErrorToString(result));
            replyStatus(response, reply, 500, kStatusGeneralError);
            return;
        }
        reply = {{"internal_id", newId.value()}};
    });
}

void TimerEndpoints::handleAuthTimerEdit(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](nlohmann::json& reply) {
        const nlohmann::json body = parseBody(request);
        limitTexts(body, {"name"});
        const std::string idText = request.get_param_value(kIdParameter);
        if (idText.empty()) {
            warnMissingArgument(__LINE__);
            replyStatus(response, reply, 400, kStatusInvalidArguments);
            return;
        }
        if (!windowInRange(body, response, reply, __LINE__)) {
            return;
        }
        AuthTimer window;
        window.internal_id.set(queryId(idText));
        if (!readWindow(body, window, response, reply, __LINE__)) {
            return;
        }

        stl::LockGuard<stl::Mutex> changing(timerChangeMutex());
        AuthTimer stored;
        if (!findWindow(window.internal_id.get(), stored)) {
            replyUnknownWindow(response, reply, __LINE__, window.internal_id.get());
            return;
        }
        const auto name = body.find("name");
        if (name == body.end() || !name->is_string()) {
            window.name.set(stored.name.get());
        }
        // A group replace may have removed the window since it was looked up.
        const stl::ErrorE result = AuthTimerManager::editAuthTimer(window, AuthTimerManager::AbsentWindowE::NotFound);
        if (result == stl::ErrorE::NotFound) {
            replyUnknownWindow(response, reply, __LINE__, window.internal_id.get());
        } else if (result != stl::ErrorE::Ok) {
            LOG_WARN("HTTP service error [{}] {}", __LINE__, stlErrorToString(result));
            replyStatus(response, reply, 500, kStatusGeneralError);
        }
    });
}

void TimerEndpoints::handleAuthTimerDelete(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](nlohmann::json& reply) {
        const std::string idText = request.get_param_value(kIdParameter);
        if (idText.empty()) {
            warnMissingArgument(__LINE__);
            replyStatus(response, reply, 400, kStatusInvalidArguments);
            return;
        }
        const cp::InternalId id = queryId(idText);

        stl::LockGuard<stl::Mutex> changing(timerChangeMutex());
        AuthTimer stored;
        if (!id.isSet() || !findWindow(id, stored)) {
            replyUnknownWindow(response, reply, __LINE__, id);
            return;
        }
        const stl::ErrorE result = AuthTimerManager::deleteAuthTimer(id, AuthTimerManager::AbsentWindowE::NotFound);
        if (result == stl::ErrorE::NotFound) {
            replyUnknownWindow(response, reply, __LINE__, id);
        } else if (result != stl::ErrorE::Ok) {
            replyStatusFailure(response, reply, __LINE__, result, 500);
        }
    });
}

void TimerEndpoints::handleAuthTimerPageGet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](nlohmann::json& reply) {
        const nlohmann::json body = parseBody(request);
        for (const char* key : {"offset", "limit"}) {
            if (!body.is_object() || !body.contains(key)) {
                warnMissingArgument(__LINE__);
                replyStatus(response, reply, 400, kStatusInvalidArguments);
                return;
            }
        }
        const uint32_t offset = toUInt32(body.at("offset"));
        const uint32_t limit = toUInt32(body.at("limit"));

        ZARNDatabase& database = ZARNDatabase::instance();
        std::vector<AuthTimer> windows;
        stl::ErrorE result = database.getAuthTimerPage(offset, limit, windows);
        if (result != stl::ErrorE::Ok) {
            LOG_WARN("HTTP service error [{}] {}", __LINE__, stlErrorToString(result));
            replyStatus(response, reply, 500, kStatusGeneralError);
            return;
        }
        nlohmann::json page = nlohmann::json::array();
        for (const AuthTimer& window : windows) {
            page.push_back(window.serialize());
        }
        unsigned long total = 0;
        result = database.getAuthTimerCount(total);
        if (result != stl::ErrorE::Ok) {
            LOG_WARN("HTTP service error [{}] {}", __LINE__, stlErrorToString(result));
            replyStatus(response, reply, 500, kStatusGeneralError);
            return;
        }
        reply = {{"auth_timers", std::move(page)}, {"offset", offset}, {"limit", limit}, {"total", total}};
    });
}

void registerTimerRoutes(Router& router)
{
    router.add(MethodE::Post, "/timer/page", TimerEndpoints::handleAuthTimerPageGet);
    router.add(MethodE::Post, "/timer/edit", TimerEndpoints::handleAuthTimerEdit);
    router.add(MethodE::Post, "/timer/add", TimerEndpoints::handleAuthTimerAdd);
    router.add(MethodE::Get, "/timer/delete", TimerEndpoints::handleAuthTimerDelete);
}

}  // namespace zarn::http
