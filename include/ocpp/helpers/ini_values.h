// Conversions of the INI document's text values into the types the configuration readers return.
//
// Lock: none; pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace ocpp::helpers {

// The text read as an unsigned decimal number the way strtoul reads it (leading blanks and a
// sign accepted, reading stops at the first character that is not a digit, no digits give 0),
// cut to 32 bits.
uint32_t iniToUnsigned(const std::string& text);
// True exactly for "true" (lower case); "True", "1" and everything else are false.
bool iniToBool(const std::string& text);
// The text read as a decimal floating-point number (no number gives 0), in single precision.
float iniToFloat(const std::string& text);

}  // namespace ocpp::helpers
