#include "zarn/json_number.h"

#include <utility>
#include <vector>

namespace zarn::number {

namespace {

// A finite number outside the signed 64-bit range fits no integer key; a fraction, an exponent
// and an integer literal beyond 2^64 are parsed as doubles.
bool unfit(const nlohmann::json& value)
{
    int64_t whole = 0;
    return value.is_number_float() && !truncate(value.get<double>(), whole);
}

template <typename T>
bool outsideInteger(const nlohmann::json& value, bool negativeIgnored)
{
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<T>::max());
    }
    if (value.is_number_integer()) {
        const int64_t number = value.get<int64_t>();
        if (number < 0 && negativeIgnored) {
            return false;
        }
        T out{};
        return !integerOf(value, out);
    }
    const double number = value.get<double>();
    if (!std::isfinite(number)) {
        return true;
    }
    if (number < 0.0 && negativeIgnored) {
        return false;
    }
    T out{};
    return !truncate(number, out);
}

}  // namespace

bool numbersFit(const nlohmann::json& document)
{
    return firstUnfitNumber(document).empty() && !(document.is_primitive() && unfit(document));
}

bool outsideField(const nlohmann::json& value, FieldE kind, bool negativeIgnored)
{
    if (!value.is_number()) {
        return false;
    }
    switch (kind) {
    case FieldE::Unsigned8:
        return outsideInteger<uint8_t>(value, negativeIgnored);
    case FieldE::Unsigned16:
        return outsideInteger<uint16_t>(value, negativeIgnored);
    case FieldE::Unsigned32:
        return outsideInteger<uint32_t>(value, negativeIgnored);
    case FieldE::Unsigned64:
        return outsideInteger<uint64_t>(value, negativeIgnored);
    case FieldE::Signed32:
        return outsideInteger<int32_t>(value, negativeIgnored);
    case FieldE::Signed64:
        return outsideInteger<int64_t>(value, negativeIgnored);
    case FieldE::Float32:
    case FieldE::UnsignedFloat32: {
        float out = 0.0F;
        if (!floatOf(value, out)) {
            return true;
        }
        if (kind == FieldE::UnsignedFloat32 && out < 0.0F && !negativeIgnored) {
            return true;
        }
        // The stored float as it is written back out: a double the next request must take again.
        return unfit(nlohmann::json(static_cast<double>(out)));
    }
    }
    return false;
}

namespace {

bool mistyped(const nlohmann::json& value, FieldE kind)
{
    switch (kind) {
    case FieldE::Signed32:
    case FieldE::Signed64:
        return !value.is_number_integer();
    case FieldE::Float32:
    case FieldE::UnsignedFloat32:
        return !value.is_number();
    default:
        return !value.is_number_unsigned();
    }
}

// The value of `rule` in `document`, or null when the key (or its group) is absent.
const nlohmann::json* ruleValue(const nlohmann::json& document, const FieldRule& rule)
{
    const nlohmann::json* holder = &document;
    if (rule.group != nullptr) {
        const auto group = document.find(rule.group);
        if (group == document.end() || !group->is_object()) {
            return nullptr;
        }
        holder = &*group;
    }
    const auto value = holder->find(rule.key);
    return value == holder->end() ? nullptr : &*value;
}

std::string ruleName(const FieldRule& rule)
{
    return rule.group != nullptr ? std::string(rule.group) + "." + rule.key : std::string(rule.key);
}

}  // namespace

std::string firstMistypedField(const nlohmann::json& document, const FieldRule* rules, size_t count)
{
    if (!document.is_object()) {
        return std::string();
    }
    for (size_t i = 0; i < count; ++i) {
        const nlohmann::json* value = ruleValue(document, rules[i]);
        if (value != nullptr && mistyped(*value, rules[i].kind)) {
            return ruleName(rules[i]);
        }
    }
    return std::string();
}

std::string firstOutsideField(const nlohmann::json& document, const FieldRule* rules, size_t count)
{
    if (!document.is_object()) {
        return std::string();
    }
    for (size_t i = 0; i < count; ++i) {
        const FieldRule& rule = rules[i];
        const nlohmann::json* value = ruleValue(document, rule);
        if (value != nullptr && outsideField(*value, rule.kind, rule.negativeIgnored)) {
            return ruleName(rule);
        }
    }
    return std::string();
}

std::string firstOutsideFieldOfEach(const nlohmann::json& document, const char* listKey, const FieldRule* rules,
                                    size_t count)
{
    // find gives end() for a document that is no object.
    const auto list = document.find(listKey);
    if (list == document.end() || !list->is_array()) {
        return std::string();
    }
    size_t index = 0;
    for (const nlohmann::json& element : *list) {
        const std::string key = firstOutsideField(element, rules, count);
        if (!key.empty()) {
            return std::string(listKey) + "[" + std::to_string(index) + "]." + key;
        }
        ++index;
    }
    return std::string();
}

std::string firstUnfitNumber(const nlohmann::json& document)
{
    // Walked with a list of its own rather than by recursion: a body may nest deeply.
    std::vector<std::pair<const nlohmann::json*, std::string>> pending{{&document, std::string()}};
    while (!pending.empty()) {
        auto [value, path] = std::move(pending.back());
        pending.pop_back();
        if (value->is_object()) {
            for (auto it = value->begin(); it != value->end(); ++it) {
                pending.emplace_back(&it.value(), path.empty() ? it.key() : path + "." + it.key());
            }
        } else if (value->is_array()) {
            size_t index = 0;
            for (const auto& element : *value) {
                pending.emplace_back(&element, path + "[" + std::to_string(index++) + "]");
            }
        } else if (unfit(*value) && !path.empty()) {
            return path;
        }
    }
    return std::string();
}

}  // namespace zarn::number
