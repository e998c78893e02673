#include "stl/thread.h"

#include "log/logging.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace stl {

Thread::Thread(Thread&& other) noexcept
    : m_thread(std::move(other.m_thread)), m_completion(std::move(other.m_completion))
{
}

Thread& Thread::operator=(Thread&& other)
{
    if (this == &other) {
        return *this;
    }
    if (m_thread.joinable()) {
        LOG_WARN("Thread move assignment: replacing joinable thread, detaching");
        m_thread.detach();
    }
    m_thread = std::move(other.m_thread);
    m_completion = std::move(other.m_completion);
    return *this;
}

Thread::~Thread()
{
    if (!m_thread.joinable()) {
        return;
    }
    if (waitDone(kJoinTimeoutMs)) {
        // The function has returned; the thread only unwinds its start routine now.
        m_thread.join();
    } else {
        LOG_WARN("Thread destructor: join timed out, detaching thread");
        m_thread.detach();
    }
}

bool Thread::waitDone(long timeoutMs) const
{
    if (!m_completion) {
        return true;
    }
    // steady_clock waits run on the monotonic clock, so a wall-clock step cannot stretch them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_completion->mutex);
    return m_completion->changed.wait_until(lock, deadline, [this] { return m_completion->done; });
}

void Thread::join()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_completion.reset();
}

void Thread::detach()
{
    if (m_thread.joinable()) {
        m_thread.detach();
    }
    m_completion.reset();
}

namespace thread {

namespace {

// Sleeps for the given span, resuming after signal interruptions for the time left; any other
// failure ends the sleep early.
void sleepSpan(time_t seconds, long nanoseconds)
{
    timespec request{seconds, nanoseconds};
    timespec remaining{};
    while (::nanosleep(&request, &remaining) != 0) {
        if (errno != EINTR) {
            return;
        }
        request = remaining;
    }
}

long monotonicNanos()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000000000L + static_cast<long>(now.tv_nsec);
}

}  // namespace

void setCurrentName(const char* name)
{
    if (name == nullptr || name[0] == '\0') {
        return;
    }
    // The system's limit: 16 bytes with the terminating NUL.
    char text[16] = {};
    std::memcpy(text, name, std::min<size_t>(std::strlen(name), sizeof text - 1));
    ::pthread_setname_np(::pthread_self(), text);
}

void sleepFor(long ms)
{
    if (ms <= 0) {
        return;
    }
    sleepSpan(static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L);
}

void sleepForUs(long us)
{
    if (us <= 0) {
        return;
    }
    sleepSpan(static_cast<time_t>(us / 1000000), (us % 1000000) * 1000L);
}

void sleepForNs(long ns)
{
    if (ns <= 0) {
        return;
    }
    sleepSpan(static_cast<time_t>(ns / 1000000000L), ns % 1000000000L);
}

void delayForNs(long ns)
{
    // Reads the real monotonic clock directly: this is a hardware delay, and a test clock that
    // does not move would make it spin for ever.
    const long start = monotonicNanos();
    while (static_cast<double>(ns) >= static_cast<double>(monotonicNanos() - start)) {
    }
}

void yield()
{
    ::sched_yield();
}

}  // namespace thread

}  // namespace stl
