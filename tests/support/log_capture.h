// Collects the messages that the process logger writes while the object lives, so that a test
// can check what was logged. Header-only: usable by the utility library's tests as well. It may
// be created and destroyed while other threads log; read it once they have stopped logging
// (ThreadSafeLogCapture reads while they still run).
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "log/logging.h"

namespace zarn::test {

class LogCapture {
public:
    LogCapture() : m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream))
    {
        m_sink->set_pattern("%l|%v");
        logging::attachSink(m_sink);
    }
    ~LogCapture() { logging::detachSink(m_sink); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every captured line as "<level>|<message>", level as spdlog names it (debug, warning, error...).
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(m_stream.str());
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

    // How many lines at `level` hold `text` in their message.
    size_t count(const std::string& level, const std::string& text) const
    {
        const std::string prefix = level + "|";
        size_t n = 0;
        for (const std::string& line : lines()) {
            if (line.compare(0, prefix.size(), prefix) == 0 && line.find(text, prefix.size()) != std::string::npos) {
                ++n;
            }
        }
        return n;
    }

    bool contains(const std::string& level, const std::string& text) const { return count(level, text) > 0; }

    std::string text() const { return m_stream.str(); }

    void clear() { m_stream.str(""); }

private:
    std::ostringstream m_stream;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink;
};

}  // namespace zarn::test
