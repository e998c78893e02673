// EVSEs, connector statuses and transactions of the OCPP 2.0.1 service.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "log/logging.h"
#include "ocpp201_service_impl.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/ocpp/ocpp201_mapping.h"
#include "zarn/ocpp/ocpp_stop_reasons.h"
#include "zarn/rfid/rfid_events.h"
#include "zarn/zarn_database.h"
#include "zarn_websocket_service.h"

namespace zarn {

namespace messages = ocpp::messages::ocpp20;
namespace types = ocpp::types::ocpp20;
using cp::common::AuthorizedByE;

namespace {

void emitCardRejected(const std::string& token, const char* reason)
{
    ws::ZARNWebsocketService::instance().emit(
        stl::makeUnique<rfid::RFIDCardRejectedEvent>(stl::String(token.c_str()), stl::String(reason)));
}

// A Started event of a session that charged already: it carries the session's begin, and of the
// reading only the energy register of that time (the other values of then are not known).
void datedFromBegin(messages::TransactionEventReq& request, const OcppOpenSession& open)
{
    const ocpp::types::DateTime begin = ocpp::types::DateTime::fromMillis(open.startMs);
    request.timestamp = begin;
    for (types::MeterValueType& value : request.meterValue) {
        value.timestamp = begin;
        std::vector<types::SampledValueType> energy;
        for (types::SampledValueType& sampled : value.sampledValue) {
            if (sampled.measurand == types::MeasurandEnumType::EnergyActiveImportRegister) {
                sampled.value = static_cast<float>(ocppRegisterAtBegin(sampled.value, open));
                energy.push_back(sampled);
            }
        }
        value.sampledValue = std::move(energy);
    }
}

// The type a token is sent with: the CSMS's own for a token it gave, else a card's.
types::IdTokenEnumType tokenType(const std::string& text)
{
    types::IdTokenEnumType type = types::IdTokenEnumType::ISO14443;
    if (!text.empty()) {
        types::fromString(text, type);
    }
    return type;
}

// How often the worker compares its EVSEs with the registry when no event asks for it.
constexpr auto kRegistryFollowPeriod = std::chrono::seconds(1);

int64_t unixSecondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ----- connectors and statuses --------------------------------------------------------------

void Ocpp201Service::Ocpp201ServiceImpl::renumberConnectors()
{
    const std::vector<cp::InternalId> ids = cp::GeneralCPManager::instance().getIds();
    const OcppConnectorMap fresh = m_numbers.load(ids, configuredChargePoints());
    OcppConnectorMap old;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        old = m_connectors;
        m_connectors = fresh;
    }
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        m_pending.renumber(old, fresh);
    }
    m_lastStatus.clear();
    m_lastRegistryFollow = std::chrono::steady_clock::now();
    LOG_INFO("OCPP 2.0.1: Mapped {} CPs to EVSE IDs", ids.size());
}

void Ocpp201Service::Ocpp201ServiceImpl::followRegistry()
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_followRegistry.exchange(false) && now - m_lastRegistryFollow < kRegistryFollowPeriod) {
        return;
    }
    m_lastRegistryFollow = now;
    const std::vector<cp::InternalId> ids = cp::GeneralCPManager::instance().getIds();
    OcppConnectorMap::Change change;
    OcppConnectorMap map;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        change = m_connectors.follow(ids);
        map = m_connectors;
    }
    if (!change.empty()) {
        m_numbers.save(map);
    }
    for (unsigned int evse : change.removed) {
        const int evseId = static_cast<int>(evse);
        LOG_INFO("OCPP 2.0.1: The charge point of EVSE {} was removed", evseId);
        auto record = m_transactions.find(evseId);
        if (record != m_transactions.end()) {
            endTransaction(evseId, record->second, Reason::Other, Trigger::AbnormalCondition);
            forgetTransaction(evseId);
        }
        {
            std::lock_guard<std::mutex> guard(m_pendingLock);
            m_pending.removeConnector(evse);
        }
        LOG_INFO("OCPP 2.0.1: EVSE {} status -> {}", evseId, types::toString(ConnectorStatus::Unavailable));
        sendStatusNotification(evseId, ConnectorStatus::Unavailable);
        m_lastStatus[evseId] = ConnectorStatus::Unavailable;
    }
    for (unsigned int evse : change.added) {
        const stl::Optional<cp::InternalId> id = chargePointOfEvse(static_cast<int>(evse));
        if (!id.hasValue()) {
            continue;
        }
        const int evseId = static_cast<int>(evse);
        const ConnectorStatus status = mapCPStatusToOCPP(id.value());
        LOG_INFO("OCPP 2.0.1: Charge point {} mapped to EVSE {}", id.value().toString(), evseId);
        LOG_INFO("OCPP 2.0.1: EVSE {} status -> {}", evseId, types::toString(status));
        sendStatusNotification(evseId, status);
        m_lastStatus[evseId] = status;
    }
}

void Ocpp201Service::Ocpp201ServiceImpl::armToken(int evseId, const std::string& token)
{
    std::lock_guard<std::mutex> guard(m_pendingLock);
    if (m_ownedTokens.count(token) == 0) {
        // The same token again keeps who owns it and only waits anew.
        OcppPendingAuthorizations::Entry entry;
        entry.connector = static_cast<unsigned int>(evseId);
        entry.token = token;
        entry.local = true;
        entry.since = std::chrono::steady_clock::now();
        m_pending.arm(entry);
    }
}

Ocpp201Service::Ocpp201ServiceImpl::ConnectorStatus Ocpp201Service::Ocpp201ServiceImpl::mapCPStatusToOCPP(
    const cp::InternalId& id) const
{
    cp::general::GeneralStatus status;
    const bool read = cp::GeneralCPManager::instance().userGetStatus(id, status) == stl::ErrorE::Ok;
    return connectorStatusOf(read ? &status : nullptr);
}

void Ocpp201Service::Ocpp201ServiceImpl::sendInitialStatuses()
{
    OcppConnectorMap connectors;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        connectors = m_connectors;
    }
    for (unsigned int evse = 1; evse <= connectors.size(); ++evse) {
        const stl::Optional<cp::InternalId> id = connectors.chargePointOf(evse);
        // A number no charge point holds now (its charge point was removed) cannot be used.
        const ConnectorStatus status = id.hasValue() ? mapCPStatusToOCPP(id.value()) : ConnectorStatus::Unavailable;
        sendStatusNotification(static_cast<int>(evse), status);
        m_lastStatus[static_cast<int>(evse)] = status;
    }
}

void Ocpp201Service::Ocpp201ServiceImpl::refreshUnavailableStatuses()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastUnavailableCheck < std::chrono::seconds(1)) {
        return;
    }
    m_lastUnavailableCheck = now;
    OcppConnectorMap connectors;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        connectors = m_connectors;
    }
    for (auto& [evse, last] : m_lastStatus) {
        if (last != ConnectorStatus::Unavailable) {
            continue;
        }
        const stl::Optional<cp::InternalId> id = connectors.chargePointOf(static_cast<unsigned int>(evse));
        if (!id.hasValue()) {
            continue;
        }
        const ConnectorStatus status = mapCPStatusToOCPP(id.value());
        if (status != last) {
            LOG_INFO("OCPP 2.0.1: EVSE {} status -> {}", evse, types::toString(status));
            sendStatusNotification(evse, status);
            last = status;
        }
    }
}

void Ocpp201Service::Ocpp201ServiceImpl::sendStatusNotification(int evseId, ConnectorStatus status)
{
    const auto station = chargePoint();
    if (station == nullptr) {
        return;
    }
    messages::StatusNotificationReq request;
    request.timestamp = ocpp::types::DateTime::now();
    request.connectorStatus = status;
    request.evseId = evseId;
    request.connectorId = 1;
    messages::StatusNotificationConf answer;
    std::string error;
    std::string message;
    if (!station->call(request, answer, error, message)) {
        LOG_WARN("OCPP 2.0.1: StatusNotification call failed: {} - {}", error, message);
    }
}

void Ocpp201Service::Ocpp201ServiceImpl::onCPEvent(const cp::CPEventData& event)
{
    stl::Optional<unsigned int> evse;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        evse = m_connectors.connectorOf(event.internalId);
    }
    const std::string token = event.session.token.c_str();
    const bool local = event.session.authorizedBy != AuthorizedByE::OCPP;
    // A session's closing events do not arm its token again.
    const bool closing = event.event == cp::CPEventE::ChargingStopped || event.event == cp::CPEventE::ChargingEnded ||
                         event.event == cp::CPEventE::VehicleDisconnected ||
                         event.event == cp::CPEventE::Deauthorized || event.event == cp::CPEventE::DeauthorizedOther;
    const bool arms = !token.empty() && local && !closing;
    if (evse.hasValue() && arms) {
        armToken(static_cast<int>(evse.value()), token);
    }
    // A charge point whose link came or went shows what its live values say (it may have been
    // offline when the first statuses went out).
    const bool live = event.event == cp::CPEventE::ConnectionStateChanged;
    const stl::Optional<ConnectorStatus> status =
        live ? stl::Optional<ConnectorStatus>(ConnectorStatus::Available) : connectorStatusOfEvent(event.event);
    StatusQueueEntry entry{status.hasValue() ? status.value() : ConnectorStatus::Available,
                           event.event,
                           event.internalId,
                           token,
                           local,
                           live};
    entry.hasStatus = status.hasValue();
    entry.stopReason = event.session.stopReason;
    if (!evse.hasValue()) {
        // Registered since the EVSEs were numbered (the registry only tells of its own charge
        // points): the worker gives it one before it takes the queue, so its first events count.
        if (!entry.hasStatus && !arms) {
            return;
        }
        entry.armLater = arms;
        m_followRegistry.store(true);
    } else if (!entry.hasStatus) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_statusQueue.push_back(entry);
}

Ocpp201Service::Ocpp201ServiceImpl::Pending Ocpp201Service::Ocpp201ServiceImpl::sessionOwner(
    const StatusQueueEntry& entry) const
{
    Pending owner{entry.token, entry.local, std::chrono::steady_clock::now(), std::nullopt, std::string()};
    if (!owner.token.empty()) {
        return owner;
    }
    // Charge points that do not know who authorized them (the simulated ones among them) send
    // their session events without a token: the registry's record of the charge point has it.
    cp::general::GeneralStatus status;
    if (cp::GeneralCPManager::instance().userGetStatus(entry.internalId, status) == stl::ErrorE::Ok &&
        status.authorized.get()) {
        owner.token = status.token.get().c_str();
        owner.local = status.authorized_by.get() != AuthorizedByE::OCPP;
    }
    return owner;
}

void Ocpp201Service::Ocpp201ServiceImpl::processStatusQueue()
{
    std::vector<StatusQueueEntry> entries;
    std::vector<int> lateRejections;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        entries.swap(m_statusQueue);
        lateRejections.swap(m_lateRejections);
    }
    for (StatusQueueEntry& entry : entries) {
        {
            std::lock_guard<std::mutex> guard(m_mapLock);
            const stl::Optional<unsigned int> evse = m_connectors.connectorOf(entry.internalId);
            entry.evseId = evse.hasValue() ? static_cast<int32_t>(evse.value()) : 0;
        }
        if (entry.evseId == 0) {
            continue;  // its charge point is gone
        }
        if (entry.armLater) {
            armToken(entry.evseId, entry.token);
        }
        if (!entry.hasStatus) {
            continue;
        }
        if (entry.live) {
            entry.status = mapCPStatusToOCPP(entry.internalId);
        }
        auto record = m_transactions.find(entry.evseId);
        switch (entry.event) {
        case cp::CPEventE::ChargingStarted:
            if (record == m_transactions.end()) {
                // The session's own token when it carries one, else the one pending for this
                // EVSE; never one another EVSE's session armed.
                const Pending owner = sessionOwner(entry);
                Pending pending;
                {
                    std::lock_guard<std::mutex> guard(m_pendingLock);
                    const std::optional<OcppPendingAuthorizations::Entry> armed =
                        owner.token.empty() ? m_pending.forConnector(static_cast<unsigned int>(entry.evseId))
                                            : m_pending.find(static_cast<unsigned int>(entry.evseId), owner.token);
                    if (armed) {
                        pending =
                            Pending{armed->token, armed->local, armed->since, armed->remoteStartId, armed->idTokenType};
                    }
                }
                if (!owner.token.empty() && owner.token != pending.token) {
                    pending = owner;
                }
                if (!pending.token.empty()) {
                    if (!startTransaction(entry.evseId, entry.internalId, pending)) {
                        continue;  // refused: the EVSE was reported Available
                    }
                    record = m_transactions.find(entry.evseId);
                }
            }
            break;
        case cp::CPEventE::ChargingStopped:
        case cp::CPEventE::ChargingEnded:
            if (record != m_transactions.end()) {
                if (record->second.remoteStop) {
                    endTransaction(entry.evseId, record->second, Reason::Remote, Trigger::RemoteStop);
                } else {
                    // The cause the charge point's close carries (the registry's, when the station
                    // stopped it).
                    LOG_INFO("OCPP 2.0.1: Local stop on EVSE {} — sending TransactionEvent.Ended", entry.evseId);
                    const Ocpp201StopReason stop = ocpp201StopReason(entry.stopReason);
                    endTransaction(entry.evseId, record->second, stop.stoppedReason, stop.trigger);
                }
                forgetTransaction(entry.evseId);
                record = m_transactions.end();
            }
            break;
        case cp::CPEventE::VehicleDisconnected:
            if (record != m_transactions.end()) {
                // Unplugged with its transaction open (the session closed with the vehicle's
                // departure): it ends for that cause now.
                LOG_INFO("OCPP 2.0.1: Vehicle left EVSE {} — sending TransactionEvent.Ended", entry.evseId);
                const Ocpp201StopReason stop = ocpp201StopReason(entry.stopReason != cp::common::StopReasonE::Unknown
                                                                     ? entry.stopReason
                                                                     : cp::common::StopReasonE::EVDisconnected);
                endTransaction(entry.evseId, record->second, stop.stoppedReason, stop.trigger);
                forgetTransaction(entry.evseId);
                record = m_transactions.end();
            }
            break;
        default:
            break;
        }
        if (record != m_transactions.end() &&
            (entry.event == cp::CPEventE::VehicleConnected || entry.event == cp::CPEventE::ChargingStarted ||
             entry.event == cp::CPEventE::ChargingResumed)) {
            record->second.vehiclePresent = true;
        }
        const auto last = m_lastStatus.find(entry.evseId);
        if (last != m_lastStatus.end() && last->second == entry.status) {
            continue;
        }
        LOG_INFO("OCPP 2.0.1: EVSE {} status -> {}", entry.evseId, types::toString(entry.status));
        sendStatusNotification(entry.evseId, entry.status);
        m_lastStatus[entry.evseId] = entry.status;
    }
    // A Started the CSMS refused after it was sent ends as an immediate refusal does.
    for (int evseId : lateRejections) {
        const auto record = m_transactions.find(evseId);
        if (record == m_transactions.end()) {
            continue;
        }
        LOG_WARN("OCPP 2.0.1: CSMS rejected idToken for transaction {} on EVSE {} — stopping (DeAuthorized)",
                 record->second.transactionId, evseId);
        const std::string token = record->second.idToken;
        deauthorizeChargePoint(record->second.chargePoint);
        endTransaction(evseId, record->second, Reason::DeAuthorized, Trigger::Deauthorized);
        forgetTransaction(evseId);
        sendStatusNotification(evseId, ConnectorStatus::Available);
        m_lastStatus[evseId] = ConnectorStatus::Available;
        emitCardRejected(token, "server_rejected");
    }
}

// ----- transactions -------------------------------------------------------------------------

void Ocpp201Service::Ocpp201ServiceImpl::takeUpOpenSessions()
{
    OcppConnectorMap connectors;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        connectors = m_connectors;
    }
    for (unsigned int evse = 1; evse <= connectors.size(); ++evse) {
        const stl::Optional<cp::InternalId> id = connectors.chargePointOf(evse);
        const int evseId = static_cast<int>(evse);
        if (!id.hasValue() || m_transactions.count(evseId) != 0) {
            continue;
        }
        const std::optional<OcppOpenSession> open = ocppOpenSessionOf(id.value());
        if (!open) {
            continue;
        }
        LOG_INFO("OCPP 2.0.1: EVSE {} was charging before the station registered — starting its transaction", evseId);
        startTransaction(evseId, id.value(),
                         Pending{open->token, open->local, std::chrono::steady_clock::now(), {}, {}}, &*open);
    }
}

bool Ocpp201Service::Ocpp201ServiceImpl::startTransaction(int evseId, const cp::InternalId& id, const Pending& pending,
                                                          const OcppOpenSession* open)
{
    const auto station = chargePoint();
    if (station == nullptr) {
        return false;
    }
    Ocpp201ConnectorTransaction record;
    record.transactionId = m_transactionIds.make(evseId, unixSecondsNow());
    record.idToken = pending.token;
    record.idTokenType = pending.idTokenType;
    record.chargePoint = id;
    LOG_INFO("OCPP 2.0.1: Starting transaction {} on EVSE {}, idTag={} ({})", record.transactionId, evseId,
             pending.token, pending.local ? "locally-owned" : "CS-owned");
    {
        // The token now owns a transaction: later events of its session do not arm it again.
        std::lock_guard<std::mutex> guard(m_pendingLock);
        m_pending.remove(pending.token);
        m_ownedTokens.insert(pending.token);
    }

    messages::TransactionEventReq request;
    request.eventType = types::TransactionEventEnumType::Started;
    request.timestamp = ocpp::types::DateTime::now();
    request.triggerReason = pending.remoteStartId.has_value() ? Trigger::RemoteStart : Trigger::Authorized;
    request.seqNo = 0;
    request.transactionInfo.transactionId.assign(record.transactionId);
    request.transactionInfo.chargingState = types::ChargingStateEnumType::Charging;
    if (pending.remoteStartId.has_value()) {
        request.transactionInfo.remoteStartId = pending.remoteStartId.value();
    }
    request.evse.emplace();
    request.evse->id = evseId;
    request.evse->connectorId = 1;
    request.idToken.emplace();
    request.idToken->idToken.assign(record.idToken);
    request.idToken->type = tokenType(record.idTokenType);
    std::vector<types::MeterValueType> meterValues;
    if (buildMeterValue(id, types::ReadingContextEnumType::TransactionBegin, meterValues)) {
        request.meterValue = meterValues;
    }
    if (open != nullptr) {
        datedFromBegin(request, *open);
    }
    {
        // Known as running from the moment it is sent: a request that follows its answer at once
        // (an OnIdle reset, a stop) must find it.
        std::lock_guard<std::mutex> guard(m_indexLock);
        m_transactionIndex[record.transactionId] = evseId;
    }
    // The transaction's history row is the session's that runs now on this charge point, taken
    // before the call: sessions that begin elsewhere while it waits for its answer are others'.
    ZARNDatabase& database = ZARNDatabase::instance();
    const uint64_t claim = database.claimTransactionRecord(id.toString());
    messages::TransactionEventConf answer;
    std::string error;
    std::string message;
    const bool answered = station->call(request, answer, error, message);
    if (answered && answer.idTokenInfo.has_value() &&
        answer.idTokenInfo->status != types::AuthorizationStatusEnumType::Accepted) {
        {
            std::lock_guard<std::mutex> guard(m_indexLock);
            m_transactionIndex.erase(record.transactionId);
        }
        LOG_WARN("OCPP 2.0.1: CSMS rejected idToken for transaction {} on EVSE {} — stopping (DeAuthorized)",
                 record.transactionId, evseId);
        // The session charged (Started goes out when it does): its row keeps the id it was sent
        // with, and its close says why it ended.
        database.storeTransactionId(claim, stl::String(record.transactionId.c_str()));
        database.endTransactionClaim(claim);
        // The session ends first, so that the Ended event carries the energy it ended at.
        deauthorizeChargePoint(id);
        endTransaction(evseId, record, Reason::DeAuthorized, Trigger::Deauthorized);
        {
            std::lock_guard<std::mutex> guard(m_pendingLock);
            m_ownedTokens.erase(record.idToken);
        }
        sendStatusNotification(evseId, ConnectorStatus::Available);
        m_lastStatus[evseId] = ConnectorStatus::Available;
        emitCardRejected(record.idToken, "server_rejected");
        return false;
    }
    database.storeTransactionId(claim, stl::String(record.transactionId.c_str()));
    record.historyClaim = claim;
    m_transactions[evseId] = std::move(record);
    return true;
}

void Ocpp201Service::Ocpp201ServiceImpl::endTransaction(int evseId, Ocpp201ConnectorTransaction& transaction,
                                                        Reason reason, Trigger trigger)
{
    const auto station = chargePoint();
    if (station == nullptr) {
        return;
    }
    ++transaction.seqNo;
    messages::TransactionEventReq request;
    request.eventType = types::TransactionEventEnumType::Ended;
    request.timestamp = ocpp::types::DateTime::now();
    request.triggerReason = trigger;
    request.seqNo = transaction.seqNo;
    request.transactionInfo.transactionId.assign(transaction.transactionId);
    request.transactionInfo.chargingState = types::ChargingStateEnumType::Idle;
    request.transactionInfo.stoppedReason = reason;
    request.evse.emplace();
    request.evse->id = evseId;
    request.evse->connectorId = 1;
    request.idToken.emplace();
    request.idToken->idToken.assign(transaction.idToken);
    request.idToken->type = tokenType(transaction.idTokenType);
    std::vector<types::MeterValueType> meterValues;
    if (buildMeterValue(transaction.chargePoint, types::ReadingContextEnumType::TransactionEnd, meterValues)) {
        request.meterValue = meterValues;
    }
    messages::TransactionEventConf answer;
    std::string error;
    std::string message;
    if (!station->call(request, answer, error, message)) {
        LOG_WARN("OCPP 2.0.1: TransactionEvent.Ended call failed: {} - {}", error, message);
    }
}

void Ocpp201Service::Ocpp201ServiceImpl::forgetTransaction(int evseId)
{
    const auto record = m_transactions.find(evseId);
    if (record == m_transactions.end()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_indexLock);
        m_transactionIndex.erase(record->second.transactionId);
    }
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        m_ownedTokens.erase(record->second.idToken);
    }
    ZARNDatabase::instance().endTransactionClaim(record->second.historyClaim);
    m_transactions.erase(record);
}

void Ocpp201Service::Ocpp201ServiceImpl::endAllTransactions(Reason reason, Trigger trigger)
{
    while (!m_transactions.empty()) {
        const int evseId = m_transactions.begin()->first;
        endTransaction(evseId, m_transactions.begin()->second, reason, trigger);
        forgetTransaction(evseId);
    }
}

void Ocpp201Service::Ocpp201ServiceImpl::processRemoteStops()
{
    std::vector<std::string> stops;
    bool endForReset = false;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        stops.swap(m_remoteStops);
        std::swap(endForReset, m_endForReset);
    }
    for (const std::string& transactionId : stops) {
        for (auto& [evseId, record] : m_transactions) {
            if (record.transactionId != transactionId) {
                continue;
            }
            record.remoteStop = true;
            const stl::ErrorE result = deauthorizeChargePoint(record.chargePoint, cp::common::StopReasonE::Remote);
            LOG_INFO("OCPP 2.0.1: Remote stop of transaction {} on EVSE {} ({})", transactionId, evseId,
                     result == stl::ErrorE::Ok ? "deauthorized" : "deauthorization refused");
        }
    }
    if (endForReset) {
        endAllTransactions(Reason::ImmediateReset, Trigger::ResetCommand);
        {
            std::lock_guard<std::mutex> guard(m_resetLock);
            m_resetEnded.store(true);
        }
        m_resetWake.notify_all();
    }
}

void Ocpp201Service::Ocpp201ServiceImpl::recordRegistryPendings()
{
    // Once a second is soon enough for a 30 s time-out.
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastRegistryScan < std::chrono::seconds(1)) {
        return;
    }
    m_lastRegistryScan = now;
    OcppConnectorMap connectors;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        connectors = m_connectors;
    }
    const std::vector<OcppPendingAuthorizations::Entry> armed = registryArmedTokens(connectors, now);
    std::lock_guard<std::mutex> guard(m_pendingLock);
    for (const OcppPendingAuthorizations::Entry& entry : armed) {
        if (m_ownedTokens.count(entry.token) == 0) {
            m_pending.arm(entry, false);
        }
    }
}

void Ocpp201Service::Ocpp201ServiceImpl::checkAuthorizationTimeout()
{
    recordRegistryPendings();
    std::vector<OcppPendingAuthorizations::Entry> expired;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        if (m_pending.empty()) {
            return;
        }
        expired = m_pending.expired(std::chrono::steady_clock::now(), kAuthorizationTimeout);
    }
    for (const OcppPendingAuthorizations::Entry& entry : expired) {
        // A vehicle at a charge point that holds the token: its session is on its way.
        if (vehicleHoldsToken(entry.token)) {
            continue;
        }
        LOG_WARN(
            "OCPP 2.0.1: Authorization timeout after {}s — deauthorizing all",
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - entry.since).count());
        // Whatever armed the token (a card, the CSMS), its pending authorizations end here.
        withdrawToken(entry.token);
        {
            std::lock_guard<std::mutex> guard(m_pendingLock);
            m_pending.remove(entry.token);
        }
        OcppConnectorMap connectors;
        {
            std::lock_guard<std::mutex> guard(m_mapLock);
            connectors = m_connectors;
        }
        // The idle EVSEs are Available again; the others keep what they show.
        for (unsigned int evse = 1; evse <= connectors.size(); ++evse) {
            const stl::Optional<cp::InternalId> id = connectors.chargePointOf(evse);
            if (!id.hasValue()) {
                continue;  // vacant: Unavailable until a charge point takes its number
            }
            const ConnectorStatus status = mapCPStatusToOCPP(id.value());
            const auto last = m_lastStatus.find(static_cast<int>(evse));
            if (status == ConnectorStatus::Available || last == m_lastStatus.end() || last->second != status) {
                LOG_INFO("OCPP 2.0.1: EVSE {} status -> {}", evse, types::toString(status));
                sendStatusNotification(static_cast<int>(evse), status);
                m_lastStatus[static_cast<int>(evse)] = status;
            }
        }
        emitCardRejected(entry.token, "timeout");
    }
}

void Ocpp201Service::Ocpp201ServiceImpl::cleanupDeauthorizedTransactions()
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    for (auto it = m_transactions.begin(); it != m_transactions.end();) {
        Ocpp201ConnectorTransaction& record = it->second;
        const int evseId = it->first;
        ++it;
        if (!record.active || record.vehiclePresent) {
            continue;
        }
        cp::general::GeneralStatus status;
        if (registry.userGetStatus(record.chargePoint, status) == stl::ErrorE::Ok && status.authorized.get()) {
            continue;
        }
        LOG_INFO("OCPP 2.0.1: EVSE {} no longer authorized — ending transaction", evseId);
        if (record.remoteStop) {
            endTransaction(evseId, record, Reason::Remote, Trigger::RemoteStop);
        } else {
            endTransaction(evseId, record, Reason::Local, Trigger::Deauthorized);
        }
        forgetTransaction(evseId);
    }
}

// ----- requests of the events handler -------------------------------------------------------

stl::Optional<cp::InternalId> Ocpp201Service::Ocpp201ServiceImpl::chargePointOfEvse(int evseId) const
{
    if (evseId < 1) {
        return {};
    }
    std::lock_guard<std::mutex> guard(m_mapLock);
    return m_connectors.chargePointOf(static_cast<unsigned int>(evseId));
}

void Ocpp201Service::Ocpp201ServiceImpl::remoteStartRequested(const std::string& idToken,
                                                              const std::string& idTokenType, int remoteStartId,
                                                              int evseId)
{
    std::lock_guard<std::mutex> guard(m_pendingLock);
    if (m_ownedTokens.count(idToken) == 0) {
        OcppPendingAuthorizations::Entry entry;
        entry.connector = evseId > 0 ? static_cast<unsigned int>(evseId) : 0;
        entry.token = idToken;
        entry.local = false;
        entry.since = std::chrono::steady_clock::now();
        entry.remoteStartId = remoteStartId;
        entry.idTokenType = idTokenType;
        m_pending.arm(entry);
    }
}

void Ocpp201Service::Ocpp201ServiceImpl::remoteStartRefused(const std::string& idToken)
{
    std::lock_guard<std::mutex> guard(m_pendingLock);
    m_pending.remove(idToken);
}

bool Ocpp201Service::Ocpp201ServiceImpl::remoteStopRequested(const std::string& transactionId)
{
    {
        std::lock_guard<std::mutex> guard(m_indexLock);
        if (m_transactionIndex.count(transactionId) == 0) {
            return false;
        }
    }
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_remoteStops.push_back(transactionId);
    return true;
}

bool Ocpp201Service::Ocpp201ServiceImpl::transactionsRunning() const
{
    std::lock_guard<std::mutex> guard(m_indexLock);
    return !m_transactionIndex.empty();
}

bool Ocpp201Service::Ocpp201ServiceImpl::evseInTransaction(int evseId) const
{
    std::lock_guard<std::mutex> guard(m_indexLock);
    return std::any_of(m_transactionIndex.begin(), m_transactionIndex.end(),
                       [evseId](const auto& entry) { return entry.second == evseId; });
}

void Ocpp201Service::Ocpp201ServiceImpl::transactionDeauthorized(int evseId)
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_lateRejections.push_back(evseId);
}

}  // namespace zarn
