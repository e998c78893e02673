#include "ocpp/rpc/rpc_client.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "ocpp/rpc/message_id.h"

namespace ocpp::rpc {

namespace {

// How long close() lets frames already queued leave before it closes.
constexpr std::chrono::milliseconds kCloseFlushTime{500};

// The payload's compact text: the one the caller gave, else written into `made`.
const std::string& textOf(const std::shared_ptr<const std::string>& given, const nlohmann::json& payload,
                          std::string& made)
{
    if (given) {
        return *given;
    }
    made = payloadText(payload);
    return made;
}

std::string base64(const std::string& text)
{
    std::vector<unsigned char> out(4 * ((text.size() + 2) / 3) + 1);
    const int n =
        EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

std::string checkConnectSettings(const RpcConnectSettings& settings)
{
    WsUrl url;
    if (!parseWsUrl(settings.url, url)) {
        return "the central system's URL is not a ws:// or wss:// URL";
    }
    if (settings.identifier.empty()) {
        return "no station identifier";
    }
    switch (settings.securityProfile) {
    case 0:
        return std::string();
    case 1:
        if (url.secure) {
            return "security profile 1 connects over ws://";
        }
        break;
    case 2:
    case 3:
        if (!url.secure) {
            return "security profiles 2 and 3 connect over wss://";
        }
        break;
    default:
        return "unknown security profile";
    }
    if (settings.securityProfile <= 2 && settings.basicPassword.empty()) {
        return "security profiles 1 and 2 need a password";
    }
    if (settings.securityProfile == 3 && (settings.clientCertFile.empty() || settings.clientKeyFile.empty())) {
        return "security profile 3 needs a client certificate and its key";
    }
    return std::string();
}

bool toClientConfig(const RpcConnectSettings& settings, zarn::ws::lws::ClientConfig& out, std::string& why)
{
    why = checkConnectSettings(settings);
    WsUrl url;
    if (!why.empty() || !parseWsUrl(settings.url, url)) {
        return false;
    }
    zarn::ws::lws::ClientConfig config;
    config.address = url.host;
    config.port = url.port;
    config.path = pathWithIdentifier(url.path, settings.identifier);
    config.subProtocol = subProtocol(settings.version);
    config.requireSubProtocol = true;
    config.textMessages = true;
    config.pingIntervalSec = settings.pingIntervalSec;
    config.useTls = url.secure;
    config.rxBufferSize = 65536;
    if (url.secure) {
        config.caFile = settings.caFile;
        config.verifyServer = !settings.allowInsecureTls;
        config.skipHostnameCheck = settings.skipServerNameCheck;
        if (settings.securityProfile == 3 || settings.securityProfile == 0) {
            config.clientCertFile = settings.clientCertFile;
            config.clientKeyFile = settings.clientKeyFile;
        }
    }
    if (settings.securityProfile == 1 || settings.securityProfile == 2) {
        config.extraHeaders.emplace_back("Authorization",
                                         "Basic " + base64(settings.identifier + ":" + settings.basicPassword));
    }
    out = std::move(config);
    return true;
}

RpcClient::RpcClient() = default;

RpcClient::~RpcClient()
{
    close();
}

void RpcClient::setCallHandler(CallHandler handler)
{
    m_handler = std::move(handler);
}

void RpcClient::setClosedHandler(ClosedHandler handler)
{
    m_closedHandler = std::move(handler);
}

void RpcClient::setFrameTracer(FrameTracer tracer)
{
    m_tracer = std::move(tracer);
}

void RpcClient::setSchemaValidator(std::shared_ptr<const SchemaValidator> validator)
{
    m_validator = std::move(validator);
}

stl::ErrorE RpcClient::connect(const RpcConnectSettings& settings, std::string* why, const std::atomic<bool>* cancel)
{
    zarn::ws::lws::ClientConfig config;
    std::string reason;
    if (!toClientConfig(settings, config, reason)) {
        if (why != nullptr) {
            *why = reason;
        }
        return stl::ErrorE::InvalidArgument;
    }
    close();
    {
        std::lock_guard<std::mutex> life(m_lifeMutex);
        m_version = settings.version;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_rxBuffer.clear();
            m_rxOverflow = false;
            m_incoming.clear();
            m_dispatcherRun = true;
        }
        if (!m_dispatcher.joinable()) {
            m_dispatcher = std::thread([this] { dispatcherLoop(); });
        }
    }
    m_ws.setOnReceive(
        [this](const uint8_t* data, size_t len, bool first, bool final) { onReceive(data, len, first, final); });
    m_ws.setOnClosed([this] { onClosed(); });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connectFailure.clear();
    }
    m_ws.setOnError([this](const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connectFailure = text;
        }
        failPending(CallOutcome::Status::NotConnected);
    });
    const stl::ErrorE result = m_ws.connect(config, settings.connectTimeout, cancel);
    if (result != stl::ErrorE::Ok) {
        if (why != nullptr) {
            std::lock_guard<std::mutex> lock(m_mutex);
            *why = !m_connectFailure.empty()
                       ? m_connectFailure
                       : "no connection within " + std::to_string(settings.connectTimeout.count()) + " ms";
        }
        close();
        return result == stl::ErrorE::OperationCanceled ? result : stl::ErrorE::ConnectionError;
    }
    return stl::ErrorE::Ok;
}

void RpcClient::close()
{
    // Frames already handed over (an answer that asked for this close) get a moment to leave.
    const auto until = std::chrono::steady_clock::now() + kCloseFlushTime;
    while (m_ws.isConnected() && m_ws.queued() > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_ws.close();
    failPending(CallOutcome::Status::NotConnected);
    std::lock_guard<std::mutex> life(m_lifeMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dispatcherRun = false;
        m_incoming.clear();
    }
    m_queueCv.notify_all();
    if (m_dispatcher.joinable()) {
        m_dispatcher.join();
    }
}

void RpcClient::failPending(CallOutcome::Status status)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pending && !m_pending->done) {
            m_pending->done = true;
            m_pending->outcome.status = status;
        }
        m_staged.reset();
    }
    m_answerCv.notify_all();
}

void RpcClient::onClosed()
{
    failPending(CallOutcome::Status::NotConnected);
    if (m_closedHandler) {
        m_closedHandler();
    }
}

void RpcClient::onReceive(const uint8_t* data, size_t len, bool first, bool final)
{
    std::string message;
    bool tooBig = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (first) {
            m_rxBuffer.clear();
            m_rxOverflow = false;
        }
        if (m_rxOverflow) {
            return;
        }
        if (m_rxBuffer.size() + len > kMaxMessageBytes) {
            m_rxOverflow = true;
            m_rxBuffer.clear();
            m_rxBuffer.shrink_to_fit();
            tooBig = true;
        } else {
            m_rxBuffer.append(reinterpret_cast<const char*>(data), len);
            if (final) {
                message.swap(m_rxBuffer);
            }
        }
    }
    if (tooBig) {
        m_ws.requestClose(1009);
        return;
    }
    if (final) {
        handleMessage(message);
    }
}

void RpcClient::handleMessage(const std::string& text)
{
    if (m_tracer) {
        m_tracer('<', text);
    }
    ParseResult parsed = parseFrame(text);
    if (!parsed.ok) {
        if (parsed.answer) {
            sendText(serializeCallError(parsed.answerId, errorCodeText(parsed.error, m_version), parsed.description));
        }
        return;
    }
    RpcFrame& frame = parsed.frame;
    if (frame.type == MessageType::Call) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_incoming.push_back(std::move(frame));
        }
        m_queueCv.notify_one();
        return;
    }
    std::shared_ptr<Pending> staged;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An answer to no CALL in flight (a late one, or one never asked) is dropped.
        if (!m_pending || m_pending->done || m_pending->id != frame.id) {
            return;
        }
        m_pending->done = true;
        SchemaValidator::Result check;
        if (frame.type == MessageType::CallResult && m_validator &&
            !(check = m_validator->validate(m_pending->action, false, frame.payload)).ok) {
            m_pending->outcome.status = CallOutcome::Status::CallError;
            m_pending->outcome.errorCode = errorCodeText(check.error, m_version);
            m_pending->outcome.errorDescription = "the answer " + check.description;
        } else if (frame.type == MessageType::CallResult) {
            m_pending->outcome.status = CallOutcome::Status::Ok;
            m_pending->outcome.payload = std::move(frame.payload);
            // The staged CALL takes the turn's place in flight at once, without a thread hand-off.
            staged = std::move(m_staged);
            m_staged.reset();
            if (staged) {
                m_pending = staged;
                staged->outcome.sentAt = std::chrono::steady_clock::now();
            }
        } else {
            m_pending->outcome.status = CallOutcome::Status::CallError;
            m_pending->outcome.errorCode = frame.errorCode;
            m_pending->outcome.errorDescription = frame.errorDescription;
        }
    }
    if (staged) {
        sendInFlight(*staged);
    }
    m_answerCv.notify_all();
}

void RpcClient::dispatcherLoop()
{
    for (;;) {
        RpcFrame frame;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_queueCv.wait(lock, [this] { return !m_dispatcherRun || !m_incoming.empty(); });
            if (!m_dispatcherRun) {
                return;
            }
            frame = std::move(m_incoming.front());
            m_incoming.pop_front();
        }
        CallReply reply = CallReply::failure(RpcErrorKind::NotImplemented, "no handler");
        const SchemaValidator* validator = m_validator && !m_validator->empty() ? m_validator.get() : nullptr;
        SchemaValidator::Result check;
        if (validator != nullptr && !validator->knows(frame.action)) {
            reply = CallReply::failure(RpcErrorKind::NotImplemented, "unknown action");
        } else if (validator != nullptr && !(check = validator->validate(frame.action, true, frame.payload)).ok) {
            reply = CallReply::failure(check.error, check.description);
        } else if (m_handler) {
            try {
                reply = m_handler(frame.action, frame.payload);
            } catch (...) {
                // Whatever a handler throws, the central system gets an answer and the
                // dispatcher goes on.
                reply = CallReply::failure(RpcErrorKind::InternalError, "the request could not be processed");
            }
        }
        if (reply.ok && validator != nullptr && !validator->validate(frame.action, false, reply.payload).ok) {
            // Never an answer the central system would have to refuse.
            reply = CallReply::failure(RpcErrorKind::InternalError, "the answer could not be made");
        }
        if (reply.ok) {
            sendText(serializeCallResult(frame.id, reply.payload));
        } else {
            sendText(serializeCallError(frame.id, errorCodeText(reply.error, m_version), reply.description));
        }
        if (reply.afterSent) {
            reply.afterSent();
        }
    }
}

void RpcClient::sendText(const std::string& text)
{
    if (m_tracer) {
        m_tracer('>', text);
    }
    m_ws.send(std::vector<uint8_t>(text.begin(), text.end()), 0);
}

CallOutcome RpcClient::call(const std::string& action, const nlohmann::json& payload, std::chrono::milliseconds timeout,
                            std::optional<std::chrono::milliseconds> turnWait)
{
    return callRun(action, payload, timeout, NextSource(), RunAnswered(), nullptr, turnWait);
}

bool RpcClient::takeTurn(std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(m_turnMutex);
    const uint64_t ticket = ++m_lastTicket;
    if (m_turnHolder == 0 && m_turnQueue.empty()) {
        m_turnHolder = ticket;
        return true;
    }
    m_turnQueue.push_back(ticket);
    if (m_turnCv.wait_until(lock, until, [&] { return m_turnHolder == ticket; })) {
        return true;
    }
    // Not handed over: the ticket still waits in the queue.
    m_turnQueue.erase(std::find(m_turnQueue.begin(), m_turnQueue.end(), ticket));
    return false;
}

void RpcClient::giveTurn()
{
    {
        std::lock_guard<std::mutex> lock(m_turnMutex);
        if (m_turnQueue.empty()) {
            m_turnHolder = 0;
            return;
        }
        // Handed over, not freed: a caller that comes now cannot pass the ones that wait.
        m_turnHolder = m_turnQueue.front();
        m_turnQueue.pop_front();
    }
    m_turnCv.notify_all();
}

std::shared_ptr<RpcClient::Pending> RpcClient::makePending(const std::string& action, const std::string& payload) const
{
    auto pending = std::make_shared<Pending>();
    pending->id = newMessageId();
    pending->action = action;
    pending->text = serializeCallText(pending->id, action, payload);
    return pending;
}

std::optional<SchemaValidator::Result> RpcClient::refusal(const std::string& action, const std::string& payload) const
{
    if (!m_validator) {
        return std::nullopt;
    }
    SchemaValidator::Result check = m_validator->validateText(action, true, payload);
    return check.ok ? std::nullopt : std::optional<SchemaValidator::Result>(std::move(check));
}

bool RpcClient::transmit(const Pending& pending)
{
    if (m_tracer) {
        m_tracer('>', pending.text);
    }
    return m_ws.send(std::vector<uint8_t>(pending.text.begin(), pending.text.end()), 1) == stl::ErrorE::Ok;
}

void RpcClient::sendInFlight(Pending& pending)
{
    const bool sent = transmit(pending);
    std::lock_guard<std::mutex> lock(m_mutex);
    pending.outcome.sent = sent;
    if (!sent) {
        pending.done = true;
        pending.outcome.status = CallOutcome::Status::NotConnected;
    }
}

std::shared_ptr<RpcClient::Pending> RpcClient::stage(const NextSource& next)
{
    if (!next) {
        return nullptr;
    }
    {
        // Another caller keeps its place: the run ends with the CALL in flight.
        std::lock_guard<std::mutex> lock(m_turnMutex);
        if (!m_turnQueue.empty()) {
            return nullptr;
        }
    }
    const std::optional<NextCall> call = next();
    if (!call) {
        return nullptr;
    }
    // One text serves the schema check and the frame.
    std::string made;
    const std::string& text = textOf(call->text, call->payload, made);
    if (refusal(call->action, text)) {
        // One that breaks its schema is refused later by call(), in its turn.
        return nullptr;
    }
    return makePending(call->action, text);
}

void RpcClient::offerNext()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nextOffered = true;
    }
    m_answerCv.notify_all();
}

CallOutcome RpcClient::callRun(const std::string& action, const nlohmann::json& payload,
                               std::chrono::milliseconds timeout, const NextSource& next, const RunAnswered& answered,
                               const std::shared_ptr<const std::string>& given,
                               std::optional<std::chrono::milliseconds> turnWait)
{
    // The wait for the turn is the caller's own; a CALL's time-out runs only once it has left,
    // so that one whose turn comes late still gets its whole time-out (and the next CALL never
    // leaves while it could still be answered).
    if (!takeTurn(std::chrono::steady_clock::now() + turnWait.value_or(timeout))) {
        CallOutcome outcome;
        outcome.status = CallOutcome::Status::Timeout;
        return outcome;
    }
    // The turn is handed on on every way out.
    struct TurnRelease {
        RpcClient* self;
        ~TurnRelease() { self->giveTurn(); }
    } release{this};
    std::string made;
    const std::string& text = textOf(given, payload, made);
    if (const std::optional<SchemaValidator::Result> check = refusal(action, text)) {
        CallOutcome outcome;
        outcome.status = CallOutcome::Status::Refused;
        outcome.errorCode = errorCodeText(check->error, m_version);
        outcome.errorDescription = check->description;
        return outcome;
    }
    if (!m_ws.isConnected()) {
        return CallOutcome{};
    }
    std::shared_ptr<Pending> pending = makePending(action, text);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = pending;
        m_staged.reset();
        pending->outcome.sentAt = std::chrono::steady_clock::now();
    }
    const bool ok = transmit(*pending);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!ok) {
            m_pending.reset();
            return CallOutcome{};
        }
        pending->outcome.sent = true;
    }
    for (;;) {
        std::shared_ptr<Pending> staged;
        std::unique_lock<std::mutex> lock(m_mutex);
        // Set under the lock by whoever handed it to the link.
        const auto deadline = pending->outcome.sentAt + timeout;
        for (;;) {
            // A CALL offered after this is seen by the attempt below or wakes the wait after it.
            m_nextOffered = false;
            lock.unlock();
            staged = stage(next);
            lock.lock();
            if (staged && !pending->done) {
                m_staged = staged;
            } else if (staged && m_pending == pending && pending->outcome.ok()) {
                // Answered while the next one was made: nothing is in flight, so it leaves from here.
                m_pending = staged;
                staged->outcome.sentAt = std::chrono::steady_clock::now();
                lock.unlock();
                sendInFlight(*staged);
                lock.lock();
            }
            if (!m_answerCv.wait_until(lock, deadline,
                                       [&] { return pending->done || (next && !staged && m_nextOffered); })) {
                pending->done = true;
                pending->outcome.status = CallOutcome::Status::Timeout;
            }
            if (pending->done) {
                break;
            }
            // None was staged and one was offered since: it may follow this one after all.
        }
        // Whatever was not sent in its place is withdrawn; the caller offers it again later.
        m_staged.reset();
        if (!staged || m_pending != staged) {
            if (m_pending == pending) {
                m_pending.reset();
            }
            return pending->outcome;
        }
        lock.unlock();
        if (answered) {
            answered(pending->outcome);
        }
        pending = staged;
    }
}

}  // namespace ocpp::rpc
