// Byte streams of the utility library: the abstract root, the input side and the output side
// with text insertion, and the manipulator tags of the output side.
//
// Lock: none. A stream belongs to one thread at a time, or its owner serialises access to it;
// no stream takes part in the lock order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "stl/string.h"
#include "stl/string_utils.h"

namespace stl {

// Manipulator tags: `stream << stl::hex` sets the number base, `stream << stl::endl` ends a line.
struct HexT {};
struct DecT {};
struct OctT {};
inline constexpr HexT hex{};
inline constexpr DecT dec{};
inline constexpr OctT oct{};
// Line end of the output streams (a carriage return and a line feed; it also resets the format).
inline constexpr EndLineT endl{};

// Sets the precision of an output stream to `count`.
struct Precision {
    unsigned long count;
};

namespace stream {

class StreamBase {
public:
    enum SeekModeE : uint32_t {
        Begin = 0,    // from the start of the file
        Current = 1,  // from the current position
        End = 2,      // from the end of the file
    };

    virtual ~StreamBase() = default;
    virtual void flush() = 0;
    virtual bool seek(unsigned long offset, SeekModeE mode) = 0;
    virtual unsigned long position() const = 0;
    virtual unsigned long size() const = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
};

class IStreamBase : public virtual StreamBase {
public:
    // One read of at most `size` bytes; returns the count read (0 on failure).
    virtual unsigned long read(unsigned char* buffer, unsigned long size) = 0;
};

class OStreamBase : public virtual StreamBase {
public:
    enum BaseE : uint32_t { Decimal = 0, Hexadecimal = 1, Octal = 2 };
    static constexpr unsigned long kDefaultPrecision = 10;

    // One write of `size` bytes; returns the count written (0 on failure).
    virtual unsigned long write(const unsigned char* data, unsigned long size) = 0;
    // Writes a hex and character dump of `data`, `bytesPerLine` (at least 1) bytes per line.
    virtual void dump(const unsigned char* data, unsigned long size, unsigned long bytesPerLine, bool upperCase);
    // Writes `c` `count` times, one byte per write.
    virtual void fill(char c, unsigned long count);

    // Character forms of write; `data` must not be null.
    unsigned long write(const char* data, unsigned long size);
    unsigned long write(char* data, unsigned long size);

    // Text insertions. A null text writes "<null>".
    OStreamBase& operator<<(const char* text);
    OStreamBase& operator<<(char* text);
    OStreamBase& operator<<(const std::string& text);
    OStreamBase& operator<<(const stl::String& text);
    OStreamBase& operator<<(const std::filesystem::path& path);
    OStreamBase& operator<<(char c);

    // Number insertions: always decimal text (an unsigned char prints as its number); a float
    // prints with six decimals; a bool as "true" or "false".
    OStreamBase& operator<<(unsigned char value);
    OStreamBase& operator<<(short value);
    OStreamBase& operator<<(unsigned short value);
    OStreamBase& operator<<(int value);
    OStreamBase& operator<<(unsigned int value);
    OStreamBase& operator<<(long value);
    OStreamBase& operator<<(unsigned long value);
    OStreamBase& operator<<(long long value);
    OStreamBase& operator<<(unsigned long long value);
    OStreamBase& operator<<(float value);
    OStreamBase& operator<<(bool value);

    // Terminal colour sequence of the colour.
    OStreamBase& operator<<(stl::ClrE colour);

    // Manipulators.
    OStreamBase& operator<<(HexT);
    OStreamBase& operator<<(DecT);
    OStreamBase& operator<<(OctT);
    OStreamBase& operator<<(Precision precision);
    OStreamBase& operator<<(EndLineT);

    uint32_t base() const { return m_base; }
    unsigned long precision() const { return m_precision; }

private:
    OStreamBase& _text(const char* data, unsigned long size);

    uint32_t m_base = Decimal;
    uint64_t m_precision = kDefaultPrecision;
};

}  // namespace stream
}  // namespace stl
