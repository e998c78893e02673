#include "stl/version.h"

#include "log/logging.h"
#include "stl/string_utils.h"

namespace stl {

namespace {

// Reads one decimal part from `position`; false when nothing was read or the number does not fit
// 32 bits (a truncated part would silently name another version).
bool readPart(const String& text, unsigned long position, unsigned int& value, unsigned long& next)
{
    bool ok = false;
    unsigned long consumed = 0;
    value = string::stringTo<unsigned int>(position, text, ok, consumed);
    next = position + consumed;
    return consumed != 0 && ok;
}

}  // namespace

Version::Version(const String& text) : m_major(0), m_minor(0), m_revision(0)
{
    if (!parse(text)) {
        LOG_ERROR("Failed to parse version string");
    }
}

String Version::toString() const
{
    String text = string::toString(m_major);
    text += '.';
    text += string::toString(m_minor);
    text += '.';
    text += string::toString(m_revision);
    return text;
}

bool Version::parse(const String& text)
{
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned int revision = 0;
    unsigned long position = 0;

    if (!readPart(text, 0, major, position)) {
        LOG_ERROR("Failed to parse major version");
        return false;
    }
    if (position < text.length()) {
        if (text[position] != '.') {
            LOG_ERROR("Unexpected character at offset {}", position);
            return false;
        }
        if (!readPart(text, position + 1, minor, position)) {
            LOG_ERROR("Failed to parse minor version");
            return false;
        }
        if (position < text.length()) {
            if (text[position] != '.') {
                LOG_ERROR("Unexpected character at offset {}", position);
                return false;
            }
            if (!readPart(text, position + 1, revision, position)) {
                LOG_ERROR("Failed to parse revision version");
                return false;
            }
            // Anything after the revision ("-rc1") is ignored.
        }
    }
    m_major = major;
    m_minor = minor;
    m_revision = revision;
    return true;
}

bool Version::operator<(const Version& other) const
{
    if (m_major != other.m_major) {
        return m_major < other.m_major;
    }
    if (m_minor != other.m_minor) {
        return m_minor < other.m_minor;
    }
    return m_revision < other.m_revision;
}

namespace string {

template <>
stl::String toString<stl::Version>(const stl::Version& value)
{
    return value.toString();
}

}  // namespace string

}  // namespace stl
