#include "stl/string_utils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stl/endian.h"

namespace stl::string {
namespace {

constexpr const char* kFile = "string_utils";

// Decimal text of a signed or unsigned whole number, built from the least significant digit.
template <typename T>
stl::String decimal(T value)
{
    char digits[24];
    char* end = digits + sizeof(digits);
    char* p = end;
    const bool negative = value < 0;
    // Work in the unsigned type so the most negative value has a magnitude as well.
    auto magnitude = static_cast<unsigned long long>(value);
    if (negative) {
        magnitude = 0ULL - magnitude;
    }
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        *--p = '-';
    }
    return stl::String(p, static_cast<unsigned long>(end - p));
}

stl::String fixed(double value)
{
    char small[64];
    const int n = std::snprintf(small, sizeof(small), "%f", value);
    if (n < 0) {
        return stl::String();
    }
    if (static_cast<unsigned long>(n) < sizeof(small)) {
        return stl::String(small, static_cast<unsigned long>(n));
    }
    // Very large magnitudes: the whole integral part in fixed notation.
    stl::String big(' ', static_cast<unsigned long>(n));
    std::snprintf(&big[0], static_cast<unsigned long>(n) + 1, "%f", value);
    return big;
}

// Copies at most `limit` characters of the text into a terminated local buffer.
template <unsigned long N>
void terminatedCopy(char (&buffer)[N], const char* text, unsigned long length)
{
    const unsigned long n = length < N - 1 ? length : N - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// Reads an unsigned number no larger than `max`; a leading '-' (after blanks) is refused.
unsigned long long parseUnsigned(const char* text, unsigned long length, unsigned long long max, bool& ok,
                                 unsigned long& consumed)
{
    ok = false;
    consumed = 0;
    if (text == nullptr || length == 0) {
        return 0;
    }
    char buffer[32];
    terminatedCopy(buffer, text, length);
    const char* p = buffer;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (*p == '-') {
        return 0;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(buffer, &end, 10);
    if (end == buffer) {
        return 0;
    }
    consumed = static_cast<unsigned long>(end - buffer);
    ok = errno != ERANGE && value <= max;
    return value;
}

long long parseSigned(const char* text, unsigned long length, long long min, long long max, bool& ok,
                      unsigned long& consumed)
{
    ok = false;
    consumed = 0;
    if (text == nullptr || length == 0) {
        return 0;
    }
    char buffer[32];
    terminatedCopy(buffer, text, length);
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(buffer, &end, 10);
    if (end == buffer) {
        return 0;
    }
    consumed = static_cast<unsigned long>(end - buffer);
    ok = errno != ERANGE && value >= min && value <= max;
    return value;
}

template <typename T, unsigned long N, typename Conv>
T parseFloating(const char* text, unsigned long length, bool& ok, unsigned long& consumed, Conv conv)
{
    ok = false;
    consumed = 0;
    if (text == nullptr || length == 0) {
        return 0;
    }
    char buffer[N];
    terminatedCopy(buffer, text, length);
    errno = 0;
    char* end = nullptr;
    const T value = conv(buffer, &end);
    if (end == buffer) {
        return 0;
    }
    consumed = static_cast<unsigned long>(end - buffer);
    ok = errno != ERANGE;
    return value;
}

bool foldedPrefix(const char* text, unsigned long length, const char* word, unsigned long n)
{
    if (length < n) {
        return false;
    }
    for (unsigned long i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

// SGR foreground codes by colour value.
constexpr unsigned kColourCodes[16] = {30, 37, 34, 34, 32, 32, 36, 36, 31, 31, 35, 35, 33, 33, 37, 37};

}  // namespace

template <>
stl::String toString<const char*>(const char* const& value)
{
    return stl::String(value);
}
template <>
stl::String toString<char*>(char* const& value)
{
    return stl::String(value);
}
template <>
stl::String toString<std::string>(const std::string& value)
{
    return stl::String(value.c_str());
}
template <>
stl::String toString<stl::String>(const stl::String& value)
{
    return value;
}
template <>
stl::String toString<char>(const char& value)
{
    return stl::String(value, 1);
}
template <>
stl::String toString<bool>(const bool& value)
{
    return stl::String(value ? "true" : "false");
}
template <>
stl::String toString<stl::EndLineT>(const stl::EndLineT&)
{
    return stl::String("\n");
}
template <>
stl::String toString<StringStream>(const StringStream& value)
{
    return value.str();
}
template <>
stl::String toString<unsigned char>(const unsigned char& value)
{
    return decimal(value);
}
template <>
stl::String toString<signed char>(const signed char& value)
{
    return decimal(value);
}
template <>
stl::String toString<short>(const short& value)
{
    return decimal(value);
}
template <>
stl::String toString<unsigned short>(const unsigned short& value)
{
    return decimal(value);
}
template <>
stl::String toString<int>(const int& value)
{
    return decimal(value);
}
template <>
stl::String toString<unsigned int>(const unsigned int& value)
{
    return decimal(value);
}
template <>
stl::String toString<long>(const long& value)
{
    return decimal(value);
}
template <>
stl::String toString<unsigned long>(const unsigned long& value)
{
    return decimal(value);
}
template <>
stl::String toString<long long>(const long long& value)
{
    return decimal(value);
}
template <>
stl::String toString<unsigned long long>(const unsigned long long& value)
{
    return decimal(value);
}
template <>
stl::String toString<float>(const float& value)
{
    return fixed(static_cast<double>(value));
}
template <>
stl::String toString<double>(const double& value)
{
    return fixed(value);
}

template <>
stl::String toString<stl::ClrE>(const stl::ClrE& value)
{
    const auto index = static_cast<uint32_t>(value);
    const unsigned code = index < 16 ? kColourCodes[index] : 0;
    stl::String text("\x1b[");
    text += decimal(code);
    text += 'm';
    return text;
}

template <>
stl::String toString<stl::ErrorE>(const stl::ErrorE& value)
{
    return stl::String(stlErrorToString(value));
}

template <>
bool stringTo<bool>(const char* text, unsigned long length, bool& ok, unsigned long& consumed)
{
    ok = false;
    consumed = 0;
    if (text == nullptr || length == 0) {
        return false;
    }
    if (foldedPrefix(text, length, "false", 5)) {
        ok = true;
        consumed = 5;
        return false;
    }
    if (foldedPrefix(text, length, "true", 4)) {
        ok = true;
        consumed = 4;
        return true;
    }
    if (text[0] == '0' || text[0] == '1') {
        ok = true;
        consumed = 1;
        return text[0] == '1';
    }
    return false;
}

template <>
float stringTo<float>(const char* text, unsigned long length, bool& ok, unsigned long& consumed)
{
    return parseFloating<float, 64>(text, length, ok, consumed,
                                    [](const char* s, char** e) { return std::strtof(s, e); });
}

template <>
double stringTo<double>(const char* text, unsigned long length, bool& ok, unsigned long& consumed)
{
    return parseFloating<double, 128>(text, length, ok, consumed,
                                      [](const char* s, char** e) { return std::strtod(s, e); });
}

template <>
unsigned char stringTo<unsigned char>(const char* text, unsigned long length, bool& ok, unsigned long& consumed)
{
    return static_cast<unsigned char>(parseUnsigned(text, length, UCHAR_MAX, ok, consumed));
}

template <>
unsigned short stringTo<unsigned short>(const char* text, unsigned long length, bool& ok, unsigned long& consumed)
{
    return static_cast<unsigned short>(parseUnsigned(text, length, USHRT_MAX, ok, consumed));
}

template <>
unsigned int stringTo<unsigned int>(const char* text, unsigned long length, bool& ok, unsigned long& consumed)
{
    return static_cast<unsigned int>(parseUnsigned(text, length, UINT_MAX, ok, consumed));
}

template <>
unsigned long stringTo<unsigned long>(const char* text, unsigned long length, bool& ok, unsigned long& consumed)
{
    return static_cast<unsigned long>(parseUnsigned(text, length, ULONG_MAX, ok, consumed));
}

template <>
int stringTo<int>(const char* text, unsigned long length, bool& ok, unsigned long& consumed)
{
    return static_cast<int>(parseSigned(text, length, INT_MIN, INT_MAX, ok, consumed));
}

template <>
long stringTo<long>(const char* text, unsigned long length, bool& ok, unsigned long& consumed)
{
    return static_cast<long>(parseSigned(text, length, LONG_MIN, LONG_MAX, ok, consumed));
}

char nibbleToHex(unsigned char v, bool upper)
{
    const unsigned char n = v & 0x0F;
    if (n < 10) {
        return static_cast<char>('0' + n);
    }
    return static_cast<char>((upper ? 'A' : 'a') + (n - 10));
}

stl::String toHex(const unsigned char* bytes, unsigned long n, bool upper)
{
    stl::_Assert(bytes != nullptr, kFile, __LINE__);
    stl::String text('\0', n * 2);
    for (unsigned long i = 0; i < n; ++i) {
        text[2 * i] = nibbleToHex(static_cast<unsigned char>(bytes[i] >> 4), upper);
        text[2 * i + 1] = nibbleToHex(bytes[i], upper);
    }
    return text;
}

template <>
stl::String toHex<unsigned char>(const unsigned char& value, bool upper)
{
    return toHex(&value, 1, upper);
}

template <>
stl::String toHex<unsigned int>(const unsigned int& value, bool upper)
{
    const unsigned int big = stl::Endian::hostSync(stl::EndianE::Big, value);
    unsigned char bytes[sizeof(big)];
    std::memcpy(bytes, &big, sizeof(big));
    return toHex(bytes, sizeof(bytes), upper);
}

void reverse(char* first, char* last)
{
    stl::_Assert(first != nullptr, kFile, __LINE__);
    stl::_Assert(last != nullptr, kFile, __LINE__);
    while (first < last) {
        const char c = *first;
        *first++ = *last;
        *last-- = c;
    }
}

void reverse(char* text, unsigned long n)
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    if (n != 0) {
        reverse(text, text + n - 1);
    }
}

void reverse(char* text)
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    reverse(text, std::strlen(text));
}

char* copy(const char* first, const char* last, char* dest, unsigned long destSize)
{
    stl::_Assert(first != nullptr, kFile, __LINE__);
    stl::_Assert(last != nullptr, kFile, __LINE__);
    stl::_Assert(dest != nullptr, kFile, __LINE__);
    stl::_Assert(first <= last, kFile, __LINE__);
    if (static_cast<unsigned long>(last - first) >= destSize) {
        return nullptr;
    }
    char* out = dest;
    for (; first < last && *first != '\0'; ++first) {
        *out++ = *first;
    }
    *out = '\0';
    return dest;
}

bool startsWith(const stl::String& s, const char* prefix)
{
    stl::_Assert(prefix != nullptr, kFile, __LINE__);
    const unsigned long n = std::strlen(prefix);
    return n <= s.length() && s.ciCompare(0, prefix, n) == 0;
}

bool startsWith(const stl::String& s, const stl::String& prefix)
{
    return prefix.length() <= s.length() && s.ciCompare(0, prefix.c_str(), prefix.length()) == 0;
}

bool endsWith(const stl::String& s, const char* suffix)
{
    stl::_Assert(suffix != nullptr, kFile, __LINE__);
    const unsigned long n = std::strlen(suffix);
    return n <= s.length() && s.csCompare(s.length() - n, suffix) == 0;
}

bool endsWith(const stl::String& s, const stl::String& suffix)
{
    return suffix.length() <= s.length() && s.csCompare(s.length() - suffix.length(), suffix.c_str()) == 0;
}

}  // namespace stl::string
