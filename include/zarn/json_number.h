// Checked conversions of numbers from outside (request bodies, configuration files, peers) into
// the integer and float types the firmware keeps. A double converted to an integer type that
// cannot hold it is undefined behaviour, and a double beyond the float range turns into an
// infinity that JSON cannot carry; every such conversion of outside input goes through here.
//
// Locking: none; pure functions.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace zarn::number {

// `value` truncated toward zero into T. False, with `out` untouched, when value is not a number
// or its truncation lies outside T.
template <typename T>
bool truncate(double value, T& out)
{
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "an integer type");
    // Both bounds are powers of two (or 0) and so exact as doubles: [low, high) is T's range.
    const double low = static_cast<double>(std::numeric_limits<T>::min());
    const double high = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double whole = std::trunc(value);
    if (!(whole >= low && whole < high)) {
        return false;
    }
    out = static_cast<T>(whole);
    return true;
}

// `value` truncated toward zero into T, saturated at T's bounds; `nanValue` for NaN.
template <typename T>
T saturate(double value, T nanValue = T())
{
    if (std::isnan(value)) {
        return nanValue;
    }
    T out = nanValue;
    if (truncate(value, out)) {
        return out;
    }
    return value < 0.0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// A JSON number as the integer type T: an integer within T's range, or a fraction truncated
// toward zero into it. False for anything else: another JSON type, a number outside T.
template <typename T>
bool integerOf(const nlohmann::json& value, T& out)
{
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "an integer type");
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
            return false;
        }
        out = static_cast<T>(number);
        return true;
    }
    if (value.is_number_integer()) {
        const int64_t number = value.get<int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (number < 0 || static_cast<uint64_t>(number) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
                return false;
            }
        } else {
            if (number < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                number > static_cast<int64_t>(std::numeric_limits<T>::max())) {
                return false;
            }
        }
        out = static_cast<T>(number);
        return true;
    }
    if (value.is_number_float()) {
        return truncate(value.get<double>(), out);
    }
    return false;
}

// A JSON number as a float. False for another JSON type, a value that is no finite number and
// a magnitude beyond the float range (it would turn into an infinity).
inline bool floatOf(const nlohmann::json& value, float& out)
{
    if (!value.is_number()) {
        return false;
    }
    const double number = value.get<double>();
    if (!(std::fabs(number) <= static_cast<double>(std::numeric_limits<float>::max()))) {
        return false;
    }
    out = static_cast<float>(number);
    return true;
}

// A JSON number as a finite double. False for another JSON type or an infinity.
inline bool doubleOf(const nlohmann::json& value, double& out)
{
    if (!value.is_number()) {
        return false;
    }
    const double number = value.get<double>();
    if (!std::isfinite(number)) {
        return false;
    }
    out = number;
    return true;
}

// Whether every number in `document` (at any depth) can be taken by some key of the firmware:
// integers as parsed, fractions and exponents only when finite and inside the signed 64-bit
// range. A number written beyond that (1e300, or 18446744073709551616, which no longer fits an
// unsigned 64-bit integer and is parsed as a fraction) fits no key and makes the document bad
// input.
bool numbersFit(const nlohmann::json& document);

// The kinds of number a field of a record holds. UnsignedFloat32 is a float that holds no
// negative value (a price, a fee).
enum class FieldE { Unsigned8, Unsigned16, Unsigned32, Unsigned64, Signed32, Signed64, Float32, UnsignedFloat32 };

// One numeric key of a record: nested under `group` when that is not null, else at the top level.
// `negativeIgnored` says the field's reader ignores a negative value instead of storing it.
struct FieldRule {
    const char* group;
    const char* key;
    FieldE kind;
    bool negativeIgnored;
};

// Whether `value` is a number that its field cannot hold: a whole number beyond the field's
// bounds (written as an integer, a fraction or an exponent: 4294967296 or 1e30 for a 32-bit
// field), a negative number for an unsigned field whose reader does not ignore it, a number that
// is not finite, and for a float field a magnitude beyond the float range or one that, stored as
// a float, would be read back as a number no key takes (see numbersFit: 2^63 and beyond), which
// would make the record refuse itself when it is sent back. Another JSON type and a fraction
// inside the bounds are left to the field's reader.
bool outsideField(const nlohmann::json& value, FieldE kind, bool negativeIgnored);

// The first rule whose key is present in `document` with a value outside its field, written as
// "key" or "group.key"; empty when every present key fits.
std::string firstOutsideField(const nlohmann::json& document, const FieldRule* rules, size_t count);
// The same for a table of rules.
template <size_t N>
std::string firstOutsideField(const nlohmann::json& document, const FieldRule (&rules)[N])
{
    return firstOutsideField(document, rules, N);
}

// firstOutsideField for every object element of the array `document[listKey]`, named as
// "listKey[i].key" (or "listKey[i].group.key"); empty when the member is missing, not an array,
// or every present key of its objects fits.
std::string firstOutsideFieldOfEach(const nlohmann::json& document, const char* listKey, const FieldRule* rules,
                                    size_t count);
// The same for a table of rules.
template <size_t N>
std::string firstOutsideFieldOfEach(const nlohmann::json& document, const char* listKey, const FieldRule (&rules)[N])
{
    return firstOutsideFieldOfEach(document, listKey, rules, N);
}

// The first rule whose key is present in `document` with a value its field would not store as
// sent: for an integer field anything but a whole number written as an integer (a fraction, a
// negative number for an unsigned field, a text, a boolean, null), for a float field anything but
// a number; named as firstOutsideField does. For the writes that fill a record from its defaults,
// where a value the reader skips would silently become the default.
std::string firstMistypedField(const nlohmann::json& document, const FieldRule* rules, size_t count);
// The same for a table of rules.
template <size_t N>
std::string firstMistypedField(const nlohmann::json& document, const FieldRule (&rules)[N])
{
    return firstMistypedField(document, rules, N);
}

// The name of the first member (at any depth, as a dotted path) whose number fails numbersFit;
// empty when every number fits.
std::string firstUnfitNumber(const nlohmann::json& document);

}  // namespace zarn::number
