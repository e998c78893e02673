#include "zarn/http/worker_pool.h"

#include <pthread.h>

#include <chrono>
#include <utility>

#include "log/logging.h"

namespace zarn::http {

WorkerPool::WorkerPool(size_t maxWorkers, size_t keptWorkers, long idleExitMs)
    : m_maxWorkers(maxWorkers == 0 ? 1 : maxWorkers),
      m_keptWorkers(keptWorkers < m_maxWorkers ? keptWorkers : m_maxWorkers),
      m_idleExitMs(idleExitMs)
{
}

WorkerPool::~WorkerPool()
{
    shutdown();
}

void WorkerPool::_reap(std::vector<std::thread>& finished)
{
    for (const std::thread::id id : m_ended) {
        const auto found = m_threads.find(id);
        if (found != m_threads.end()) {
            finished.push_back(std::move(found->second));
            m_threads.erase(found);
        }
    }
    m_ended.clear();
}

void WorkerPool::enqueue(std::function<void()> task)
{
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping) {
            return;
        }
        _reap(finished);
        m_tasks.push_back(std::move(task));
        // Every idle worker takes one queued task; one more is started when none is left for
        // this one and the pool is below its limit.
        if (m_tasks.size() > m_idle && m_threads.size() < m_maxWorkers) {
            try {
                std::thread worker([this] { run(); });
                const std::thread::id id = worker.get_id();
                m_threads.emplace(id, std::move(worker));
            } catch (const std::system_error& e) {
                // The running workers take the task when they are free.
                LOG_WARN("HTTP request worker not started: {}", e.what());
            }
        }
    }
    m_wake.notify_one();
    // Ended workers have left their loop; joining them takes no time.
    for (std::thread& thread : finished) {
        thread.join();
    }
}

void WorkerPool::shutdown()
{
    std::map<std::thread::id, std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            threads.swap(m_threads);
            m_ended.clear();
        }
        if (threads.empty()) {
            return;
        }
        for (auto& entry : threads) {
            entry.second.join();
        }
        threads.clear();
    }
}

size_t WorkerPool::workers() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_threads.size() - m_ended.size();
}

size_t WorkerPool::idleWorkers() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_idle;
}

void WorkerPool::run()
{
    ::pthread_setname_np(::pthread_self(), "HTTP-Worker");
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (!m_tasks.empty()) {
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
                LOG_ERROR("HTTP request worker: a task ended with an exception");
            }
            task = nullptr;  // whatever the task holds goes before the next wait
            lock.lock();
            continue;
        }
        if (m_stopping) {
            break;
        }
        ++m_idle;
        const bool kept = m_threads.size() - m_ended.size() <= m_keptWorkers;
        bool expired = false;
        if (kept) {
            m_wake.wait(lock);
        } else {
            expired = m_wake.wait_for(lock, std::chrono::milliseconds(m_idleExitMs)) == std::cv_status::timeout;
        }
        --m_idle;
        if (expired && m_tasks.empty() && !m_stopping && m_threads.size() - m_ended.size() > m_keptWorkers) {
            break;
        }
    }
    if (!m_stopping) {
        // Joined by the next enqueue (or by shutdown, which also takes the stopped ones).
        m_ended.push_back(std::this_thread::get_id());
    }
}

}  // namespace zarn::http
