// An OCPP 2.0.1 charging station of the layer's interface that sends nothing: it records every
// request in its JSON form, answers from a script (per action, in order, the last one repeated;
// a minimal valid answer otherwise) and keeps the events handler the service gave it, so that a
// test can play the CSMS's requests on it. Header-only.
//
// Lock: m_mutex guards the records and the script; calls may come from several threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ocpp/chargepoint/i_charge_point20.h"

namespace zarn::test {

class FakeChargePoint20 : public ocpp::chargepoint::ocpp20::IChargePoint20 {
public:
    struct Call {
        std::string action;
        nlohmann::json request;
    };
    // One scripted answer: a payload, or a failure with an error code.
    struct Answer {
        nlohmann::json payload;
        std::string error;  // non-empty: the call fails with it
    };

    // What the tests hold of the fake after the service made it (the service owns the object).
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Call> calls;
        std::map<std::string, std::vector<Answer>> script;
        std::map<std::string, size_t> used;
        ocpp::chargepoint::ocpp20::IChargePointEventsHandler20* handler = nullptr;
        int made = 0;     // charge points made
        int stopped = 0;  // stop() calls
        bool startFails = false;
        std::string held;  // calls of this action ("stop": stop()) wait until it is cleared
    };

    FakeChargePoint20(std::shared_ptr<Shared> shared, ocpp::chargepoint::ocpp20::IChargePointEventsHandler20& handler)
        : m_shared(std::move(shared))
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->handler = &handler;
        ++m_shared->made;
    }

    // A factory for Ocpp201Service that makes fakes over `shared`.
    static std::function<std::unique_ptr<IChargePoint20>(ocpp::config::IChargePointConfig20&,
                                                         ocpp::chargepoint::ocpp20::IChargePointEventsHandler20&)>
    factory(std::shared_ptr<Shared> shared)
    {
        return
            [shared](ocpp::config::IChargePointConfig20&, ocpp::chargepoint::ocpp20::IChargePointEventsHandler20& h) {
                return std::unique_ptr<IChargePoint20>(new FakeChargePoint20(shared, h));
            };
    }

    bool resetData() override { return true; }
    bool start() override
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        return !m_shared->startFails;
    }
    bool stop() override
    {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        ++m_shared->stopped;
        m_shared->changed.notify_all();
        m_shared->changed.wait(lock, [&] { return m_shared->held != "stop"; });
        return true;
    }
    bool reconnect() override { return true; }

protected:
    bool callAction(const std::string& action, const nlohmann::json& request, nlohmann::json& response,
                    std::string& error, std::string& message) override
    {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        m_shared->calls.push_back({action, request});
        m_shared->changed.notify_all();
        m_shared->changed.wait(lock, [&] { return m_shared->held != action; });
        Answer answer{defaultAnswer(action), ""};
        const auto scripted = m_shared->script.find(action);
        if (scripted != m_shared->script.end() && !scripted->second.empty()) {
            size_t& n = m_shared->used[action];
            answer = scripted->second[std::min(n, scripted->second.size() - 1)];
            ++n;
        }
        if (!answer.error.empty()) {
            error = answer.error;
            message = "scripted failure";
            return false;
        }
        response = answer.payload;
        return true;
    }

private:
    static nlohmann::json defaultAnswer(const std::string& action)
    {
        if (action == "BootNotification") {
            return {{"status", "Accepted"}, {"currentTime", "2026-12-27T06:00:00.000Z"}, {"interval", 300}};
        }
        if (action == "Authorize") {
            return {{"idTokenInfo", {{"status", "Accepted"}}}};
        }
        if (action == "Heartbeat") {
            return {{"currentTime", "2026-12-27T06:00:00.000Z"}};
        }
        return nlohmann::json::object();
    }

    std::shared_ptr<Shared> m_shared;
};

}  // namespace zarn::test
