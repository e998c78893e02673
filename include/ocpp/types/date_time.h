// A point in time as OCPP carries it: UTC, to the millisecond, written in RFC 3339 form
// ("2026-01-31T12:00:00.000Z") and read from any RFC 3339 text (fraction and offset optional).
//
// Lock: none; a value type.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace ocpp::types {

class DateTime {
public:
    DateTime() = default;  // the epoch: "not set"
    explicit DateTime(std::time_t seconds, uint16_t millis = 0) : m_ms(int64_t(seconds) * 1000 + millis % 1000) {}
    static DateTime now();
    static DateTime fromMillis(int64_t ms)
    {
        DateTime t;
        t.m_ms = ms;
        return t;
    }

    // False, with the value untouched, for a text that is not an RFC 3339 date and time.
    bool fromString(const std::string& text);
    std::string str() const;

    std::time_t timestamp() const { return static_cast<std::time_t>(m_ms / 1000); }
    int64_t millis() const { return m_ms; }
    bool isSet() const { return m_ms != 0; }
    bool operator==(const DateTime& other) const { return m_ms == other.m_ms; }
    bool operator!=(const DateTime& other) const { return m_ms != other.m_ms; }
    bool operator<(const DateTime& other) const { return m_ms < other.m_ms; }

private:
    int64_t m_ms = 0;
};

}  // namespace ocpp::types
