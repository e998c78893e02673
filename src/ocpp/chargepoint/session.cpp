#include "ocpp/chargepoint/session.h"

#include <algorithm>

namespace ocpp::chargepoint {

using namespace std::chrono;

milliseconds retryWait(milliseconds retryInterval, unsigned failures, double jitter)
{
    const double base = static_cast<double>(retryInterval.count());
    const unsigned doublings = failures > 0 ? std::min(failures - 1, 20u) : 0;
    double wait = base * static_cast<double>(1u << doublings);
    wait += wait * 0.3 * std::clamp(jitter, 0.0, 1.0);
    const double cap = static_cast<double>(kMaxRetryWait.count());
    return milliseconds(static_cast<int64_t>(std::min(wait, cap)));
}

Session::Session(SessionHooks hooks, SessionTimings timings)
    : m_hooks(std::move(hooks)), m_timings(timings), m_random(std::random_device{}())
{
    m_client.setCallHandler(m_hooks.callHandler);
    m_client.setFrameTracer(m_hooks.tracer);
    m_client.setClosedHandler([this] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lost = true;
            m_accepted = false;
        }
        m_cv.notify_all();
    });
}

Session::~Session()
{
    stop();
}

void Session::start()
{
    if (m_worker.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
    }
    m_cancel.store(false);
    m_worker = std::thread([this] { workerLoop(); });
}

void Session::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cancel.store(true);
    m_cv.notify_all();
    // Ends a connection attempt or a call of the worker at once; the worker closes again itself.
    m_client.close();
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_client.close();
}

bool Session::accepted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
}

uint64_t Session::linkNumber() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_link;
}

RegistrationStatus Session::registrationStatus() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

std::string Session::lastConnectFailure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectFailure;
}

void Session::reconnect()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reconnect = true;
    }
    m_cv.notify_all();
}

double Session::nextJitter()
{
    if (m_hooks.jitter) {
        return m_hooks.jitter();
    }
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
}

void Session::noteSent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastSent = steady_clock::now();
}

Session::Wake Session::sleepUntil(steady_clock::time_point until, bool watchInterval)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_until(lock, until, [&] {
        return m_stop || m_reconnect || m_lost || m_bootTriggered || (watchInterval && m_intervalChanged);
    });
    if (m_stop || m_reconnect || m_lost) {
        return Wake::Ended;
    }
    if (m_bootTriggered) {
        m_bootTriggered = false;
        return Wake::BootTriggered;
    }
    if (watchInterval && m_intervalChanged) {
        m_intervalChanged = false;
        return Wake::IntervalChanged;
    }
    return Wake::Time;
}

void Session::triggerBoot()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bootTriggered = true;
    }
    m_cv.notify_all();
}

void Session::heartbeatIntervalChanged()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_intervalChanged = true;
    }
    m_cv.notify_all();
}

rpc::CallOutcome Session::call(const std::string& action, const nlohmann::json& payload, milliseconds timeout,
                               bool beforeAccepted)
{
    return callRun(action, payload, timeout, timeout, beforeAccepted, rpc::RpcClient::NextSource(),
                   rpc::RpcClient::RunAnswered(), nullptr);
}

rpc::CallOutcome Session::deliver(const std::string& action, const nlohmann::json& payload, milliseconds timeout,
                                  bool beforeAccepted)
{
    return callRun(action, payload, timeout, m_timings.turnWait, beforeAccepted, rpc::RpcClient::NextSource(),
                   rpc::RpcClient::RunAnswered(), nullptr);
}

rpc::CallOutcome Session::callRun(const std::string& action, const nlohmann::json& payload, milliseconds timeout,
                                  const rpc::RpcClient::NextSource& next, const rpc::RpcClient::RunAnswered& answered,
                                  const std::shared_ptr<const std::string>& text)
{
    return callRun(action, payload, timeout, m_timings.turnWait, false, next, answered, text);
}

rpc::CallOutcome Session::callRun(const std::string& action, const nlohmann::json& payload, milliseconds timeout,
                                  milliseconds turnWait, bool beforeAccepted, const rpc::RpcClient::NextSource& next,
                                  const rpc::RpcClient::RunAnswered& answered,
                                  const std::shared_ptr<const std::string>& text)
{
    const auto made = steady_clock::now();
    if (!beforeAccepted) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_until(lock, made + timeout, [this] { return m_stop || m_accepted; }) || m_stop) {
            return rpc::CallOutcome{};  // not sent: no registration in time
        }
    }
    // What the registration wait left of the wait for the turn (a free turn is taken at once).
    const milliseconds turnLeft =
        std::max(duration_cast<milliseconds>(made + turnWait - steady_clock::now()), milliseconds(0));
    noteSent();
    rpc::CallOutcome outcome = m_client.callRun(action, payload, timeout, next, answered, text, turnLeft);
    noteSent();
    return outcome;
}

void Session::workerLoop()
{
    unsigned failures = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) {
                return;
            }
            m_reconnect = false;
            m_lost = false;
            m_accepted = false;
            m_bootTriggered = false;
        }
        const rpc::RpcConnectSettings settings = m_hooks.settings ? m_hooks.settings() : rpc::RpcConnectSettings{};
        std::string why;
        if (m_client.connect(settings, &why, &m_cancel) != stl::ErrorE::Ok) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connectFailure = settings.url + ": " + why;
            }
            if (m_hooks.connectionFailed) {
                m_hooks.connectionFailed();
            }
            ++failures;
            backOff(steady_clock::now() + retryWait(m_timings.retryInterval, failures, nextJitter()));
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_link;
            m_connectFailure.clear();
        }
        if (m_hooks.connectionStateChanged) {
            m_hooks.connectionStateChanged(true);
        }
        const bool wasAccepted = runConnection();
        if (wasAccepted) {
            failures = 0;
        }
        m_client.close();
        bool stopping;
        bool requested;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_accepted = false;
            stopping = m_stop;
            requested = m_reconnect;
        }
        if (stopping) {
            return;
        }
        if (m_hooks.connectionStateChanged) {
            m_hooks.connectionStateChanged(false);
        }
        if (requested) {
            continue;  // new settings: at once
        }
        ++failures;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lost = false;
        }
        backOff(steady_clock::now() + retryWait(m_timings.retryInterval, failures, nextJitter()));
    }
}

void Session::backOff(steady_clock::time_point until)
{
    // A boot asked for on the link that just ended is not sent on the next one.
    while (sleepUntil(until) == Wake::BootTriggered) {
    }
}

std::optional<RegistrationStatus> Session::sendBoot(uint32_t& retrySec)
{
    const rpc::CallOutcome boot =
        call("BootNotification", m_hooks.bootPayload ? m_hooks.bootPayload() : nlohmann::json::object(),
             m_timings.callTimeout, true);
    uint32_t interval = 0;
    RegistrationStatus status = RegistrationStatus::Pending;
    bool answered = false;
    if (boot.ok()) {
        const auto& p = boot.payload;
        if (p.contains("interval") && p["interval"].is_number_integer() && p["interval"].get<int64_t>() > 0) {
            interval = static_cast<uint32_t>(std::min<int64_t>(p["interval"].get<int64_t>(), UINT32_MAX));
        }
        answered = p.contains("status") && p["status"].is_string() &&
                   ocpp::types::ocpp16::fromString(p["status"].get<std::string>(), status);
    }
    retrySec = answered && interval != 0 ? interval : kBootRetryDefaultSec;
    if (!answered) {
        return std::nullopt;
    }
    if (m_hooks.answered) {
        m_hooks.answered("BootNotification", boot.payload);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = status;
        m_bootIntervalSec = interval;
        m_accepted = status == RegistrationStatus::Accepted;
    }
    if (m_hooks.registered) {
        m_hooks.registered(status);
    }
    if (status == RegistrationStatus::Accepted) {
        m_cv.notify_all();
        if (interval != 0 && m_hooks.bootIntervalReceived) {
            m_hooks.bootIntervalReceived(interval);
        }
    }
    return status;
}

bool Session::runConnection()
{
    bool everAccepted = false;
    bool bootNow = true;
    uint32_t retrySec = kBootRetryDefaultSec;
    for (;;) {
        // Registration: the boot, repeated at the answer's interval until one is Accepted (at
        // once when the central system triggers one).
        bool registered = bootNow && sendBoot(retrySec) == RegistrationStatus::Accepted;
        while (!registered) {
            if (sleepUntil(steady_clock::now() + seconds(retrySec)) == Wake::Ended) {
                return everAccepted;
            }
            registered = sendBoot(retrySec) == RegistrationStatus::Accepted;
        }
        everAccepted = true;
        bootNow = false;
        // Heartbeats after silence, until a triggered boot's answer takes the registration back.
        for (;;) {
            uint32_t intervalSec;
            steady_clock::time_point lastSent;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                intervalSec = m_bootIntervalSec != 0 ? m_bootIntervalSec : kHeartbeatDefaultSec;
                lastSent = m_lastSent;
            }
            if (m_hooks.heartbeatInterval) {
                intervalSec = m_hooks.heartbeatInterval();
            }
            if (intervalSec == 0) {
                intervalSec = kHeartbeatDefaultSec;
            }
            const auto due = lastSent + seconds(intervalSec);
            const Wake wake = sleepUntil(due, true);
            if (wake == Wake::Ended) {
                return everAccepted;
            }
            if (wake == Wake::BootTriggered) {
                // Unanswered, it changes nothing; answered other than Accepted, the boot is
                // repeated at its interval.
                const std::optional<RegistrationStatus> status = sendBoot(retrySec);
                if (status && *status != RegistrationStatus::Accepted) {
                    break;
                }
                continue;
            }
            if (wake == Wake::Time && steady_clock::now() >= due) {
                const rpc::CallOutcome beat = call("Heartbeat", nlohmann::json::object(), m_timings.callTimeout, true);
                if (beat.ok() && m_hooks.answered) {
                    m_hooks.answered("Heartbeat", beat.payload);
                }
            }
        }
    }
}

}  // namespace ocpp::chargepoint
