// Typed single-field readers for configuration sections: a missing member, a member of another
// type or an object that is not an object at all gives the caller's default.
//
// Lock: none; the caller holds whatever guards the JSON value it passes.
#pragma once

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "stl/string.h"

namespace zarn::config {

inline stl::String safeGetString(const nlohmann::json& obj, const char* key, const char* defaultValue)
{
    try {
        if (!obj.is_object()) {
            return stl::String(defaultValue);
        }
        const auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) {
            return stl::String(defaultValue);
        }
        const auto& text = it->get_ref<const std::string&>();
        return stl::String(text.c_str(), text.size());
    } catch (const std::exception&) {
        LOG_WARN("Config: ignoring malformed string field '{}'", key);
        return stl::String(defaultValue);
    }
}

inline bool safeGetBool(const nlohmann::json& obj, const char* key, bool defaultValue)
{
    try {
        if (!obj.is_object()) {
            return defaultValue;
        }
        const auto it = obj.find(key);
        if (it == obj.end() || !it->is_boolean()) {
            return defaultValue;
        }
        return it->get<bool>();
    } catch (const std::exception&) {
        LOG_WARN("Config: ignoring malformed bool field '{}'", key);
        return defaultValue;
    }
}

}  // namespace zarn::config
