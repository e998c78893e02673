// The process entry's own mechanics: the stop request that SIGINT and SIGTERM raise, the open-file
// limit, the start banner, the wait for a stop request and the stop of the service root under a
// time limit. `main` strings them together; they live here so that tests can drive each one.
//
// Lock: none. The stop request and the signal count are lock-free atomics, the only state the
// signal handlers touch besides write(2) and _exit(2). The supervised stop shares one small
// completion record (its own std::mutex, a leaf) with the stop thread it starts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "stl/functional.h"
#include "stl/version.h"

namespace zarn::process {

// Raised by the first SIGINT or SIGTERM; `main` polls it.
extern std::atomic<bool> serviceStop;
// Signals received so far (SIGINT and SIGTERM together); a second one ends the process at once.
extern std::atomic<int32_t> signalCount;

// The texts written to standard error by the SIGINT handler (one write(2) each).
inline constexpr char kShutdownNotice[] = "\n[Main] Shutting down... (press Ctrl+C again to force)\n";
inline constexpr char kForcedExitNotice[] = "\n[Main] Forced exit (second signal)\n";
static_assert(sizeof(kShutdownNotice) - 1 == 55, "shutdown notice is 55 bytes");
static_assert(sizeof(kForcedExitNotice) - 1 == 36, "forced-exit notice is 36 bytes");

// Exit status of a second signal.
inline constexpr int kForcedExitStatus = 1;

// Period of the main thread's check of the stop request, ms.
inline constexpr long kStopPollMs = 500;
// The stop of the service root may take at most kStopWaitSteps * kStopWaitStepMs (15 s).
inline constexpr int kStopWaitSteps = 150;
inline constexpr long kStopWaitStepMs = 100;

// SIGINT: counts, raises the stop request, writes the shutdown notice; on the second signal
// writes the forced-exit notice and ends the process with status 1.
void sigIntHandler(int signal);
// SIGTERM: counts and raises the stop request; on the second signal ends the process with
// status 1. Writes nothing.
void sigTermHandler(int signal);
// Installs both handlers with sigaction (empty mask, no flags). False when one could not be set.
bool installSignalHandlers();

// Raises the soft open-file limit to the hard limit and warns when it stays below 1024. False
// when the limit cannot be read or raised.
bool increaseFileDescriptorLimit();

// Freed memory at the top of a heap that the allocator keeps for reuse instead of handing it back
// to the kernel (bytes). The sync sessions and the WebSocket frames allocate and free buffers of
// about 90 KB per message; handing those back and faulting them in again costs more than the
// memory held.
constexpr size_t kKeptFreeHeapBytes = 4U * 1024U * 1024U;
// Sets the allocator's trim threshold to kKeptFreeHeapBytes. False when the allocator refuses (a
// sanitizer's allocator does).
bool keepFreedHeapMemory();

// Logs the start banner at info: a frame of '#' lines, the version line and the start time line
// (weekday, Monday 0 to Sunday 6, and UTC milliseconds), closed by a line of 138 '#'.
void logStartBanner(const stl::Version& version);

// Sleeps in steps of `pollMs` until the stop request is raised.
void waitForStopRequest(long pollMs = kStopPollMs);

// Runs `stop` on a detached thread and waits until it has returned, at most steps * stepMs.
// True when it returned in time. On false the thread still runs: the caller must end the process
// without destroying what the stop uses (see exitWithoutTeardown).
bool supervisedStop(stl::Function<void()> stop, int steps = kStopWaitSteps, long stepMs = kStopWaitStepMs);

// Flushes the log and standard output, then ends the process with `status` without running
// static destructors or exit handlers (another thread may still be using the singletons).
[[noreturn]] void exitWithoutTeardown(int status);

}  // namespace zarn::process
