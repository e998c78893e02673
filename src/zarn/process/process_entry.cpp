#include "zarn/process/process_entry.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include "log/logging.h"
#include "stl/thread.h"
#include "stl/time.h"

namespace zarn::process {

std::atomic<bool> serviceStop{false};
std::atomic<int32_t> signalCount{0};

namespace {

// Below this soft limit the station may run out of descriptors (sockets, serial ports, files).
constexpr rlim_t kLowFileLimit = 1024;
// Width of the banner frame in '#' characters.
constexpr size_t kBannerWidth = 138;

void writeStderr(const char* text, size_t length)
{
    // One write(2): async-signal-safe, and the text arrives in one piece.
    const ssize_t written = ::write(STDERR_FILENO, text, length);
    (void)written;
}

// Counts the signal and raises the stop request; returns the new count.
int32_t noteSignal()
{
    const int32_t count = signalCount.fetch_add(1, std::memory_order_relaxed) + 1;
    serviceStop.store(true);
    return count;
}

}  // namespace

void sigIntHandler(int /*signal*/)
{
    if (noteSignal() >= 2) {
        writeStderr(kForcedExitNotice, sizeof(kForcedExitNotice) - 1);
        ::_exit(kForcedExitStatus);
    }
    writeStderr(kShutdownNotice, sizeof(kShutdownNotice) - 1);
}

void sigTermHandler(int /*signal*/)
{
    if (noteSignal() >= 2) {
        ::_exit(kForcedExitStatus);
    }
}

bool installSignalHandlers()
{
    struct sigaction onInt {};
    onInt.sa_handler = sigIntHandler;
    sigemptyset(&onInt.sa_mask);
    onInt.sa_flags = 0;
    struct sigaction onTerm {};
    onTerm.sa_handler = sigTermHandler;
    sigemptyset(&onTerm.sa_mask);
    onTerm.sa_flags = 0;
    const bool intSet = ::sigaction(SIGINT, &onInt, nullptr) == 0;
    const bool termSet = ::sigaction(SIGTERM, &onTerm, nullptr) == 0;
    return intSet && termSet;
}

bool increaseFileDescriptorLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        LOG_WARN("Failed to get file descriptor limit");
        return false;
    }
    LOG_DEBUG("Current file descriptor limit: soft={}, hard={}", static_cast<unsigned long>(limit.rlim_cur),
              static_cast<unsigned long>(limit.rlim_max));
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            LOG_WARN("Failed to increase file descriptor limit");
            return false;
        }
        LOG_INFO("Increased file descriptor limit to {}", static_cast<unsigned long>(limit.rlim_cur));
    }
    if (limit.rlim_cur < kLowFileLimit) {
        LOG_WARN("File descriptor limit {} is low, may cause issues", static_cast<unsigned long>(limit.rlim_cur));
    }
    return true;
}

bool keepFreedHeapMemory()
{
    if (::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeHeapBytes)) != 1) {
        LOG_DEBUG("Heap trim threshold not set; the allocator keeps its own");
        return false;
    }
    return true;
}

void logStartBanner(const stl::Version& version)
{
    const stl::time::DateTime now;
    const long utcMs = stl::time::getUTCTimestamp().value();
    const std::string rule(kBannerWidth, '#');
    const std::string edge = "#" + std::string(kBannerWidth - 2, ' ') + "#";
    std::string banner;
    banner += "\n" + rule + "\n" + edge + "\n";
    banner += "#   Z A R N   -   charging station controller\n";
    banner += edge + "\n";
    banner += fmt::format("# ZARN Service [ Version {} ]\n", version.toString());
    banner += fmt::format("# Start time: weekday {} (UTC: {})\n", now.weekDay(), utcMs);
    banner += rule;
    LOG_INFO("{}", banner);
}

void waitForStopRequest(long pollMs)
{
    while (!serviceStop.load(std::memory_order_acquire)) {
        stl::thread::sleepFor(pollMs);
    }
}

bool supervisedStop(stl::Function<void()> stop, int steps, long stepMs)
{
    // Shared with the stop thread, which may outlive this call after a time-out.
    struct Completion {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto completion = std::make_shared<Completion>();
    stl::Thread(stl::ThreadName("Main-Stop"), [completion, stop]() mutable {
        stop();
        std::lock_guard<std::mutex> guard(completion->mutex);
        completion->done = true;
        completion->changed.notify_all();
    }).detach();

    const auto limit = std::chrono::milliseconds(static_cast<long>(steps) * stepMs);
    std::unique_lock<std::mutex> lock(completion->mutex);
    if (completion->changed.wait_for(lock, limit, [&] { return completion->done; })) {
        return true;
    }
    LOG_WARN("[Main] Shutdown timed out after {} seconds, exiting", (static_cast<long>(steps) * stepMs) / 1000);
    return false;
}

void exitWithoutTeardown(int status)
{
    logging::getLogger()->flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace zarn::process
