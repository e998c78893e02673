#include "log/logging.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <mutex>
#include <vector>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>

namespace logging {

int log = 1;

namespace {

std::shared_ptr<spdlog::logger> s_logger;
// Set once a logger is stored; lets getLogger() skip the lock on every later call.
std::atomic<bool> s_ready{false};
// Serialises creation and replacement of the logger.
std::mutex s_createLock;

// The sinks attached at run time, one list for every logger the process makes. A logger's sink
// list itself has no lock, so sinks are never added to it while threads may log; they go here.
// The list's pattern is not passed on: each attached sink formats with its own.
class AttachedSinks final : public spdlog::sinks::base_sink<std::mutex> {
public:
    void attach(spdlog::sink_ptr sink)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        m_sinks.push_back(std::move(sink));
    }
    void detach(const spdlog::sink_ptr& sink)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        for (const spdlog::sink_ptr& sink : m_sinks) {
            if (sink->should_log(msg.level)) {
                sink->log(msg);
            }
        }
    }
    void flush_() override
    {
        for (const spdlog::sink_ptr& sink : m_sinks) {
            sink->flush();
        }
    }
    void set_pattern_(const std::string&) override {}
    void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

private:
    std::vector<spdlog::sink_ptr> m_sinks;
};

// Made on first use, so that no other static of the process is needed before it.
const std::shared_ptr<AttachedSinks>& attachedSinks()
{
    static const std::shared_ptr<AttachedSinks> sinks = std::make_shared<AttachedSinks>();
    return sinks;
}

std::shared_ptr<spdlog::logger> makeLogger(const std::string& name, std::vector<spdlog::sink_ptr> sinks,
                                           spdlog::level::level_enum level)
{
    sinks.push_back(attachedSinks());
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_pattern(kLogPattern, spdlog::pattern_time_type::local);
    logger->set_level(level);
    return logger;
}

spdlog::sink_ptr consoleSink()
{
    // Colours always, also into files and pipes.
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::always);
    sink->set_color_mode(spdlog::color_mode::always);
    return sink;
}

void install(std::shared_ptr<spdlog::logger> logger)
{
    spdlog::set_default_logger(logger);
    s_logger = std::move(logger);
    s_ready.store(true, std::memory_order_release);
}

}  // namespace

void init(const std::string& name, spdlog::level::level_enum level)
{
    std::lock_guard<std::mutex> guard(s_createLock);
    install(makeLogger(name, {consoleSink()}, level));
}

void initWithFile(const std::string& name, const std::string& filePath, spdlog::level::level_enum level)
{
    std::lock_guard<std::mutex> guard(s_createLock);
    auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(filePath, true);
    install(makeLogger(name, {consoleSink(), file}, level));
}

std::shared_ptr<spdlog::logger>& getLogger()
{
    if (!s_ready.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(s_createLock);
        if (!s_ready.load(std::memory_order_relaxed)) {
            install(makeLogger("app", {consoleSink()}, spdlog::level::debug));
        }
    }
    return s_logger;
}

void attachSink(spdlog::sink_ptr sink)
{
    if (sink) {
        attachedSinks()->attach(std::move(sink));
    }
}

void detachSink(const spdlog::sink_ptr& sink)
{
    attachedSinks()->detach(sink);
}

void setLevel(spdlog::level::level_enum level)
{
    if (s_ready.load(std::memory_order_acquire)) {
        s_logger->set_level(level);
    }
}

void setLevel(LvlE level)
{
    setLevel(toSpdlogLevel(level));
}

spdlog::level::level_enum toSpdlogLevel(LvlE level)
{
    switch (level) {
    case LvlE::None:
        return spdlog::level::off;
    case LvlE::Debug:
        return spdlog::level::debug;
    case LvlE::Info:
    case LvlE::Success:
        return spdlog::level::info;
    case LvlE::Warning:
        return spdlog::level::warn;
    case LvlE::Fail:
    case LvlE::Error:
        return spdlog::level::err;
    case LvlE::Exception:
    case LvlE::Force:
        return spdlog::level::critical;
    case LvlE::Extra:
        return spdlog::level::trace;
    }
    return spdlog::level::info;
}

namespace {

// Every name a level setting may give, in lower case: the library's own names, and spdlog's with
// their short forms.
struct LevelName {
    const char* name;
    LvlE level;
};
constexpr LevelName kLevelNames[] = {
    {"none", LvlE::None},           {"off", LvlE::None},
    {"debug", LvlE::Debug},         {"info", LvlE::Info},
    {"success", LvlE::Success},     {"warning", LvlE::Warning},
    {"warn", LvlE::Warning},        {"fail", LvlE::Fail},
    {"error", LvlE::Error},         {"err", LvlE::Error},
    {"exception", LvlE::Exception}, {"critical", LvlE::Exception},
    {"extra", LvlE::Extra},         {"trace", LvlE::Extra},
    {"force", LvlE::Force},
};

}  // namespace

bool levelByName(const std::string& text, LvlE& out)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const LevelName& entry : kLevelNames) {
        if (lower == entry.name) {
            out = entry.level;
            return true;
        }
    }
    return false;
}

const char* levelName(LvlE level)
{
    // The first name of each level in the table is the library's own.
    for (const LevelName& entry : kLevelNames) {
        if (entry.level == level) {
            return entry.name;
        }
    }
    return nullptr;
}

LvlE strToLvl(const std::string& text)
{
    // Only the library's own names, in lower case or capitalised ("warning", "Warning"); any
    // other text is Info.
    LvlE level = LvlE::Info;
    if (!levelByName(text, level)) {
        return LvlE::Info;
    }
    const std::string own = levelName(level);
    const bool spelt = text == own || (std::toupper(static_cast<unsigned char>(own[0])) == text[0] &&
                                       text.compare(1, std::string::npos, own, 1, std::string::npos) == 0);
    return spelt ? level : LvlE::Info;
}

}  // namespace logging
