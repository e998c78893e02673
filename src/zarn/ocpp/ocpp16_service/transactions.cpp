#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "log/logging.h"
#include "ocpp16_service_impl.h"
#include "stl/memory.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/ocpp/ocpp16_readings.h"
#include "zarn/ocpp/ocpp_stop_reasons.h"
#include "zarn/rfid/rfid_events.h"
#include "zarn/zarn_database.h"
#include "zarn_websocket_service.h"

using namespace ocpp::types::ocpp16;

namespace zarn {

namespace {

// The whole text of a small file; empty when it cannot be read.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a small file through a temporary one, so that a crash leaves the old or the new text.
void writeTextAtomically(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            LOG_WARN("OCPP 1.6: cannot write {}", temporary);
            return;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        LOG_WARN("OCPP 1.6: cannot replace {}", path);
    }
}

constexpr auto kAuthorizationTimeout = std::chrono::seconds(30);
constexpr cp::common::AuthorizedByE kOcpp = cp::common::AuthorizedByE::OCPP;

bool isVehicleEvent(cp::CPEventE e)
{
    return e == cp::CPEventE::VehicleConnected || e == cp::CPEventE::ChargingStarted ||
           e == cp::CPEventE::ChargingResumed;
}

// True when the token is the one of the connector's own transaction: the session's events do not
// arm it again there. Another connector may take it for a transaction of its own.
bool ownsTransaction(const std::map<unsigned int, std::string>& tags, unsigned int connector, const std::string& token)
{
    const auto tag = tags.find(connector);
    return tag != tags.end() && tag->second == token;
}

OcppPendingAuthorizations::Entry pendingEntry(unsigned int connector, const std::string& token, bool local)
{
    OcppPendingAuthorizations::Entry entry;
    entry.connector = connector;
    entry.token = token;
    entry.local = local;
    entry.since = std::chrono::steady_clock::now();
    return entry;
}

}  // namespace

void Ocpp16Service::Ocpp16ServiceImpl::emitRejected(const std::string& idTag, const char* reason)
{
    const stl::UniquePtr<rfid::RFIDCardRejectedEvent> event(
        new rfid::RFIDCardRejectedEvent(stl::String(idTag.c_str()), stl::String(reason)));
    ws::ZARNWebsocketService::instance().emit(event);
}

void Ocpp16Service::Ocpp16ServiceImpl::recordPending(unsigned int connector, const std::string& idTag, bool local)
{
    std::lock_guard<std::mutex> guard(m_pendingLock);
    m_pending.arm(pendingEntry(connector, idTag, local));
}

void Ocpp16Service::Ocpp16ServiceImpl::armToken(unsigned int connector, const std::string& token, bool local)
{
    std::lock_guard<std::mutex> guard(m_pendingLock);
    if (!ownsTransaction(m_transactionTags, connector, token)) {
        m_pending.arm(pendingEntry(connector, token, local));
    }
}

void Ocpp16Service::Ocpp16ServiceImpl::recordRegistryPendings()
{
    // Once a second is soon enough for a 30 s time-out.
    const Clock::time_point now = Clock::now();
    if (now - m_lastRegistryScan < std::chrono::seconds(1)) {
        return;
    }
    m_lastRegistryScan = now;
    OcppConnectorMap connectors;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        connectors = m_connectorMap;
    }
    const std::vector<OcppPendingAuthorizations::Entry> armed = registryArmedTokens(connectors, now);
    std::lock_guard<std::mutex> guard(m_pendingLock);
    for (const OcppPendingAuthorizations::Entry& entry : armed) {
        if (!ownsTransaction(m_transactionTags, entry.connector, entry.token)) {
            m_pending.arm(entry, false);
        }
    }
}

// Drivers whose events carry no session token: the charge point's own authorization tells it.
void Ocpp16Service::Ocpp16ServiceImpl::recordPendingFromStatus(unsigned int connector)
{
    const stl::Optional<cp::InternalId> id = chargePointOf(connector);
    if (!id || m_transactions.count(connector) != 0) {
        return;
    }
    cp::general::GeneralStatus status;
    if (cp::GeneralCPManager::instance().userGetStatus(*id, status) != stl::ErrorE::Ok || !status.authorized.get()) {
        return;
    }
    const std::string token(status.token.get().c_str());
    if (token.empty()) {
        return;
    }
    armToken(connector, token, status.authorized_by.get() != kOcpp);
}

void Ocpp16Service::Ocpp16ServiceImpl::transactionSteps(const StatusQueueEntry& entry)
{
    const unsigned int c = entry.connectorId;
    const cp::CPEventE e = entry.event;
    const auto record = m_transactions.find(c);
    if (isVehicleEvent(e)) {
        m_vehicleConnected[c] = true;
        if (record != m_transactions.end()) {
            record->second.vehiclePresent = true;
        }
    }
    if (e == cp::CPEventE::VehicleDisconnected) {
        m_vehicleConnected[c] = false;
        m_startPending[c] = false;
        if (record != m_transactions.end() && record->second.active && record->second.stopReason) {
            // The central system's stop, ended by the departure.
            LOG_INFO("OCPP 1.6: Connector {} has stopped — sending StopTransaction ({})", c,
                     toString(*record->second.stopReason));
            endTransaction(c, *record->second.stopReason);
            return;
        }
        if (record != m_transactions.end() && record->second.active) {
            // Unplugged with the transaction open: the session closed with the departure.
            LOG_INFO("OCPP 1.6: Vehicle left connector {} — sending StopTransaction", c);
            endTransaction(c, ocpp16StopReason(entry.stopReason != cp::common::StopReasonE::Unknown
                                                   ? entry.stopReason
                                                   : cp::common::StopReasonE::EVDisconnected));
            return;
        }
    }
    if (isVehicleEvent(e) || e == cp::CPEventE::Authorized) {
        recordPendingFromStatus(c);
        tryEnqueueStartTransaction(c);
    }
    if (record == m_transactions.end() || !record->second.active) {
        return;
    }
    const std::optional<Reason> stopped = record->second.stopReason;
    if (stopped && (e == cp::CPEventE::ChargingStopped || e == cp::CPEventE::ChargingEnded)) {
        LOG_INFO("OCPP 1.6: Connector {} has stopped — sending StopTransaction ({})", c, toString(*stopped));
        endTransaction(c, *stopped);
    } else if (e == cp::CPEventE::ChargingStopped || e == cp::CPEventE::ChargingEnded) {
        // The cause the charge point's close carries (the registry's, when the station stopped it).
        LOG_INFO("OCPP 1.6: Local stop on connector {} — sending StopTransaction", c);
        endTransaction(c, ocpp16StopReason(entry.stopReason));
    }
}

void Ocpp16Service::Ocpp16ServiceImpl::tryEnqueueStartTransaction(unsigned int connector)
{
    if (connector == 0 || m_startPending[connector] || !m_vehicleConnected[connector]) {
        return;
    }
    // The connector's own token (an untargeted one once the registry gave it to this charge
    // point); never another connector's.
    std::string idTag;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        const std::optional<OcppPendingAuthorizations::Entry> pending = m_pending.forConnector(connector);
        if (pending) {
            idTag = pending->token;
        }
    }
    const auto record = m_transactions.find(connector);
    if (idTag.empty() || (record != m_transactions.end() && record->second.active)) {
        return;
    }
    LOG_INFO("OCPP 1.6: Enqueue StartTransaction for connector {} (idTag={})", connector, idTag);
    m_startPending[connector] = true;
    m_handler.pushCommand({OcppCommand::Kind::DeferredStart, connector, idTag});
}

void Ocpp16Service::Ocpp16ServiceImpl::processCommands()
{
    for (const OcppCommand& command : m_handler.drainCommands()) {
        switch (command.kind) {
        case OcppCommand::Kind::RemoteStart:
            handleRemoteStart(command.connectorId, command.idTag);
            break;
        case OcppCommand::Kind::RemoteStop:
            handleRemoteStop(command.connectorId);
            break;
        case OcppCommand::Kind::TransactionDeAuth:
            handleTransactionDeAuth(command.connectorId);
            break;
        case OcppCommand::Kind::DeferredStart:
            handleDeferredStartTransaction(command.connectorId, command.idTag);
            break;
        case OcppCommand::Kind::Shutdown:
            LOG_DEBUG("OCPP 1.6: Shutdown command received");
            m_stopRequested.store(true);
            break;
        case OcppCommand::Kind::SoftReset:
            beginResetStop(cp::common::StopReasonE::SoftReset);
            break;
        case OcppCommand::Kind::HardReset:
            beginResetStop(cp::common::StopReasonE::HardReset);
            break;
        case OcppCommand::Kind::TransactionIdReceived:
            handleTransactionIdReceived(command.localTransactionId, command.transactionId);
            break;
        }
    }
}

void Ocpp16Service::Ocpp16ServiceImpl::handleDeferredStartTransaction(unsigned int c, const std::string& idTag)
{
    if (m_chargePoint == nullptr) {
        return;
    }
    const auto own = m_transactions.find(c);
    if (own != m_transactions.end() && own->second.active) {
        LOG_DEBUG("OCPP 1.6: Connector {} already has active transaction, skipping", c);
        return;
    }
    // The same idTag on another connector gets a transaction of its own as well: the central
    // system decides (ConcurrentTx ends this session), nothing charges outside a transaction.
    bool local = false;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        const std::optional<OcppPendingAuthorizations::Entry> pending = m_pending.find(c, idTag);
        local = pending && pending->local;
        m_transactionTags[c] = idTag;
    }
    LOG_INFO("OCPP 1.6: Starting OCPP transaction on connector {}, idTag={} ({})", c, idTag,
             local ? "locally-owned" : "CS-owned");
    // The transaction's history row is the session's that runs now or starts next on this charge
    // point, taken before the call: sessions that begin while it waits for its answer are others'.
    ZARNDatabase& database = ZARNDatabase::instance();
    const stl::Optional<cp::InternalId> id = chargePointOf(c);
    const uint64_t claim = id ? database.claimTransactionRecord(id->toString()) : 0;
    int transactionId = 0;
    const AuthorizationStatus answer = sendStartTransaction(c, idTag, transactionId);
    if (answer == AuthorizationStatus::Accepted) {
        LOG_INFO("OCPP 1.6: Transaction {} started on connector {}", transactionId, c);
        m_transactions[c] = ConnectorTransaction{transactionId, idTag, true, true, claim, std::nullopt};
        if (claim != 0 && transactionId >= 0) {
            database.storeTransactionId(claim, stl::String(std::to_string(transactionId).c_str()));
        } else if (claim != 0) {
            // A local id: the central system's id reaches the row with the late answer.
            if (m_lateStarts.size() >= kMaxLateStarts) {
                m_lateStarts.erase(std::prev(m_lateStarts.end()));  // the oldest local id
            }
            m_lateStarts[transactionId] = claim;
            m_lateUnsaved.insert(transactionId);
            saveLateStarts();
        }
    } else {
        if (id) {
            recordRefusedStart(*id, claim, idTag, transactionId);
        }
        database.endTransactionClaim(claim);
        LOG_WARN(
            "OCPP 1.6: StartTransaction rejected by CSMS on connector {} (idTag={}, status={}) — stopping "
            "(DeAuthorized)",
            c, idTag, toString(answer));
        {
            std::lock_guard<std::mutex> guard(m_pendingLock);
            m_transactionTags.erase(c);
        }
        // The session ends first, so that the stop carries the energy it ended at.
        deauthorizeConnector(c);
        if (transactionId > 0) {
            m_chargePoint->stopTransaction(c, idTag, Reason::DeAuthorized);
        }
        report(c, ChargePointStatus::Available);
        emitRejected(idTag, "server_rejected");
        m_startPending[c] = false;
    }
    std::lock_guard<std::mutex> guard(m_pendingLock);
    m_pending.remove(idTag);
}

void Ocpp16Service::Ocpp16ServiceImpl::takeUpOpenSessions()
{
    for (unsigned int c = 1; c <= connectorCount(); ++c) {
        const stl::Optional<cp::InternalId> id = chargePointOf(c);
        const auto record = m_transactions.find(c);
        if (!id || (record != m_transactions.end() && record->second.active)) {
            continue;
        }
        const std::optional<OcppOpenSession> session = ocppOpenSessionOf(*id);
        if (!session) {
            continue;
        }
        LOG_INFO("OCPP 1.6: Connector {} was charging before the service came up — starting its transaction", c);
        m_openSessions[c] = *session;
        m_vehicleConnected[c] = true;
        m_startPending[c] = true;
        armToken(c, session->token, session->local);
        handleDeferredStartTransaction(c, session->token);
        m_openSessions.erase(c);
    }
}

AuthorizationStatus Ocpp16Service::Ocpp16ServiceImpl::sendStartTransaction(unsigned int c, const std::string& idTag,
                                                                           int& transactionId)
{
    const auto open = m_openSessions.find(c);
    if (open == m_openSessions.end() || open->second.token != idTag) {
        return m_chargePoint->startTransaction(c, idTag, transactionId);
    }
    const double now = txStartStopEnergy(chargePointOf(c), c);
    const double begin = std::min<double>(ocppRegisterAtBegin(now, open->second), std::numeric_limits<int>::max());
    const int meterStart = static_cast<int>(begin);
    return m_chargePoint->startTransactionFrom(c, idTag, meterStart,
                                               ocpp::types::DateTime::fromMillis(open->second.startMs), transactionId);
}

void Ocpp16Service::Ocpp16ServiceImpl::recordRefusedStart(const cp::InternalId& id, uint64_t claim,
                                                          const std::string& idTag, int32_t transactionId)
{
    if (claim == 0 || transactionId < 0) {
        return;  // no row to name, or no id the central system gave
    }
    ZARNDatabase& database = ZARNDatabase::instance();
    const stl::String text(std::to_string(transactionId).c_str());
    if (database.claimHasRecord(claim)) {
        // The session charges: its row gets the id, and its close (the refusal's
        // deauthorization) says why it ended.
        database.storeTransactionId(claim, text);
        return;
    }
    // Refused before anything flowed: a row of its own, without energy, keeps the refusal.
    cp::general::GeneralStatus status;
    if (cp::GeneralCPManager::instance().userGetStatus(id, status) != stl::ErrorE::Ok) {
        return;
    }
    const cp::common::AuthorizedByE source = status.authorized_by.get();
    const stl::String token(idTag.c_str());
    ChargingRecordPricing pricing;
    pricing.price_per_kwh = status.price_per_kwh.get();
    pricing.fee_per_session = status.fee.get();
    database.storeTransactionId(claim, text);  // written with the row
    database.writeChargingStart(source == cp::common::AuthorizedByE::RFID ? token : stl::String(), token, 0.0F,
                                id.toString(), source, status.connector_id.get(), pricing);
    database.updateLastCharging(id.toString(), 0.0F, cp::common::StopReasonE::Deauthorized);
}

void Ocpp16Service::Ocpp16ServiceImpl::handleTransactionIdReceived(int32_t localId, int32_t transactionId)
{
    for (auto& [c, record] : m_transactions) {
        if (record.transactionId == localId) {
            record.transactionId = transactionId;
            LOG_INFO("OCPP 1.6: Transaction {} on connector {} is transaction {}", localId, c, transactionId);
        }
    }
    const stl::String text(std::to_string(transactionId).c_str());
    const auto late = m_lateStarts.find(localId);
    if (late == m_lateStarts.end()) {
        // Started by an earlier run of the service: the row it kept on disk.
        const std::string record = takeSavedLateStart(localId);
        if (record.empty()) {
            LOG_DEBUG("OCPP 1.6: No charging record waits for transaction {}", localId);
        } else if (transactionId >= 0) {
            ZARNDatabase::instance().storeTransactionIdInRecord(record, text);
        }
        return;
    }
    const uint64_t claim = late->second;
    m_lateStarts.erase(late);
    if (m_lateUnsaved.erase(localId) == 0) {
        takeSavedLateStart(localId);  // answered in this run: the file no longer needs it
    }
    if (transactionId >= 0) {
        ZARNDatabase::instance().storeTransactionId(claim, text);
    }
}

std::string Ocpp16Service::Ocpp16ServiceImpl::lateStartsPath() const
{
    return m_config.stackConfig.databasePath() + ".late-starts.json";
}

void Ocpp16Service::Ocpp16ServiceImpl::saveLateStarts()
{
    // This run's starts whose row has become known since the last look.
    ZARNDatabase& database = ZARNDatabase::instance();
    std::map<std::string, std::string> known;
    for (auto it = m_lateUnsaved.begin(); it != m_lateUnsaved.end();) {
        const auto late = m_lateStarts.find(*it);
        const std::string record = late != m_lateStarts.end() ? database.claimRecord(late->second) : std::string();
        if (late == m_lateStarts.end() || !record.empty()) {
            if (!record.empty()) {
                known[std::to_string(*it)] = record;
            }
            it = m_lateUnsaved.erase(it);
        } else {
            ++it;
        }
    }
    if (known.empty()) {
        return;
    }
    nlohmann::json saved = nlohmann::json::parse(readText(lateStartsPath()), nullptr, false);
    if (!saved.is_object()) {
        saved = nlohmann::json::object();
    }
    for (const auto& [key, record] : known) {
        saved[key] = record;
    }
    while (saved.size() > kMaxLateStarts) {
        saved.erase(saved.begin());
    }
    writeTextAtomically(lateStartsPath(), saved.dump());
}

std::string Ocpp16Service::Ocpp16ServiceImpl::takeSavedLateStart(int32_t localId)
{
    nlohmann::json saved = nlohmann::json::parse(readText(lateStartsPath()), nullptr, false);
    const std::string key = std::to_string(localId);
    if (!saved.is_object() || !saved.contains(key) || !saved[key].is_string()) {
        return std::string();
    }
    const std::string record = saved[key].get<std::string>();
    saved.erase(key);
    writeTextAtomically(lateStartsPath(), saved.dump());
    return record;
}

void Ocpp16Service::Ocpp16ServiceImpl::deauthorizeConnector(unsigned int connector, cp::common::StopReasonE reason)
{
    const stl::Optional<cp::InternalId> id = chargePointOf(connector);
    if (!id) {
        return;
    }
    const stl::ErrorE result = deauthorizeChargePoint(*id, reason);
    if (result != stl::ErrorE::Ok) {
        LOG_WARN("OCPP 1.6: Connector {} could not be deauthorized ({})", connector, stlErrorToString(result));
    }
}

bool Ocpp16Service::Ocpp16ServiceImpl::stillCharges(unsigned int connector) const
{
    const stl::Optional<cp::InternalId> id = chargePointOf(connector);
    cp::general::GeneralStatus status;
    if (!id || cp::GeneralCPManager::instance().userGetStatus(*id, status) != stl::ErrorE::Ok) {
        return false;
    }
    return status.authorized.get() || status.session_start.get() != 0;
}

void Ocpp16Service::Ocpp16ServiceImpl::stopTransactionByCentralSystem(unsigned int connector,
                                                                      cp::common::StopReasonE cause)
{
    const auto record = m_transactions.find(connector);
    if (record == m_transactions.end() || !record->second.active || record->second.stopReason) {
        return;
    }
    const Reason reason = ocpp16StopReason(cause);
    record->second.stopReason = reason;
    record->second.stopAsked = Clock::now();
    deauthorizeConnector(connector, cause);
    // Sent by the session's closing event, or by the cleanup once the charge point is idle.
    LOG_INFO("OCPP 1.6: Stopping transaction {} on connector {} ({}) once its charge point has stopped",
             record->second.transactionId, connector, toString(reason));
}

void Ocpp16Service::Ocpp16ServiceImpl::endTransaction(unsigned int connector, Reason reason)
{
    const auto record = m_transactions.find(connector);
    if (record == m_transactions.end()) {
        return;
    }
    m_chargePoint->stopTransaction(connector, record->second.idTag, reason);
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        m_transactionTags.erase(connector);
    }
    ZARNDatabase::instance().endTransactionClaim(record->second.historyClaim);
    m_transactions.erase(record);
    m_startPending[connector] = false;
}

void Ocpp16Service::Ocpp16ServiceImpl::handleRemoteStart(unsigned int c, const std::string& idTag)
{
    if (m_chargePoint == nullptr) {
        return;
    }
    LOG_INFO("OCPP 1.6: Processing remote start for connector {}, idTag={}", c, idTag);
    const unsigned int n = connectorCount();
    const auto own = m_transactions.find(c);
    if (c >= 1 && c <= n && (m_startPending[c] || (own != m_transactions.end() && own->second.active))) {
        // Its transaction began after the request was answered: it is not handed over.
        LOG_WARN("OCPP 1.6: Connector {} already has a transaction — remote start for {} dropped", c, idTag);
        return;
    }
    // A request for a connector that has a charge point belongs to it; any other to the first
    // connector that takes it.
    recordPending(c >= 1 && c <= n && chargePointOf(c) ? c : 0, idTag, false);
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    if (c >= 1 && c <= n) {
        const stl::Optional<cp::InternalId> id = chargePointOf(c);
        if (!id) {
            LOG_WARN("[GeneralCPManager] authorizeByConnectorId: connector {} not found", c);
        } else if (registry.authorize(*id, stl::String(idTag.c_str()), kOcpp) == stl::ErrorE::Ok) {
            report(c, ChargePointStatus::Preparing);
        }
    } else {
        // Preparing follows from the charge point that takes it: the one whose vehicle waits
        // (its authorization), or the first a vehicle reaches.
        registry.authorizeSession(stl::String(idTag.c_str()), kOcpp, stl::Optional<cp::InternalId>());
    }
    LOG_INFO("OCPP 1.6: Authorization session started for connector {}", c);
}

void Ocpp16Service::Ocpp16ServiceImpl::handleRemoteStop(unsigned int c)
{
    if (m_chargePoint == nullptr) {
        return;
    }
    LOG_INFO("OCPP 1.6: Processing remote stop for connector {}", c);
    stopTransactionByCentralSystem(c, cp::common::StopReasonE::Remote);
    // The sessions of other connectors are theirs: only this connector's authorization ends.
    std::lock_guard<std::mutex> guard(m_pendingLock);
    m_pending.removeConnector(c);
}

void Ocpp16Service::Ocpp16ServiceImpl::handleTransactionDeAuth(unsigned int c)
{
    if (m_chargePoint == nullptr) {
        return;
    }
    LOG_WARN("OCPP 1.6: Transaction deauthorized for connector {}", c);
    const auto record = m_transactions.find(c);
    if (record == m_transactions.end() || !record->second.active) {
        LOG_DEBUG("OCPP 1.6: No active transaction for connector {} — ignoring deauth", c);
        return;
    }
    stopTransactionByCentralSystem(c, cp::common::StopReasonE::Deauthorized);
}

void Ocpp16Service::Ocpp16ServiceImpl::checkAuthorizationTimeouts()
{
    recordRegistryPendings();
    std::vector<OcppPendingAuthorizations::Entry> expired;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        if (m_pending.empty()) {
            return;
        }
        expired = m_pending.expired(Clock::now(), kAuthorizationTimeout);
    }
    for (const OcppPendingAuthorizations::Entry& entry : expired) {
        // A vehicle at a charge point that holds the token: its session is on its way.
        if (vehicleHoldsToken(entry.token)) {
            continue;
        }
        LOG_WARN("OCPP 1.6: Authorization timeout after {}s — deauthorizing all",
                 std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - entry.since).count());
        // Whatever armed it (a remote start, a card), it ends everywhere, the registry included.
        withdrawToken(entry.token);
        {
            std::lock_guard<std::mutex> guard(m_pendingLock);
            m_pending.remove(entry.token);
        }
        if (m_chargePoint != nullptr) {
            reportLiveStatuses();
        }
        emitRejected(entry.token, "timeout");
    }
}

void Ocpp16Service::Ocpp16ServiceImpl::reportLiveStatuses()
{
    for (unsigned int k = 1; k <= connectorCount(); ++k) {
        const ChargePointStatus status = mapCPStatusToOCPP(k);
        const auto last = m_lastReported.find(k);
        if (status == ChargePointStatus::Available || last == m_lastReported.end() || last->second != status) {
            LOG_INFO("OCPP 1.6: Connector {} status -> {}", k, toString(status));
            report(k, status);
        }
    }
}

void Ocpp16Service::Ocpp16ServiceImpl::cleanupDeauthorizedTransactions()
{
    if (m_chargePoint == nullptr) {
        return;
    }
    std::vector<unsigned int> stopped;
    std::vector<unsigned int> ended;
    for (const auto& [c, record] : m_transactions) {
        if (record.active && record.stopReason) {
            if (!stillCharges(c)) {
                stopped.push_back(c);
            } else if (Clock::now() - record.stopAsked >= kCentralStopWait) {
                LOG_WARN(
                    "OCPP 1.6: Connector {} reported no stop within {} s of the central system's — sending "
                    "StopTransaction as it stands",
                    c, kCentralStopWait.count());
                stopped.push_back(c);
            }
            continue;
        }
        if (!record.active || record.vehiclePresent) {
            continue;
        }
        const stl::Optional<cp::InternalId> id = chargePointOf(c);
        cp::general::GeneralStatus status;
        if (id && cp::GeneralCPManager::instance().userGetStatus(*id, status) == stl::ErrorE::Ok &&
            status.authorized.get()) {
            continue;
        }
        ended.push_back(c);
    }
    for (unsigned int c : stopped) {
        const Reason reason = *m_transactions[c].stopReason;
        LOG_INFO("OCPP 1.6: Connector {} has stopped — sending StopTransaction ({})", c, toString(reason));
        endTransaction(c, reason);
        report(c, m_vehicleConnected[c] ? ChargePointStatus::Finishing : ChargePointStatus::Available);
    }
    for (unsigned int c : ended) {
        LOG_INFO("OCPP 1.6: Connector {} no longer authorized — stopping OCPP transaction", c);
        endTransaction(c, Reason::Local);
        report(c, ChargePointStatus::Available);
    }
}

void Ocpp16Service::Ocpp16ServiceImpl::stopAllTransactions(Reason reason)
{
    if (m_chargePoint == nullptr) {
        return;
    }
    std::vector<unsigned int> active;
    for (const auto& [c, record] : m_transactions) {
        if (record.active) {
            active.push_back(c);
        }
    }
    for (unsigned int c : active) {
        LOG_INFO("OCPP 1.6: Stopping transaction {} on connector {} ({})", m_transactions[c].transactionId, c,
                 toString(reason));
        endTransaction(c, reason);
    }
}

void Ocpp16Service::Ocpp16ServiceImpl::beginResetStop(cp::common::StopReasonE reason)
{
    if (m_chargePoint == nullptr) {
        m_handler.resetStopsDone();
        return;
    }
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    for (const auto& [c, record] : m_transactions) {
        const stl::Optional<cp::InternalId> id = chargePointOf(c);
        if (!record.active || !id) {
            continue;
        }
        LOG_INFO("OCPP 1.6: Stopping the charge point of transaction {} on connector {} ({})", record.transactionId, c,
                 toString(ocpp16StopReason(reason)));
        // The station's own end: whoever authorized the session, the reset ends it.
        registry.deauthorize(*id, cp::common::AuthorizedByE::Unknown, reason);
    }
    m_resetStop.emplace(reason, Clock::now() + kResetStopWait);
    checkResetStop();
}

void Ocpp16Service::Ocpp16ServiceImpl::checkResetStop()
{
    if (!m_resetStop) {
        return;
    }
    const bool anyActive = std::any_of(m_transactions.begin(), m_transactions.end(),
                                       [](const auto& entry) { return entry.second.active; });
    if (anyActive && Clock::now() < m_resetStop->second) {
        return;  // the stops the charge points report end them (processStatusQueue)
    }
    stopAllTransactions(ocpp16StopReason(m_resetStop->first));
    m_resetStop.reset();
    m_handler.resetStopsDone();
}

void Ocpp16Service::Ocpp16ServiceImpl::sendPeriodicMeterValues()
{
    if (m_chargePoint == nullptr || m_transactions.empty()) {
        return;
    }
    const std::string text = m_config.document.get(OCPP_PARAMS, "MeterValueSampleInterval", "0");
    char* end = nullptr;
    const unsigned long long interval = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != '\0' || text[0] == '-' || interval == 0 ||
        interval >= 2147483648ULL) {
        return;
    }
    const auto now = Clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - m_lastMeterValues).count();
    if (m_lastMeterValues != Clock::time_point{} && elapsed < static_cast<long long>(interval)) {
        return;
    }
    m_lastMeterValues = now;
    for (const auto& [c, record] : m_transactions) {
        const stl::Optional<cp::InternalId> id = chargePointOf(c);
        if (!record.active || !id) {
            continue;
        }
        std::vector<MeterValue> values;
        if (buildMeterValue(*id, ReadingContext::SamplePeriodic, values)) {
            m_chargePoint->sendMeterValues(c, values);
        }
    }
}

}  // namespace zarn
