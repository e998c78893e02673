// A protocol service for card-road tests: answers authorizeIdTag with a set answer, records every
// question, and can hold its answers until the test releases them (an OCPP request still open).
//
// Lock: one internal mutex over the record; the held answer waits on its condition with a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "stl/memory.h"
#include "zarn/protocol/protocol_proxy_manager.h"
#include "zarn/protocol/protocol_service.h"

namespace zarn::test {

class FakeProtocolService final : public protocol::IProtocolService {
public:
    // How often the manager drove the service.
    struct Calls {
        int starts = 0;
        int stops = 0;
        int destroys = 0;
        int applies = 0;
    };
    struct Question {
        std::string token;
        IdTokenTypeE type;
    };

    FakeProtocolService(protocol::ProtocolTypeE type, const char* name) : m_type(type), m_name(name) {}

    bool start() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_calls.starts;
        m_running = m_startResult;
        return m_startResult;
    }
    void stop() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_calls.stops;
        m_running = false;
    }
    void destroy() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_calls.destroys;
        m_running = false;
    }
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
    bool applyConfig(const nlohmann::json& config) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_calls.applies;
        m_applied = config;
        return false;
    }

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
    // What start() answers (and whether the service runs afterwards).
    void setStartResult(bool result)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_startResult = result;
    }
    Calls calls() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    // The settings of the last applyConfig.
    nlohmann::json applied() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_applied;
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
    bool m_startResult = true;
    Calls m_calls;
    nlohmann::json m_applied;
    bool m_hold = false;
    uint32_t m_answer = kAuthorizeAccepted;
    long m_delayMs = 0;
    std::vector<Question> m_questions;
};

// Registers the station's five protocol services as fakes under their own names, each stopped
// (replacing what was registered); returns them by type.
inline std::map<protocol::ProtocolTypeE, FakeProtocolService*> registerFakeProtocolServices()
{
    using protocol::ProtocolTypeE;
    std::map<ProtocolTypeE, FakeProtocolService*> fakes;
    for (const auto& [type, name] : {std::pair<ProtocolTypeE, const char*>{ProtocolTypeE::CloudStream, "cloud_stream"},
                                     {ProtocolTypeE::Ocpp16, "ocpp16"},
                                     {ProtocolTypeE::Ocpp201, "ocpp21"},
                                     {ProtocolTypeE::ModbusTcp, "modbus_tcp"},
                                     {ProtocolTypeE::Mqtt, "mqtt"}}) {
        auto fake = stl::makeUnique<FakeProtocolService>(type, name);
        fake->setRunning(false);
        fakes[type] = fake.get();
        protocol::ProtocolProxyManager::instance().registerService(std::move(fake));
    }
    return fakes;
}

}  // namespace zarn::test
