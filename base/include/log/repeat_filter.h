// Keeps a failure that repeats from filling the log: the first failure of a run, and each one
// whose text differs from the one before, is news and goes out at the caller's level; the same
// text again is a repeat, which goes out at debug level. A success ends the run, so that the
// next failure is news again. For a link that retries every few seconds while its peer is away.
//
// Lock: m_mutex, a leaf (nothing is called while it is held); the failures of one source may be
// reported from several threads.
#pragma once

#include <mutex>
#include <string>

#include <spdlog/spdlog.h>

namespace logging {

class RepeatFilter {
public:
    // True when `text` is news: the first failure since the start or the last success, or one
    // whose text differs from the failure before.
    bool news(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool fresh = !m_failing || text != m_last;
        m_failing = true;
        if (fresh) {
            // A repeat has the same text: nothing to copy.
            m_last = text;
        }
        return fresh;
    }
    // `newsLevel` for news, debug for a repeat.
    spdlog::level::level_enum level(const std::string& text, spdlog::level::level_enum newsLevel)
    {
        return news(text) ? newsLevel : spdlog::level::debug;
    }
    // True while a run of failures lasts (since the first failure after a success).
    bool failing()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failing;
    }
    // A success ends the run; true when it ended one (failures had been seen since the last
    // success).
    bool clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool ended = m_failing;
        m_failing = false;
        m_last.clear();
        return ended;
    }

private:
    std::mutex m_mutex;
    bool m_failing = false;
    std::string m_last;
};

}  // namespace logging
