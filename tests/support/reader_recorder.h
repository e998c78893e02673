// Records what a card reader reports through its three callbacks, for reader and manager tests:
// install() gives the reader the recorder's callbacks and itself as the user argument. Waits on
// the records are bounded and never sleep a fixed time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/rfid/rfid_reader_base.h"
#include "support/wait.h"

namespace zarn::test {

class ReaderRecorder {
public:
    using State = stl::driver::rfid::RFIDConnectionStateE;

    void install(stl::driver::rfid::RFIDReaderBase& reader)
    {
        reader.setCardReadCallback(&ReaderRecorder::onRead);
        reader.setCardRemovedCallback(&ReaderRecorder::onRemoved);
        reader.setStatusCallback(&ReaderRecorder::onStatus);
        reader.setCallbackArg(this);
    }

    std::vector<std::string> reads() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_reads;
    }
    size_t removals() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_removals;
    }
    std::vector<State> states() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_states;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_reads.clear();
        m_removals = 0;
        m_states.clear();
    }

    // Waits until `done` holds for the records (checked under the lock) or the time is up.
    template <typename Pred>
    bool waitFor(Pred done, long timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return done(*this); });
    }
    bool waitForReads(size_t n, long timeoutMs = 5000)
    {
        return waitFor([n](const ReaderRecorder& r) { return r.m_reads.size() >= n; }, timeoutMs);
    }
    bool waitForRemovals(size_t n, long timeoutMs = 5000)
    {
        return waitFor([n](const ReaderRecorder& r) { return r.m_removals >= n; }, timeoutMs);
    }
    bool waitForState(State state, long timeoutMs = 5000)
    {
        return waitFor([state](const ReaderRecorder& r) { return !r.m_states.empty() && r.m_states.back() == state; },
                       timeoutMs);
    }

private:
    static void onRead(const stl::String& uid, void* arg)
    {
        auto* self = static_cast<ReaderRecorder*>(arg);
        std::lock_guard<std::mutex> guard(self->m_mutex);
        self->m_reads.emplace_back(uid.c_str());
        self->m_changed.notify_all();
    }
    static void onRemoved(void* arg)
    {
        auto* self = static_cast<ReaderRecorder*>(arg);
        std::lock_guard<std::mutex> guard(self->m_mutex);
        ++self->m_removals;
        self->m_changed.notify_all();
    }
    static void onStatus(State state, void* arg)
    {
        auto* self = static_cast<ReaderRecorder*>(arg);
        std::lock_guard<std::mutex> guard(self->m_mutex);
        self->m_states.push_back(state);
        self->m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_reads;
    size_t m_removals = 0;
    std::vector<State> m_states;
};

}  // namespace zarn::test
