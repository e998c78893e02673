#include "zarn/http/worker_pool.h"

#include <pthread.h>

#include <algorithm>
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

size_t WorkerPool::_alive() const
{
    return m_threads.size() - m_ended.size();
}

void WorkerPool::_reap(std::vector<std::thread>& finished)
{
    for (const std::thread::id id : m_ended) {
        const auto found = m_threads.find(id);
        if (found != m_threads.end()) {
            finished.push_back(std::move(found->second->thread));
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
        if (!m_idle.empty()) {
            // The worker idle last takes it; the others go on counting their idle time. Woken
            // under the lock: once it has run the task it may end and be reaped at once.
            Worker* worker = m_idle.back();
            m_idle.pop_back();
            worker->task = std::move(task);
            worker->wake.notify_one();
        } else if (_alive() < m_maxWorkers) {
            auto worker = std::make_unique<Worker>();
            if (m_tasks.empty()) {
                worker->task = std::move(task);
            } else {
                // Tasks left waiting by a worker that did not start go first: the new task
                // waits its turn behind them.
                m_tasks.push_back(std::move(task));
                worker->task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            Worker* starting = worker.get();
            try {
                // It waits for the lock, so it is in the table before it looks at anything.
                starting->thread = std::thread([this, starting] { run(*starting); });
                const std::thread::id id = starting->thread.get_id();
                m_threads.emplace(id, std::move(worker));
            } catch (const std::system_error& e) {
                // The running workers take the task when they are free. It was the first to
                // run (the others, if any, came after it), so it goes back to the front.
                LOG_WARN("HTTP request worker not started: {}", e.what());
                m_tasks.push_front(std::move(starting->task));
            }
        } else {
            m_tasks.push_back(std::move(task));
        }
    }
    // Ended workers have left their loop; joining them takes no time.
    for (std::thread& thread : finished) {
        thread.join();
    }
}

void WorkerPool::shutdown()
{
    std::map<std::thread::id, std::unique_ptr<Worker>> threads;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        for (auto& entry : m_threads) {
            entry.second->wake.notify_one();
        }
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            threads.swap(m_threads);
            m_ended.clear();
        }
        if (threads.empty()) {
            return;
        }
        // The workers (and their wake-ups, which the idle stack may still name) live until
        // joined.
        for (auto& entry : threads) {
            entry.second->thread.join();
        }
        threads.clear();
    }
}

size_t WorkerPool::workers() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return _alive();
}

size_t WorkerPool::idleWorkers() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_idle.size();
}

void WorkerPool::run(Worker& self)
{
    ::pthread_setname_np(::pthread_self(), "HTTP-Worker");
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        std::function<void()> task;
        if (self.task) {
            task = std::move(self.task);
            self.task = nullptr;
        } else if (!m_tasks.empty()) {
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        if (task) {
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
        m_idle.push_back(&self);
        const auto woken = [this, &self] { return static_cast<bool>(self.task) || m_stopping; };
        bool leave = false;
        if (_alive() <= m_keptWorkers) {
            self.wake.wait(lock, woken);
        } else if (!self.wake.wait_for(lock, std::chrono::milliseconds(m_idleExitMs), woken)) {
            // Nothing came within the idle time: a worker beyond the kept ones ends.
            leave = _alive() > m_keptWorkers;
        }
        if (!self.task) {
            // Not taken off the idle stack by a hand-over.
            m_idle.erase(std::find(m_idle.begin(), m_idle.end(), &self));
        }
        if (leave) {
            break;
        }
    }
    if (!m_stopping) {
        // Joined by the next enqueue (or by shutdown, which also takes the stopped ones).
        m_ended.push_back(std::this_thread::get_id());
    }
}

}  // namespace zarn::http
