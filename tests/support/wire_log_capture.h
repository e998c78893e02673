// Collects what the cloud link transport logs through the zarn::wire hook while the object lives.
// Header-only; one at a time per process.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "zarn/wire/wire_log.h"

namespace zarn::test {

class WireLogCapture {
public:
    WireLogCapture() { wire::setLogger(&hook); }
    ~WireLogCapture() { wire::setLogger(nullptr); }
    WireLogCapture(const WireLogCapture&) = delete;
    WireLogCapture& operator=(const WireLogCapture&) = delete;

    // Lines logged so far, as "<level number>|<message>".
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return store();
    }
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& line : lines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        store().clear();
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& store()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void hook(wire::LogLevel level, const char* format, va_list args)
    {
        char buffer[1024];
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        std::lock_guard<std::mutex> lock(mutex());
        store().push_back(std::to_string(static_cast<int>(level)) + "|" + buffer);
    }
};

}  // namespace zarn::test
