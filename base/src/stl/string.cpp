#include "stl/string.h"

#include <cstring>
#include <limits>
#include <new>
#include <ostream>

namespace stl {
namespace {

constexpr const char* kFile = "string";

using Buffer = UniquePtr<char[], DefaultDeleter<char[]>>;

// A zero-filled buffer of n bytes and the terminator.
Buffer allocate(unsigned long n)
{
    if (n == std::numeric_limits<unsigned long>::max()) {
        throw std::bad_alloc();
    }
    return Buffer(new char[n + 1]());
}

void copyBytes(char* dest, const char* src, unsigned long n)
{
    if (n != 0) {
        std::memcpy(dest, src, n);
    }
}

inline unsigned char fold(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// strncmp-like over at most n bytes; the result is the difference of the first differing pair of
// bytes as stored (for the folding form, differing after folding).
int32_t compareBytes(const char* a, const char* b, unsigned long n, bool foldCase)
{
    for (unsigned long i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        const bool differ = foldCase ? fold(ca) != fold(cb) : ca != cb;
        if (differ) {
            return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
        }
        if (ca == 0) {
            return 0;
        }
    }
    return 0;
}

constexpr unsigned long kUnbounded = std::numeric_limits<unsigned long>::max();

// True when [position, position + count) lies inside a text of the given length.
inline bool rangeFits(unsigned long position, unsigned long count, unsigned long length)
{
    return position <= length && count <= length - position;
}

}  // namespace

String::String() : m_buffer(allocate(0))
{
}

String::String(const char* text)
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    const unsigned long n = std::strlen(text);
    m_buffer = allocate(n);
    copyBytes(m_buffer.get(), text, n);
    m_length = m_capacity = n;
}

String::String(const char* text, unsigned long n)
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    m_buffer = allocate(n);
    copyBytes(m_buffer.get(), text, n);
    m_length = m_capacity = n;
}

String::String(const char* text, unsigned long position, unsigned long n)
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    m_buffer = allocate(n);
    copyBytes(m_buffer.get(), text + position, n);
    m_length = m_capacity = n;
}

String::String(char c, unsigned long n) : m_buffer(allocate(n)), m_length(n), m_capacity(n)
{
    if (n != 0) {
        std::memset(m_buffer.get(), static_cast<unsigned char>(c), n);
    }
}

String::String(const String& other)
    : m_buffer(allocate(other.m_length)), m_length(other.m_length), m_capacity(other.m_capacity)
{
    copyBytes(m_buffer.get(), other.m_buffer.get(), other.m_length);
}

String::String(String&& other) noexcept
    : m_buffer(std::move(other.m_buffer)), m_length(other.m_length), m_capacity(other.m_capacity)
{
    other.m_buffer = allocate(0);
    other.m_length = other.m_capacity = 0;
    stl::_Assert(m_buffer.get() != nullptr, kFile, __LINE__);
    stl::_Assert(other.m_buffer.get() != nullptr, kFile, __LINE__);
}

String::~String() = default;

String& String::operator=(const String& other)
{
    if (this != &other) {
        Buffer fresh = allocate(other.m_length);
        copyBytes(fresh.get(), other.m_buffer.get(), other.m_length);
        m_buffer = std::move(fresh);
        m_length = other.m_length;
        m_capacity = other.m_capacity;
    }
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other) {
        m_buffer = std::move(other.m_buffer);
        m_length = other.m_length;
        m_capacity = other.m_capacity;
        other.m_buffer = allocate(0);
        other.m_length = other.m_capacity = 0;
    }
    stl::_Assert(m_buffer.get() != nullptr, kFile, __LINE__);
    stl::_Assert(other.m_buffer.get() != nullptr, kFile, __LINE__);
    return *this;
}

String& String::operator=(const char* text)
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    const unsigned long n = std::strlen(text);
    Buffer fresh = allocate(n);  // the text may lie in our own buffer: copy before freeing it
    copyBytes(fresh.get(), text, n);
    m_buffer = std::move(fresh);
    m_length = m_capacity = n;
    return *this;
}

char& String::operator[](unsigned long i)
{
    stl::_Assert(i < m_length, kFile, __LINE__);
    stl::_Assert(m_buffer.get() != nullptr, kFile, __LINE__);
    return m_buffer[i];
}

const char& String::operator[](unsigned long i) const
{
    stl::_Assert(i < m_length, kFile, __LINE__);
    stl::_Assert(m_buffer.get() != nullptr, kFile, __LINE__);
    return m_buffer[i];
}

void String::reserve(unsigned long n)
{
    if (m_capacity >= n) {
        return;
    }
    Buffer fresh = allocate(n);
    copyBytes(fresh.get(), m_buffer.get(), m_length);
    m_buffer = std::move(fresh);
    m_capacity = n;
}

void String::resize(unsigned long n)
{
    if (n <= m_length) {
        m_buffer[n] = '\0';
    } else {
        Buffer fresh = allocate(n);
        copyBytes(fresh.get(), m_buffer.get(), m_length);
        m_buffer = std::move(fresh);
    }
    m_length = m_capacity = n;
}

void String::resize(unsigned long n, char c)
{
    Buffer fresh = allocate(n);
    const unsigned long kept = n < m_length ? n : m_length;
    copyBytes(fresh.get(), m_buffer.get(), kept);
    if (n > kept) {
        std::memset(fresh.get() + kept, static_cast<unsigned char>(c), n - kept);
    }
    m_buffer = std::move(fresh);
    m_length = m_capacity = n;
}

void String::splice(unsigned long position, unsigned long removed, const char* text, unsigned long count)
{
    const unsigned long tail = m_length - position - removed;
    if (count > kUnbounded - (m_length - removed)) {
        throw std::bad_alloc();
    }
    const unsigned long newLength = m_length - removed + count;
    // The inserted bytes may lie in our own buffer: everything is copied before it is freed, and
    // on an allocation failure nothing has changed.
    Buffer fresh = allocate(newLength);
    copyBytes(fresh.get(), m_buffer.get(), position);
    copyBytes(fresh.get() + position, text, count);
    copyBytes(fresh.get() + position + count, m_buffer.get() + position + removed, tail);
    m_buffer = std::move(fresh);
    m_length = m_capacity = newLength;
}

void String::insert(unsigned long position, const char* text, unsigned long offset, unsigned long count)
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    stl::_Assert(position <= m_length, kFile, __LINE__);
    if (count == 0) {
        return;
    }
    splice(position, 0, text + offset, count);
}

void String::insert(unsigned long position, const String& s, unsigned long offset, unsigned long count)
{
    stl::_Assert(rangeFits(offset, count, s.m_length), kFile, __LINE__);
    insert(position, s.c_str(), offset, count);
}

void String::insert(const char* text, unsigned long offset, unsigned long count)
{
    insert(0, text, offset, count);
}

void String::insert(const char* text, unsigned long count)
{
    insert(0, text, 0, count);
}

void String::insert(const char* text)
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    insert(0, text, 0, std::strlen(text));
}

void String::insert(const String& s, unsigned long offset, unsigned long count)
{
    insert(0, s, offset, count);
}

void String::insert(const String& s, unsigned long count)
{
    insert(0, s, 0, count);
}

void String::insert(const String& s)
{
    insert(0, s, 0, s.m_length);
}

void String::append(const char* text, unsigned long offset, unsigned long count)
{
    insert(m_length, text, offset, count);
}

void String::append(const char* text, unsigned long count)
{
    insert(m_length, text, 0, count);
}

void String::append(const char* text)
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    insert(m_length, text, 0, std::strlen(text));
}

void String::append(char c)
{
    insert(m_length, &c, 0, 1);
}

void String::append(const String& s, unsigned long offset, unsigned long count)
{
    insert(m_length, s, offset, count);
}

void String::append(const String& s, unsigned long count)
{
    insert(m_length, s, 0, count);
}

void String::append(const String& s)
{
    insert(m_length, s, 0, s.m_length);
}

void String::append(String&& s)
{
    insert(m_length, s, 0, s.m_length);
}

void String::remove(unsigned long position, unsigned long count)
{
    stl::_Assert(rangeFits(position, count, m_length), kFile, __LINE__);
    splice(position, count, nullptr, 0);
}

unsigned long String::replace(char from, char to)
{
    unsigned long replaced = 0;
    for (unsigned long i = 0; i < m_length; ++i) {
        if (m_buffer[i] == from) {
            m_buffer[i] = to;
            ++replaced;
        }
    }
    return replaced;
}

void String::clear()
{
    m_buffer = allocate(0);
    m_length = m_capacity = 0;
}

String& String::operator+=(char c)
{
    append(c);
    return *this;
}

String& String::operator+=(const char* text)
{
    append(text);
    return *this;
}

String& String::operator+=(const String& s)
{
    append(s);
    return *this;
}

String& String::operator+=(String&& s)
{
    append(s);
    return *this;
}

String String::operator+(char c) const
{
    String result(*this);
    result.append(c);
    return result;
}

String String::operator+(const char* text) const
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    String result(*this);
    result.append(text);
    return result;
}

String String::operator+(const String& s) const
{
    String result(*this);
    result.append(s);
    return result;
}

String String::operator+(String&& s) const
{
    String result(*this);
    result.append(s);
    return result;
}

String String::substr(unsigned long position, unsigned long n) const
{
    stl::_Assert(rangeFits(position, n, m_length), kFile, __LINE__);
    return String(c_str() + position, n);
}

String String::substr(unsigned long position) const
{
    stl::_Assert(position <= m_length, kFile, __LINE__);
    return String(c_str() + position, m_length - position);
}

int32_t String::csCompare(const char* text) const
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    return compareBytes(c_str(), text, kUnbounded, false);
}

int32_t String::csCompare(unsigned long position, const char* text) const
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    stl::_Assert(position <= m_length, kFile, __LINE__);
    return compareBytes(c_str() + position, text, kUnbounded, false);
}

int32_t String::csCompare(unsigned long position, const char* text, unsigned long n) const
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    stl::_Assert(position <= m_length, kFile, __LINE__);
    return compareBytes(c_str() + position, text, n, false);
}

int32_t String::csCompare(const String& s) const
{
    return csCompare(s.c_str());
}

int32_t String::csCompare(unsigned long position, const String& s) const
{
    return csCompare(position, s.c_str());
}

int32_t String::csCompare(unsigned long position, const String& s, unsigned long n) const
{
    return csCompare(position, s.c_str(), n);
}

int32_t String::ciCompare(const char* text) const
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    return compareBytes(c_str(), text, kUnbounded, true);
}

int32_t String::ciCompare(unsigned long position, const char* text) const
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    stl::_Assert(position <= m_length, kFile, __LINE__);
    return compareBytes(c_str() + position, text, kUnbounded, true);
}

int32_t String::ciCompare(unsigned long position, const char* text, unsigned long n) const
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    stl::_Assert(position <= m_length, kFile, __LINE__);
    return compareBytes(c_str() + position, text, n, true);
}

int32_t String::ciCompare(const String& s) const
{
    return ciCompare(s.c_str());
}

int32_t String::ciCompare(unsigned long position, const String& s) const
{
    return ciCompare(position, s.c_str());
}

int32_t String::ciCompare(unsigned long position, const String& s, unsigned long n) const
{
    return ciCompare(position, s.c_str(), n);
}

unsigned long String::search(unsigned long position, const char* text, unsigned long n, bool foldCase) const
{
    // An empty pattern, or one that cannot fit in the rest of the string, is not there.
    if (n == 0 || position > m_length || n > m_length - position) {
        return npos;
    }
    const char* base = c_str();
    if (!foldCase) {
        const void* hit = ::memmem(base + position, m_length - position, text, n);
        return hit == nullptr ? npos : static_cast<unsigned long>(static_cast<const char*>(hit) - base);
    }
    const unsigned char first = fold(static_cast<unsigned char>(text[0]));
    const unsigned long last = m_length - n;
    for (unsigned long s = position; s <= last; ++s) {
        if (fold(static_cast<unsigned char>(base[s])) != first) {
            continue;
        }
        unsigned long i = 1;
        while (i < n && fold(static_cast<unsigned char>(base[s + i])) == fold(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        if (i == n) {
            return s;
        }
    }
    return npos;
}

unsigned long String::find(char c) const
{
    const void* hit = std::memchr(c_str(), static_cast<unsigned char>(c), m_length);
    return hit == nullptr ? npos : static_cast<unsigned long>(static_cast<const char*>(hit) - c_str());
}

unsigned long String::find(char c, unsigned long position) const
{
    stl::_Assert(position <= m_length, kFile, __LINE__);
    const void* hit = std::memchr(c_str() + position, static_cast<unsigned char>(c), m_length - position);
    return hit == nullptr ? npos : static_cast<unsigned long>(static_cast<const char*>(hit) - c_str());
}

unsigned long String::find(const char* text) const
{
    return csFind(text);
}

unsigned long String::find(const char* text, unsigned long position) const
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    stl::_Assert(position <= m_length, kFile, __LINE__);
    return search(position, text, std::strlen(text), false);
}

unsigned long String::find(const char* text, unsigned long position, unsigned long n) const
{
    return csFind(text, position, n);
}

unsigned long String::find(const String& s) const
{
    return search(0, s.c_str(), s.m_length, false);
}

unsigned long String::find(const String& s, unsigned long position) const
{
    stl::_Assert(position <= m_length, kFile, __LINE__);
    return search(position, s.c_str(), s.m_length, false);
}

unsigned long String::csFind(const char* text) const
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    return search(0, text, std::strlen(text), false);
}

unsigned long String::csFind(const char* text, unsigned long n) const
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    return search(0, text, n, false);
}

unsigned long String::csFind(const char* text, unsigned long position, unsigned long n) const
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    stl::_Assert(position <= m_length, kFile, __LINE__);
    return search(position, text, n, false);
}

unsigned long String::csFind(const String& s) const
{
    return search(0, s.c_str(), s.m_length, false);
}

unsigned long String::ciFind(const char* text) const
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    return search(0, text, std::strlen(text), true);
}

unsigned long String::ciFind(const char* text, unsigned long n) const
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    return search(0, text, n, true);
}

unsigned long String::ciFind(const char* text, unsigned long position, unsigned long n) const
{
    stl::_Assert(text != nullptr, kFile, __LINE__);
    stl::_Assert(position <= m_length, kFile, __LINE__);
    return search(position, text, n, true);
}

unsigned long String::ciFind(const String& s) const
{
    return search(0, s.c_str(), s.m_length, true);
}

unsigned long String::ciFind(const String& s, unsigned long n) const
{
    stl::_Assert(n <= s.m_length, kFile, __LINE__);
    return search(0, s.c_str(), n, true);
}

int String::order(const String& s) const
{
    return std::strcmp(c_str(), s.c_str());
}

bool operator==(const String& s, const char* text)
{
    return s.csCompare(text) == 0;
}

bool operator!=(const String& s, const char* text)
{
    return s.csCompare(text) != 0;
}

bool operator==(const char* text, const String& s)
{
    return s.csCompare(text) == 0;
}

bool operator!=(const char* text, const String& s)
{
    return s.csCompare(text) != 0;
}

String operator+(const char* text, const String& s)
{
    String result(text);
    result.append(s);
    return result;
}

std::ostream& operator<<(std::ostream& out, const String& s)
{
    return out << s.c_str();
}

}  // namespace stl
