// The request workers of the REST API as a task queue of the HTTP library (httplib::TaskQueue):
// at most `maxWorkers` threads run tasks at once, as the library's fixed pool would, but a thread
// is started only when a task finds no idle worker, and a worker beyond the `keptWorkers` that
// has had nothing to do for `idleExitMs` ends. An idle station thus holds a few sleeping workers
// instead of the whole pool; under load the pool grows to its limit at once and tasks beyond it
// wait in order. Kept workers sleep without a time-out (no wake-ups while nothing happens).
//
// A task goes to the worker that became idle last, each worker waiting on a wake-up of its own:
// under a light steady load the same few workers serve every task, and the others stay idle
// long enough to end. (Woken in turn, every worker would serve now and then, and none would ever
// reach its idle time.)
//
// Workers are named "HTTP-Worker". shutdown() lets the workers run every queued task, then joins
// them all; enqueue after shutdown drops the task.
//
// Lock: m_lock (std::mutex) guards the queue, the counts, the idle stack and the thread table; a
// leaf lock (tasks run without it). enqueue may be called under the caller's own lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace zarn::http {

class WorkerPool final : public httplib::TaskQueue {
public:
    WorkerPool(size_t maxWorkers, size_t keptWorkers, long idleExitMs);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void enqueue(std::function<void()> task) override;
    void shutdown() override;

    // Worker threads alive now, and those of them waiting for a task.
    size_t workers() const;
    size_t idleWorkers() const;

private:
    struct Worker {
        std::thread thread;
        std::condition_variable wake;
        std::function<void()> task;  // handed over while the worker is idle
    };

    void run(Worker& self);
    size_t _alive() const;                           // m_lock held
    void _reap(std::vector<std::thread>& finished);  // m_lock held; hands out ended threads

    const size_t m_maxWorkers;
    const size_t m_keptWorkers;
    const long m_idleExitMs;

    mutable std::mutex m_lock;
    std::deque<std::function<void()>> m_tasks;  // waiting while every worker is busy
    std::map<std::thread::id, std::unique_ptr<Worker>> m_threads;
    std::vector<Worker*> m_idle;           // idle workers, the one idle last at the back
    std::vector<std::thread::id> m_ended;  // workers that left; joined by the next caller
    bool m_stopping = false;
};

}  // namespace zarn::http
