// A protocol service for card-road tests: answers authorizeIdTag with a set answer, records every
// question, and can hold its answers until the test releases them (an OCPP request still open).
//
// Lock: one internal mutex over the record; the held answer waits on its condition with a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "zarn/protocol/protocol_service.h"

namespace zarn::test {

class FakeProtocolService final : public protocol::IProtocolService {
public:
    struct Question {
        std::string token;
        IdTokenTypeE type;
    };

    FakeProtocolService(protocol::ProtocolTypeE type, const char* name) : m_type(type), m_name(name) {}

    bool start() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_starts;
        m_running = m_running || m_startSucceeds;
        return m_startSucceeds;
    }
    void stop() override { setRunning(false); }
    bool running() const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_running;
    }
    stl::ErrorE configLoad() override { return stl::ErrorE::Ok; }
    stl::ErrorE configSave() const override { return stl::ErrorE::Ok; }
    protocol::ProtocolTypeE type() const override { return m_type; }
    const char* name() const override { return m_name; }
    protocol::ProtocolConnectionStatusE connectionStatus() const override
    {
        return running() ? protocol::ProtocolConnectionStatusE::Connected
                         : protocol::ProtocolConnectionStatusE::Disconnected;
    }
    nlohmann::json statusJson() const override { return {{"running", running()}}; }
    nlohmann::json configJson() const override { return nlohmann::json::object(); }
    bool applyConfig(const nlohmann::json&) override { return false; }

    uint32_t authorizeIdTag(const stl::String& idToken, IdTokenTypeE type) override
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_questions.push_back(Question{idToken.c_str(), type});
        m_changed.notify_all();
        m_changed.wait_for(guard, std::chrono::seconds(10), [this] { return !m_hold; });
        if (m_delayMs > 0) {
            // The central system takes its time; a stop of the service does not shorten it.
            m_changed.wait_for(guard, std::chrono::milliseconds(m_delayMs), [] { return false; });
        }
        return m_answer;
    }

    void setRunning(bool running)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_running = running;
    }
    // Later starts fail (false) and leave the service stopped, or succeed again (true).
    void setStartSucceeds(bool succeeds)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_startSucceeds = succeeds;
    }
    int starts() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_starts;
    }
    void setAnswer(uint32_t answer)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_answer = answer;
    }
    // Every answer comes this much later.
    void setDelayMs(long ms)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_delayMs = ms;
    }
    // Held answers wait until release() (at most 10 s).
    void hold()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_hold = true;
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    std::vector<Question> questions() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_questions;
    }
    bool waitForQuestions(size_t count, long timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_questions.size() >= count; });
    }

private:
    const protocol::ProtocolTypeE m_type;
    const char* const m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_running = true;
    bool m_hold = false;
    bool m_startSucceeds = true;
    int m_starts = 0;
    uint32_t m_answer = kAuthorizeAccepted;
    long m_delayMs = 0;
    std::vector<Question> m_questions;
};

}  // namespace zarn::test
