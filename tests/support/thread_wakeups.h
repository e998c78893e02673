// Wake-ups of this process's threads, read from /proc/self/task/<tid>/status: a thread's
// voluntary context switches count how often it went to sleep, so over a quiet window they count
// how often it woke up. Tests of idle workers take a snapshot before starting the worker, and
// then count the wake-ups of the threads started since.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace zarn::test {

// Thread id -> voluntary context switches so far, for every thread of this process.
inline std::map<pid_t, long> threadWakeups()
{
    // A sanitizer runtime starts a background thread of its own with the first thread of the
    // process (ThreadSanitizer's wakes every 100 ms); one thread is started and joined first, so
    // that such a thread is already in the snapshot and never counted as new.
    static std::once_flag runtimeThreads;
    std::call_once(runtimeThreads, [] { std::thread([] {}).join(); });
    std::map<pid_t, long> out;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return out;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            const std::string key = "voluntary_ctxt_switches:";
            if (line.compare(0, key.size(), key) == 0) {
                out[static_cast<pid_t>(std::atol(entry->d_name))] = std::atol(line.c_str() + key.size());
                break;
            }
        }
    }
    ::closedir(tasks);
    return out;
}

// Wake-ups during `window` of the threads that were not in `before` (the threads started since
// that snapshot). A thread that ends during the window counts with what it had at its start.
inline long wakeupsOfNewThreads(const std::map<pid_t, long>& before, std::chrono::milliseconds window)
{
    std::map<pid_t, long> start;
    for (const auto& [tid, switches] : threadWakeups()) {
        if (before.count(tid) == 0) {
            start[tid] = switches;
        }
    }
    std::this_thread::sleep_for(window);
    long woken = 0;
    for (const auto& [tid, switches] : threadWakeups()) {
        const auto it = start.find(tid);
        if (it != start.end()) {
            woken += switches - it->second;
        }
    }
    return woken;
}

}  // namespace zarn::test
