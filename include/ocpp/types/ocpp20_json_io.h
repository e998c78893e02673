// Reading and writing the field types of the OCPP 2.0.1 records (ocpp20_types.h,
// ocpp20_messages.h) as JSON. Readers check the JSON type (and the bound of a bounded text, the
// range of an integer, the form of a date and time, the text of an enumeration) and name the
// first fault with its path; writers give numbers of single precision as their shortest
// decimal text.
//
// Lock: none; free functions.
#pragma once

#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "ocpp/types/ci_string_type.h"
#include "ocpp/types/date_time.h"
#include "ocpp/types/ocpp20_enums.h"

namespace ocpp::types::ocpp20::json_io {

inline bool fail(std::string& error, const std::string& path, const std::string& what)
{
    error = path.empty() ? what : path + ": " + what;
    return false;
}

inline std::string join(const std::string& path, const std::string& name)
{
    return path.empty() ? name : path + "." + name;
}

inline bool read(const nlohmann::json& in, std::string& out, const std::string& path, std::string& error)
{
    if (!in.is_string()) {
        return fail(error, path, "a string expected");
    }
    out = in.get<std::string>();
    return true;
}

template <size_t N>
bool read(const nlohmann::json& in, CiStringType<N>& out, const std::string& path, std::string& error)
{
    if (!in.is_string()) {
        return fail(error, path, "a string expected");
    }
    if (!out.assign(in.get<std::string>())) {
        return fail(error, path, "longer than " + std::to_string(N) + " characters");
    }
    return true;
}

inline bool read(const nlohmann::json& in, DateTime& out, const std::string& path, std::string& error)
{
    if (!in.is_string() || !out.fromString(in.get<std::string>())) {
        return fail(error, path, "a date and time expected");
    }
    return true;
}

inline bool read(const nlohmann::json& in, int& out, const std::string& path, std::string& error)
{
    if (in.is_number_unsigned()) {
        const auto v = in.get<uint64_t>();
        if (v > uint64_t(std::numeric_limits<int>::max())) {
            return fail(error, path, "out of range");
        }
        out = int(v);
        return true;
    }
    if (in.is_number_integer()) {
        const auto v = in.get<int64_t>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
            return fail(error, path, "out of range");
        }
        out = int(v);
        return true;
    }
    return fail(error, path, "an integer expected");
}

inline bool read(const nlohmann::json& in, float& out, const std::string& path, std::string& error)
{
    if (!in.is_number()) {
        return fail(error, path, "a number expected");
    }
    out = static_cast<float>(in.get<double>());
    return true;
}

inline bool read(const nlohmann::json& in, bool& out, const std::string& path, std::string& error)
{
    if (!in.is_boolean()) {
        return fail(error, path, "a boolean expected");
    }
    out = in.get<bool>();
    return true;
}

template <typename E>
std::enable_if_t<std::is_enum_v<E>, bool> read(const nlohmann::json& in, E& out, const std::string& path,
                                               std::string& error)
{
    if (!in.is_string() || !fromString(in.get<std::string>(), out)) {
        return fail(error, path, "not one of the enumeration's texts");
    }
    return true;
}

// Data of any form (DataTransfer's "data").
inline bool read(const nlohmann::json& in, nlohmann::json& out, const std::string&, std::string&)
{
    out = in;
    return true;
}

// Records: their own fromJson, found by argument-dependent lookup.
template <typename T>
auto read(const nlohmann::json& in, T& out, const std::string& path, std::string& error)
    -> decltype(fromJson(in, out, error, path))
{
    return fromJson(in, out, error, path);
}

template <typename T>
bool read(const nlohmann::json& in, std::vector<T>& out, const std::string& path, std::string& error)
{
    if (!in.is_array()) {
        return fail(error, path, "an array expected");
    }
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        T item{};
        if (!read(in[i], item, path + "[" + std::to_string(i) + "]", error)) {
            return false;
        }
        out.push_back(std::move(item));
    }
    return true;
}

template <typename T>
bool read(const nlohmann::json& in, std::optional<T>& out, const std::string& path, std::string& error)
{
    T value{};
    if (!read(in, value, path, error)) {
        return false;
    }
    out = std::move(value);
    return true;
}

// A member of an object: a missing required one is a fault, a missing optional one is left as
// it is (absent, or an empty list).
template <typename T>
bool field(const nlohmann::json& in, const char* name, T& out, bool required, const std::string& path,
           std::string& error)
{
    const auto it = in.find(name);
    if (it == in.end()) {
        return required ? fail(error, join(path, name), "required") : true;
    }
    return read(*it, out, join(path, name), error);
}

inline nlohmann::json write(const std::string& value)
{
    return value;
}
inline nlohmann::json write(const nlohmann::json& value)
{
    return value;
}
template <size_t N>
nlohmann::json write(const CiStringType<N>& value)
{
    return value.str();
}
inline nlohmann::json write(const DateTime& value)
{
    return value.str();
}
inline nlohmann::json write(int value)
{
    return value;
}
inline nlohmann::json write(bool value)
{
    return value;
}
inline nlohmann::json write(float value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}
template <typename E>
std::enable_if_t<std::is_enum_v<E>, nlohmann::json> write(E value)
{
    return toString(value);
}
template <typename T>
auto write(const T& value) -> decltype(toJson(value))
{
    return toJson(value);
}
template <typename T>
nlohmann::json write(const std::vector<T>& values)
{
    nlohmann::json out = nlohmann::json::array();
    for (const auto& v : values) {
        out.push_back(write(v));
    }
    return out;
}

}  // namespace ocpp::types::ocpp20::json_io
