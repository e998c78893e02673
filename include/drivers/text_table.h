// Enumerations read from configuration texts: a table of texts indexed by the enumeration's
// values, looked up ignoring ASCII case. Shared by the drivers' text tables.
//
// Lock: none; the tables are constant.
#pragma once

#include <cstddef>

#include "log/logging.h"
#include "stl/string.h"

namespace stl::driver {

// The first index whose text matches ignoring ASCII case, or -1.
template <size_t N>
long findText(const stl::String (&table)[N], const stl::String& text)
{
    for (size_t i = 0; i < N; ++i) {
        if (table[i].ciCompare(text) == 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// The value whose text matches; `fallback` with the warning "Invalid <what> "<text>"" otherwise.
template <typename E, size_t N>
E enumFromText(const stl::String (&table)[N], const stl::String& text, const char* what, E fallback)
{
    const long index = findText(table, text);
    if (index < 0) {
        LOG_WARN("Invalid {} \"{}\"", what, text);
        return fallback;
    }
    return static_cast<E>(index);
}

}  // namespace stl::driver
