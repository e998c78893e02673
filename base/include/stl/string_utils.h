// Text conversions of values (stl::string::toString / stringTo), hex text, in-place reversal,
// bounded copy, prefix and suffix tests, the string stream and the terminal colours.
// Locks: none; the functions keep no state.
//
// toString and stringTo are function templates without a general definition: every supported
// type has an explicit specialisation, declared beside the type (here for the built-in types;
// time, version, address and enumeration modules declare their own).
#pragma once

#include <cstdint>
#include <string>

#include "stl/error.h"
#include "stl/string.h"

namespace stl {

// Terminal foreground colours; stl::string::toString gives their escape sequence.
enum class ClrE : uint32_t {
    Black = 0,
    White = 1,
    Blue = 2,
    LightBlue = 3,
    Green = 4,
    LightGreen = 5,
    Cyan = 6,
    LightCyan = 7,
    Red = 8,
    LightRed = 9,
    Magenta = 10,
    LightMagenta = 11,
    Yellow = 12,
    LightYellow = 13,
    Grey = 14,
    LightGrey = 15,
};

// Tag type of the end-of-line manipulator; its text is one line feed.
struct EndLineT {};

namespace string {

class StringStream;

// Value to text. Numbers in decimal (no grouping, no '+'), float and double in the "%f" form,
// bool as "true"/"false", ClrE as its escape sequence.
template <typename T>
stl::String toString(const T& value);

// A string literal is a text, whatever its length.
template <unsigned long N>
stl::String toString(const char (&text)[N])
{
    return stl::String(static_cast<const char*>(text));
}

template <>
stl::String toString<const char*>(const char* const& value);
template <>
stl::String toString<char*>(char* const& value);
template <>
stl::String toString<std::string>(const std::string& value);
template <>
stl::String toString<stl::String>(const stl::String& value);
template <>
stl::String toString<char>(const char& value);
template <>
stl::String toString<bool>(const bool& value);
template <>
stl::String toString<stl::EndLineT>(const stl::EndLineT& value);
template <>
stl::String toString<StringStream>(const StringStream& value);
template <>
stl::String toString<unsigned char>(const unsigned char& value);
template <>
stl::String toString<signed char>(const signed char& value);
template <>
stl::String toString<short>(const short& value);
template <>
stl::String toString<unsigned short>(const unsigned short& value);
template <>
stl::String toString<int>(const int& value);
template <>
stl::String toString<unsigned int>(const unsigned int& value);
template <>
stl::String toString<long>(const long& value);
template <>
stl::String toString<unsigned long>(const unsigned long& value);
template <>
stl::String toString<long long>(const long long& value);
template <>
stl::String toString<unsigned long long>(const unsigned long long& value);
template <>
stl::String toString<float>(const float& value);
template <>
stl::String toString<double>(const double& value);
template <>
stl::String toString<stl::ClrE>(const stl::ClrE& value);
template <>
stl::String toString<stl::ErrorE>(const stl::ErrorE& value);

// Text to value. Never throws or asserts: `ok` tells whether a value was read, `consumed` how
// many characters were used (leading blanks included). Only the leading characters count
// ("12abc" reads 12). Integer texts are read up to 31 characters, float up to 63, double 127.
// Types: bool, float, double, unsigned char, unsigned short, unsigned int, unsigned long, int,
// long (and stl::time::DateTime, declared with it).
template <typename T>
T stringTo(const char* text, unsigned long length, bool& ok, unsigned long& consumed);

template <>
bool stringTo<bool>(const char* text, unsigned long length, bool& ok, unsigned long& consumed);
template <>
float stringTo<float>(const char* text, unsigned long length, bool& ok, unsigned long& consumed);
template <>
double stringTo<double>(const char* text, unsigned long length, bool& ok, unsigned long& consumed);
template <>
unsigned char stringTo<unsigned char>(const char* text, unsigned long length, bool& ok, unsigned long& consumed);
template <>
unsigned short stringTo<unsigned short>(const char* text, unsigned long length, bool& ok, unsigned long& consumed);
template <>
unsigned int stringTo<unsigned int>(const char* text, unsigned long length, bool& ok, unsigned long& consumed);
template <>
unsigned long stringTo<unsigned long>(const char* text, unsigned long length, bool& ok, unsigned long& consumed);
template <>
int stringTo<int>(const char* text, unsigned long length, bool& ok, unsigned long& consumed);
template <>
long stringTo<long>(const char* text, unsigned long length, bool& ok, unsigned long& consumed);

// The same over a whole String.
template <typename T>
T stringTo(const stl::String& text, bool& ok, unsigned long& consumed)
{
    return stringTo<T>(text.c_str(), text.length(), ok, consumed);
}

// The same from byte `position` of the text; a position at or past the end gives T() with ok
// false and consumed 0.
template <typename T>
T stringTo(unsigned long position, const stl::String& text, bool& ok, unsigned long& consumed)
{
    if (position >= text.length()) {
        ok = false;
        consumed = 0;
        return T();
    }
    return stringTo<T>(text.c_str() + position, text.length() - position, ok, consumed);
}

// Two hex digits per byte, high nibble first, no separators.
stl::String toHex(const unsigned char* bytes, unsigned long n, bool upper);

// unsigned char: 2 digits; unsigned int: 8 digits, most significant byte first.
template <typename T>
stl::String toHex(const T& value, bool upper);
template <>
stl::String toHex<unsigned char>(const unsigned char& value, bool upper);
template <>
stl::String toHex<unsigned int>(const unsigned int& value, bool upper);

// The low 4 bits of v as one hex digit.
char nibbleToHex(unsigned char v, bool upper);

// Reverses in place the bytes from first to last, both included.
void reverse(char* first, char* last);
void reverse(char* text, unsigned long n);
void reverse(char* text);  // the NUL-terminated text

// Copies [first, last) into dest, stopping early at a 0 byte, and terminates it. When the range
// does not fit destSize with its terminator, writes nothing and returns null; else returns dest.
char* copy(const char* first, const char* last, char* dest, unsigned long destSize);

// Prefix test folds ASCII case; suffix test does not. An empty prefix or suffix gives true, one
// longer than s gives false.
bool startsWith(const stl::String& s, const char* prefix);
bool startsWith(const stl::String& s, const stl::String& prefix);
bool endsWith(const stl::String& s, const char* suffix);
bool endsWith(const stl::String& s, const stl::String& suffix);

// Builds one text by stream insertion of anything stl::string::toString converts.
class StringStream {
public:
    template <typename T>
    StringStream& operator<<(const T& value)
    {
        m_text += toString(value);
        return *this;
    }

    const stl::String& str() const { return m_text; }
    void clear() { m_text.clear(); }

private:
    stl::String m_text;
};

}  // namespace string
}  // namespace stl
