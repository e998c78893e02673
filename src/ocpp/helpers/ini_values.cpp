#include "ocpp/helpers/ini_values.h"

#include <cstdlib>

namespace ocpp::helpers {

uint32_t iniToUnsigned(const std::string& text)
{
    // strtoull wraps a negative number around and saturates an overlong one; both are then cut.
    return static_cast<uint32_t>(std::strtoull(text.c_str(), nullptr, 10));
}

bool iniToBool(const std::string& text)
{
    return text == "true";
}

float iniToFloat(const std::string& text)
{
    return std::strtof(text.c_str(), nullptr);
}

}  // namespace ocpp::helpers
