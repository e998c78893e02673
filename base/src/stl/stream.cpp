#include <cstdio>
#include <cstring>

#include "stl/assert.h"
#include "stl/stream.h"

namespace stl::stream {

namespace {

constexpr char kNullText[] = "<null>";
constexpr unsigned long kNullTextLength = sizeof(kNullText) - 1;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kLastPrintable = 0x7E;

}  // namespace

unsigned long OStreamBase::write(const char* data, unsigned long size)
{
    stl::_Assert(data != nullptr, "ostream", __LINE__);
    return write(reinterpret_cast<const unsigned char*>(data), size);
}

unsigned long OStreamBase::write(char* data, unsigned long size)
{
    return write(static_cast<const char*>(data), size);
}

OStreamBase& OStreamBase::_text(const char* data, unsigned long size)
{
    if (size != 0) {
        write(reinterpret_cast<const unsigned char*>(data), size);
    }
    return *this;
}

OStreamBase& OStreamBase::operator<<(const char* text)
{
    if (text == nullptr) {
        return _text(kNullText, kNullTextLength);
    }
    return _text(text, std::strlen(text));
}

OStreamBase& OStreamBase::operator<<(char* text)
{
    return *this << static_cast<const char*>(text);
}

OStreamBase& OStreamBase::operator<<(const std::string& text)
{
    return _text(text.data(), text.size());
}

OStreamBase& OStreamBase::operator<<(const stl::String& text)
{
    return _text(text.c_str(), text.length());
}

OStreamBase& OStreamBase::operator<<(const std::filesystem::path& path)
{
    return *this << path.native();
}

OStreamBase& OStreamBase::operator<<(char c)
{
    return _text(&c, 1);
}

OStreamBase& OStreamBase::operator<<(unsigned char value)
{
    return *this << stl::string::toString(value);
}
OStreamBase& OStreamBase::operator<<(short value)
{
    return *this << stl::string::toString(value);
}
OStreamBase& OStreamBase::operator<<(unsigned short value)
{
    return *this << stl::string::toString(value);
}
OStreamBase& OStreamBase::operator<<(int value)
{
    return *this << stl::string::toString(value);
}
OStreamBase& OStreamBase::operator<<(unsigned int value)
{
    return *this << stl::string::toString(value);
}
OStreamBase& OStreamBase::operator<<(long value)
{
    return *this << stl::string::toString(value);
}
OStreamBase& OStreamBase::operator<<(unsigned long value)
{
    return *this << stl::string::toString(value);
}
OStreamBase& OStreamBase::operator<<(long long value)
{
    return *this << stl::string::toString(value);
}
OStreamBase& OStreamBase::operator<<(unsigned long long value)
{
    return *this << stl::string::toString(value);
}
OStreamBase& OStreamBase::operator<<(float value)
{
    return *this << stl::string::toString(value);
}
OStreamBase& OStreamBase::operator<<(bool value)
{
    return *this << (value ? "true" : "false");
}

OStreamBase& OStreamBase::operator<<(stl::ClrE colour)
{
    return *this << stl::string::toString(colour);
}

OStreamBase& OStreamBase::operator<<(HexT)
{
    m_base = Hexadecimal;
    return *this;
}

OStreamBase& OStreamBase::operator<<(DecT)
{
    m_base = Decimal;
    return *this;
}

OStreamBase& OStreamBase::operator<<(OctT)
{
    m_base = Octal;
    return *this;
}

OStreamBase& OStreamBase::operator<<(Precision precision)
{
    m_precision = precision.count;
    return *this;
}

OStreamBase& OStreamBase::operator<<(EndLineT)
{
    _text("\r\n", 2);
    m_base = Decimal;
    m_precision = kDefaultPrecision;
    return *this;
}

void OStreamBase::fill(char c, unsigned long count)
{
    for (unsigned long i = 0; i < count; ++i) {
        write(reinterpret_cast<const unsigned char*>(&c), 1);
    }
}

void OStreamBase::dump(const unsigned char* data, unsigned long size, unsigned long bytesPerLine, bool upperCase)
{
    *this << "Data dump [" << size << "]:" << stl::endl;
    if (size == 0) {
        return;
    }
    stl::_Assert(data != nullptr, "ostream", __LINE__);
    stl::_Assert(bytesPerLine >= 1, "ostream", __LINE__);

    // One line is built whole and written with one call: "xx xx ...   | chars".
    std::string line;
    line.reserve(bytesPerLine * 4 + 3);
    for (unsigned long start = 0; start < size; start += bytesPerLine) {
        const unsigned long count = (size - start < bytesPerLine) ? size - start : bytesPerLine;
        line.clear();
        for (unsigned long i = 0; i < count; ++i) {
            if (i != 0) {
                line += ' ';
            }
            line += stl::string::nibbleToHex(static_cast<unsigned char>(data[start + i] >> 4), upperCase);
            line += stl::string::nibbleToHex(static_cast<unsigned char>(data[start + i] & 0x0F), upperCase);
        }
        // Three blanks per missing byte keep the character column aligned on a short last line.
        line.append((bytesPerLine - count) * 3, ' ');
        line += " | ";
        for (unsigned long i = 0; i < count; ++i) {
            const unsigned char b = data[start + i];
            line += (b >= kFirstPrintable && b <= kLastPrintable) ? static_cast<char>(b) : '.';
        }
        *this << line << stl::endl;
    }
}

}  // namespace stl::stream
