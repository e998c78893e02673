// The station's link to the central system in either version: it connects, registers and
// keeps the link alive on a worker thread of its own.
//
// - Connecting: the settings are asked for at every attempt (a changed key or URL is used at
//   the next one). A failed attempt is followed by a wait of RetryInterval, doubled at each
//   further failure with up to 30 % random jitter, at most 30 s; after an Accepted boot the
//   wait starts again at RetryInterval.
// - Registration: after each connection a BootNotification; while the answer is Pending or
//   Rejected it is repeated at the answer's interval (30 s when 0). Until a boot is Accepted only
//   the boot, answers and triggered messages leave: other calls wait, within their time-out.
//   A triggered boot (triggerBoot()) is sent by the worker like the others and its answer is
//   the registration's: Accepted registers (again), Pending or Rejected takes the registration
//   back to repeating the boot at the answer's interval.
// - Heartbeat: after the heartbeat interval of silence from the station (the getter when one is
//   given, read again at heartbeatIntervalChanged() so that a change applies at once; else the
//   boot interval, 300 s when 0).
//
// Lock: m_mutex guards the state below; it is never held while calling the hooks or the RPC
// layer. The hooks are called on the worker thread; the call handler and the tracer on the RPC
// layer's threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "ocpp/rpc/rpc_client.h"
#include "ocpp/types/ocpp16_enums.h"

namespace ocpp::chargepoint {

using RegistrationStatus = ocpp::types::ocpp16::RegistrationStatus;

// Longest wait between connection attempts.
constexpr std::chrono::milliseconds kMaxRetryWait{30000};
// Boot retry interval when a Pending or Rejected answer gives 0, and heartbeat interval when
// an Accepted one gives 0 and no getter is set (seconds).
constexpr uint32_t kBootRetryDefaultSec = 30;
constexpr uint32_t kHeartbeatDefaultSec = 300;
// A transaction message's wait for its answer when the settings give none: long enough for a
// slow central system (the link's loss ends it earlier).
constexpr std::chrono::milliseconds kTransactionTimeout{30000};

// The wait before connection attempt `failures` + 1 after `failures` failed ones (from 1):
// retryInterval * 2^(failures-1), plus jitter * 30 % of that (jitter in [0, 1)), at most
// kMaxRetryWait.
std::chrono::milliseconds retryWait(std::chrono::milliseconds retryInterval, unsigned failures, double jitter);

struct SessionHooks {
    // The connection settings for the next attempt.
    std::function<ocpp::rpc::RpcConnectSettings()> settings;
    // The BootNotification payload.
    std::function<nlohmann::json()> bootPayload;
    // The heartbeat interval in seconds, read at each wait; empty: the boot interval.
    std::function<uint32_t()> heartbeatInterval;
    // The interval of an Accepted boot answer (not called for 0).
    std::function<void(uint32_t seconds)> bootIntervalReceived;
    std::function<void(bool connected)> connectionStateChanged;
    std::function<void()> connectionFailed;
    std::function<void(RegistrationStatus status)> registered;
    // Every answered BootNotification and Heartbeat, with the answer's payload (before
    // `registered` for a boot).
    std::function<void(const std::string& action, const nlohmann::json& answer)> answered;
    // The central system's CALLs.
    ocpp::rpc::RpcClient::CallHandler callHandler;
    ocpp::rpc::RpcClient::FrameTracer tracer;
    // Uniform in [0, 1) for the back-off jitter; empty: a generator seeded from the system.
    std::function<double()> jitter;
};

struct SessionTimings {
    std::chrono::milliseconds retryInterval{1000};
    std::chrono::milliseconds callTimeout{2000};
    // The longest a message that must get through (deliver(), callRun()) waits for its turn: as
    // long as a transaction message and another call ahead of it may hold the turn.
    std::chrono::milliseconds turnWait{kTransactionTimeout + std::chrono::milliseconds(2000)};
};

class Session {
public:
    Session(SessionHooks hooks, SessionTimings timings);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Before start(): the schemas every message is checked against (see RpcClient).
    void setSchemaValidator(std::shared_ptr<const ocpp::rpc::SchemaValidator> validator)
    {
        m_client.setSchemaValidator(std::move(validator));
    }

    void start();
    // Fails waiting calls, closes the connection and joins the worker; no hook is called after.
    void stop();

    // A station CALL whose caller waits for its answer: before an Accepted boot it waits for
    // one within `timeout` unless `beforeAccepted` (triggered messages), NotConnected when none
    // comes in time; then for its turn within what is left of `timeout` (Timeout, not sent, when
    // it does not come); then for its answer `timeout` from when it left.
    ocpp::rpc::CallOutcome call(const std::string& action, const nlohmann::json& payload,
                                std::chrono::milliseconds timeout, bool beforeAccepted = false);
    // Like call(), for a message that must reach the central system rather than answer its
    // caller soon (a status, a notification): it waits for its turn up to SessionTimings::turnWait
    // from when it was made, behind a transaction message that waits for its answer.
    ocpp::rpc::CallOutcome deliver(const std::string& action, const nlohmann::json& payload,
                                   std::chrono::milliseconds timeout, bool beforeAccepted = false);
    // A run of station CALLs after an Accepted boot (RpcClient::callRun), waiting for its turn as
    // deliver() does.
    ocpp::rpc::CallOutcome callRun(const std::string& action, const nlohmann::json& payload,
                                   std::chrono::milliseconds timeout, const ocpp::rpc::RpcClient::NextSource& next,
                                   const ocpp::rpc::RpcClient::RunAnswered& answered,
                                   const std::shared_ptr<const std::string>& text = nullptr);
    // A CALL was queued that may follow the run's CALL in flight (RpcClient::offerNext).
    void offerNext() { m_client.offerNext(); }

    bool connected() const { return m_client.connected(); }
    bool accepted() const;
    // Counts the connections made (from 1 with the first): another number, another link.
    uint64_t linkNumber() const;
    // Whether the central system was heard after `since` (a frame or a pong), on any link: ask
    // linkNumber() afterwards to know it was this one.
    bool heardSince(std::chrono::steady_clock::time_point since) const { return m_client.lastHeard() > since; }
    RegistrationStatus registrationStatus() const;
    // Why the last connection attempt failed: the address and the reason ("ws://host/x: connection
    // refused"); empty before any failure and once a connection is open.
    std::string lastConnectFailure() const;
    // Reconnects at once with fresh settings (a changed key or URL).
    void reconnect();
    // The heartbeat interval getter now gives another value: the wait is measured again.
    void heartbeatIntervalChanged();
    // The central system asked for a BootNotification: the worker sends one now.
    void triggerBoot();

private:
    enum class Wake { Time, Ended, IntervalChanged, BootTriggered };

    void workerLoop();
    ocpp::rpc::CallOutcome callRun(const std::string& action, const nlohmann::json& payload,
                                   std::chrono::milliseconds timeout, std::chrono::milliseconds turnWait,
                                   bool beforeAccepted, const ocpp::rpc::RpcClient::NextSource& next,
                                   const ocpp::rpc::RpcClient::RunAnswered& answered,
                                   const std::shared_ptr<const std::string>& text);
    // Waits until `until` or a stop, a reconnect request or a lost connection (Ended), a
    // triggered boot, or with `watchInterval` a heartbeat interval change.
    Wake sleepUntil(std::chrono::steady_clock::time_point until, bool watchInterval = false);
    bool runConnection();
    // Sends a BootNotification and applies its answer; the answer's status, none when it did
    // not come. `retrySec` is the wait before the next boot when it was not Accepted.
    std::optional<RegistrationStatus> sendBoot(uint32_t& retrySec);
    // Waits for the next connection attempt, until `until` or an end of the wait.
    void backOff(std::chrono::steady_clock::time_point until);
    void noteSent();
    double nextJitter();

    SessionHooks m_hooks;
    SessionTimings m_timings;
    ocpp::rpc::RpcClient m_client;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    // Raised by stop() before it closes the client, so that a connection attempt in progress or
    // about to start ends at once.
    std::atomic<bool> m_cancel{false};
    bool m_reconnect = false;
    bool m_lost = false;
    bool m_intervalChanged = false;
    bool m_bootTriggered = false;
    bool m_accepted = false;
    RegistrationStatus m_status = RegistrationStatus::Pending;
    uint32_t m_bootIntervalSec = 0;
    uint64_t m_link = 0;
    std::string m_connectFailure;  // of the last attempt, until a connection opens
    std::chrono::steady_clock::time_point m_lastSent;
    std::mt19937 m_random;
    std::thread m_worker;
};

}  // namespace ocpp::chargepoint
