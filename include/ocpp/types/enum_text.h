// Text of an OCPP enumeration value and its reverse lookup over one constant table of texts in
// the enumeration's order.
//
// Lock: none; pure functions.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace ocpp::types {

template <typename E, size_t N>
const char* enumText(const char* const (&texts)[N], E value)
{
    const auto index = static_cast<size_t>(value);
    return index < N ? texts[index] : "";
}

template <typename E, size_t N>
bool enumFromText(const char* const (&texts)[N], const std::string& text, E& out)
{
    for (size_t i = 0; i < N; ++i) {
        if (text == texts[i]) {
            out = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

}  // namespace ocpp::types
