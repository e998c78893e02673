// A configuration pushed by the operator's server: merged into the device configuration and
// stored as a versioned change, with the log level and an optional array of time-window edits.
#include <cstdint>
#include <string>
#include <vector>

#include "log/logging.h"
#include "zarn/zarn_auth_timer.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_device.h"

namespace zarn {

namespace {

using json = nlohmann::json;

const json* memberOf(const json& object, const char* key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The configuration as the device configuration's reader takes it. The breaker ratings may come
// under the names the station reports them by; the reader's own names win.
json readerForm(const json& config)
{
    json form = config;
    const auto it = form.find("electrical_parameters");
    if (it == form.end() || !it->is_object()) {
        return form;
    }
    const std::pair<const char*, const char*> aliases[] = {
        {"main_circuit_breaker_current_max_a", "main_circuit_breaker_current_max"},
        {"charger_circuit_breaker_current_max_a", "charger_circuit_breaker_current_max"},
    };
    for (const auto& alias : aliases) {
        const auto reported = it->find(alias.first);
        if (reported != it->end() && !it->contains(alias.second)) {
            (*it)[alias.second] = *reported;
        }
    }
    return form;
}

// A non-negative whole number (parsed as unsigned, or built in memory as a signed integer).
bool wholeNumberOf(const json& value, uint64_t& out)
{
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0)) {
        out = value.get<uint64_t>();
        return true;
    }
    return false;
}

// The id of a time-window edit: an unsigned number or a decimal text.
bool timerIdOf(const json& value, cp::InternalId& id)
{
    uint64_t number = 0;
    if (wholeNumberOf(value, number)) {
        if (number == 0 || number > 0xFFFFFFFFULL) {
            return false;
        }
        id = cp::InternalId(static_cast<uint32_t>(number));
        return true;
    }
    if (value.is_string()) {
        const stl::Optional<cp::InternalId> parsed =
            cp::InternalId::fromString(stl::String(value.get<std::string>().c_str()));
        if (parsed.hasValue() && parsed.value().value() != 0) {
            id = parsed.value();
            return true;
        }
    }
    return false;
}

// Applies the keys of an edit's "config" to `window`; false, with the reason, when a key has the
// wrong type or a value outside the time-window endpoints' ranges (the window is then not stored).
bool applyTimerConfig(const json& config, AuthTimer& window, const char*& wrong)
{
    if (const json* enable = memberOf(config, "enable")) {
        if (!enable->is_boolean()) {
            wrong = "enable is not a boolean";
            return false;
        }
        window.enable.set(enable->get<bool>());
    }
    const std::pair<const char*, stl::Parameter<stl::time::TimeValue> AuthTimer::*> times[] = {
        {"start_time_min", &AuthTimer::start_time},
        {"stop_time_min", &AuthTimer::stop_time},
    };
    for (const auto& time : times) {
        if (const json* minutes = memberOf(config, time.first)) {
            if (!isMinuteOfDay(*minutes)) {
                wrong = "a time is not a minute of the day (0 to 1439)";
                return false;
            }
            (window.*time.second).set(stl::time::TimeValue(stl::time::Mins(minutes->get<long>())));
        }
    }
    if (const json* days = memberOf(config, "day_of_week")) {
        if (!days->is_array()) {
            wrong = "day_of_week is not an array";
            return false;
        }
        std::vector<uint32_t> list;
        for (const json& day : *days) {
            if (!isWeekDay(day)) {
                wrong = "a week day is not 0 to 6";
                return false;
            }
            list.push_back(day.get<uint32_t>());
        }
        window.day_of_week.set(list);
    }
    if (const json* name = memberOf(config, "name")) {
        if (!name->is_string()) {
            wrong = "name is not a text";
            return false;
        }
        window.name.set(stl::String(name->get<std::string>().c_str()));
    }
    return true;
}

void applyTimerEdit(const json& element)
{
    LOG_INFO("Auth timer object {}", element.dump());
    const json* idValue = memberOf(element, "internal_id");
    if (idValue == nullptr) {
        LOG_WARN("Internal ID not found in timer object {}", element.dump());
        return;
    }
    cp::InternalId id;
    if (!timerIdOf(*idValue, id)) {
        LOG_WARN("Internal ID not valid in timer object {}", element.dump());
        return;
    }
    cp::InternalId::reserve(id);

    AuthTimer window;
    bool found = false;
    {
        stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
        for (const AuthTimer& held : AuthTimerManager::m_authTimerList) {
            if (held.internal_id.get() == id) {
                window = held;
                found = true;
                break;
            }
        }
    }
    const std::string idText(id.toString().c_str());
    if (!found) {
        LOG_WARN("Auth timer not found {}", idText);
        return;
    }

    uint64_t action = 1;
    if (const json* actionValue = memberOf(element, "action")) {
        if (!wholeNumberOf(*actionValue, action)) {
            LOG_WARN("Auth timer action not an unsigned number in timer object {}", element.dump());
            return;
        }
    }
    LOG_INFO("Auth timer action {}", action);
    if (action == 2) {
        LOG_INFO("Deleting auth timer {}", idText);
        if (AuthTimerManager::deleteAuthTimer(id) != stl::ErrorE::Ok) {
            LOG_ERROR("Failed to delete auth timer {}", idText);
        }
        return;
    }

    const json* config = memberOf(element, "config");
    if (config == nullptr || !config->is_object()) {
        LOG_WARN("Timer {} missing config object", idText);
        return;
    }
    const char* wrong = nullptr;
    if (!applyTimerConfig(*config, window, wrong)) {
        LOG_WARN("Timer {} not edited: {}", idText, wrong);
        return;
    }
    if (AuthTimerManager::editAuthTimer(window) != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to edit auth timer {}", idText);
        return;
    }
    LOG_INFO("Auth timer edited {}", idText);
}

}  // namespace

stl::ErrorE DeviceManager::applyDataJSON(const json& data)
{
    stl::ErrorE result = stl::ErrorE::Ok;
    if (const json* config = memberOf(data, "config")) {
        if (!config->is_object()) {
            return stl::ErrorE::InvalidArgument;
        }
        // The log level is checked before anything changes.
        const json* log = memberOf(*config, "log");
        const json* level = log != nullptr ? memberOf(*log, "log_level_max") : nullptr;
        if (level != nullptr && !level->is_number() && !level->is_boolean()) {
            LOG_WARN("[DeviceManager] log_level_max is not a number ({}) — nothing applied", level->type_name());
            return stl::ErrorE::ParserError;
        }
        // A fraction outside what a u32 holds has no conversion: refused like a wrong type.
        if (level != nullptr && level->is_number_float()) {
            const double number = level->get<double>();
            if (!(number >= 0.0 && number < 4294967296.0)) {
                LOG_WARN("[DeviceManager] log_level_max is out of range ({}) — nothing applied", number);
                return stl::ErrorE::ParserError;
            }
        }
        if (level != nullptr) {
            const uint32_t value = level->get<uint32_t>();
            LOG_WARN("Log level max set to: {}", value);
            logging::log = static_cast<int>(value);
            logging::setLevel(static_cast<logging::LvlE>(value));
        }
        const json form = readerForm(*config);
        // The level's name goes with it, so that the level survives a restart (where "log_level"
        // is read).
        const char* levelText =
            level != nullptr ? logging::levelName(static_cast<logging::LvlE>(logging::log)) : nullptr;
        // Read, merge and store in one operation; the store saves the log level too.
        result = deviceUpdate(
            [&form, levelText](DeviceConfig& held) {
                held.deserialize(form, false);
                if (levelText != nullptr) {
                    held.log_level.set(stl::String(levelText));
                }
                return stl::ErrorE::Ok;
            },
            true);
    }

    if (const json* timers = memberOf(data, "timer"); timers != nullptr && timers->is_array()) {
        LOG_INFO("Auth timer section found");
        for (const json& element : *timers) {
            applyTimerEdit(element);
        }
    }
    return result;
}

}  // namespace zarn
