// OCPP's case-insensitive string of bounded length (CiString20Type, CiString50Type, ...): the
// text as given (case is kept on the wire), compared without regard to case, and never longer
// than N characters: assign() refuses a longer text and leaves the value as it was.
//
// Lock: none; a value type.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace ocpp::types {

template <size_t N>
class CiStringType {
public:
    static constexpr size_t kMaxSize = N;

    CiStringType() = default;
    // A text longer than N is cut to N characters; use assign() to refuse it instead.
    CiStringType(const std::string& text) : m_text(text.substr(0, N)) {}  // NOLINT: implicit by design
    CiStringType(const char* text) : CiStringType(std::string(text)) {}   // NOLINT: implicit by design

    bool assign(const std::string& text)
    {
        if (text.size() > N) {
            return false;
        }
        m_text = text;
        return true;
    }
    const std::string& str() const { return m_text; }
    size_t size() const { return m_text.size(); }
    bool empty() const { return m_text.empty(); }

    bool equalsIgnoreCase(const std::string& other) const
    {
        if (other.size() != m_text.size()) {
            return false;
        }
        for (size_t i = 0; i < m_text.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(m_text[i])) !=
                std::tolower(static_cast<unsigned char>(other[i]))) {
                return false;
            }
        }
        return true;
    }
    template <size_t M>
    bool operator==(const CiStringType<M>& other) const
    {
        return equalsIgnoreCase(other.str());
    }
    template <size_t M>
    bool operator!=(const CiStringType<M>& other) const
    {
        return !(*this == other);
    }

private:
    std::string m_text;
};

}  // namespace ocpp::types
