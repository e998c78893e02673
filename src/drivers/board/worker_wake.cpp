#include "drivers/board/worker_wake.h"

#include <chrono>

namespace stl::driver::board {

bool WorkerWake::waitFor(long timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto woken = [this] { return m_pending || m_stop; };
    bool result = true;
    if (timeoutMs < 0) {
        m_changed.wait(lock, woken);
    } else {
        result = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
    }
    m_pending = false;
    return result;
}

void WorkerWake::notify()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pending = true;
    }
    m_changed.notify_all();
}

void WorkerWake::requestStop()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
}

void WorkerWake::clearStop()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stop = false;
}

bool WorkerWake::stopRequested() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_stop;
}

}  // namespace stl::driver::board
