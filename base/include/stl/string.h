// The system's own heap string. Every change of content builds a new buffer of exactly the new
// length + 1 bytes: no growth factor, no small-string storage, no sharing (size over speed).
// Preconditions (null text, positions or ranges past the end) end the process through
// stl::_Assert. Locks: none; a String is used by one thread at a time or guarded by its holder.
#pragma once

#include <cstdint>
#include <iosfwd>

#include <fmt/format.h>

#include "stl/memory.h"

namespace stl {

class String {
public:
    // Returned by every search when nothing is found: a 32-bit all-ones value.
    static constexpr unsigned long npos = 0xFFFFFFFFUL;

    String();
    String(const char* text);                                           // NUL-terminated copy
    String(const char* text, unsigned long n);                          // first n bytes, 0 bytes included
    String(const char* text, unsigned long position, unsigned long n);  // n bytes from the position
    String(char c, unsigned long n);                                    // n copies of c
    String(const String& other);
    String(String&& other) noexcept;
    virtual ~String();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const char* text);

    const char* c_str() const { return m_buffer.get(); }
    unsigned long length() const { return m_length; }
    unsigned long size() const { return m_length; }
    bool empty() const { return m_length == 0; }
    unsigned long reserved() const { return m_capacity; }

    char& operator[](unsigned long i);
    const char& operator[](unsigned long i) const;

    // Grows the recorded capacity to n (never shrinks); the content stays.
    void reserve(unsigned long n);
    // Cuts to n bytes, or grows to n bytes with 0 bytes / with c.
    void resize(unsigned long n);
    void resize(unsigned long n, char c);

    // Inserts text bytes [offset, offset + count) before the position; count 0 changes nothing.
    void insert(unsigned long position, const char* text, unsigned long offset, unsigned long count);
    void insert(unsigned long position, const String& s, unsigned long offset, unsigned long count);
    // The forms without a position insert at the front.
    void insert(const char* text, unsigned long offset, unsigned long count);
    void insert(const char* text, unsigned long count);
    void insert(const char* text);
    void insert(const String& s, unsigned long offset, unsigned long count);
    void insert(const String& s, unsigned long count);
    void insert(const String& s);

    void append(const char* text, unsigned long offset, unsigned long count);
    void append(const char* text, unsigned long count);
    void append(const char* text);
    void append(char c);
    void append(const String& s, unsigned long offset, unsigned long count);
    void append(const String& s, unsigned long count);
    void append(const String& s);
    void append(String&& s);  // leaves its argument unchanged

    // Removes bytes [position, position + count).
    void remove(unsigned long position, unsigned long count);
    // Replaces every byte equal to `from` by `to` in place; returns how many were replaced.
    unsigned long replace(char from, char to);
    void clear();

    String& operator+=(char c);
    String& operator+=(const char* text);
    String& operator+=(const String& s);
    String& operator+=(String&& s);

    String operator+(char c) const;
    String operator+(const char* text) const;
    String operator+(const String& s) const;
    String operator+(String&& s) const;

    String substr(unsigned long position, unsigned long n) const;
    String substr(unsigned long position) const;

    // Comparisons of bytes as unsigned values: 0 when equal, else the difference of the first
    // differing pair. The texts end at their first 0 byte. ci* folds 'A'..'Z' onto 'a'..'z' for
    // the test and returns the difference of the bytes as stored.
    int32_t csCompare(const char* text) const;
    int32_t csCompare(unsigned long position, const char* text) const;
    int32_t csCompare(unsigned long position, const char* text, unsigned long n) const;
    int32_t csCompare(const String& s) const;
    int32_t csCompare(unsigned long position, const String& s) const;
    int32_t csCompare(unsigned long position, const String& s, unsigned long n) const;
    int32_t ciCompare(const char* text) const;
    int32_t ciCompare(unsigned long position, const char* text) const;
    int32_t ciCompare(unsigned long position, const char* text, unsigned long n) const;
    int32_t ciCompare(const String& s) const;
    int32_t ciCompare(unsigned long position, const String& s) const;
    int32_t ciCompare(unsigned long position, const String& s, unsigned long n) const;

    // Equality and byte-wise lexicographic order of the texts (a proper prefix first): the key
    // order of ordered maps. Only the sign of the comparison counts here.
    bool operator==(const String& s) const { return order(s) == 0; }
    bool operator!=(const String& s) const { return order(s) != 0; }
    bool operator<(const String& s) const { return order(s) < 0; }
    bool operator>(const String& s) const { return order(s) > 0; }
    bool operator<=(const String& s) const { return order(s) <= 0; }
    bool operator>=(const String& s) const { return order(s) >= 0; }

    // Searches return the index of the first match, or npos. An empty pattern is never found.
    // find(text, position) and find(text, position, n) search from the position; csFind(text, n)
    // and ciFind(text, n) search for the first n bytes of text.
    unsigned long find(char c) const;
    unsigned long find(char c, unsigned long position) const;
    unsigned long find(const char* text) const;
    unsigned long find(const char* text, unsigned long position) const;
    unsigned long find(const char* text, unsigned long position, unsigned long n) const;
    unsigned long find(const String& s) const;
    unsigned long find(const String& s, unsigned long position) const;
    unsigned long csFind(const char* text) const;
    unsigned long csFind(const char* text, unsigned long n) const;
    unsigned long csFind(const char* text, unsigned long position, unsigned long n) const;
    unsigned long csFind(const String& s) const;
    unsigned long ciFind(const char* text) const;
    unsigned long ciFind(const char* text, unsigned long n) const;
    unsigned long ciFind(const char* text, unsigned long position, unsigned long n) const;
    unsigned long ciFind(const String& s) const;
    unsigned long ciFind(const String& s, unsigned long n) const;

private:
    // Replaces the content by bytes [0, position) of this string, `count` bytes of `text`, then
    // bytes [position + removed, length) of this string, in one new exact-size buffer.
    void splice(unsigned long position, unsigned long removed, const char* text, unsigned long count);
    unsigned long search(unsigned long position, const char* text, unsigned long n, bool fold) const;
    // Sign of the case-sensitive comparison with s (the C library's strcmp on unsigned bytes).
    int order(const String& s) const;

    UniquePtr<char[], DefaultDeleter<char[]>> m_buffer;
    unsigned long m_length = 0;
    unsigned long m_capacity = 0;
};

bool operator==(const String& s, const char* text);
bool operator!=(const String& s, const char* text);
bool operator==(const char* text, const String& s);
bool operator!=(const char* text, const String& s);
String operator+(const char* text, const String& s);

std::ostream& operator<<(std::ostream& out, const String& s);

}  // namespace stl

// fmt prints a String as its text (up to the first 0 byte), so log calls take it directly.
template <>
struct fmt::formatter<stl::String> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(const stl::String& s, FormatContext& ctx) const
    {
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(s.c_str()), ctx);
    }
};
