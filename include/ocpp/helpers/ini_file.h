// An INI document: named sections of text keys and text values, kept in memory. Setting a key
// that exists replaces its value. The text form (parse / toText) is the plain one: "[Section]"
// lines, "key=value" lines, blank lines and lines starting with ";" or "#" ignored; a value runs
// to the end of its line, so values cannot hold line breaks (set() refuses them).
//
// Lock: m_lock, a reader/writer lock over the sections: readers share it, set/remove/clear hold
// it alone. A leaf lock; no call leaves the class while it is held. Copies and moves take the
// source's lock for reading.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

namespace ocpp::helpers {

class IniFile {
public:
    using Section = std::map<std::string, std::string>;

    IniFile() = default;
    IniFile(const IniFile& other);
    IniFile(IniFile&& other) noexcept;
    IniFile& operator=(const IniFile& other);
    IniFile& operator=(IniFile&& other) noexcept;
    ~IniFile() = default;

    // The value of `key` in `section`, or `defaultValue` when there is none.
    std::string get(const std::string& section, const std::string& key, const std::string& defaultValue = "") const;
    bool has(const std::string& section, const std::string& key) const;
    // False (nothing stored) when the section, key or value holds a line break, the section
    // holds "]" or the key is empty, starts with "[" or holds "="; such entries could not be read
    // back from the text form.
    bool set(const std::string& section, const std::string& key, const std::string& value);
    bool remove(const std::string& section, const std::string& key);
    void clear();

    // A copy of one section (empty when missing) and the names of all sections.
    Section section(const std::string& name) const;
    std::vector<std::string> sectionNames() const;

    // Reads the text form into a fresh document; lines outside every section and lines without
    // "=" are skipped.
    static IniFile parse(const std::string& text);
    std::string toText() const;

private:
    mutable std::shared_mutex m_lock;
    std::map<std::string, Section> m_sections;
};

}  // namespace ocpp::helpers
