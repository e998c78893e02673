#include "ocpp/helpers/ini_file.h"

#include <mutex>
#include <sstream>

namespace ocpp::helpers {

namespace {

bool hasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

IniFile::IniFile(const IniFile& other)
{
    std::shared_lock<std::shared_mutex> lock(other.m_lock);
    m_sections = other.m_sections;
}

IniFile::IniFile(IniFile&& other) noexcept
{
    std::unique_lock<std::shared_mutex> lock(other.m_lock);
    m_sections = std::move(other.m_sections);
}

IniFile& IniFile::operator=(const IniFile& other)
{
    if (this != &other) {
        std::map<std::string, Section> copy;
        {
            std::shared_lock<std::shared_mutex> lock(other.m_lock);
            copy = other.m_sections;
        }
        std::unique_lock<std::shared_mutex> lock(m_lock);
        m_sections = std::move(copy);
    }
    return *this;
}

IniFile& IniFile::operator=(IniFile&& other) noexcept
{
    if (this != &other) {
        std::map<std::string, Section> moved;
        {
            std::unique_lock<std::shared_mutex> lock(other.m_lock);
            moved = std::move(other.m_sections);
        }
        std::unique_lock<std::shared_mutex> lock(m_lock);
        m_sections = std::move(moved);
    }
    return *this;
}

std::string IniFile::get(const std::string& section, const std::string& key, const std::string& defaultValue) const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    const auto s = m_sections.find(section);
    if (s == m_sections.end()) {
        return defaultValue;
    }
    const auto k = s->second.find(key);
    return k == s->second.end() ? defaultValue : k->second;
}

bool IniFile::has(const std::string& section, const std::string& key) const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    const auto s = m_sections.find(section);
    return s != m_sections.end() && s->second.count(key) != 0;
}

bool IniFile::set(const std::string& section, const std::string& key, const std::string& value)
{
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) || section.find(']') != std::string::npos ||
        key.empty() || key.front() == '[' || key.find('=') != std::string::npos) {
        return false;
    }
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_sections[section][key] = value;
    return true;
}

bool IniFile::remove(const std::string& section, const std::string& key)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    const auto s = m_sections.find(section);
    return s != m_sections.end() && s->second.erase(key) != 0;
}

void IniFile::clear()
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_sections.clear();
}

IniFile::Section IniFile::section(const std::string& name) const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    const auto s = m_sections.find(name);
    return s == m_sections.end() ? Section() : s->second;
}

std::vector<std::string> IniFile::sectionNames() const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    std::vector<std::string> names;
    names.reserve(m_sections.size());
    for (const auto& entry : m_sections) {
        names.push_back(entry.first);
    }
    return names;
}

IniFile IniFile::parse(const std::string& text)
{
    IniFile result;
    std::istringstream in(text);
    std::string line;
    std::string current;
    bool inSection = false;
    while (std::getline(in, line)) {
        const std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
            continue;
        }
        if (trimmed.front() == '[') {
            const auto close = trimmed.find(']');
            inSection = close != std::string::npos;
            current = inSection ? trimmed.substr(1, close - 1) : std::string();
            continue;
        }
        const auto equals = line.find('=');
        if (!inSection || equals == std::string::npos) {
            continue;
        }
        std::string value = line.substr(equals + 1);
        if (!value.empty() && value.back() == '\r') {
            value.pop_back();
        }
        result.set(current, trim(line.substr(0, equals)), value);
    }
    return result;
}

std::string IniFile::toText() const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    std::string out;
    for (const auto& [name, entries] : m_sections) {
        out += "[" + name + "]\n";
        for (const auto& [key, value] : entries) {
            out += key + "=" + value + "\n";
        }
        out += "\n";
    }
    return out;
}

}  // namespace ocpp::helpers
