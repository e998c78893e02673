#include "stl/assert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace stl {
namespace {

void writeLine(const char* file, unsigned long line, const char* message)
{
    // One formatted write, so the line reaches the stream as a whole.
    if (message != nullptr) {
        std::printf("[assert] %s:%lu - %s\n", file != nullptr ? file : "<null>", line, message);
        std::fflush(stdout);
    } else {
        std::printf("[assert] %s:%lu\n", file != nullptr ? file : "<null>", line);
    }
}

}  // namespace

bool _Assert(bool condition, const char* file, unsigned long line)
{
    if (condition) {
        return true;
    }
    writeLine(file, line, nullptr);
    proces::terminate(-1);
}

bool _Assert(bool condition, const char* file, unsigned long line, const char* message)
{
    if (condition) {
        return true;
    }
    writeLine(file, line, message != nullptr ? message : "<null>");
    proces::terminate(-1);
}

namespace proces {
namespace {

std::atomic<IProcessExit*> g_exitHook{nullptr};

}  // namespace

void setProcessExit(IProcessExit* hook)
{
    g_exitHook.store(hook, std::memory_order_release);
}

void resetProcessExit()
{
    g_exitHook.store(nullptr, std::memory_order_release);
}

void terminate(int code)
{
    if (IProcessExit* hook = g_exitHook.load(std::memory_order_acquire)) {
        hook->exitProcess(code);
    }
    std::exit(code);
}

}  // namespace proces
}  // namespace stl
