// What the fuzz targets share: the input as text, and a logger that stays silent (every refusal
// of a parser logs a warning, and writing millions of them would measure the console, not the
// parser).
//
// Lock: none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "log/logging.h"

namespace zarn::fuzz {

inline const bool kLogsSilenced = (logging::setLevel(spdlog::level::off), true);

inline std::string inputText(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline std::vector<uint8_t> inputBytes(const uint8_t* data, size_t size)
{
    return std::vector<uint8_t>(data, data + size);
}

}  // namespace zarn::fuzz
