#include "zarn/wire/wire_log.h"

#include <atomic>

namespace zarn::wire {

namespace {

std::atomic<LogFunction> s_logger{nullptr};

}  // namespace

void setLogger(LogFunction function)
{
    s_logger.store(function);
}

void logMessage(LogLevel level, const char* format, ...)
{
    const LogFunction function = s_logger.load();
    if (function == nullptr || format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    function(level, format, args);
    va_end(args);
}

}  // namespace zarn::wire
