// Collects the messages of the process logger while other threads keep logging: lines are kept
// under the sink's own lock, so a test may read them (or wait for one) while workers still run.
// Attach it before the threads start and let it go after they have ended. Header-only: usable by
// the utility library's tests as well.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "log/logging.h"

namespace zarn::test {

class ThreadSafeLogCapture {
public:
    ThreadSafeLogCapture() : m_sink(std::make_shared<Sink>()) { logging::attachSink(m_sink); }
    ~ThreadSafeLogCapture() { logging::detachSink(m_sink); }
    ThreadSafeLogCapture(const ThreadSafeLogCapture&) = delete;
    ThreadSafeLogCapture& operator=(const ThreadSafeLogCapture&) = delete;

    // Every captured line as "<level>|<message>", level as spdlog names it (debug, warning, error...).
    std::vector<std::string> lines() const { return m_sink->snapshot(); }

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

    // Waits until at least `n` such lines were logged; false after the time limit.
    bool waitFor(const std::string& level, const std::string& text, size_t n = 1, long timeoutMs = 10000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (count(level, text) < n) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<std::string> snapshot()
        {
            std::lock_guard<std::mutex> guard(this->mutex_);
            return m_lines;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override
        {
            const auto level = spdlog::level::to_string_view(msg.level);
            std::string line(level.data(), level.size());
            line += '|';
            line.append(msg.payload.data(), msg.payload.size());
            m_lines.push_back(std::move(line));
        }
        void flush_() override {}

    private:
        std::vector<std::string> m_lines;
    };

    std::shared_ptr<Sink> m_sink;
};

}  // namespace zarn::test
