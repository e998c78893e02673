// The logging facade: one process-wide spdlog logger "app" with a colour console sink on standard
// output and the line pattern "[file:line][levl][YYYY-MM-DD hh:mm:ss] message", the library's own
// threshold levels and the names a level setting may give, a hex dump and a stream-style line
// builder.
// Locks: spdlog's console mutex serialises writers; the facade's own creation lock is taken
// only when the logger is created or replaced (init), never while a line is written, and no
// other lock is taken under it. The attached sinks' lock is taken by every line written and by
// attachSink/detachSink; under it only the attached sinks' own locks are taken.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/spdlog.h>

#include "stl/string.h"

namespace logging {

// Threshold levels of the library; the call sites log with spdlog's levels directly.
enum class LvlE : uint32_t {
    None = 0,
    Debug = 1,
    Info = 2,
    Success = 3,
    Warning = 4,
    Fail = 5,
    Error = 6,
    Exception = 7,
    Extra = 8,
    Force = 9,
};

// The LvlE value that the firmware last applied (initially 1, Debug). The facade itself neither
// reads nor writes it: the main program and the device manager keep it in step with setLevel.
extern int log;

// The line pattern of every sink.
inline constexpr const char* kLogPattern = "[%-30s:%-5#][%^%4!l%$][%Y-%m-%d %H:%M:%S] %v";

// Replaces the process-wide logger by a new one with the colour console sink, name, level and
// pattern, and makes it spdlog's default logger.
void init(const std::string& name, spdlog::level::level_enum level);
// The same with a second, plain file sink on filePath (emptied at every call).
void initWithFile(const std::string& name, const std::string& filePath, spdlog::level::level_enum level);

// Adds a sink to every line the process logger writes, now and after init replaces the logger;
// the sink keeps its own pattern. Safe while other threads log.
void attachSink(spdlog::sink_ptr sink);
// Removes an attached sink. Once it returns the sink is no longer called, not even by a line
// that another thread was writing at that moment.
void detachSink(const spdlog::sink_ptr& sink);

// The process-wide logger; created as init("app", debug) on first use. Never empty.
std::shared_ptr<spdlog::logger>& getLogger();

// Sets the current logger's threshold atomically; does nothing when no logger exists yet.
void setLevel(spdlog::level::level_enum level);
void setLevel(LvlE level);

// None off, Debug debug, Info and Success info, Warning warn, Fail and Error err, Exception and
// Force critical, Extra trace; anything else info.
spdlog::level::level_enum toSpdlogLevel(LvlE level);

// The level whose name matches exactly (capitalised or all lower case); anything else Info.
LvlE strToLvl(const std::string& text);

// The level a setting names, in any letter case: one of the library's names ("none", "debug",
// "info", "success", "warning", "fail", "error", "exception", "extra", "force") or spdlog's
// ("off", "trace", "warn", "err", "critical"). False, with `out` untouched, for any other text.
bool levelByName(const std::string& text, LvlE& out);
// The library's lower-case name of a level ("warning" for Warning); null for a value outside LvlE.
const char* levelName(LvlE level);

class LogHelper {
public:
    // Logs the bytes as one debug message, `bytesPerLine` bytes (at least 1) per line, each as two
    // lower-case hex digits separated by blanks; with offsets each line starts "xxxx: ". A null
    // buffer or size 0 logs nothing.
    static void dump(const void* data, unsigned long size, unsigned long bytesPerLine, bool noOffsets)
    {
        if (data == nullptr || size == 0) {
            return;
        }
        if (bytesPerLine == 0) {
            bytesPerLine = 1;
        }
        static constexpr char kDigits[] = "0123456789abcdef";
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::string text;
        text.reserve(size * 3 + (size / bytesPerLine + 1) * 8);
        for (unsigned long offset = 0; offset < size; offset += bytesPerLine) {
            if (offset != 0) {
                text += '\n';
            }
            if (!noOffsets) {
                text += fmt::format("{:04x}: ", offset);
            }
            const unsigned long end = offset + bytesPerLine < size ? offset + bytesPerLine : size;
            for (unsigned long i = offset; i < end; ++i) {
                if (i != offset) {
                    text += ' ';
                }
                text += kDigits[bytes[i] >> 4];
                text += kDigits[bytes[i] & 0x0F];
            }
        }
        getLogger()->log(spdlog::source_loc{__FILE__, __LINE__, "dump"}, spdlog::level::debug, "{}", text);
    }
};

// One log line built by stream insertion; emitted by flush() or, failing that, the destructor.
class LogStreamWrapper {
public:
    explicit LogStreamWrapper(spdlog::level::level_enum level) : m_level(level) {}
    ~LogStreamWrapper() { flush(); }
    LogStreamWrapper(const LogStreamWrapper&) = delete;
    LogStreamWrapper& operator=(const LogStreamWrapper&) = delete;

    std::ostringstream& stream() { return m_stream; }

    template <typename T>
    LogStreamWrapper& operator<<(const T& value)
    {
        m_stream << value;
        return *this;
    }

    // Emits the collected text once, without its trailing carriage returns and line feeds;
    // an empty text or a level outside trace..critical logs nothing.
    void flush()
    {
        if (m_flushed) {
            return;
        }
        m_flushed = true;
        std::string text = m_stream.str();
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
            text.pop_back();
        }
        if (text.empty() || m_level < spdlog::level::trace || m_level > spdlog::level::critical) {
            return;
        }
        getLogger()->log(spdlog::source_loc{__FILE__, __LINE__, "flush"}, m_level, "{}", text);
    }

private:
    spdlog::level::level_enum m_level;
    std::ostringstream m_stream;
    bool m_flushed = false;
};

}  // namespace logging

// Call-site logging with the source location; the format strings take fmt {} placeholders. The
// level is tested first: below the logger's threshold the arguments are not even evaluated, so
// a debug line that formats a request body costs one comparison when debug logging is off.
#define ZARN_LOG_AT(lvl, ...)                                                                                   \
    do {                                                                                                        \
        const std::shared_ptr<::spdlog::logger>& zarnLogger_ = ::logging::getLogger();                          \
        if (zarnLogger_->should_log(lvl)) {                                                                     \
            zarnLogger_->log(::spdlog::source_loc{__FILE__, __LINE__, static_cast<const char*>(__func__)}, lvl, \
                             __VA_ARGS__);                                                                      \
        }                                                                                                       \
    } while (false)
#define LOG_TRACE(...) ZARN_LOG_AT(::spdlog::level::trace, __VA_ARGS__)
#define LOG_DEBUG(...) ZARN_LOG_AT(::spdlog::level::debug, __VA_ARGS__)
#define LOG_INFO(...) ZARN_LOG_AT(::spdlog::level::info, __VA_ARGS__)
#define LOG_WARN(...) ZARN_LOG_AT(::spdlog::level::warn, __VA_ARGS__)
#define LOG_ERROR(...) ZARN_LOG_AT(::spdlog::level::err, __VA_ARGS__)
#define LOG_CRITICAL(...) ZARN_LOG_AT(::spdlog::level::critical, __VA_ARGS__)
