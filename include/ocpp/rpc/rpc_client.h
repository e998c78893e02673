// The OCPP-J RPC layer over one WebSocket connection to the central system: the station's
// CALLs, one outstanding at a time and in the order their callers came, each answered or failed
// within its time-out from when it was written to the link (a late answer is dropped; the next
// CALL leaves only once the one before was answered or timed out); the central system's CALLs
// answered in the order they came, one at a time, on a dispatcher thread of its own, never
// under a lock of this layer; malformed frames answered with the version's CALLERROR. Messages
// are assembled whole up to kMaxMessageBytes; a longer one closes the connection with status
// 1009.
//
// Lock: m_turnMutex guards the turn that serialises the station's callers (the turn is held
// while one CALL is in flight and handed on to the caller that has waited longest; the mutex
// only briefly); m_mutex guards the pending CALL, the dispatcher queue and the receive buffer.
// Neither is held while calling out (handler, listener, WebSocket layer) and neither is taken
// inside the other. The WebSocket layer's callbacks arrive on its service thread and take
// m_mutex only. m_lifeMutex, taken before m_mutex, serialises starting and joining the
// dispatcher, so connect() and close() may be called from different threads at once (a close()
// ends a connect() in progress).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "ocpp/rpc/rpc_frame.h"
#include "ocpp/rpc/schema_validator.h"
#include "ocpp/rpc/ws_url.h"
#include "zarn/ws/lws_client.h"

namespace ocpp::rpc {

// Whole messages larger than this close the connection (status 1009).
constexpr size_t kMaxMessageBytes = 256 * 1024;

struct RpcConnectSettings {
    OcppVersion version = OcppVersion::V16;
    std::string url;         // ConnectionUrl: "ws://" or "wss://" host[:port][/path]
    std::string identifier;  // the station's identity, appended to the URL path, encoded
    unsigned securityProfile = 0;
    std::string basicPassword;   // profiles 1 and 2 (never logged)
    std::string caFile;          // central system's root (wss)
    std::string clientCertFile;  // profile 3
    std::string clientKeyFile;
    bool allowInsecureTls = false;  // self-signed, expired, untrusted certificates and any name
    bool skipServerNameCheck = false;
    uint16_t pingIntervalSec = 0;
    std::chrono::milliseconds connectTimeout{2000};
};

// Why settings cannot give a connection: empty when they can. Profile 0 connects as the URL
// says; 1 needs "ws://" and a password; 2 "wss://" and a password; 3 "wss://" and a client
// certificate with its key.
std::string checkConnectSettings(const RpcConnectSettings& settings);
// The library's client settings for them (URL parsed, identifier appended, Basic header).
bool toClientConfig(const RpcConnectSettings& settings, zarn::ws::lws::ClientConfig& out, std::string& why);

struct CallOutcome {
    enum class Status : uint8_t { Ok, CallError, Timeout, NotConnected, Refused };
    Status status = Status::NotConnected;
    nlohmann::json payload;  // Ok: the answer's payload
    std::string errorCode;   // CallError: the central system's code and description
    std::string errorDescription;
    // The CALL left for the central system (false for one refused, not connected, or still
    // waiting for its turn at the end of its wait for it), and when it was written to the link.
    bool sent = false;
    std::chrono::steady_clock::time_point sentAt;
    bool ok() const { return status == Status::Ok; }
};

// The answer to one CALL of the central system: a payload, or an error.
struct CallReply {
    bool ok = true;
    nlohmann::json payload = nlohmann::json::object();
    RpcErrorKind error = RpcErrorKind::None;
    std::string description;
    // Run on the dispatcher thread once the answer has been handed to the connection (a
    // triggered message must follow the answer that accepted it).
    std::function<void()> afterSent;

    static CallReply result(nlohmann::json payload)
    {
        return CallReply{true, std::move(payload), RpcErrorKind::None, "", {}};
    }
    static CallReply failure(RpcErrorKind kind, std::string description)
    {
        return CallReply{false, nlohmann::json::object(), kind, std::move(description), {}};
    }
};

class RpcClient {
public:
    using CallHandler = std::function<CallReply(const std::string& action, const nlohmann::json& payload)>;
    // Told when an open connection ends (not for close()).
    using ClosedHandler = std::function<void()>;
    // Told of every frame, in and out ("<" received, ">" sent), for tracing; the text as it is.
    using FrameTracer = std::function<void(char direction, const std::string& text)>;

    RpcClient();
    ~RpcClient();
    RpcClient(const RpcClient&) = delete;
    RpcClient& operator=(const RpcClient&) = delete;

    // Set before connect().
    void setCallHandler(CallHandler handler);
    void setClosedHandler(ClosedHandler handler);
    void setFrameTracer(FrameTracer tracer);
    // Checks every message both ways against the version's schemas: a station CALL that breaks
    // its schema is refused unsent (Refused), an answer that breaks it fails the call (CallError
    // with the keyword's code), a central-system CALL that breaks it is answered with that code
    // without reaching the handler, and one of an action without a schema NotImplemented.
    void setSchemaValidator(std::shared_ptr<const SchemaValidator> validator);

    // Ok when open; InvalidArgument for settings that do not fit; OperationCanceled when
    // `cancel` (may be null) is set on entry, or is set and close() called during the attempt;
    // ConnectionError otherwise. `why` (may be null) tells why it failed: the settings' fault,
    // the WebSocket layer's error text, or that no connection came in time.
    stl::ErrorE connect(const RpcConnectSettings& settings, std::string* why = nullptr,
                        const std::atomic<bool>* cancel = nullptr);
    // Lets frames already queued leave (up to 500 ms), fails a waiting CALL, closes, stops the
    // dispatcher; no handler call after it returns.
    void close();
    bool connected() const { return m_ws.isConnected(); }
    // When the central system was last heard on a connection: a frame, or a pong to the
    // WebSocket layer's ping.
    std::chrono::steady_clock::time_point lastHeard() const { return m_ws.lastHeard(); }

    // Sends one CALL once its turn comes and waits for its answer `timeout` from when it was
    // written to the link. Callers from several threads are served one after the other, in the
    // order they came; one waits for its turn at most `turnWait` (none: as long as `timeout`)
    // and, when it does not come, is not sent (Timeout, not `sent`).
    CallOutcome call(const std::string& action, const nlohmann::json& payload, std::chrono::milliseconds timeout,
                     std::optional<std::chrono::milliseconds> turnWait = std::nullopt);

    struct NextCall {
        std::string action;
        nlohmann::json payload;
        // The payload's compact text (payloadText()) when the caller has it; the payload is
        // then not read.
        std::shared_ptr<const std::string> text;
    };
    // Asked, while a CALL of a run is in flight, for the one to follow it; none ends the run.
    using NextSource = std::function<std::optional<NextCall>()>;
    // Told of an Ok answer whose follower is already on its way, before that one is waited on.
    using RunAnswered = std::function<void(const CallOutcome&)>;
    // Like call(), for a run of CALLs in one turn, still one in flight: while one waits for its
    // answer the next is staged (when `next` gives one that passes its schema and no other
    // caller waits for the turn), and the network thread sends it the moment a valid CALLRESULT
    // comes (or the caller at once, when that answer came while it was being staged). A
    // CALLERROR, an answer that breaks its schema, a time-out or a lost link withdraws the
    // staged CALL unsent. The outcome returned is the last sent CALL's; each has `timeout` from
    // when it left. `text`, when given, is the payload's compact text, which is then not written
    // again; `turnWait` as for call().
    CallOutcome callRun(const std::string& action, const nlohmann::json& payload, std::chrono::milliseconds timeout,
                        const NextSource& next, const RunAnswered& answered,
                        const std::shared_ptr<const std::string>& text = nullptr,
                        std::optional<std::chrono::milliseconds> turnWait = std::nullopt);
    // A CALL may now follow the one in flight: a run that had none to stage asks `next` again.
    void offerNext();

    OcppVersion version() const { return m_version; }

private:
    struct Pending {
        std::string id;
        std::string action;
        std::string text;
        bool done = false;
        CallOutcome outcome;
    };

    void onReceive(const uint8_t* data, size_t len, bool first, bool final);
    void onClosed();
    void handleMessage(const std::string& text);
    void dispatcherLoop();
    void sendText(const std::string& text);
    void failPending(CallOutcome::Status status);
    // A CALL of the payload's compact text (payloadText()).
    std::shared_ptr<Pending> makePending(const std::string& action, const std::string& payload) const;
    // Why the payload text breaks its request schema; none when it passes or no check is set.
    std::optional<SchemaValidator::Result> refusal(const std::string& action, const std::string& payload) const;
    // Sends the CALL now in flight; one that cannot leave is done, NotConnected.
    void sendInFlight(Pending& pending);
    // Hands the CALL to the connection; false when it could not.
    bool transmit(const Pending& pending);
    // Waits until the caller holds the turn, at most until `until`; false when it did not come.
    bool takeTurn(std::chrono::steady_clock::time_point until);
    // Hands the turn to the longest waiting caller, or frees it.
    void giveTurn();
    // The CALL to stage behind the one in flight: none when another caller waits for the turn.
    std::shared_ptr<Pending> stage(const NextSource& next);

    zarn::ws::lws::Client m_ws;
    OcppVersion m_version = OcppVersion::V16;
    CallHandler m_handler;
    ClosedHandler m_closedHandler;
    FrameTracer m_tracer;
    std::shared_ptr<const SchemaValidator> m_validator;

    // The station's turn: one caller at a time holds it while its CALL is in flight; the others
    // wait in the order they came, each under a ticket, and the turn goes to the oldest.
    std::mutex m_turnMutex;
    std::condition_variable m_turnCv;
    uint64_t m_turnHolder = 0;  // the ticket holding the turn, 0 when it is free
    uint64_t m_lastTicket = 0;
    std::deque<uint64_t> m_turnQueue;  // the tickets waiting, oldest first
    std::mutex m_mutex;
    std::condition_variable m_answerCv;
    std::condition_variable m_queueCv;
    std::shared_ptr<Pending> m_pending;
    // Sent by the network thread when m_pending is answered with a valid CALLRESULT.
    std::shared_ptr<Pending> m_staged;
    bool m_nextOffered = false;  // offerNext() since the run last asked `next`
    std::deque<RpcFrame> m_incoming;
    std::string m_rxBuffer;
    std::string m_connectFailure;  // what the WebSocket layer said of the last failed attempt
    bool m_rxOverflow = false;
    bool m_dispatcherRun = false;
    std::mutex m_lifeMutex;  // the dispatcher's start and join
    std::thread m_dispatcher;
};

}  // namespace ocpp::rpc
