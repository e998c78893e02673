// The cloud link transport's log hook: the transport writes its messages through one installed
// function (printf-style), so that the firmware decides where they go.
//
// Lock: none; the hook is one atomic function pointer, read on every message from the
// transport's threads.
#pragma once

#include <cstdarg>

namespace zarn::wire {

enum class LogLevel : int { Debug = 0, Info = 1, Warning = 2, Error = 3 };

using LogFunction = void (*)(LogLevel level, const char* format, va_list args);

// Installs the hook (null removes it).
void setLogger(LogFunction function);
// Hands one message to the hook; nothing when none is installed.
void logMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zarn::wire
