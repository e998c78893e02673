#include "ocpp/chargepoint/charge_point20.h"

#include <unistd.h>

#include <algorithm>

#include "log/logging.h"

namespace ocpp::chargepoint::ocpp20 {

using namespace std::chrono;
using ocpp::rpc::CallOutcome;
using ocpp::rpc::CallReply;
using ocpp::rpc::RpcErrorKind;
using ocpp::types::DateTime;
using json = nlohmann::json;

namespace {

// How long stop() lets queued transaction events leave.
constexpr milliseconds kDrainTime{2000};

// Why an event of a transaction whose Started event was given up does not leave.
constexpr const char* kNotSent = "NotSent";
constexpr const char* kNotSentText = "its transaction was never reported: the CSMS did not take its Started event";

// This process: open transactions made by an earlier one were left by a crash or a power loss.
// Made again in a forked child, which is a process of its own.
std::string runId()
{
    static std::mutex mutex;
    static pid_t pid = 0;
    static std::string id;
    std::lock_guard<std::mutex> lock(mutex);
    if (pid != ::getpid()) {
        pid = ::getpid();
        id = std::to_string(pid) + "-" +
             std::to_string(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
    }
    return id;
}

// A text for a field of at most `limit` characters: cut, with a warning.
std::string fitted(const std::string& text, size_t limit, const char* field)
{
    if (text.size() <= limit) {
        return text;
    }
    LOG_WARN("OCPP 2.0.1: {} longer than {} characters, cut", field, limit);
    return text.substr(0, limit);
}

RpcErrorKind errorKind(const std::string& code)
{
    static const std::pair<const char*, RpcErrorKind> kinds[] = {
        {"NotImplemented", RpcErrorKind::NotImplemented},
        {"NotSupported", RpcErrorKind::NotSupported},
        {"InternalError", RpcErrorKind::InternalError},
        {"ProtocolError", RpcErrorKind::ProtocolError},
        {"SecurityError", RpcErrorKind::SecurityError},
        {"FormationViolation", RpcErrorKind::FormatViolation},
        {"FormatViolation", RpcErrorKind::FormatViolation},
        {"PropertyConstraintViolation", RpcErrorKind::PropertyConstraintViolation},
        {"OccurrenceConstraintViolation", RpcErrorKind::OccurrenceConstraintViolation},
        {"TypeConstraintViolation", RpcErrorKind::TypeConstraintViolation},
        {"GenericError", RpcErrorKind::GenericError},
    };
    for (const auto& [text, kind] : kinds) {
        if (code == text) {
            return kind;
        }
    }
    return RpcErrorKind::InternalError;
}

void outcomeError(const CallOutcome& outcome, std::string& error, std::string& message)
{
    switch (outcome.status) {
    case CallOutcome::Status::Ok:
        return;
    case CallOutcome::Status::CallError:
    case CallOutcome::Status::Refused:
        error = outcome.errorCode;
        message = outcome.errorDescription;
        return;
    case CallOutcome::Status::Timeout:
        error = "Timeout";
        message = outcome.sent ? "no answer within CallRequestTimeout"
                               : "not sent: its turn did not come within CallRequestTimeout";
        return;
    case CallOutcome::Status::NotConnected:
        error = "NotConnected";
        message = "no connection to the CSMS";
        return;
    }
}

// The energy register of an event's meter values (the last one given), with its time.
bool energyRegister(const json& event, double& wh, std::string& stamp)
{
    bool found = false;
    const auto values = event.find("meterValue");
    if (values == event.end() || !values->is_array()) {
        return false;
    }
    for (const json& value : *values) {
        const auto samples = value.find("sampledValue");
        if (!value.is_object() || samples == value.end() || !samples->is_array()) {
            continue;
        }
        for (const json& sample : *samples) {
            // Energy.Active.Import.Register is the measurand a sample without one carries.
            if (sample.is_object() &&
                sample.value("measurand", "Energy.Active.Import.Register") == "Energy.Active.Import.Register" &&
                sample.contains("value") && sample["value"].is_number()) {
                wh = sample["value"].get<double>();
                stamp = value.value("timestamp", "");
                found = true;
            }
        }
    }
    return found;
}

std::string eventTransactionId(const json& event)
{
    const auto info = event.find("transactionInfo");
    if (info != event.end() && info->is_object()) {
        const auto id = info->find("transactionId");
        if (id != info->end() && id->is_string()) {
            return id->get<std::string>();
        }
    }
    return {};
}

// The open record of `transactionId` among `records`; null when there is none.
const json* recordOf(const std::vector<std::pair<std::string, json>>& records, const std::string& transactionId)
{
    const auto known =
        std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.first == transactionId; });
    return known != records.end() ? &known->second : nullptr;
}

}  // namespace

// The open transaction as the queue keeps it once `event` is queued (to end it should this
// process die), null once it ended; `evseId` the event's EVSE, from the record when the event
// names none.
json ChargePoint20::recordAfter(const OpenRecords& records, const json& event, const std::string& transactionId,
                                int& evseId)
{
    const json* known = recordOf(records, transactionId);
    const auto evse = event.find("evse");
    evseId = evse != event.end() && evse->is_object() ? evse->value("id", 0) : 0;
    if (evseId == 0 && known != nullptr && known->contains("evse")) {
        evseId = (*known)["evse"].value("id", 0);
    }
    if (event.value("eventType", "") == "Ended") {
        return json();
    }
    json record = known != nullptr ? *known : json::object();
    record["seqNo"] = event.value("seqNo", 0);
    if (evse != event.end()) {
        record["evse"] = *evse;
    }
    double wh = 0;
    std::string stamp;
    if (energyRegister(event, wh, stamp)) {
        record["energyWh"] = wh;
        record["energyStamp"] = stamp;
    }
    return record;
}

bool ChargePoint20::givenUp(const OpenRecords& records, const std::string& transactionId)
{
    const json* known = recordOf(records, transactionId);
    return known != nullptr && known->value("givenUp", false);
}

bool ChargePoint20::refuseGivenUp(const json& event, const std::string& transactionId)
{
    if (!givenUp(m_openRecords, transactionId)) {
        return false;
    }
    if (event.value("eventType", "") == "Ended" &&
        m_queue.pushTracked(std::string(), json(), transactionId, runId(), json()) != 0) {
        keepRecord(m_openRecords, transactionId, json());
    }
    LOG_DEBUG("OCPP 2.0.1: {} event of transaction {} not sent: the CSMS never took its Started event",
              event.value("eventType", ""), transactionId);
    return true;
}

void ChargePoint20::keepRecord(OpenRecords& records, const std::string& transactionId, const json& record)
{
    records.erase(
        std::remove_if(records.begin(), records.end(), [&](const auto& r) { return r.first == transactionId; }),
        records.end());
    if (!record.is_null()) {
        records.emplace_back(transactionId, record);
    }
}

std::unique_ptr<IChargePoint20> IChargePoint20::create(ocpp::config::IChargePointConfig20& stackConfig,
                                                       IChargePointEventsHandler20& eventsHandler)
{
    return std::make_unique<ChargePoint20>(stackConfig, eventsHandler);
}

ChargePoint20::ChargePoint20(ocpp::config::IChargePointConfig20& stackConfig,
                             IChargePointEventsHandler20& eventsHandler, ChargePoint20Options options)
    : m_stackConfig(stackConfig), m_handler(eventsHandler), m_options(std::move(options))
{
}

ChargePoint20::~ChargePoint20()
{
    stop();
}

bool ChargePoint20::resetData()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing else is kept between runs; the queue and the open transactions stay.
    return !m_running;
}

milliseconds ChargePoint20::transactionTimeout() const
{
    const milliseconds timeout = m_stackConfig.transactionRequestTimeout();
    return timeout.count() > 0 ? timeout : kTransactionTimeout;
}

milliseconds ChargePoint20::callTimeout() const
{
    const milliseconds timeout = m_stackConfig.callRequestTimeout();
    return timeout.count() > 0 ? timeout : milliseconds(2000);
}

bool ChargePoint20::start()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running) {
            return true;
        }
    }
    if (!m_queue.open(m_stackConfig.databasePath())) {
        LOG_ERROR("OCPP 2.0.1: the database at {} cannot be opened", m_stackConfig.databasePath());
        return false;
    }
    closeCrashedTransactions();
    {
        // Those of this process (before a stop) go on where they were.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openRecords.clear();
        for (TransactionQueue::OpenEvent& open : m_queue.openEvents()) {
            m_openRecords.emplace_back(open.transactionId, std::move(open.record));
        }
    }
    SessionTimings timings;
    timings.retryInterval = m_stackConfig.retryInterval().count() > 0 ? m_stackConfig.retryInterval() : 1000ms;
    timings.callTimeout = callTimeout();
    timings.turnWait = transactionTimeout() + callTimeout();
    auto session = std::make_unique<Session>(sessionHooks(), timings);
    auto validator = std::make_shared<ocpp::rpc::SchemaValidator>();
    if (validator->load(m_stackConfig.jsonSchemasPath()) == 0) {
        LOG_WARN("OCPP 2.0.1: no message schemas in \"{}\": messages are not checked", m_stackConfig.jsonSchemasPath());
    } else {
        session->setSchemaValidator(std::move(validator));
    }
    TransactionSenderHooks senderHooks;
    senderHooks.attempts = [this] { return m_options.transactionAttempts; };
    senderHooks.retryInterval = [this] { return m_options.transactionRetryInterval; };
    senderHooks.answered = [this](const TransactionQueue::Entry& entry, const CallOutcome& outcome) {
        onTransactionAnswered(entry, outcome);
    };
    senderHooks.attemptFailed = [this](const TransactionQueue::Entry& entry, const CallOutcome& outcome) {
        onTransactionFailed(entry, outcome);
    };
    senderHooks.discard = [this](const TransactionQueue::Entry& entry) { return discardTransactionEvent(entry); };
    senderHooks.dropped = [this](const TransactionQueue::Entry& entry) { onTransactionAnswered(entry, CallOutcome{}); };
    auto sender = std::make_unique<TransactionSender>(*session, m_queue, senderHooks, transactionTimeout());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_session = std::move(session);
        m_sender = std::move(sender);
        m_stopping = false;
        m_running = true;
        m_statusesHeldIn = 0;
    }
    m_statusThread = std::thread([this] { statusLoop(); });
    m_sender->start();
    m_session->start();
    return true;
}

void ChargePoint20::closeCrashedTransactions()
{
    for (const TransactionQueue::OpenEvent& open : m_queue.openEvents()) {
        if (open.run == runId()) {
            continue;  // this process's own, from before a stop(): its owner goes on with it
        }
        const json& record = open.record;
        if (record.value("givenUp", false)) {
            // The CSMS never learnt of it: nothing to end.
            m_queue.pushTracked(std::string(), json(), open.transactionId, runId(), json());
            continue;
        }
        json event{{"eventType", "Ended"},
                   {"timestamp", DateTime::now().str()},
                   {"triggerReason", "AbnormalCondition"},
                   {"seqNo", record.value("seqNo", 0) + 1},
                   {"offline", true},
                   {"transactionInfo", {{"transactionId", open.transactionId}, {"stoppedReason", "PowerLoss"}}}};
        if (record.contains("evse")) {
            event["evse"] = record["evse"];
        }
        if (record.contains("energyWh")) {
            json sample{{"value", record["energyWh"]},
                        {"context", "Transaction.End"},
                        {"measurand", "Energy.Active.Import.Register"},
                        {"unitOfMeasure", {{"unit", "Wh"}}}};
            const std::string stamp = record.value("energyStamp", "");
            event["meterValue"] = json::array(
                {json{{"timestamp", stamp.empty() ? DateTime::now().str() : stamp}, {"sampledValue", {sample}}}});
        }
        LOG_WARN("OCPP 2.0.1: transaction {} left open, ended (PowerLoss)", open.transactionId);
        m_queue.pushTracked("TransactionEvent", event, open.transactionId, runId(), json());
    }
}

bool ChargePoint20::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) {
            return false;
        }
    }
    // Queued transaction events get a short while to leave.
    const auto drainUntil = steady_clock::now() + kDrainTime;
    if (m_session->accepted()) {
        m_sender->wake();
        while (m_queue.size() > 0 && steady_clock::now() < drainUntil && m_session->accepted()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_eventCv.wait_until(lock, std::min(drainUntil, steady_clock::now() + 50ms));
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    m_eventCv.notify_all();
    // The link goes first: a call under way, or one waiting for its turn behind a transaction
    // event, ends at once rather than at its time-out.
    m_session->stop();
    if (m_statusThread.joinable()) {
        m_statusThread.join();
    }
    m_sender->stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_eventWaiters.clear();
    }
    m_queue.close();
    return true;
}

bool ChargePoint20::reconnect()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_session) {
        return false;
    }
    m_session->reconnect();
    return true;
}

ocpp::rpc::RpcConnectSettings ChargePoint20::connectSettings()
{
    ocpp::rpc::RpcConnectSettings s;
    s.version = ocpp::rpc::OcppVersion::V201;
    s.url = m_stackConfig.connexionUrl();
    s.identifier = m_stackConfig.chargePointIdentifier();
    s.basicPassword = m_stackConfig.basicAuthPassword();
    s.caFile = m_stackConfig.tlsServerCertificateCa();
    s.clientCertFile = m_stackConfig.tlsClientCertificate();
    s.clientKeyFile = m_stackConfig.tlsClientCertificatePrivateKey();
    s.allowInsecureTls = m_stackConfig.tlsAllowSelfSignedCertificates() ||
                         m_stackConfig.tlsAllowExpiredCertificates() || m_stackConfig.tlsAcceptNonTrustedCertificates();
    s.skipServerNameCheck = m_stackConfig.tlsSkipServerNameCheck();
    s.pingIntervalSec = static_cast<uint16_t>(std::min<int64_t>(m_stackConfig.webSocketPingInterval().count(), 65535));
    if (m_stackConfig.connectionTimeout().count() > 0) {
        s.connectTimeout = m_stackConfig.connectionTimeout();
    }
    // The profile a setting names; else the one the material gives: a client certificate,
    // a password (over TLS or not), or none at all.
    s.securityProfile = m_stackConfig.securityProfile();
    if (s.securityProfile == 0) {
        ocpp::rpc::WsUrl url;
        const bool secure = ocpp::rpc::parseWsUrl(s.url, url) && url.secure;
        if (!s.clientCertFile.empty()) {
            s.securityProfile = 3;
        } else if (!s.basicPassword.empty()) {
            s.securityProfile = secure ? 2 : 1;
        }
    }
    // Asked at every connection attempt: a remark on the settings goes out as a warning for each
    // connection made and whenever it changes, at debug level for the attempts that fail.
    const std::string why = ocpp::rpc::checkConnectSettings(s);
    if (!why.empty()) {
        const auto level = m_settingsRemarks.level("refused: " + why, spdlog::level::warn);
        ZARN_LOG_AT(level, "OCPP 2.0.1: connection settings refused: {}", why);
    } else if (s.securityProfile == 0) {
        const auto level = m_settingsRemarks.level("no authentication", spdlog::level::warn);
        ZARN_LOG_AT(level, "OCPP 2.0.1: connecting without authentication (no client certificate, no password)");
    } else {
        m_settingsRemarks.clear();
    }
    return s;
}

json ChargePoint20::bootPayload()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bootPayload) {
        return *m_bootPayload;
    }
    json station{{"model", fitted(m_stackConfig.chargePointModel(), 20, "model")},
                 {"vendorName", fitted(m_stackConfig.chargePointVendor(), 50, "vendorName")}};
    if (!m_stackConfig.chargePointSerialNumber().empty()) {
        station["serialNumber"] = fitted(m_stackConfig.chargePointSerialNumber(), 25, "serialNumber");
    }
    if (!m_stackConfig.firmwareVersion().empty()) {
        station["firmwareVersion"] = fitted(m_stackConfig.firmwareVersion(), 50, "firmwareVersion");
    }
    return json{{"reason", "PowerUp"}, {"chargingStation", station}};
}

SessionHooks ChargePoint20::sessionHooks()
{
    SessionHooks h;
    h.settings = [this] { return connectSettings(); };
    h.bootPayload = [this] { return bootPayload(); };
    h.connectionStateChanged = [this](bool connected) {
        if (connected) {
            m_settingsRemarks.clear();  // each connection is warned of again
        }
        m_handler.connectionStateChanged(connected);
    };
    h.connectionFailed = [this] {
        Session* session;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            session = m_session.get();
        }
        if (session != nullptr) {
            m_handler.connectionFailureReason(session->lastConnectFailure());
        }
        m_handler.connectionFailed();
    };
    h.answered = [this](const std::string& action, const json& answer) {
        if (action == "BootNotification") {
            onBootAnswered(answer);
        }
    };
    h.registered = [this](RegistrationStatus status) { onRegistered(status); };
    h.callHandler = [this](const std::string& action, const json& payload) { return onCall(action, payload); };
    h.jitter = m_options.jitter;
    return h;
}

void ChargePoint20::onBootAnswered(const json& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastBootAnswer = answer;
}

void ChargePoint20::onRegistered(RegistrationStatus status)
{
    {
        // The boot caller is woken only now, once the session holds the new registration: a
        // call made right after an Accepted answer must not count as made offline.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_bootAnswers;
        if (status == RegistrationStatus::Accepted) {
            // Every registration starts the CSMS's view afresh: the latest statuses again.
            ++m_registration;
        }
    }
    m_cv.notify_all();
    if (status == RegistrationStatus::Accepted && m_sender) {
        m_sender->wake();
    }
}

CallReply ChargePoint20::onCall(const std::string& action, const json& payload)
{
    if (action == "CostUpdated") {
        return CallReply::failure(RpcErrorKind::NotImplemented, "CostUpdated is not implemented");
    }
    json response;
    std::string error;
    std::string message;
    bool known = false;
    if (dispatchRequest(m_handler, action, payload, response, error, message, known)) {
        return CallReply::result(std::move(response));
    }
    if (!known) {
        return CallReply::failure(RpcErrorKind::NotImplemented, "unknown action " + action);
    }
    return CallReply::failure(error.empty() ? RpcErrorKind::InternalError : errorKind(error), message);
}

bool ChargePoint20::callAction(const std::string& action, const json& request, json& response, std::string& error,
                               std::string& message)
{
    if (action == "BootNotification") {
        return bootCall(request, response, error, message);
    }
    if (action == "TransactionEvent") {
        return transactionEventCall(request, response, error, message, true);
    }
    if (action == "StatusNotification") {
        return statusCall(request, response, error, message);
    }
    return sessionCall(action, request, response, error, message);
}

bool ChargePoint20::sessionCall(const std::string& action, const json& request, json& response, std::string& error,
                                std::string& message)
{
    Session* session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        session = m_running && !m_stopping ? m_session.get() : nullptr;
    }
    if (session == nullptr) {
        error = "Stopped";
        message = "the charge point does not run";
        return false;
    }
    const CallOutcome outcome = session->call(action, request, callTimeout());
    if (!outcome.ok()) {
        outcomeError(outcome, error, message);
        return false;
    }
    response = outcome.payload;
    return true;
}

bool ChargePoint20::bootCall(const json& request, json& response, std::string& error, std::string& message)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_running || m_stopping) {
        error = "Stopped";
        message = "the charge point does not run";
        return false;
    }
    if (!m_bootPayload) {
        m_bootPayload = request;
    }
    // Registration is the session's: the answer to its next boot, or the one that registered.
    if (!m_session->accepted() || m_bootAnswers == 0) {
        const uint64_t seen = m_bootAnswers;
        const auto wait = m_stackConfig.connectionTimeout() + callTimeout();
        m_cv.wait_for(lock, wait, [&] { return m_bootAnswers != seen || m_stopping; });
    }
    if (m_bootAnswers == 0) {
        error = m_session->connected() ? "Timeout" : "NotConnected";
        message = "no BootNotification answer yet";
        return false;
    }
    response = m_lastBootAnswer;
    return true;
}

bool ChargePoint20::queueTransactionEvent(const ocpp::messages::ocpp20::TransactionEventReq& request,
                                          std::string& error, std::string& message)
{
    json response;
    return transactionEventCall(toJson(request), response, error, message, false);
}

bool ChargePoint20::queueTransactionEvents(const std::vector<ocpp::messages::ocpp20::TransactionEventReq>& requests,
                                           std::string& error, std::string& message)
{
    if (requests.empty()) {
        return true;
    }
    // Built before the lock: the sender may go on with the events already queued meanwhile.
    std::vector<TransactionQueue::TrackedMessage> messages;
    messages.reserve(requests.size());
    for (const auto& request : requests) {
        TransactionQueue::TrackedMessage tracked;
        tracked.action = "TransactionEvent";
        tracked.payload = toJson(request);
        tracked.transactionId = eventTransactionId(tracked.payload);
        messages.push_back(std::move(tracked));
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || m_stopping) {
            error = "Stopped";
            message = "the charge point does not run";
            return false;
        }
        const bool offline = !m_session->accepted();
        messages.erase(std::remove_if(messages.begin(), messages.end(),
                                      [&](const TransactionQueue::TrackedMessage& tracked) {
                                          return refuseGivenUp(tracked.payload, tracked.transactionId);
                                      }),
                       messages.end());
        if (messages.empty()) {
            return true;  // none to send
        }
        // Two events of one transaction in the batch: the second's record follows the first's.
        OpenRecords records = m_openRecords;
        std::vector<int> evses;
        evses.reserve(messages.size());
        for (auto& tracked : messages) {
            if (offline) {
                tracked.payload["offline"] = true;
            }
            int evseId = 0;
            tracked.record = recordAfter(records, tracked.payload, tracked.transactionId, evseId);
            keepRecord(records, tracked.transactionId, tracked.record);
            evses.push_back(evseId);
        }
        const std::vector<int64_t> seqs = m_queue.pushTrackedBatch(messages, runId());
        if (seqs.size() != messages.size()) {
            error = "InternalError";
            message = "the events could not be queued";
            return false;
        }
        m_openRecords = std::move(records);
        for (size_t k = 0; k < seqs.size(); ++k) {
            m_eventEvse[seqs[k]] = evses[k];
        }
    }
    m_sender->wake();
    return true;  // their answers come as late ones
}

bool ChargePoint20::transactionEventCall(json request, json& response, std::string& error, std::string& message,
                                         bool waitForAnswer)
{
    const std::string transactionId = eventTransactionId(request);
    auto waiter = std::make_shared<EventWaiter>();
    int64_t seq;
    bool offline;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || m_stopping) {
            error = "Stopped";
            message = "the charge point does not run";
            return false;
        }
        if (refuseGivenUp(request, transactionId)) {
            error = kNotSent;
            message = kNotSentText;
            return false;
        }
        // Made while the CSMS cannot hear it: it says so when it leaves.
        offline = !m_session->accepted();
        if (offline) {
            request["offline"] = true;
        }
        int evseId = 0;
        const json record = recordAfter(m_openRecords, request, transactionId, evseId);
        seq = m_queue.pushTracked("TransactionEvent", request, transactionId, runId(), record);
        if (seq == 0) {
            error = "InternalError";
            message = "the event could not be queued";
            return false;
        }
        keepRecord(m_openRecords, transactionId, record);
        if (waitForAnswer) {
            m_eventWaiters[seq] = waiter;
        }
        m_eventEvse[seq] = evseId;
    }
    m_sender->wake();
    if (!waitForAnswer) {
        return true;  // its answer comes as a late one
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!offline) {
        m_eventCv.wait_for(lock, callTimeout(), [&] { return waiter->done || m_stopping; });
    }
    m_eventWaiters.erase(seq);
    if (waiter->done && waiter->outcome.ok()) {
        response = waiter->outcome.payload;
        return true;
    }
    if (waiter->done) {
        outcomeError(waiter->outcome, error, message);
        return false;
    }
    // Not answered yet: it stays queued, and a late refusal of its token is reported.
    waiter->gaveUp = true;
    error = offline ? "NotConnected" : "Timeout";
    message = "queued: it leaves when the CSMS takes it";
    return false;
}

bool ChargePoint20::statusCall(const json& request, json& response, std::string& error, std::string& message)
{
    const auto key = std::make_pair(request.value("evseId", 0), request.value("connectorId", 0));
    auto waiter = std::make_shared<EventWaiter>();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_running || m_stopping) {
        error = "Stopped";
        message = "the charge point does not run";
        return false;
    }
    LatestStatus& latest = m_latestStatus[key];
    // The older one, not yet picked, never leaves now: its caller gets at once what its time-out
    // would give it.
    const std::shared_ptr<EventWaiter> older = latest.waiter;
    const bool supersedes = older && !older->done && !older->gaveUp && latest.made != m_statusSending;
    if (supersedes) {
        older->superseded = true;
    }
    latest = LatestStatus{request, 0, ++m_statusesMade, waiter, m_queue.newestSeq()};
    m_cv.notify_all();
    if (supersedes) {
        m_eventCv.notify_all();
    }
    m_eventCv.wait_for(lock, callTimeout(), [&] { return waiter->done || waiter->superseded || m_stopping; });
    if (waiter->done && waiter->outcome.ok()) {
        response = waiter->outcome.payload;
        return true;
    }
    if (waiter->done) {
        outcomeError(waiter->outcome, error, message);
        return false;
    }
    // Still waiting behind other calls (or a newer status of its connector took its place): the
    // status thread sends the latest when its turn comes.
    waiter->gaveUp = true;
    error = m_session->accepted() ? "Timeout" : "NotConnected";
    message = "queued: it leaves when its turn comes";
    return false;
}

void ChargePoint20::statusLoop()
{
    for (;;) {
        std::pair<int, int> key;
        LatestStatus status;
        uint64_t registration = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The oldest status not delivered in this registration, while one may be sent: not
            // before the transaction events queued ahead of it.
            auto next = m_latestStatus.end();
            bool heldBack = false;
            const auto pick = [&] {
                next = m_latestStatus.end();
                heldBack = false;
                if (m_registration == 0 || m_statusesHeldIn == m_registration) {
                    return false;
                }
                const std::optional<TransactionQueue::Entry> waiting = m_queue.front();
                for (auto it = m_latestStatus.begin(); it != m_latestStatus.end(); ++it) {
                    if (it->second.registration == m_registration) {
                        continue;
                    }
                    if (waiting && waiting->seq <= it->second.queueMark) {
                        heldBack = true;
                        continue;
                    }
                    if (next == m_latestStatus.end() || it->second.made < next->second.made) {
                        next = it;
                    }
                }
                return next != m_latestStatus.end();
            };
            // Everything pick() reads changes under m_mutex with m_cv notified: a status made, an
            // Accepted boot, the stop, a transaction event answered or dropped. A status held back
            // is looked at again each second as well (the queue may drop a message unanswered).
            while (!m_stopping && !pick()) {
                if (heldBack) {
                    m_cv.wait_for(lock, std::chrono::seconds(1));
                } else {
                    m_cv.wait(lock);
                }
            }
            if (m_stopping) {
                return;
            }
            key = next->first;
            status = next->second;
            registration = m_registration;
            m_statusSending = status.made;
        }
        const CallOutcome outcome = m_session->deliver("StatusNotification", status.payload, callTimeout());
        const bool unsent = !outcome.sent && outcome.status == CallOutcome::Status::Timeout;
        const bool offline = outcome.status == CallOutcome::Status::NotConnected;
        if (!unsent && !offline && !outcome.ok()) {
            // Refused, or left without an answer: not tried again in this registration.
            std::string error;
            std::string message;
            outcomeError(outcome, error, message);
            LOG_DEBUG("OCPP 2.0.1: status of EVSE {} not delivered: {} {}", key.first, error, message);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_statusSending = 0;
            if (offline) {
                m_statusesHeldIn = registration;  // the next registration sends it
            }
            const auto latest = m_latestStatus.find(key);
            if (!unsent && !offline && latest != m_latestStatus.end() && latest->second.made == status.made) {
                latest->second.registration = registration;
            }
            // Its caller learns how it went, unless it stopped waiting or its turn is still to come.
            if (!unsent && status.waiter && !status.waiter->done && !status.waiter->gaveUp) {
                status.waiter->done = true;
                status.waiter->outcome = outcome;
            }
        }
        m_eventCv.notify_all();
    }
}

bool ChargePoint20::discardTransactionEvent(const TransactionQueue::Entry& entry)
{
    const std::string transactionId = eventTransactionId(entry.payload);
    if (entry.action != "TransactionEvent" || entry.payload.value("eventType", "") != "Started" ||
        transactionId.empty()) {
        return m_queue.pop(entry.seq);
    }
    std::vector<TransactionQueue::Entry> dropped;
    {
        // Under the lock: no event of the transaction is queued between the drop and the mark.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Still open, it is marked so that its later events are refused; ended, it is forgotten.
        json record;
        if (const json* known = recordOf(m_openRecords, transactionId)) {
            record = *known;
            record["givenUp"] = true;
        }
        std::optional<std::vector<TransactionQueue::Entry>> events =
            m_queue.dropEvents(entry.seq, transactionId, runId(), record);
        if (!events) {
            return false;  // it stays at the front and is given up again
        }
        keepRecord(m_openRecords, transactionId, record);
        dropped = std::move(*events);
    }
    LOG_WARN(
        "OCPP 2.0.1: transaction {} is not reported: the CSMS never took its Started event; dropped with it: "
        "{}; nothing of it is sent later",
        transactionId, describeMessages(dropped));
    // Their callers, if any still wait, learn why.
    CallOutcome notSent;
    notSent.status = CallOutcome::Status::CallError;
    notSent.errorCode = kNotSent;
    notSent.errorDescription = kNotSentText;
    for (const TransactionQueue::Entry& event : dropped) {
        onTransactionAnswered(event, notSent);
    }
    return true;
}

void ChargePoint20::onTransactionFailed(const TransactionQueue::Entry& entry, const CallOutcome& outcome)
{
    {
        // Its caller learns why at once; the event stays queued for its next attempt (if any),
        // and an answer to that one is a late answer.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto waiting = m_eventWaiters.find(entry.seq);
        if (waiting == m_eventWaiters.end() || waiting->second->gaveUp || waiting->second->done) {
            return;
        }
        waiting->second->done = true;
        waiting->second->outcome = outcome;
    }
    m_eventCv.notify_all();
}

void ChargePoint20::onTransactionAnswered(const TransactionQueue::Entry& entry, const CallOutcome& outcome)
{
    int evseId = 0;
    bool late = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto waiting = m_eventWaiters.find(entry.seq);
        if (waiting != m_eventWaiters.end() && !waiting->second->gaveUp && !waiting->second->done) {
            waiting->second->done = true;
            waiting->second->outcome = outcome;
            late = false;
        }
        const auto evse = m_eventEvse.find(entry.seq);
        if (evse != m_eventEvse.end()) {
            evseId = evse->second;
            m_eventEvse.erase(evse);
        }
    }
    m_eventCv.notify_all();
    m_cv.notify_all();  // a status that waited for this event may go
    // An Ended event's refusal comes after the transaction: nothing is left to deauthorize.
    if (!late || !outcome.ok() || entry.payload.value("eventType", "") == "Ended") {
        return;
    }
    const auto info = outcome.payload.find("idTokenInfo");
    if (info == outcome.payload.end() || !info->is_object() || info->value("status", "Accepted") == "Accepted") {
        return;
    }
    if (evseId == 0 && entry.payload.contains("evse") && entry.payload["evse"].is_object()) {
        evseId = entry.payload["evse"].value("id", 0);
    }
    LOG_WARN("OCPP 2.0.1: the CSMS refused the id token of a transaction on EVSE {} late", evseId);
    if (evseId > 0) {
        m_handler.transactionDeauthorized(evseId);
    }
}

}  // namespace ocpp::chargepoint::ocpp20
