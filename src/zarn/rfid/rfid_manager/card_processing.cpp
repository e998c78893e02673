// The card road of the RFID manager: from a reader's card text to the decision, with its events,
// LED effects and registry calls.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "log/logging.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/protocol/protocol_proxy_manager.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/zarn_database.h"
#include "zarn_websocket_service.h"

namespace zarn::rfid {

namespace {

using cp::common::AuthorizedByE;
using protocol::IProtocolService;

constexpr const char* kPrefixDesfire = "DF:";
constexpr const char* kPrefixVicinity = "V:";
constexpr const char* kReasonExpired = "expired";
constexpr const char* kReasonDeactivated = "deactivated";
constexpr const char* kReasonServerRejected = "server_rejected";
constexpr const char* kReasonNotFound = "not_found";
constexpr const char* kReasonAmbiguous = "ambiguous_target";
constexpr const char* kLocalSource = "local DB (operator-curated)";

// The text begins with the prefix (exact case) and has more after it.
bool hasPrefix(const stl::String& text, const char* prefix)
{
    const unsigned long n = std::char_traits<char>::length(prefix);
    return text.length() > n && text.csCompare(0, prefix, n) == 0;
}

uint32_t code(stl::ErrorE error)
{
    return static_cast<uint32_t>(error);
}

// Card accepted, rejected and pending are what the local WebSocket clients are told of.
bool forwardedToClients(uint32_t type)
{
    return type == static_cast<uint32_t>(RFIDEventTypeE::CardAccepted) ||
           type == static_cast<uint32_t>(RFIDEventTypeE::CardRejected) ||
           type == static_cast<uint32_t>(RFIDEventTypeE::CardPending);
}

// The OCPP service an unknown card is put to: OCPP 1.6 when it is there and runs, else OCPP
// 2.0.1; null when neither runs.
IProtocolService* ocppServiceToAsk()
{
    protocol::ProtocolProxyManager& services = protocol::ProtocolProxyManager::instance();
    IProtocolService* service = services.getService(protocol::ProtocolTypeE::Ocpp16);
    if (service == nullptr || !service->running()) {
        service = services.getService(protocol::ProtocolTypeE::Ocpp201);
    }
    return service != nullptr && service->running() ? service : nullptr;
}

}  // namespace

// ----- reader callbacks -------------------------------------------------------------------

void RFIDManager::_cardReadCallback(const stl::String& text, void* arg)
{
    auto* context = static_cast<ReaderCallbackContext*>(arg);
    if (context == nullptr || context->manager == nullptr) {
        return;
    }
    RFIDManager& manager = *context->manager;
    if (hasPrefix(text, kPrefixDesfire)) {
        const stl::String uid = text.substr(3);
        LOG_INFO("DESFire card detected via TWN4, routing to server auth: [{}]", uid);
        manager.processDesfireCard(uid);
        return;
    }
    if (hasPrefix(text, kPrefixVicinity)) {
        manager._dispatchProcessCard(text.substr(2), IdTokenTypeE::Iso15693);
        return;
    }
    manager._dispatchProcessCard(text, IdTokenTypeE::Iso14443);
}

void RFIDManager::_cardRemoveCallback(void* arg)
{
    auto* context = static_cast<ReaderCallbackContext*>(arg);
    if (context == nullptr || context->manager == nullptr) {
        return;
    }
    context->manager->_emit(stl::UniquePtr<stl::event::EventBase>(new RFIDCardRemovedEvent()));
}

void RFIDManager::_statusCallback(stl::driver::rfid::RFIDConnectionStateE state, void* arg)
{
    auto* context = static_cast<ReaderCallbackContext*>(arg);
    if (context == nullptr || context->manager == nullptr) {
        return;
    }
    context->manager->_emit(stl::UniquePtr<stl::event::EventBase>(new RFIDReaderStatusEvent(context->readerId, state)));
}

// ----- DESFire cards and the server's verdict ---------------------------------------------

std::vector<RFIDManager::ServerVerifyRequest> RFIDManager::_trimVerifyQueue(size_t keep)
{
    std::vector<ServerVerifyRequest> refused;
    while (m_verifyQueue.size() > kMaxPendingVerifications && m_verifyQueue.size() > keep) {
        const auto oldest = m_verifyQueue.begin() + static_cast<std::ptrdiff_t>(keep);
        LOG_WARN("DESFire verification queue full ({} cards), refusing the oldest waiting card [{}]",
                 kMaxPendingVerifications, oldest->uid);
        refused.push_back(std::move(*oldest));
        m_verifyQueue.erase(oldest);
    }
    return refused;
}

void RFIDManager::_refuseOverflow(const std::vector<ServerVerifyRequest>& refused)
{
    // The server never saw these cards: they are refused as when the server cannot be reached,
    // and, as with the server's own verdicts, no LED effect is shown for a tap of a while ago.
    for (const ServerVerifyRequest& request : refused) {
        _emitAndForwardToWS(stl::UniquePtr<stl::event::EventBase>(
            new RFIDCardRejectedEvent(request.uid, stl::String(kReasonNotFound))));
    }
}

void RFIDManager::processDesfireCard(const stl::String& uid)
{
    bool queued = false;
    bool refused = false;
    std::vector<ServerVerifyRequest> overflow;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (m_config.desfire_enabled) {
            if (!m_config.rfid_authorization_enabled) {
                refused = true;
            } else {
                LOG_INFO("DESFire card detected [{}], queuing for server authentication", uid);
                m_verifyQueue.push_back(ServerVerifyRequest{uid, true});
                overflow = _trimVerifyQueue(0);
                queued = true;
            }
        }
    }
    if (refused) {
        _emitAndForwardToWS(_reject(uid, kReasonAuthorizationDisabled));
        return;
    }
    if (queued) {
        _refuseOverflow(overflow);
        _emitAndForwardToWS(stl::UniquePtr<stl::event::EventBase>(new RFIDCardPendingEvent(uid)));
        return;
    }
    LOG_INFO("DESFire disabled, falling back to local lookup for [{}]", uid);
    _dispatchProcessCard(uid, IdTokenTypeE::Iso14443);
}

bool RFIDManager::getPendingServerVerification(PendingVerification& out)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_verifyQueue.empty()) {
        return false;
    }
    out = m_verifyQueue.front();
    m_verifyQueue.pop_front();
    return true;
}

void RFIDManager::requeuePendingVerification(const PendingVerification& request)
{
    std::vector<ServerVerifyRequest> overflow;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_verifyQueue.push_front(request);
        // The request put back is under way and gets the server's verdict: the bound takes the
        // oldest card behind it.
        overflow = _trimVerifyQueue(1);
    }
    _refuseOverflow(overflow);
}

void RFIDManager::handleServerVerificationResult(const stl::String& uid, bool valid)
{
    stl::UniquePtr<stl::event::EventBase> event;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (valid) {
            LOG_INFO("Server verified RFID card as valid for UID [{}]", uid);
            event.reset(new RFIDCardAcceptedEvent(uid, {}));
        } else {
            LOG_WARN("Server rejected RFID card for UID [{}]", uid);
            event.reset(new RFIDCardRejectedEvent(uid, kReasonServerRejected));
        }
    }
    _emitAndForwardToWS(std::move(event));
}

// ----- the road of an ordinary card -------------------------------------------------------

void RFIDManager::_dispatchProcessCard(const stl::String& uid, IdTokenTypeE tokenType)
{
    ProcessCardOutcome outcome;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        outcome = _processCard(uid, tokenType);
    }
    if (outcome.action == ProcessCardOutcome::kFinished) {
        _emitAndForwardToWS(std::move(outcome.event));
        return;
    }
    // The card waits for its decision: the charge points' for a whitelisted card, the central
    // system's for an unknown one. An unknown card with no central system to ask is refused at
    // once and waits for nothing.
    // The service looked at here is the one asked: the pending event and the request go to one.
    IProtocolService* asked = outcome.knownCard ? nullptr : ocppServiceToAsk();
    if (outcome.knownCard ||
        (asked != nullptr && asked->connectionStatus() == protocol::ProtocolConnectionStatusE::Connected)) {
        _emitAndForwardToWS(stl::UniquePtr<stl::event::EventBase>(new RFIDCardPendingEvent(uid)));
    }
    _emitAndForwardToWS(_authorizeViaOcpp(uid, outcome.tokenType, outcome.knownCard, asked));
}

RFIDManager::ProcessCardOutcome RFIDManager::_processCard(const stl::String& uid, IdTokenTypeE tokenType)
{
    ProcessCardOutcome outcome;
    outcome.uid = uid;
    outcome.tokenType = tokenType;

    // Card learning: the card is captured and nothing else happens.
    if (m_learn.status == RFIDCardLoadStatusE::InProgress) {
        m_learn.uid = uid;
        m_learn.status = RFIDCardLoadStatusE::Successful;
        m_learn.countdown.stop();
        LOG_INFO("RFID card loaded successfully");
        return outcome;
    }

    // With card authorization switched off a card neither starts nor ends a session.
    if (!m_config.rfid_authorization_enabled) {
        LOG_WARN("RFID card [{}] refused: card authorization is disabled", uid);
        outcome.event = _reject(uid, kReasonAuthorizationDisabled);
        return outcome;
    }

    bool valid = false;
    bool found = false;
    const stl::ErrorE validated = ZARNDatabase::instance().validateRFIDCard(uid, valid, found);
    if (validated != stl::ErrorE::Ok) {
        LOG_ERROR("RFID card cannot be validated {}", code(validated));
        LOG_ERROR("RFID card cannot be validated for UID [{}]", uid);
        return outcome;
    }

    const bool inFlight = std::find(m_inFlight.begin(), m_inFlight.end(), uid) != m_inFlight.end();
    if (!found) {
        if (inFlight) {
            LOG_INFO("RFID OCPP authorize already in flight for UID [{}] — ignoring re-tap", uid);
            return outcome;
        }
        m_inFlight.push_back(uid);
        outcome.action = ProcessCardOutcome::kDecide;
        return outcome;
    }

    if (!valid) {
        const char* reason = kReasonDeactivated;
        RFIDCardData card;
        if (ZARNDatabase::instance().getRFIDCardByUID(uid, card) == stl::ErrorE::Ok) {
            const long now = stl::time::getUTCTimestamp().value();
            const long expireAt = card.expire_at.get();
            if (card.expires.get() && expireAt >= 1 && expireAt <= now) {
                reason = kReasonExpired;
            }
            if (!card.active.get()) {
                reason = kReasonDeactivated;
            }
        }
        LOG_WARN("RFID card found but not valid ({})", reason);
        outcome.event = _reject(uid, reason);
        return outcome;
    }

    // Tap to stop: the card ends the session it holds.
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    std::vector<cp::InternalId> holders = registry.getCPsWithToken(uid, AuthorizedByE::RFID);
    if (!holders.empty()) {
        LOG_INFO("RFID card already active — deauthorizing session for UID [{}]", uid);
        registry.deauthorize(uid, cp::common::StopReasonE::Local);
        registry.showRfidAcceptedEffect(holders);
        outcome.event.reset(new RFIDCardAcceptedEvent(uid, std::move(holders)));
        return outcome;
    }

    if (inFlight) {
        LOG_INFO("RFID OCPP authorize already in flight for UID [{}] — ignoring re-tap", uid);
        return outcome;
    }
    m_inFlight.push_back(uid);
    outcome.action = ProcessCardOutcome::kDecide;
    outcome.knownCard = true;
    return outcome;
}

void RFIDManager::_removeInFlight(const stl::String& uid)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto it = std::find(m_inFlight.begin(), m_inFlight.end(), uid);
    if (it != m_inFlight.end()) {
        m_inFlight.erase(it);
    }
}

stl::UniquePtr<stl::event::EventBase> RFIDManager::_authorizeViaOcpp(const stl::String& uid, IdTokenTypeE tokenType,
                                                                     bool knownCard, IProtocolService* service)
{
    if (knownCard) {
        _removeInFlight(uid);
        return _grant(uid, kLocalSource, AuthorizedByE::RFID);
    }

    uint32_t answer = IProtocolService::kAuthorizeNotAvailable;
    const char* serviceName = "";
    if (service != nullptr) {
        serviceName = service->name();
        // Waits for the central system on this (the reader's) thread.
        answer = service->authorizeIdTag(uid, tokenType);
    }
    _removeInFlight(uid);

    switch (answer) {
    case IProtocolService::kAuthorizeAccepted:
        return _grant(uid, serviceName, AuthorizedByE::OCPP);
    case IProtocolService::kAuthorizeRejected:
        LOG_WARN("RFID UID [{}] not in local DB and rejected by {} — denying", uid, serviceName);
        return _reject(uid, kReasonServerRejected);
    default:
        // Not connected, not running or not there: an unknown card never gets through.
        LOG_WARN("RFID UID [{}] not in local DB and CSMS unreachable — denying", uid);
        return _reject(uid, kReasonNotFound);
    }
}

stl::UniquePtr<stl::event::EventBase> RFIDManager::_grant(const stl::String& uid, const char* sourceText,
                                                          AuthorizedByE source)
{
    LOG_INFO("RFID UID [{}] authorized by {} — granting session", uid, sourceText);
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    const stl::ErrorE result = registry.authorizeSession(uid, source, stl::Optional<cp::InternalId>());
    if (result != stl::ErrorE::Ok) {
        LOG_WARN("RFID UID [{}] refused by CP manager ({})", uid, code(result));
        return _reject(uid, kReasonAmbiguous);
    }
    std::vector<cp::InternalId> granted = registry.getCPsWithToken(uid, source);
    registry.showRfidAcceptedEffect(granted);
    return stl::UniquePtr<stl::event::EventBase>(new RFIDCardAcceptedEvent(uid, std::move(granted)));
}

stl::UniquePtr<stl::event::EventBase> RFIDManager::_reject(const stl::String& uid, const char* reason)
{
    cp::GeneralCPManager::instance().showRfidRejectedEffect();
    return stl::UniquePtr<stl::event::EventBase>(new RFIDCardRejectedEvent(uid, stl::String(reason)));
}

// ----- events -----------------------------------------------------------------------------

void RFIDManager::_emit(stl::UniquePtr<stl::event::EventBase> event)
{
    if (event) {
        m_events.emit(std::move(event));
    }
}

void RFIDManager::_emitAndForwardToWS(stl::UniquePtr<stl::event::EventBase> event)
{
    if (!event) {
        return;
    }
    const uint32_t type = rfidEventTypeOf(*event);
    if (!forwardedToClients(type)) {
        m_events.emit(std::move(event));
        return;
    }
    const stl::UniquePtr<stl::event::EventBase> copy = event->clone();
    m_events.emit(std::move(event));
    LOG_DEBUG("Forwarding RFID event type {} to the local WebSocket clients", type);
    ws::ZARNWebsocketService::instance().emit(copy);
}

}  // namespace zarn::rfid
