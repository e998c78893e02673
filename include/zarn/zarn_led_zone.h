// JSON form of an optional LED zone index: an unsigned number, or null for no zone.
//
// Lock: none (pure functions).
#pragma once

#include <nlohmann/json.hpp>

#include "stl/optional.h"

namespace zarn {

// Only an unsigned JSON number names a zone; its low 32 bits are the index, and 4294967295 (the
// largest 32-bit value) means no zone. Every other value gives no zone. Throws nothing.
stl::Optional<unsigned int> parseLedZoneIndex(const nlohmann::json& value) noexcept;

// The index as an unsigned JSON number, or null when there is none.
nlohmann::json encodeLedZoneIndex(const stl::Optional<unsigned int>& index) noexcept;

}  // namespace zarn
