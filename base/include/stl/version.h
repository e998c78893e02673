// Three-part version numbers (major.minor.revision) with parse, compare and text form.
//
// Locking: none; a Version is a plain value.
#pragma once

#include "stl/string.h"

// Some C library headers define `major` and `minor` as device-number macros; they would break
// the accessors below.
#ifdef major
#undef major
#endif
#ifdef minor
#undef minor
#endif

namespace stl {

class Version {
public:
    // 1.0.0
    Version() = default;
    Version(unsigned int major, unsigned int minor, unsigned int revision)
        : m_major(major), m_minor(minor), m_revision(revision)
    {
    }
    // Starts at 0.0.0 and parses the text; a text that does not parse is logged and keeps 0.0.0.
    explicit Version(const String& text);

    Version(const Version&) = default;
    Version(Version&&) = default;
    Version& operator=(const Version&) = default;
    Version& operator=(Version&&) = default;

    unsigned int major() const { return m_major; }
    unsigned int minor() const { return m_minor; }
    unsigned int revision() const { return m_revision; }
    unsigned int& major() { return m_major; }
    unsigned int& minor() { return m_minor; }
    unsigned int& revision() { return m_revision; }

    // "major.minor.revision" in decimal.
    String toString() const;

    // Reads "major[.minor[.revision]]" (characters after the revision are ignored). On success
    // sets the three fields and returns true; on failure logs why and keeps the fields.
    bool parse(const String& text);

    // Lexicographic on (major, minor, revision).
    bool operator<(const Version& other) const;
    bool operator>(const Version& other) const { return other < *this; }
    bool operator==(const Version& other) const
    {
        return m_major == other.m_major && m_minor == other.m_minor && m_revision == other.m_revision;
    }
    bool operator!=(const Version& other) const { return !(*this == other); }
    bool operator<=(const Version& other) const { return *this < other || *this == other; }
    bool operator>=(const Version& other) const { return *this > other || *this == other; }

private:
    unsigned int m_major = 1;
    unsigned int m_minor = 0;
    unsigned int m_revision = 0;
};

namespace string {

// "major.minor.revision" in decimal.
template <typename T>
stl::String toString(const T& value);
template <>
stl::String toString<stl::Version>(const stl::Version& value);

}  // namespace string

}  // namespace stl
