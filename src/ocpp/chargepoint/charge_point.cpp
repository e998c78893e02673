#include "ocpp/chargepoint/charge_point.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "log/logging.h"

namespace ocpp::chargepoint {

using namespace std::chrono;
using namespace ocpp::types::ocpp16;
using ocpp::rpc::CallOutcome;
using ocpp::rpc::CallReply;
using ocpp::rpc::RpcErrorKind;
using ocpp::types::DateTime;
using json = nlohmann::json;

namespace {

// Longest idTag (IdToken, CiString20Type).
constexpr size_t kMaxIdTag = 20;
// The charge point whose CALL handler runs on this thread, and whether it was asked to
// reconnect meanwhile (done once the answer has left).
thread_local const ChargePoint* t_answering = nullptr;
thread_local bool t_reconnectAfterAnswer = false;
// The security extension's shortest authorization key (Basic password).
constexpr size_t kMinAuthorizationKey = 16;
// How long stop() lets queued transaction messages leave.
constexpr milliseconds kDrainTime{2000};
// Longest security event type and technical text (SecurityEventNotification).
constexpr size_t kMaxSecurityEventType = 50;
constexpr size_t kMaxSecurityTechInfo = 255;

// The actions that no part of the station serves: reservations, smart charging, local lists.
bool notServed(const std::string& action)
{
    static const char* const actions[] = {"ReserveNow",           "CancelReservation",    "SetChargingProfile",
                                          "ClearChargingProfile", "GetCompositeSchedule", "SendLocalList",
                                          "GetLocalListVersion"};
    return std::find(std::begin(actions), std::end(actions), action) != std::end(actions);
}

bool readString(const json& payload, const char* key, std::string& out)
{
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

bool readUnsigned(const json& payload, const char* key, unsigned int& out)
{
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_number_integer() || it->get<int64_t>() < 0 ||
        it->get<int64_t>() > int64_t(UINT32_MAX)) {
        return false;
    }
    out = static_cast<unsigned int>(it->get<int64_t>());
    return true;
}

bool readInt(const json& payload, const char* key, int& out)
{
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_number_integer() || it->get<int64_t>() < INT32_MIN ||
        it->get<int64_t>() > INT32_MAX) {
        return false;
    }
    out = static_cast<int>(it->get<int64_t>());
    return true;
}

std::optional<DateTime> readTime(const json& payload, const char* key)
{
    std::string text;
    DateTime time;
    if (!readString(payload, key, text) || !time.fromString(text)) {
        return std::nullopt;
    }
    return time;
}

CallReply formatViolation(const char* what)
{
    return CallReply::failure(RpcErrorKind::FormatViolation, what);
}

// The requested message and the optional connector of a trigger request, plain or extended.
// Without a known message the answer is a FormatViolation, with a connector the station does not
// have a Rejected of `Status`; either is put in `refusal` and false returned.
template <typename Trigger, typename Status>
bool readTriggerRequest(const json& payload, unsigned int connectors, Trigger& trigger, bool& hasConnector,
                        unsigned int& connector, CallReply& refusal)
{
    std::string text;
    if (!readString(payload, "requestedMessage", text) || !fromString(text, trigger)) {
        refusal = formatViolation("requestedMessage expected");
        return false;
    }
    connector = 0;
    hasConnector = payload.contains("connectorId");
    if (hasConnector && (!readUnsigned(payload, "connectorId", connector) || connector > connectors)) {
        refusal = CallReply::result({{"status", toString(Status::Rejected)}});
        return false;
    }
    return true;
}

// A text for a field of at most `limit` characters: cut, with a warning.
std::string fitted(const std::string& text, size_t limit, const char* field)
{
    if (text.size() <= limit) {
        return text;
    }
    LOG_WARN("OCPP: {} longer than {} characters, cut", field, limit);
    return text.substr(0, limit);
}

json sampledValueJson(const SampledValue& value)
{
    json out{{"value", value.value}};
    if (value.context) {
        out["context"] = toString(*value.context);
    }
    if (value.format) {
        out["format"] = toString(*value.format);
    }
    if (value.measurand) {
        out["measurand"] = toString(*value.measurand);
    }
    if (value.phase) {
        out["phase"] = toString(*value.phase);
    }
    if (value.location) {
        out["location"] = toString(*value.location);
    }
    if (value.unit) {
        out["unit"] = toString(*value.unit);
    }
    return out;
}

json meterValueJson(const MeterValue& value)
{
    json samples = json::array();
    for (const SampledValue& sample : value.sampledValue) {
        samples.push_back(sampledValueJson(sample));
    }
    const DateTime stamp = value.timestamp.isSet() ? value.timestamp : DateTime::now();
    return json{{"timestamp", stamp.str()}, {"sampledValue", samples}};
}

AuthorizationStatus idTagStatus(const json& payload)
{
    AuthorizationStatus status = AuthorizationStatus::Invalid;
    const auto info = payload.find("idTagInfo");
    std::string text;
    if (info != payload.end() && info->is_object() && readString(*info, "status", text)) {
        fromString(text, status);
    }
    return status;
}

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) {
            out.push_back(item);
        }
    }
    return out;
}

}  // namespace

std::unique_ptr<IChargePoint> IChargePoint::create(ocpp::config::IChargePointConfig& stackConfig,
                                                   ocpp::config::IOcppConfig& ocppConfig,
                                                   IChargePointEventsHandler& eventsHandler)
{
    return std::make_unique<ChargePoint>(stackConfig, ocppConfig, eventsHandler);
}

ChargePoint::ChargePoint(ocpp::config::IChargePointConfig& stackConfig, ocpp::config::IOcppConfig& ocppConfig,
                         IChargePointEventsHandler& eventsHandler, ChargePointOptions options)
    : m_stackConfig(stackConfig), m_ocppConfig(ocppConfig), m_handler(eventsHandler), m_options(std::move(options))
{
}

ChargePoint::~ChargePoint()
{
    stop();
}

RegistrationStatus ChargePoint::getRegistrationStatus()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session ? m_session->registrationStatus() : RegistrationStatus::Pending;
}

bool ChargePoint::resetConnectorData()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running) {
        return false;
    }
    for (auto& [id, connector] : m_connectors) {
        connector.hasStatus = false;
        connector.statusSent = true;
    }
    return true;
}

bool ChargePoint::resetData()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing else is kept between runs; the queue and the open transactions stay.
    return !m_running;
}

milliseconds ChargePoint::transactionTimeout() const
{
    const milliseconds timeout = m_stackConfig.transactionRequestTimeout();
    return timeout.count() > 0 ? timeout : kTransactionTimeout;
}

milliseconds ChargePoint::callTimeout() const
{
    const milliseconds timeout = m_stackConfig.callRequestTimeout();
    return timeout.count() > 0 ? timeout : milliseconds(2000);
}

DateTime ChargePoint::now() const
{
    return m_options.clock ? m_options.clock() : DateTime::now();
}

bool ChargePoint::start()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running) {
            return true;
        }
    }
    if (!m_queue.open(m_stackConfig.databasePath())) {
        LOG_ERROR("OCPP: the database at {} cannot be opened", m_stackConfig.databasePath());
        return false;
    }
    if (!m_securityLog.open(m_stackConfig.databasePath())) {
        LOG_WARN("OCPP: the security log at {} cannot be opened: no security events are kept",
                 m_stackConfig.databasePath());
    }
    recordSecurityEvent("StartupOfTheDevice", "the charge point starts");
    closeCrashedTransactions();
    SessionTimings timings;
    timings.retryInterval = m_stackConfig.retryInterval().count() > 0 ? m_stackConfig.retryInterval() : 1000ms;
    timings.callTimeout = callTimeout();
    timings.turnWait = transactionTimeout() + callTimeout();
    auto session = std::make_unique<Session>(sessionHooks(), timings);
    auto validator = std::make_shared<ocpp::rpc::SchemaValidator>();
    if (validator->load(m_stackConfig.jsonSchemasPath()) == 0) {
        LOG_WARN("OCPP: no message schemas in \"{}\": messages are not checked", m_stackConfig.jsonSchemasPath());
    } else {
        session->setSchemaValidator(std::move(validator));
    }
    TransactionSenderHooks senderHooks;
    senderHooks.attempts = [this] { return m_ocppConfig.transactionMessageAttempts(); };
    senderHooks.retryInterval = [this] { return m_ocppConfig.transactionMessageRetryInterval(); };
    senderHooks.answered = [this](const TransactionQueue::Entry& entry, const CallOutcome& outcome) {
        onTransactionAnswered(entry, outcome);
        wakeForStatuses();
    };
    senderHooks.dropped = [this](const TransactionQueue::Entry&) { wakeForStatuses(); };
    senderHooks.discard = [this](const TransactionQueue::Entry& entry) { return discardTransactionMessage(entry); };
    auto sender = std::make_unique<TransactionSender>(*session, m_queue, senderHooks, transactionTimeout());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_session = std::move(session);
        m_sender = std::move(sender);
        m_stopping = false;
        m_running = true;
        m_jobs.clear();
        m_transferJobs.clear();
    }
    m_worker = std::thread([this] { workerLoop(); });
    m_transferWorker = std::thread([this] { transferLoop(); });
    m_sender->start();
    m_session->start();
    return true;
}

void ChargePoint::closeCrashedTransactions()
{
    // A transaction still open here was open when the station last went down without stopping.
    for (const TransactionQueue::OpenTransaction& open : m_queue.openTransactions()) {
        json payload{{"transactionId", open.transactionId},
                     {"meterStop", open.meterWh},
                     {"timestamp", open.timestamp.empty() ? now().str() : open.timestamp},
                     {"reason", toString(Reason::PowerLoss)}};
        if (!open.idTag.empty()) {
            payload["idTag"] = open.idTag;
        }
        LOG_WARN("OCPP: transaction {} on connector {} left open, closed (PowerLoss)", open.transactionId,
                 open.connectorId);
        m_queue.closeOpen(open.connectorId, "StopTransaction", payload);
    }
}

bool ChargePoint::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) {
            return false;
        }
    }
    // Queued transaction messages get a short while to leave.
    const auto drainUntil = steady_clock::now() + kDrainTime;
    if (m_session->accepted()) {
        m_sender->wake();
        while (m_queue.size() > 0 && steady_clock::now() < drainUntil && m_session->accepted()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait_until(lock, std::min(drainUntil, steady_clock::now() + 50ms));
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
        m_transferJobs.clear();
    }
    m_cv.notify_all();
    // The link goes first: a call under way, or one waiting for its turn behind a transaction
    // message, ends at once rather than at its time-out.
    m_session->stop();
    if (m_worker.joinable()) {
        m_worker.join();
    }
    // A transfer under way ends with its program (its handler ends that on a stop).
    if (m_transferWorker.joinable()) {
        m_transferWorker.join();
    }
    m_sender->stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    m_queue.close();
    m_securityLog.close();
    return true;
}

bool ChargePoint::reconnect()
{
    if (t_answering == this) {
        // Asked while answering a CALL of the central system (a new CA installed): the answer
        // leaves on this link first.
        t_reconnectAfterAnswer = true;
        return true;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_session) {
        return false;
    }
    m_session->reconnect();
    return true;
}

ocpp::rpc::RpcConnectSettings ChargePoint::connectSettings()
{
    const ocpp::rpc::RpcConnectSettings s = currentConnectSettings();
    // Asked at every connection attempt: the refusal goes out as a warning once and whenever it
    // changes, at debug level while it stays the same.
    const std::string why = ocpp::rpc::checkConnectSettings(s);
    if (!why.empty()) {
        const auto level = m_settingsRefusals.level(why, spdlog::level::warn);
        ZARN_LOG_AT(level, "OCPP: connection settings refused: {}", why);
    } else {
        m_settingsRefusals.clear();
    }
    std::string previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        previous = m_lastUrl;
        m_lastUrl = s.url;
    }
    if (!previous.empty() && previous != s.url) {
        m_handler.connectionUrlChanged(s.url);
    }
    return s;
}

ocpp::rpc::RpcConnectSettings ChargePoint::currentConnectSettings()
{
    ocpp::rpc::RpcConnectSettings s;
    s.version = ocpp::rpc::OcppVersion::V16;
    s.url = m_stackConfig.connexionUrl();
    s.identifier = m_stackConfig.chargePointIdentifier();
    s.securityProfile = m_ocppConfig.securityProfile();
    s.basicPassword = m_ocppConfig.authorizationKey();
    s.caFile = m_stackConfig.tlsServerCertificateCa();
    s.clientCertFile = m_stackConfig.tlsClientCertificate();
    s.clientKeyFile = m_stackConfig.tlsClientCertificatePrivateKey();
    s.allowInsecureTls = m_stackConfig.tlsAllowSelfSignedCertificates() ||
                         m_stackConfig.tlsAllowExpiredCertificates() || m_stackConfig.tlsAcceptNonTrustedCertificates();
    s.skipServerNameCheck = m_stackConfig.tlsSkipServerNameCheck();
    s.pingIntervalSec = static_cast<uint16_t>(std::min<int64_t>(m_ocppConfig.webSocketPingInterval().count(), 65535));
    if (m_stackConfig.connectionTimeout().count() > 0) {
        s.connectTimeout = m_stackConfig.connectionTimeout();
    }
    return s;
}

std::string ChargePoint::lockoutRefusal(const ocpp::types::CiStringType<50>& name, const std::string& value)
{
    const bool key = name.equalsIgnoreCase("AuthorizationKey");
    if (key && value.size() < kMinAuthorizationKey) {
        return "an authorization key has at least " + std::to_string(kMinAuthorizationKey) + " characters";
    }
    // The settings of the next connection with the new value: a change they cannot connect with
    // would refuse every later connection.
    ocpp::rpc::RpcConnectSettings next = currentConnectSettings();
    if (key) {
        next.basicPassword = value;
    } else if (name.equalsIgnoreCase("SecurityProfile")) {
        next.securityProfile = static_cast<unsigned int>(std::stoul(value));
    } else if (name.equalsIgnoreCase("ConnectionUrl")) {
        next.url = value;
    } else {
        return std::string();
    }
    return ocpp::rpc::checkConnectSettings(next);
}

json ChargePoint::bootPayload()
{
    json p{{"chargePointVendor", fitted(m_stackConfig.chargePointVendor(), 20, "chargePointVendor")},
           {"chargePointModel", fitted(m_stackConfig.chargePointModel(), 20, "chargePointModel")}};
    const struct {
        const char* key;
        std::string value;
        size_t limit;
    } optional[] = {
        {"chargePointSerialNumber", m_stackConfig.chargePointSerialNumber(), 25},
        {"chargeBoxSerialNumber", m_stackConfig.chargeBoxSerialNumber(), 25},
        {"firmwareVersion", m_stackConfig.firmwareVersion(), 50},
        {"iccid", m_stackConfig.iccid(), 20},
        {"imsi", m_stackConfig.imsi(), 20},
        {"meterType", m_stackConfig.meterType(), 25},
        {"meterSerialNumber", m_stackConfig.meterSerialNumber(), 25},
    };
    for (const auto& field : optional) {
        if (!field.value.empty()) {
            p[field.key] = fitted(field.value, field.limit, field.key);
        }
    }
    return p;
}

SessionHooks ChargePoint::sessionHooks()
{
    SessionHooks h;
    h.settings = [this] { return connectSettings(); };
    h.bootPayload = [this] { return bootPayload(); };
    h.heartbeatInterval = [this] { return static_cast<uint32_t>(m_ocppConfig.heartbeatInterval().count()); };
    h.bootIntervalReceived = [this](uint32_t seconds) {
        m_ocppConfig.heartbeatInterval(std::chrono::seconds(seconds));
    };
    h.connectionStateChanged = [this](bool connected) { m_handler.connectionStateChanged(connected); };
    h.connectionFailed = [this] {
        Session* session;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            session = m_session.get();
        }
        if (session != nullptr) {
            m_handler.connectionFailureReason(session->lastConnectFailure());
        }
        m_handler.connectionFailed(session != nullptr ? session->registrationStatus() : RegistrationStatus::Pending);
    };
    h.answered = [this](const std::string& action, const json& answer) {
        const std::optional<DateTime> time = readTime(answer, "currentTime");
        if (action == "BootNotification") {
            RegistrationStatus status = RegistrationStatus::Rejected;
            std::string text;
            if (readString(answer, "status", text)) {
                fromString(text, status);
            }
            m_handler.bootNotification(status, time.value_or(DateTime()));
        } else if (time) {
            m_handler.datetimeReceived(*time);
        }
    };
    h.registered = [this](RegistrationStatus status) { onRegistered(status); };
    h.callHandler = [this](const std::string& action, const json& payload) { return answerCall(action, payload); };
    h.jitter = m_options.jitter;
    return h;
}

void ChargePoint::onRegistered(RegistrationStatus status)
{
    if (status != RegistrationStatus::Accepted) {
        return;
    }
    {
        // Every connection starts the central system's view afresh: the latest statuses again.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [id, connector] : m_connectors) {
            if (connector.hasStatus) {
                connector.statusSent = false;
            }
        }
        m_workerWoken = true;
    }
    m_cv.notify_all();
    if (m_sender) {
        m_sender->wake();
    }
    post([this] { notifySecurityEvents(); });
}

bool ChargePoint::securityEventNotification(const std::string& type, const std::string& techInfo)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || m_stopping) {
            return false;
        }
    }
    return recordSecurityEvent(type, techInfo);
}

bool ChargePoint::recordSecurityEvent(const std::string& type, const std::string& techInfo)
{
    if (type.empty() || type.size() > kMaxSecurityEventType) {
        LOG_WARN("OCPP: security event type of {} characters refused", type.size());
        return false;
    }
    SecurityLog::Event event;
    event.type = type;
    event.techInfo = fitted(techInfo, kMaxSecurityTechInfo, "techInfo");
    event.timestamp = now();
    LOG_INFO("OCPP: security event {}: {}", event.type, event.techInfo);
    const bool notify = m_stackConfig.securityEventNotificationEnabled();
    const int64_t seq = m_securityLog.record(event.type, event.techInfo, event.timestamp, notify,
                                             m_stackConfig.securityLogMaxEntriesCount());
    if (!notify) {
        return true;
    }
    if (seq != 0) {
        post([this] { notifySecurityEvents(); });
        return true;
    }
    // No log is kept: the event is told only while the station is registered.
    post([this, event] {
        Session* session;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            session = m_session.get();
        }
        if (session != nullptr && session->accepted()) {
            sendSecurityEvent(*session, event);
        }
    });
    return true;
}

void ChargePoint::notifySecurityEvents()
{
    for (;;) {
        Session* session;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                return;
            }
            session = m_session.get();
        }
        if (session == nullptr || !session->accepted()) {
            return;  // the next Accepted boot sends them
        }
        const std::optional<SecurityLog::Event> event = m_securityLog.nextToNotify();
        if (!event || !sendSecurityEvent(*session, *event)) {
            return;
        }
        m_securityLog.markNotified(event->seq);
    }
}

bool ChargePoint::sendSecurityEvent(Session& session, const SecurityLog::Event& event)
{
    json payload{{"type", event.type}, {"timestamp", event.timestamp.str()}};
    if (!event.techInfo.empty()) {
        payload["techInfo"] = event.techInfo;
    }
    const CallOutcome outcome = session.deliver("SecurityEventNotification", payload, callTimeout());
    switch (outcome.status) {
    case CallOutcome::Status::Ok:
        return true;
    case CallOutcome::Status::CallError:
    case CallOutcome::Status::Refused:
        // Sent again it would meet the same answer.
        LOG_WARN("OCPP: security event {} refused: {} {}", event.type, outcome.errorCode, outcome.errorDescription);
        return true;
    default:
        return false;  // no answer: it waits for the next Accepted boot
    }
}

bool ChargePoint::exportSecurityLog(const std::string& path, const std::optional<DateTime>& from,
                                    const std::optional<DateTime>& to)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) {
            return false;
        }
    }
    return m_stackConfig.securityLogMaxEntriesCount() > 0 && m_securityLog.exportTo(path, from, to);
}

AuthorizationStatus ChargePoint::authorize(unsigned int connectorId, const std::string& idTag, std::string& parentIdTag,
                                           bool& answered)
{
    (void)connectorId;
    answered = false;
    Session* session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        session = m_running ? m_session.get() : nullptr;
    }
    if (session == nullptr || idTag.empty() || idTag.size() > kMaxIdTag) {
        return AuthorizationStatus::Invalid;
    }
    const CallOutcome outcome = session->call("Authorize", json{{"idTag", idTag}}, callTimeout());
    if (!outcome.ok()) {
        return AuthorizationStatus::Invalid;
    }
    answered = true;
    const auto info = outcome.payload.find("idTagInfo");
    if (info != outcome.payload.end() && info->is_object()) {
        readString(*info, "parentIdTag", parentIdTag);
    }
    return idTagStatus(outcome.payload);
}

AuthorizationStatus ChargePoint::startTransaction(unsigned int connectorId, const std::string& idTag,
                                                  int& transactionId)
{
    transactionId = 0;
    if (connectorId == 0 || idTag.empty() || idTag.size() > kMaxIdTag) {
        return AuthorizationStatus::Invalid;
    }
    return startTransactionFrom(connectorId, idTag, m_handler.getTxStartStopMeterValue(connectorId), now(),
                                transactionId);
}

AuthorizationStatus ChargePoint::startTransactionFrom(unsigned int connectorId, const std::string& idTag,
                                                      int meterStart, const DateTime& timestamp, int& transactionId)
{
    transactionId = 0;
    if (connectorId == 0 || idTag.empty() || idTag.size() > kMaxIdTag || meterStart < 0) {
        return AuthorizationStatus::Invalid;
    }
    const json payload{{"connectorId", connectorId},
                       {"idTag", idTag},
                       {"meterStart", meterStart},
                       {"timestamp", (timestamp.isSet() ? timestamp : now()).str()}};
    auto waiter = std::make_shared<StartWaiter>();
    waiter->connectorId = connectorId;
    int64_t seq;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || m_stopping) {
            return AuthorizationStatus::Invalid;
        }
        seq = m_queue.push("StartTransaction", payload);
        if (seq == 0) {
            return AuthorizationStatus::Invalid;
        }
        m_connectors[connectorId].transactionId = 0;
        m_connectors[connectorId].startGivenUp = false;
        m_startWaiters[seq] = waiter;
        TransactionQueue::OpenTransaction open;
        open.connectorId = connectorId;
        open.transactionId = -seq;
        open.idTag = idTag;
        open.meterWh = meterStart;
        open.timestamp = payload["timestamp"].get<std::string>();
        m_queue.recordOpen(open);
    }
    m_sender->wake();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_until(lock, steady_clock::now() + callTimeout(), [&] { return waiter->done || m_stopping; });
    m_startWaiters.erase(seq);
    Connector& connector = m_connectors[connectorId];
    if (waiter->done) {
        transactionId = waiter->transactionId;
        connector.transactionId = transactionId > 0 ? transactionId : 0;
        if (transactionId > 0) {
            m_queue.rewriteTransactionId(-seq, transactionId);
        } else {
            m_queue.closeOpen(connectorId, std::string(), json());
        }
        return waiter->status;
    }
    // No answer in time: the transaction goes on with a local id, replaced when one comes (or,
    // its start given up meanwhile, it goes on unreported).
    waiter->gaveUp = true;
    transactionId = static_cast<int>(-seq);
    connector.transactionId = transactionId;
    connector.startGivenUp = waiter->startGivenUp;
    return AuthorizationStatus::Accepted;
}

bool ChargePoint::discardTransactionMessage(const TransactionQueue::Entry& entry)
{
    if (entry.action != "StartTransaction") {
        return m_queue.pop(entry.seq);
    }
    const int64_t localId = -entry.seq;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Under the lock: nothing of the transaction is queued between the drop and the marks.
    const std::optional<std::vector<TransactionQueue::Entry>> dropped = m_queue.dropStart(entry.seq);
    if (!dropped) {
        return false;  // it stays at the front and is given up again
    }
    for (auto& [number, connector] : m_connectors) {
        if (connector.transactionId == localId) {
            connector.startGivenUp = true;
        }
    }
    const auto waiting = m_startWaiters.find(entry.seq);
    if (waiting != m_startWaiters.end()) {
        waiting->second->startGivenUp = true;
    }
    LOG_WARN(
        "OCPP: the transaction of connector {} (local id {}) is not reported: the central system never took "
        "its StartTransaction; dropped with it: {}; nothing of it is sent later",
        entry.payload.value("connectorId", 0U), localId, describeMessages(*dropped));
    return true;
}

void ChargePoint::onTransactionAnswered(const TransactionQueue::Entry& entry, const CallOutcome& outcome)
{
    if (entry.action != "StartTransaction") {
        return;
    }
    const AuthorizationStatus status = idTagStatus(outcome.payload);
    int id = 0;
    const bool hasId = readInt(outcome.payload, "transactionId", id);
    unsigned int deauthorized = 0;
    int lateLocalId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto waiting = m_startWaiters.find(entry.seq);
        if (waiting != m_startWaiters.end() && !waiting->second->gaveUp) {
            waiting->second->done = true;
            waiting->second->status = status;
            waiting->second->transactionId = id;
        } else {
            // A late answer: the messages made since carry the local id.
            const int localId = static_cast<int>(-entry.seq);
            unsigned int connectorId = 0;
            for (auto& [number, connector] : m_connectors) {
                if (connector.transactionId == localId) {
                    connector.transactionId = id;
                    connectorId = number;
                }
            }
            m_queue.rewriteTransactionId(localId, id);
            if (status != AuthorizationStatus::Accepted && connectorId != 0) {
                deauthorized = connectorId;
            }
            lateLocalId = hasId ? localId : 0;
        }
    }
    m_cv.notify_all();
    if (lateLocalId != 0) {
        m_handler.transactionIdReceived(lateLocalId, id);
    }
    if (deauthorized != 0 && m_ocppConfig.stopTransactionOnInvalidId()) {
        m_handler.transactionDeAuthorized(deauthorized);
    }
}

AuthorizationStatus ChargePoint::stopTransaction(unsigned int connectorId, const std::string& idTag, Reason reason)
{
    if (idTag.size() > kMaxIdTag) {
        return AuthorizationStatus::Invalid;
    }
    const int meterStop = m_handler.getTxStartStopMeterValue(connectorId);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_connectors.find(connectorId);
        if (!m_running || it == m_connectors.end() || it->second.transactionId == 0) {
            return AuthorizationStatus::Invalid;
        }
        if (it->second.startGivenUp) {
            // Its open record went with the start (dropStart): nothing is left on disk to close.
            LOG_INFO("OCPP: no StopTransaction for connector {}: its transaction was never reported", connectorId);
            it->second.transactionId = 0;
            it->second.startGivenUp = false;
            return AuthorizationStatus::Invalid;
        }
        json payload{{"transactionId", it->second.transactionId},
                     {"meterStop", meterStop},
                     {"timestamp", now().str()},
                     {"reason", toString(reason)}};
        if (!idTag.empty()) {
            payload["idTag"] = idTag;
        }
        if (m_queue.closeOpen(connectorId, "StopTransaction", payload) == 0) {
            return AuthorizationStatus::Invalid;
        }
        it->second.transactionId = 0;
    }
    m_sender->wake();
    return AuthorizationStatus::Accepted;
}

bool ChargePoint::statusNotification(unsigned int connectorId, ChargePointStatus status, ChargePointErrorCode errorCode,
                                     const std::string& info, const std::string& vendorId,
                                     const std::string& vendorErrorCode)
{
    if (info.size() > 50 || vendorId.size() > 255 || vendorErrorCode.size() > 50) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Connector& connector = m_connectors[connectorId];
        connector.hasStatus = true;
        connector.statusSent = false;
        ++connector.statusGeneration;
        connector.status = status;
        connector.errorCode = errorCode;
        connector.info = info;
        connector.vendorId = vendorId;
        connector.vendorErrorCode = vendorErrorCode;
        connector.statusChanged = steady_clock::now();
        connector.statusQueueMark = m_queue.newestSeq();
        m_workerWoken = true;
    }
    m_cv.notify_all();
    return true;
}

bool ChargePoint::sendMeterValues(unsigned int connectorId, const std::vector<MeterValue>& values)
{
    if (values.empty()) {
        return false;
    }
    json list = json::array();
    for (const MeterValue& value : values) {
        list.push_back(meterValueJson(value));
    }
    json payload{{"connectorId", connectorId}, {"meterValue", list}};
    Session* session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) {
            return false;
        }
        const auto it = m_connectors.find(connectorId);
        if (it != m_connectors.end() && it->second.transactionId != 0) {
            if (it->second.startGivenUp) {
                return false;  // a transaction the central system does not know
            }
            payload["transactionId"] = it->second.transactionId;
            if (m_queue.push("MeterValues", payload) == 0) {
                return false;
            }
            noteEnergy(connectorId, values);
            m_sender->wake();
            return true;
        }
        session = m_session.get();
    }
    return session->call("MeterValues", payload, callTimeout()).ok();
}

bool ChargePoint::dataTransfer(const std::string& vendorId, const std::string& messageId,
                               const std::string& requestData, DataTransferStatus& status, std::string& responseData)
{
    Session* session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        session = m_running ? m_session.get() : nullptr;
    }
    if (session == nullptr || vendorId.empty() || vendorId.size() > 255 || messageId.size() > 50) {
        return false;
    }
    json payload{{"vendorId", vendorId}};
    if (!messageId.empty()) {
        payload["messageId"] = messageId;
    }
    if (!requestData.empty()) {
        payload["data"] = requestData;
    }
    const CallOutcome outcome = session->call("DataTransfer", payload, callTimeout());
    if (!outcome.ok()) {
        return false;
    }
    std::string text;
    status = DataTransferStatus::Rejected;
    if (readString(outcome.payload, "status", text)) {
        fromString(text, status);
    }
    responseData.clear();
    readString(outcome.payload, "data", responseData);
    return true;
}

// ---- the central system's requests ----

CallReply ChargePoint::answerCall(const std::string& action, const json& payload)
{
    t_answering = this;
    t_reconnectAfterAnswer = false;
    CallReply reply = onCall(action, payload);
    t_answering = nullptr;
    if (t_reconnectAfterAnswer) {
        t_reconnectAfterAnswer = false;
        std::function<void()> then = std::move(reply.afterSent);
        reply.afterSent = [this, then] {
            if (then) {
                then();
            }
            post([this] { reconnect(); });
        };
    }
    return reply;
}

CallReply ChargePoint::onCall(const std::string& action, const json& payload)
{
    if (notServed(action)) {
        return CallReply::failure(RpcErrorKind::NotSupported, "not supported by this charge point");
    }
    if (action == "ChangeAvailability") {
        unsigned int connector = 0;
        std::string text;
        AvailabilityType type;
        if (!readUnsigned(payload, "connectorId", connector) || !readString(payload, "type", text) ||
            !fromString(text, type)) {
            return formatViolation("connectorId and type expected");
        }
        return CallReply::result({{"status", toString(m_handler.changeAvailabilityRequested(connector, type))}});
    }
    if (action == "ChangeConfiguration") {
        return onChangeConfiguration(payload);
    }
    if (action == "ClearCache") {
        // No authorization answers are kept.
        return CallReply::result({{"status", toString(ClearCacheStatus::Accepted)}});
    }
    if (action == "DataTransfer") {
        std::string vendorId;
        std::string messageId;
        std::string data;
        if (!readString(payload, "vendorId", vendorId)) {
            return formatViolation("vendorId expected");
        }
        readString(payload, "messageId", messageId);
        readString(payload, "data", data);
        std::string response;
        const DataTransferStatus status = m_handler.dataTransferRequested(vendorId, messageId, data, response);
        json out{{"status", toString(status)}};
        if (!response.empty()) {
            out["data"] = response;
        }
        return CallReply::result(out);
    }
    if (action == "GetConfiguration") {
        return onGetConfiguration(payload);
    }
    if (action == "GetDiagnostics") {
        return onGetDiagnostics(payload);
    }
    if (action == "RemoteStartTransaction") {
        std::string idTag;
        unsigned int connector = 0;
        if (!readString(payload, "idTag", idTag) || idTag.empty() || idTag.size() > kMaxIdTag) {
            return formatViolation("idTag expected");
        }
        if (payload.contains("connectorId") && !readUnsigned(payload, "connectorId", connector)) {
            return formatViolation("connectorId is a number");
        }
        return onRemoteStart(payload.contains("connectorId"), connector, idTag);
    }
    if (action == "RemoteStopTransaction") {
        return onRemoteStop(payload);
    }
    if (action == "Reset") {
        std::string text;
        ResetType type;
        if (!readString(payload, "type", text) || !fromString(text, type)) {
            return formatViolation("type expected");
        }
        const bool accepted = m_handler.resetRequested(type);
        if (accepted) {
            recordSecurityEvent("ResetOrReboot", std::string(toString(type)) + " reset asked by the central system");
        }
        return CallReply::result({{"status", toString(accepted ? ResetStatus::Accepted : ResetStatus::Rejected)}});
    }
    if (action == "TriggerMessage") {
        return onTriggerMessage(payload);
    }
    if (action == "UnlockConnector") {
        unsigned int connector = 0;
        if (!readUnsigned(payload, "connectorId", connector)) {
            return formatViolation("connectorId expected");
        }
        return CallReply::result({{"status", toString(m_handler.unlockConnectorRequested(connector))}});
    }
    if (action == "UpdateFirmware") {
        return onUpdateFirmware(payload);
    }
    if (action == "InstallCertificate" || action == "DeleteCertificate" || action == "GetInstalledCertificateIds" ||
        action == "CertificateSigned") {
        return onCertificateRequest(action, payload);
    }
    if (action == "GetLog") {
        return onGetLog(payload);
    }
    if (action == "ExtendedTriggerMessage") {
        return onExtendedTriggerMessage(payload);
    }
    if (action == "SignedUpdateFirmware") {
        return onSignedUpdateFirmware(payload);
    }
    return CallReply::failure(RpcErrorKind::NotImplemented, "unknown action");
}

CallReply ChargePoint::onChangeConfiguration(const json& payload)
{
    std::string key;
    std::string value;
    if (!readString(payload, "key", key) || !readString(payload, "value", value)) {
        return formatViolation("key and value expected");
    }
    const ocpp::types::CiStringType<50> name(key);
    if (name.equalsIgnoreCase("SecurityProfile")) {
        // Never below the profile in force, and never to one the station has no material for.
        unsigned int profile = 0;
        const bool number =
            !value.empty() && value.size() < 3 && value.find_first_not_of("0123456789") == std::string::npos;
        if (number) {
            profile = static_cast<unsigned int>(std::stoul(value));
        }
        if (!number || profile > 3 || profile < m_ocppConfig.securityProfile() ||
            (profile >= 2 && !m_handler.hasCentralSystemCaCertificateInstalled()) ||
            (profile == 3 && !m_handler.hasChargePointCertificateInstalled())) {
            return CallReply::result({{"status", toString(ConfigurationStatus::Rejected)}});
        }
    }
    const std::string refusal = lockoutRefusal(name, value);
    if (!refusal.empty()) {
        LOG_WARN("OCPP: ChangeConfiguration of {} refused: {}", key, refusal);
        return CallReply::result({{"status", toString(ConfigurationStatus::Rejected)}});
    }
    const ConfigurationStatus status = m_ocppConfig.setConfiguration(key, value);
    CallReply reply = CallReply::result({{"status", toString(status)}});
    if (status != ConfigurationStatus::Accepted && status != ConfigurationStatus::RebootRequired) {
        return reply;
    }
    if (name.equalsIgnoreCase("HeartbeatInterval")) {
        Session* session;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            session = m_session.get();
        }
        if (session != nullptr) {
            session->heartbeatIntervalChanged();
        }
    } else if (name.equalsIgnoreCase("AuthorizationKey") || name.equalsIgnoreCase("SecurityProfile")) {
        // The key's value is a secret: the event names the key only.
        recordSecurityEvent("ReconfigurationOfSecurityParameters", name.equalsIgnoreCase("SecurityProfile")
                                                                       ? "SecurityProfile set to " + value
                                                                       : std::string("AuthorizationKey changed"));
        // The new credentials apply to the next connection, made once this answer has left.
        reply.afterSent = [this] { post([this] { reconnect(); }); };
    } else if (name.equalsIgnoreCase("ClockAlignedDataInterval")) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_workerWoken = true;  // the worker measures its wait again
        }
        m_cv.notify_all();
    }
    return reply;
}

CallReply ChargePoint::onGetConfiguration(const json& payload)
{
    std::vector<ocpp::types::CiStringType<50>> keys;
    const auto list = payload.find("key");
    if (list != payload.end()) {
        if (!list->is_array()) {
            return formatViolation("key is a list");
        }
        // GetConfigurationMaxKeys bounds the keys one request may name (none asks for all); a
        // limit of 0 is no setting, not a refusal of every list.
        const unsigned int maxKeys = m_ocppConfig.getConfigurationMaxKeys();
        if (maxKeys != 0 && list->size() > maxKeys) {
            return CallReply::failure(RpcErrorKind::OccurrenceConstraintViolation,
                                      "more keys than GetConfigurationMaxKeys");
        }
        for (const auto& key : *list) {
            if (!key.is_string() || key.get<std::string>().size() > 50) {
                return formatViolation("keys are texts of at most 50 characters");
            }
            keys.emplace_back(key.get<std::string>());
        }
    }
    std::vector<KeyValue> values;
    std::vector<ocpp::types::CiStringType<50>> unknown;
    m_ocppConfig.getConfiguration(keys, values, unknown);
    json out = json::object();
    if (!values.empty()) {
        json entries = json::array();
        for (const KeyValue& value : values) {
            json entry{{"key", value.key.str()}, {"readonly", value.readonly}};
            if (value.value) {
                entry["value"] = value.value->str();
            }
            entries.push_back(entry);
        }
        out["configurationKey"] = entries;
    }
    if (!unknown.empty()) {
        json names = json::array();
        for (const auto& key : unknown) {
            names.push_back(key.str());
        }
        out["unknownKey"] = names;
    }
    return CallReply::result(out);
}

CallReply ChargePoint::onRemoteStart(bool hasConnector, unsigned int connector, const std::string& idTag)
{
    if (hasConnector && (connector == 0 || connector > m_ocppConfig.numberOfConnectors())) {
        return CallReply::result({{"status", toString(RemoteStartStopStatus::Rejected)}});
    }
    if (hasConnector && connectorInTransaction(connector)) {
        LOG_INFO("OCPP: remote start for {} refused: connector {} is in a transaction", idTag, connector);
        return CallReply::result({{"status", toString(RemoteStartStopStatus::Rejected)}});
    }
    if (!m_ocppConfig.authorizeRemoteTxRequests()) {
        const bool accepted = m_handler.remoteStartTransactionRequested(connector, idTag);
        return CallReply::result(
            {{"status", toString(accepted ? RemoteStartStopStatus::Accepted : RemoteStartStopStatus::Rejected)}});
    }
    // The request is taken; the idTag goes to the central system's Authorize once the answer
    // has left, and only an Accepted one reaches the handler.
    CallReply reply = CallReply::result({{"status", toString(RemoteStartStopStatus::Accepted)}});
    reply.afterSent = [this, connector, idTag] {
        post([this, connector, idTag] {
            std::string parentIdTag;
            bool answered = false;
            const AuthorizationStatus status = authorize(connector, idTag, parentIdTag, answered);
            if (status != AuthorizationStatus::Accepted) {
                LOG_INFO("OCPP: remote start for {} not authorized ({})", idTag,
                         answered ? toString(status) : "no answer");
                return;
            }
            m_handler.remoteStartTransactionRequested(connector, idTag);
        });
    };
    return reply;
}

bool ChargePoint::connectorInTransaction(unsigned int connectorId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto connector = m_connectors.find(connectorId);
    if (connector != m_connectors.end() && connector->second.transactionId != 0) {
        return true;
    }
    // A start still waiting for its answer.
    return std::any_of(m_startWaiters.begin(), m_startWaiters.end(),
                       [&](const auto& waiter) { return waiter.second->connectorId == connectorId; });
}

CallReply ChargePoint::onRemoteStop(const json& payload)
{
    int id = 0;
    if (!readInt(payload, "transactionId", id)) {
        return formatViolation("transactionId expected");
    }
    unsigned int connectorId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [number, connector] : m_connectors) {
            if (connector.transactionId != 0 && connector.transactionId == id) {
                connectorId = number;
            }
        }
    }
    const bool accepted = connectorId != 0 && m_handler.remoteStopTransactionRequested(connectorId);
    return CallReply::result(
        {{"status", toString(accepted ? RemoteStartStopStatus::Accepted : RemoteStartStopStatus::Rejected)}});
}

CallReply ChargePoint::onGetDiagnostics(const json& payload)
{
    std::string location;
    if (!readString(payload, "location", location)) {
        return formatViolation("location expected");
    }
    const std::string path = m_handler.getDiagnostics(readTime(payload, "startTime"), readTime(payload, "stopTime"));
    if (path.empty()) {
        return CallReply::result(json::object());
    }
    const auto slash = path.find_last_of('/');
    CallReply reply = CallReply::result(
        {{"fileName", fitted(slash == std::string::npos ? path : path.substr(slash + 1), 255, "fileName")}});
    reply.afterSent = [this, path, location] {
        postTransfer([this, path, location] {
            auto notify = [this](DiagnosticsStatus status) {
                m_session->deliver("DiagnosticsStatusNotification", {{"status", toString(status)}}, callTimeout(),
                                   true);
            };
            notify(DiagnosticsStatus::Uploading);
            notify(m_handler.uploadFile(path, location) ? DiagnosticsStatus::Uploaded
                                                        : DiagnosticsStatus::UploadFailed);
        });
    };
    return reply;
}

CallReply ChargePoint::onUpdateFirmware(const json& payload)
{
    std::string location;
    if (!readString(payload, "location", location) || !readTime(payload, "retrieveDate")) {
        return formatViolation("location and retrieveDate expected");
    }
    CallReply reply = CallReply::result(json::object());
    reply.afterSent = [this, location] {
        postTransfer([this, location] {
            auto notify = [this](FirmwareStatus status) {
                m_session->deliver("FirmwareStatusNotification", {{"status", toString(status)}}, callTimeout(), true);
            };
            notify(FirmwareStatus::Downloading);
            const std::string path = m_handler.updateFirmwareRequested();
            if (path.empty() || !m_handler.downloadFile(location, path)) {
                notify(FirmwareStatus::DownloadFailed);
                return;
            }
            notify(FirmwareStatus::Downloaded);
            notify(FirmwareStatus::Installing);
            notify(m_handler.installFirmware(path) ? FirmwareStatus::Installed : FirmwareStatus::InstallationFailed);
        });
    };
    return reply;
}

CallReply ChargePoint::onCertificateRequest(const std::string& action, const json& payload)
{
    using ocpp::x509::Certificate;
    if (action == "InstallCertificate" || action == "GetInstalledCertificateIds") {
        std::string typeText;
        CertificateUseEnumType type;
        if (!readString(payload, "certificateType", typeText) || !fromString(typeText, type)) {
            return formatViolation("certificateType expected");
        }
        if (action == "InstallCertificate") {
            std::string pem;
            readString(payload, "certificate", pem);
            const Certificate certificate(pem);
            const CertificateStatusEnumType status = certificate.isValid()
                                                         ? m_handler.caCertificateReceived(type, certificate)
                                                         : CertificateStatusEnumType::Rejected;
            if (!certificate.isValid() && type == CertificateUseEnumType::CentralSystemRootCertificate) {
                recordSecurityEvent("InvalidCentralSystemCertificate",
                                    "InstallCertificate: the certificate does not read");
            }
            return CallReply::result({{"status", toString(status)}});
        }
        std::vector<Certificate> certificates;
        m_handler.getInstalledCertificates(type, certificates);
        json hashes = json::array();
        for (const Certificate& certificate : certificates) {
            json hash = certificateHashData(certificate, certificates);
            if (!hash.is_null()) {
                hashes.push_back(hash);
            }
        }
        if (hashes.empty()) {
            return CallReply::result({{"status", toString(GetInstalledCertificateStatusEnumType::NotFound)}});
        }
        return CallReply::result(
            {{"status", toString(GetInstalledCertificateStatusEnumType::Accepted)}, {"certificateHashData", hashes}});
    }
    if (action == "DeleteCertificate") {
        const auto data = payload.find("certificateHashData");
        std::string algorithmText;
        HashAlgorithmEnumType algorithm;
        std::string nameHash;
        std::string keyHash;
        std::string serial;
        if (data == payload.end() || !data->is_object() || !readString(*data, "hashAlgorithm", algorithmText) ||
            !fromString(algorithmText, algorithm) || !readString(*data, "issuerNameHash", nameHash) ||
            !readString(*data, "issuerKeyHash", keyHash) || !readString(*data, "serialNumber", serial)) {
            return formatViolation("certificateHashData expected");
        }
        return CallReply::result(
            {{"status", toString(m_handler.deleteCertificate(algorithm, nameHash, keyHash, serial))}});
    }
    // CertificateSigned: the station's own certificate, asked for with SignCertificate.
    std::string chain;
    readString(payload, "certificateChain", chain);
    const Certificate certificate(chain);
    if (!certificate.isValid()) {
        // A certificate the handler refuses is reported by the handler, which knows why.
        recordSecurityEvent("InvalidChargePointCertificate", "CertificateSigned: the certificate chain does not read");
    }
    const bool accepted = certificate.isValid() && m_handler.chargePointCertificateReceived(certificate);
    CallReply reply = CallReply::result({{"status", toString(accepted ? CertificateSignedStatusEnumType::Accepted
                                                                      : CertificateSignedStatusEnumType::Rejected)}});
    // The handler reconnects once it stored the certificate, after this answer has left, so
    // that the next connection shows it.
    return reply;
}

json ChargePoint::certificateHashData(const ocpp::x509::Certificate& certificate,
                                      const std::vector<ocpp::x509::Certificate>& others)
{
    using ocpp::x509::Sha2;
    // The issuer's key: the certificate's own for a root, else that of the one that issued it.
    std::vector<uint8_t> issuerKey;
    if (certificate.isSelfSigned()) {
        issuerKey = certificate.publicKey();
    } else {
        for (const auto& candidate : certificate.chain()) {
            if (candidate.subject() == certificate.issuer()) {
                issuerKey = candidate.publicKey();
            }
        }
        for (const auto& candidate : others) {
            if (issuerKey.empty() && candidate.subject() == certificate.issuer()) {
                issuerKey = candidate.publicKey();
            }
        }
    }
    const std::vector<uint8_t> issuerName = certificate.issuerNameDer();
    if (issuerKey.empty() || issuerName.empty()) {
        return json();
    }
    const std::string serial = certificate.serialNumberOcpp();
    return json{{"hashAlgorithm", toString(HashAlgorithmEnumType::SHA256)},
                {"issuerNameHash", Sha2::hex(Sha2::Type::SHA256, issuerName.data(), issuerName.size())},
                {"issuerKeyHash", Sha2::hex(Sha2::Type::SHA256, issuerKey.data(), issuerKey.size())},
                {"serialNumber", serial}};
}

CallReply ChargePoint::onGetLog(const json& payload)
{
    std::string typeText;
    LogEnumType type;
    int requestId = 0;
    const auto log = payload.find("log");
    std::string location;
    if (!readString(payload, "logType", typeText) || !fromString(typeText, type) ||
        !readInt(payload, "requestId", requestId) || log == payload.end() || !log->is_object() ||
        !readString(*log, "remoteLocation", location)) {
        return formatViolation("logType, requestId and log expected");
    }
    const std::string path =
        m_handler.getLog(type, readTime(*log, "oldestTimestamp"), readTime(*log, "latestTimestamp"));
    if (path.empty()) {
        return CallReply::result({{"status", toString(LogStatusEnumType::Rejected)}});
    }
    const auto slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        name = path;
    }
    CallReply reply = CallReply::result(
        {{"status", toString(LogStatusEnumType::Accepted)}, {"filename", fitted(name, 255, "filename")}});
    reply.afterSent = [this, path, location, requestId] {
        postTransfer([this, path, location, requestId] {
            auto notify = [this, requestId](UploadLogStatusEnumType status) {
                m_session->deliver("LogStatusNotification", {{"status", toString(status)}, {"requestId", requestId}},
                                   callTimeout(), true);
            };
            notify(UploadLogStatusEnumType::Uploading);
            notify(m_handler.uploadFile(path, location) ? UploadLogStatusEnumType::Uploaded
                                                        : UploadLogStatusEnumType::UploadFailure);
        });
    };
    return reply;
}

CallReply ChargePoint::onSignedUpdateFirmware(const json& payload)
{
    int requestId = 0;
    const auto firmware = payload.find("firmware");
    std::string location;
    std::string signingPem;
    if (!readInt(payload, "requestId", requestId) || firmware == payload.end() || !firmware->is_object() ||
        !readString(*firmware, "location", location) || !readString(*firmware, "signingCertificate", signingPem)) {
        return formatViolation("requestId and firmware expected");
    }
    const ocpp::x509::Certificate signing(signingPem);
    const UpdateFirmwareStatusEnumType status = signing.isValid() ? m_handler.checkFirmwareSigningCertificate(signing)
                                                                  : UpdateFirmwareStatusEnumType::InvalidCertificate;
    if (status == UpdateFirmwareStatusEnumType::InvalidCertificate) {
        recordSecurityEvent("InvalidFirmwareSigningCertificate",
                            signing.isValid() ? "SignedUpdateFirmware: the signing certificate does not verify"
                                              : "SignedUpdateFirmware: the signing certificate does not read");
    }
    CallReply reply = CallReply::result({{"status", toString(status)}});
    if (status != UpdateFirmwareStatusEnumType::Accepted) {
        return reply;
    }
    reply.afterSent = [this, location, requestId] {
        postTransfer([this, location, requestId] {
            auto notify = [this, requestId](FirmwareStatusEnumType s) {
                m_session->deliver("SignedFirmwareStatusNotification",
                                   {{"status", toString(s)}, {"requestId", requestId}}, callTimeout(), true);
            };
            notify(FirmwareStatusEnumType::Downloading);
            const std::string path = m_handler.updateFirmwareRequested();
            if (path.empty() || !m_handler.downloadFile(location, path)) {
                notify(FirmwareStatusEnumType::DownloadFailed);
                return;
            }
            notify(FirmwareStatusEnumType::Downloaded);
            notify(FirmwareStatusEnumType::Installing);
            notify(m_handler.installFirmware(path) ? FirmwareStatusEnumType::Installed
                                                   : FirmwareStatusEnumType::InstallationFailed);
        });
    };
    return reply;
}

CallReply ChargePoint::onExtendedTriggerMessage(const json& payload)
{
    MessageTriggerEnumType trigger;
    bool hasConnector = false;
    unsigned int connector = 0;
    CallReply refusal;
    if (!readTriggerRequest<MessageTriggerEnumType, TriggerMessageStatusEnumType>(
            payload, m_ocppConfig.numberOfConnectors(), trigger, hasConnector, connector, refusal)) {
        return refusal;
    }
    // The messages both trigger requests know are served alike.
    const struct {
        MessageTriggerEnumType extended;
        const char* plain;
    } shared[] = {{MessageTriggerEnumType::BootNotification, "BootNotification"},
                  {MessageTriggerEnumType::Heartbeat, "Heartbeat"},
                  {MessageTriggerEnumType::MeterValues, "MeterValues"},
                  {MessageTriggerEnumType::StatusNotification, "StatusNotification"}};
    for (const auto& entry : shared) {
        if (entry.extended == trigger) {
            json plain{{"requestedMessage", entry.plain}};
            if (hasConnector) {
                plain["connectorId"] = connector;
            }
            CallReply reply = onTriggerMessage(plain);
            if (reply.ok) {
                std::string status = reply.payload.value("status", std::string());
                TriggerMessageStatusEnumType extendedStatus = TriggerMessageStatusEnumType::Rejected;
                fromString(status, extendedStatus);
                reply.payload = {{"status", toString(extendedStatus)}};
            }
            return reply;
        }
    }
    std::function<void()> job;
    if (trigger == MessageTriggerEnumType::LogStatusNotification) {
        job = [this] {
            m_session->deliver("LogStatusNotification", {{"status", toString(UploadLogStatusEnumType::Idle)}},
                               callTimeout(), true);
        };
    } else if (trigger == MessageTriggerEnumType::FirmwareStatusNotification) {
        job = [this] {
            m_session->deliver("SignedFirmwareStatusNotification", {{"status", toString(FirmwareStatusEnumType::Idle)}},
                               callTimeout(), true);
        };
    } else {
        // SignChargePointCertificate: a signing request for a new client certificate.
        job = [this] {
            std::string csr;
            m_handler.generateCsr(csr);
            if (!csr.empty()) {
                m_session->deliver("SignCertificate", {{"csr", csr}}, callTimeout(), true);
            }
        };
    }
    CallReply reply = CallReply::result({{"status", toString(TriggerMessageStatusEnumType::Accepted)}});
    reply.afterSent = [this, job] { post(job); };
    return reply;
}

CallReply ChargePoint::onTriggerMessage(const json& payload)
{
    MessageTrigger trigger;
    bool hasConnector = false;
    unsigned int connector = 0;
    CallReply refusal;
    if (!readTriggerRequest<MessageTrigger, TriggerMessageStatus>(payload, m_ocppConfig.numberOfConnectors(), trigger,
                                                                  hasConnector, connector, refusal)) {
        return refusal;
    }
    std::function<void()> job;
    switch (trigger) {
    case MessageTrigger::BootNotification:
        // The session sends it: its answer is the registration's.
        job = [this] { m_session->triggerBoot(); };
        break;
    case MessageTrigger::Heartbeat:
        job = [this] { m_session->deliver("Heartbeat", json::object(), callTimeout(), true); };
        break;
    case MessageTrigger::DiagnosticsStatusNotification:
        job = [this] {
            m_session->deliver("DiagnosticsStatusNotification", {{"status", toString(DiagnosticsStatus::Idle)}},
                               callTimeout(), true);
        };
        break;
    case MessageTrigger::FirmwareStatusNotification:
        job = [this] {
            m_session->deliver("FirmwareStatusNotification", {{"status", toString(FirmwareStatus::Idle)}},
                               callTimeout(), true);
        };
        break;
    case MessageTrigger::StatusNotification:
        job = [this, hasConnector, connector] {
            std::vector<unsigned int> numbers;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (const auto& [number, state] : m_connectors) {
                    if (state.hasStatus && (!hasConnector || number == connector)) {
                        numbers.push_back(number);
                    }
                }
            }
            for (unsigned int number : numbers) {
                sendStatus(number, true);
            }
        };
        break;
    case MessageTrigger::MeterValues:
        job = [this, hasConnector, connector] {
            const unsigned int count = m_ocppConfig.numberOfConnectors();
            for (unsigned int number = hasConnector ? connector : 1; number <= (hasConnector ? connector : count);
                 ++number) {
                MeterValue value;
                if (sampleConnector(number, m_ocppConfig.meterValuesSampledData(), ReadingContext::Trigger, value)) {
                    sendMeterValuesNow(number, value, true);
                }
            }
        };
        break;
    }
    CallReply reply = CallReply::result({{"status", toString(TriggerMessageStatus::Accepted)}});
    reply.afterSent = [this, job] { post(job); };
    return reply;
}

// ---- the worker ----

void ChargePoint::postTransfer(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || !m_running) {
            return;
        }
        m_transferJobs.push_back(std::move(job));
    }
    m_cv.notify_all();
}

void ChargePoint::transferLoop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopping || !m_transferJobs.empty(); });
            if (m_stopping) {
                return;
            }
            job = std::move(m_transferJobs.front());
            m_transferJobs.pop_front();
        }
        job();
    }
}

void ChargePoint::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || !m_running) {
            return;
        }
        m_jobs.push_back(std::move(job));
    }
    m_cv.notify_all();
}

std::chrono::system_clock::time_point ChargePoint::nextAlignedTime() const
{
    const int64_t interval = m_ocppConfig.clockAlignedDataInterval().count();
    if (interval <= 0) {
        return system_clock::time_point::max();
    }
    const int64_t nowMs = now().millis();
    const int64_t step = interval * 1000;
    const int64_t next = (nowMs / step + 1) * step;
    return system_clock::time_point(milliseconds(next));
}

void ChargePoint::workerLoop()
{
    auto aligned = nextAlignedTime();
    int64_t alignedInterval = m_ocppConfig.clockAlignedDataInterval().count();
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stopping) {
                return;
            }
            if (!m_jobs.empty()) {
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
        }
        if (job) {
            job();
            continue;
        }
        const auto statusDue = sendDueStatuses();
        // An interval changed by the central system is taken up at once.
        const int64_t interval = m_ocppConfig.clockAlignedDataInterval().count();
        if (interval != alignedInterval) {
            alignedInterval = interval;
            aligned = nextAlignedTime();
        }
        const int64_t nowMs = now().millis();
        if (aligned != system_clock::time_point::max() &&
            nowMs >= duration_cast<milliseconds>(aligned.time_since_epoch()).count()) {
            sendAlignedMeterValues(
                DateTime::fromMillis(duration_cast<milliseconds>(aligned.time_since_epoch()).count()));
            aligned = nextAlignedTime();
            continue;
        }
        auto until = statusDue;
        if (aligned != system_clock::time_point::max()) {
            const auto left = milliseconds(duration_cast<milliseconds>(aligned.time_since_epoch()).count() - nowMs);
            until = std::min(until, steady_clock::now() + left);
        }
        // Looked at again at least every minute: a changed aligned interval is seen then.
        until = std::min(until, steady_clock::now() + 60s);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_until(lock, until, [this] { return m_stopping || !m_jobs.empty() || m_workerWoken; });
        m_workerWoken = false;
    }
}

void ChargePoint::wakeForStatuses()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workerWoken = true;
    }
    m_cv.notify_all();
}

steady_clock::time_point ChargePoint::sendDueStatuses()
{
    auto next = steady_clock::time_point::max();
    Session* session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        session = m_session.get();
    }
    if (session == nullptr || !session->accepted()) {
        return next;  // an Accepted boot marks them all to go
    }
    const seconds minimum = std::max(m_ocppConfig.minimumStatusDuration(), seconds(0));
    // The oldest transaction message still waiting: a status made after it waits for it (the
    // sender's answers wake the worker).
    const std::optional<TransactionQueue::Entry> waiting = m_queue.front();
    std::vector<unsigned int> due;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto nowSteady = steady_clock::now();
        for (const auto& [number, connector] : m_connectors) {
            if (!connector.hasStatus || connector.statusSent) {
                continue;
            }
            if (waiting && waiting->seq <= connector.statusQueueMark) {
                next = std::min(next, nowSteady + seconds(1));  // looked at again without a wake too
                continue;
            }
            const auto at = connector.statusChanged + minimum;
            if (at <= nowSteady) {
                due.push_back(number);
            } else {
                next = std::min(next, at);
            }
        }
    }
    for (unsigned int number : due) {
        if (!sendStatus(number, false)) {
            next = std::min(next, steady_clock::now() + callTimeout());
        }
    }
    return next;
}

bool ChargePoint::sendStatus(unsigned int connectorId, bool triggered)
{
    json payload;
    uint64_t generation;
    Session* session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_connectors.find(connectorId);
        if (it == m_connectors.end() || !it->second.hasStatus) {
            return true;
        }
        const Connector& c = it->second;
        payload = json{{"connectorId", connectorId},
                       {"status", toString(c.status)},
                       {"errorCode", toString(c.errorCode)},
                       {"timestamp", now().str()}};
        if (!c.info.empty()) {
            payload["info"] = c.info;
        }
        if (!c.vendorId.empty()) {
            payload["vendorId"] = c.vendorId;
        }
        if (!c.vendorErrorCode.empty()) {
            payload["vendorErrorCode"] = c.vendorErrorCode;
        }
        generation = c.statusGeneration;
        session = m_session.get();
    }
    const CallOutcome outcome = session->deliver("StatusNotification", payload, callTimeout(), triggered);
    if (outcome.status == CallOutcome::Status::NotConnected) {
        return true;  // the next Accepted boot sends it
    }
    if (!outcome.sent && outcome.status == CallOutcome::Status::Timeout) {
        return false;  // still waiting behind other calls: not sent
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    Connector& c = m_connectors[connectorId];
    if (c.statusGeneration == generation) {
        c.statusSent = true;
    }
    return true;
}

bool ChargePoint::sampleConnector(unsigned int connectorId, const std::string& measurands, ReadingContext context,
                                  MeterValue& out)
{
    out = MeterValue{};
    for (const std::string& name : splitList(measurands)) {
        Measurand measurand;
        if (!fromString(name, measurand)) {
            continue;
        }
        MeterValue part;
        if (m_handler.getMeterValue(connectorId, {measurand, std::nullopt}, part)) {
            for (SampledValue& sample : part.sampledValue) {
                sample.context = context;
                if (!sample.measurand) {
                    sample.measurand = measurand;
                }
                out.sampledValue.push_back(std::move(sample));
            }
        }
    }
    out.timestamp = now();
    return !out.sampledValue.empty();
}

void ChargePoint::sendMeterValuesNow(unsigned int connectorId, const MeterValue& value, bool triggered)
{
    json payload{{"connectorId", connectorId}, {"meterValue", json::array({meterValueJson(value)})}};
    Session* session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_connectors.find(connectorId);
        if (it != m_connectors.end() && it->second.transactionId != 0) {
            if (it->second.startGivenUp && !triggered) {
                return;  // a transaction the central system does not know
            }
            // Sent at once, a triggered value carries only an id the central system gave.
            if (it->second.transactionId > 0 || !triggered) {
                payload["transactionId"] = it->second.transactionId;
            }
            if (!triggered) {
                // A transaction's clock-aligned values are billing data: in order, kept.
                m_queue.push("MeterValues", payload);
                noteEnergy(connectorId, {value});
                m_sender->wake();
                return;
            }
        }
        session = m_session.get();
    }
    session->deliver("MeterValues", payload, callTimeout(), triggered);
}

void ChargePoint::noteEnergy(unsigned int connectorId, const std::vector<MeterValue>& values)
{
    // The newest energy register among the values, for a transaction a crash leaves open.
    for (auto value = values.rbegin(); value != values.rend(); ++value) {
        for (const SampledValue& sample : value->sampledValue) {
            if (sample.measurand.value_or(Measurand::EnergyActiveImportRegister) !=
                    Measurand::EnergyActiveImportRegister ||
                (sample.format && *sample.format != ValueFormat::Raw)) {
                continue;
            }
            char* end = nullptr;
            double wh = std::strtod(sample.value.c_str(), &end);
            if (end == sample.value.c_str() || *end != '\0' || !(wh >= 0.0) || wh > 1e15) {
                continue;
            }
            if (sample.unit && *sample.unit == UnitOfMeasure::kWh) {
                wh *= 1000.0;
            }
            const DateTime stamp = value->timestamp.isSet() ? value->timestamp : now();
            m_queue.updateOpenMeter(connectorId, static_cast<int64_t>(wh), stamp.str());
            return;
        }
    }
}

void ChargePoint::sendAlignedMeterValues(const DateTime& at)
{
    const unsigned int count = m_ocppConfig.numberOfConnectors();
    const std::string measurands = m_ocppConfig.meterValuesAlignedData();
    for (unsigned int number = 1; number <= count; ++number) {
        MeterValue value;
        if (sampleConnector(number, measurands, ReadingContext::SampleClock, value)) {
            value.timestamp = at;  // the reading stands for its point of the clock
            sendMeterValuesNow(number, value, false);
        }
    }
}

}  // namespace ocpp::chargepoint
