// Charging authorization: which charge point an authorization applies to, which source may end
// it, the periodic pass (maintenance, time windows, automatic authorization), the emergency pause
// and the card effects. Records change under cpMutex; vendor managers are called after its release.
#include "log/logging.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_led_strip_manager.h"

namespace zarn::cp {

namespace {

using common::AuthorizedByE;

constexpr const char* kTimerToken = "timer";
constexpr const char* kAutoToken = "auto";

const stl::String& sourceText(AuthorizedByE source)
{
    return common::authorizedByToString(source);
}

bool isChargingDone(const RegisteredCP& cp)
{
    return cp.status.charging_state.get() == general::kChargingStateDone;
}

// A vehicle waits for an authorization: plugged in, not authorized, no session, not finished.
bool waitingVehicle(const RegisteredCP& cp)
{
    return cp.vehiclePresent() && !cp.status.authorized.get() && !cp.sessionActive && !isChargingDone(cp);
}

// A vehicle still plugged in after its session ended or its authorization was taken away:
// plugged in, not authorized, no session, showing "charging_done". The periodic pass never takes
// it; an untargeted request takes it only with the token that authorized its last session, so
// that a card never starts another driver's finished vehicle.
bool resumableBy(const RegisteredCP& cp, const stl::String& token)
{
    return cp.vehiclePresent() && !cp.status.authorized.get() && !cp.sessionActive && isChargingDone(cp) &&
           !cp.finishedToken.empty() && cp.finishedToken == token;
}

// The same, and nothing pending either: what the periodic pass may authorize.
bool idleWithVehicle(const RegisteredCP& cp)
{
    return waitingVehicle(cp) && !cp.status.auth_pending.get();
}

// A vehicle still plugged in whose authorization the end of a time window took: it did not
// finish, so the next open window takes it again although it shows "charging_done".
bool endedByWindow(const RegisteredCP& cp)
{
    return cp.windowEnded && cp.vehiclePresent() && cp.isFree() && !cp.sessionActive;
}

}  // namespace

void GeneralCPManager::authorizeWithVehicleNoLock(RegisteredCP& cp, const stl::String& token, AuthorizedByE source,
                                                  DeferredList& deferred)
{
    // The controller is told first, before the releases of the token's siblings.
    deferred.push_back(DeferredVendorAction{cp.id, token, source, true});
    grantNoLock(cp, token, source, deferred);
}

void GeneralCPManager::grantNoLock(RegisteredCP& cp, const stl::String& token, AuthorizedByE source,
                                   DeferredList& deferred)
{
    cp.grantAuthorization(token, source);
    if (isChargingDone(cp)) {
        cp.status.charging_state.set(stl::String(general::kChargingStateNotCharging));
    }
    // A vehicle that finished asked for nothing: the new authorization asks for power again.
    propagatePowerLimitToConsumer(cp);
    if (cp.vehiclePresent()) {
        releaseTokenSiblingsNoLock(cp, deferred);
    }
}

void GeneralCPManager::releaseTokenSiblingsNoLock(const RegisteredCP& taker, DeferredList& deferred)
{
    const stl::String& token = taker.status.token.get();
    if (token.empty()) {
        return;
    }
    for (auto& entry : cps) {
        RegisteredCP& other = entry.second;
        if (other.id == taker.id || other.status.token.get() != token || other.vehiclePresent() ||
            other.sessionActive) {
            continue;
        }
        if (other.status.authorized.get()) {
            other.status.auth_pending.set(false);
            other.clearAuthorization();
            deferred.push_back(DeferredVendorAction{other.id, stl::String(), AuthorizedByE::NotCharging, false});
            LOG_INFO("[GeneralCPManager] Deauthorized CP {} \u2014 car connected to CP {}", other.id.value(),
                     taker.id.value());
        } else if (other.status.auth_pending.get()) {
            other.dropPendingAuthorization();
            LOG_INFO("[GeneralCPManager] Cleared pending auth on CP {} \u2014 car connected to CP {}", other.id.value(),
                     taker.id.value());
        }
    }
}

void GeneralCPManager::armPendingNoLock(RegisteredCP& cp, const stl::String& token, AuthorizedByE source)
{
    cp.status.auth_pending.set(true);
    cp.status.authorized_by.set(source);
    cp.status.token.set(token);
    cp.authorizedBy = source;
    LOG_INFO("[GeneralCPManager] CP {} pending auth by {}", cp.id.value(), sourceText(source));
}

stl::ErrorE GeneralCPManager::authorizeSession(const stl::String& token, AuthorizedByE source,
                                               stl::Optional<InternalId> target)
{
    DeferredList deferred;
    bool changed = false;
    {
        stl::LockGuard<stl::Mutex> guard(cpMutex);
        if (target.hasValue()) {
            RegisteredCP* cp = findCPNoLock(*target);
            if (cp == nullptr) {
                return stl::ErrorE::NotFound;
            }
            if (cp->vehiclePresent() && !cp->sessionActive) {
                // Also when already authorized: the new token and source replace the old ones.
                authorizeWithVehicleNoLock(*cp, token, source, deferred);
                LOG_INFO("[GeneralCPManager] CP {} authorized by {} (car connected)", cp->id.value(),
                         sourceText(source));
                changed = true;
            } else if (!cp->status.authorized.get() && !cp->sessionActive) {
                armPendingNoLock(*cp, token, source);
                changed = true;
            }
        } else {
            std::vector<RegisteredCP*> waiting;
            std::vector<RegisteredCP*> resumable;
            for (auto& entry : cps) {
                if (waitingVehicle(entry.second)) {
                    waiting.push_back(&entry.second);
                } else if (resumableBy(entry.second, token)) {
                    resumable.push_back(&entry.second);
                }
            }
            // The driver's own finished vehicle is resumed only when no other vehicle waits;
            // every other request arms the empty charge points below.
            const bool resuming = waiting.empty() && !resumable.empty();
            if (resuming) {
                waiting.swap(resumable);
            }
            if (waiting.size() == 1) {
                authorizeWithVehicleNoLock(*waiting.front(), token, source, deferred);
                LOG_INFO("[GeneralCPManager] CP {} authorized by {} ({})", waiting.front()->id.value(),
                         sourceText(source), resuming ? "finished car resumed by its token" : "car was waiting");
                changed = true;
            } else if (waiting.size() > 1) {
                LOG_WARN("[GeneralCPManager] {} eligible connectors for RFID auth; rejecting (use targeted auth)",
                         waiting.size());
                return stl::ErrorE::RequestDenied;
            } else {
                // No vehicle waits: every free charge point is armed; the first vehicle takes it.
                for (auto& entry : cps) {
                    RegisteredCP& cp = entry.second;
                    if (cp.isFree() && !cp.sessionActive && !cp.vehiclePresent() && !isChargingDone(cp)) {
                        armPendingNoLock(cp, token, source);
                        changed = true;
                    }
                }
            }
        }
    }
    runDeferredActions(deferred, false);
    // A caller must not report a card as accepted when no charge point took it.
    return changed ? stl::ErrorE::Ok : stl::ErrorE::InvalidState;
}

stl::ErrorE GeneralCPManager::authorize(const InternalId& id, const stl::String& token, AuthorizedByE source)
{
    bool repeated = false;
    bool sessionRunning = false;
    {
        stl::LockGuard<stl::Mutex> guard(cpMutex);
        const RegisteredCP* cp = findCPNoLock(id);
        if (cp == nullptr) {
            LOG_WARN("[GeneralCPManager] authorize: CP {} not found", id.value());
            return stl::ErrorE::NotFound;
        }
        repeated = cp->status.authorized.get() && cp->authorizedBy == source && cp->status.token.get() == token;
        sessionRunning = cp->sessionActive;
    }
    IVendorManager* manager = findVendorManager(id);
    if (repeated) {
        // The registry holds it; its controller may not (a session taken up after a restart):
        // it is sent again then.
        const stl::ErrorE held =
            manager != nullptr ? manager->holdAuthorization(id, token, source, sessionRunning) : stl::ErrorE::Ok;
        if (held == stl::ErrorE::Ok) {
            LOG_INFO("[GeneralCPManager] CP {} already authorized by {} with same token; treating as success",
                     id.value(), sourceText(source));
        }
        return held;
    }
    if (manager == nullptr) {
        LOG_WARN("[GeneralCPManager] authorize: no vendor manager for CP {}", id.value());
        return stl::ErrorE::NotFound;
    }
    const stl::ErrorE result = manager->authorize(id, token, source);
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    DeferredList released;
    {
        stl::LockGuard<stl::Mutex> guard(cpMutex);
        if (RegisteredCP* cp = findCPNoLock(id)) {
            grantNoLock(*cp, token, source, released);
        }
    }
    LOG_INFO("[GeneralCPManager] CP {} authorized by {} with token {}", id.value(), sourceText(source), token);
    runDeferredActions(released, false);
    return stl::ErrorE::Ok;
}

stl::ErrorE GeneralCPManager::deauthorize(const InternalId& id, AuthorizedByE requestSource, common::StopReasonE reason)
{
    {
        stl::LockGuard<stl::Mutex> guard(cpMutex);
        RegisteredCP* cp = findCPNoLock(id);
        if (cp == nullptr) {
            return stl::ErrorE::NotFound;
        }
        if (cp->isFree()) {
            return stl::ErrorE::Ok;
        }
        const bool permitted = requestSource == AuthorizedByE::Unknown || requestSource == AuthorizedByE::Remote ||
                               cp->authorizedBy == AuthorizedByE::NotCharging || cp->authorizedBy == requestSource;
        if (!permitted) {
            LOG_WARN(
                "[GeneralCPManager] Deauthorize rejected for CP {}: requestSource={} does not match "
                "authorizationSource={}",
                id.value(), sourceText(requestSource), sourceText(cp->authorizedBy));
            return stl::ErrorE::RequestDenied;
        }
        if (!cp->status.authorized.get()) {
            // Only pending: it never reached the device, and no vehicle may take it any more.
            cp->dropPendingAuthorization();
            LOG_INFO("[GeneralCPManager] Cleared pending auth for CP {} (deauthorized by {})", id.value(),
                     sourceText(requestSource));
            return stl::ErrorE::Ok;
        }
        // Set before the device hears of it: its report of the stop may come at once.
        if (cp->sessionActive) {
            cp->stopIntent = reason;
        }
    }
    IVendorManager* manager = findVendorManager(id);
    const stl::ErrorE result = manager != nullptr ? manager->deauthorize(id) : stl::ErrorE::NotFound;
    if (result != stl::ErrorE::Ok) {
        stl::LockGuard<stl::Mutex> guard(cpMutex);
        if (RegisteredCP* cp = findCPNoLock(id)) {
            cp->stopIntent = common::StopReasonE::Unknown;  // nothing was stopped
        }
        return result;
    }
    stl::Optional<unsigned int> doneZone;
    {
        stl::LockGuard<stl::Mutex> guard(cpMutex);
        if (RegisteredCP* cp = findCPNoLock(id)) {
            if (cp->vehiclePresent()) {
                cp->finishedToken = cp->status.token.get();
            }
            // A pending authorization held beside it ends with it.
            cp->status.auth_pending.set(false);
            cp->clearAuthorization();
            if (cp->vehiclePresent()) {
                cp->status.charging_state.set(stl::String(general::kChargingStateDone));
                cp->status.charging.set(false);
                doneZone = cp->ledZone();
            }
            propagatePowerLimitToConsumer(*cp);
        }
        LOG_INFO("[GeneralCPManager] CP {} deauthorized", id.value());
    }
    LEDStripManager::instance().setPersistentEffectIfZoned(doneZone, PersistentEffectE::ChargingDone);
    return result;
}

stl::ErrorE GeneralCPManager::deauthorize(const stl::String& token, common::StopReasonE reason)
{
    stl::Optional<InternalId> target;
    bool clearedPending = false;
    {
        stl::LockGuard<stl::Mutex> guard(cpMutex);
        for (auto& entry : cps) {
            RegisteredCP& cp = entry.second;
            if (cp.status.token.get() != token) {
                continue;
            }
            if (cp.status.auth_pending.get()) {
                cp.status.auth_pending.set(false);
                cp.clearAuthorization();
                LOG_INFO("[GeneralCPManager] Cleared pending auth for CP {} (token {})", cp.id.value(), token);
                clearedPending = true;
            } else if ((cp.status.authorized.get() || cp.sessionActive) && !target.hasValue()) {
                target = cp.id;
            }
        }
    }
    if (target.hasValue()) {
        return deauthorize(*target, AuthorizedByE::Unknown, reason);
    }
    return clearedPending ? stl::ErrorE::Ok : stl::ErrorE::NotFound;
}

void GeneralCPManager::deauthorizeByConnectorId(unsigned int connectorId, AuthorizedByE requestSource,
                                                common::StopReasonE reason)
{
    stl::Optional<InternalId> id = findByConnectorId(connectorId);
    if (!id.hasValue()) {
        // Without a configured connector number the number is a 1-based position.
        const std::vector<InternalId> ids = getIds();
        if (connectorId >= 1 && connectorId <= ids.size()) {
            id = ids[connectorId - 1];
        }
    }
    if (id.hasValue()) {
        deauthorize(*id, requestSource, reason);
    }
}

void GeneralCPManager::deauthorizeBySource(AuthorizedByE source)
{
    std::vector<InternalId> ids;
    {
        stl::LockGuard<stl::Mutex> guard(cpMutex);
        for (const auto& entry : cps) {
            const RegisteredCP& cp = entry.second;
            if (!cp.isFree() && cp.status.authorized_by.get() == source) {
                ids.push_back(entry.first);
            }
        }
    }
    for (const InternalId& id : ids) {
        LOG_INFO("[GeneralCPManager] Deauthorizing CP {} (protocol {} disabled)", id.value(), sourceText(source));
        deauthorize(id, AuthorizedByE::Unknown);
    }
    if (!ids.empty()) {
        LOG_INFO("[GeneralCPManager] Stopped {} charging session(s) for disabled protocol {}", ids.size(),
                 sourceText(source));
    }
}

std::vector<InternalId> GeneralCPManager::getCPsWithToken(const stl::String& token, AuthorizedByE source) const
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    std::vector<InternalId> ids;
    for (const auto& entry : cps) {
        const RegisteredCP& cp = entry.second;
        if (cp.status.token.get() == token && cp.authorizedBy == source &&
            (cp.status.authorized.get() || cp.status.auth_pending.get() || cp.sessionActive)) {
            ids.push_back(entry.first);
        }
    }
    return ids;
}

void GeneralCPManager::checkAuthTimers(bool autoAuthorize, bool maintenance)
{
    if (maintenance) {
        // Nothing may charge in maintenance: authorizations, sessions and pending ones all end.
        std::vector<InternalId> ids;
        {
            stl::LockGuard<stl::Mutex> guard(cpMutex);
            for (auto& entry : cps) {
                RegisteredCP& cp = entry.second;
                if (!cp.status.authorized.get() && !cp.status.auth_pending.get() && !cp.sessionActive) {
                    continue;
                }
                if (cp.status.auth_pending.get()) {
                    cp.status.auth_pending.set(false);
                    if (!cp.status.authorized.get()) {
                        cp.clearAuthorization();
                    }
                }
                ids.push_back(entry.first);
            }
        }
        for (const InternalId& id : ids) {
            LOG_INFO("[GeneralCPManager] Maintenance mode \u2014 deauthorizing CP {}", id.value());
            deauthorize(id, AuthorizedByE::Unknown);
        }
        return;
    }

    // The windows' lock is taken and released before the registry's.
    const bool windowsEnabled = AuthTimerManager::enabled();
    bool windowOpen = false;
    if (windowsEnabled) {
        stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
        InternalId window;
        windowOpen = AuthTimerManager::_mayAuthorize(window);
    }

    if (windowOpen) {
        std::vector<InternalId> ids;
        {
            stl::LockGuard<stl::Mutex> guard(cpMutex);
            for (const auto& entry : cps) {
                if (idleWithVehicle(entry.second) || endedByWindow(entry.second)) {
                    ids.push_back(entry.first);
                }
            }
        }
        for (const InternalId& id : ids) {
            LOG_INFO("[GeneralCPManager] Timer active \u2014 authorizing CP {}", id.value());
            authorizeSession(stl::String(kTimerToken), AuthorizedByE::Timer, stl::Optional<InternalId>(id));
        }
        // Automatic authorization waits while a window is open.
        return;
    }

    // No window open, or none enabled any more (the last one disabled or deleted while open):
    // what a window authorized ends.
    std::vector<InternalId> ended;
    {
        stl::LockGuard<stl::Mutex> guard(cpMutex);
        for (const auto& entry : cps) {
            if (entry.second.authorizedBy == AuthorizedByE::Timer && !entry.second.isFree()) {
                ended.push_back(entry.first);
            }
        }
    }
    for (const InternalId& id : ended) {
        // A pending authorization only is dropped there, one that reached the device withdrawn.
        LOG_INFO("[GeneralCPManager] Timer window ended \u2014 deauthorizing CP {}", id.value());
        if (deauthorize(id, AuthorizedByE::Unknown) != stl::ErrorE::Ok) {
            continue;
        }
        // The vehicle did not finish: the next window gives it back its authorization.
        stl::LockGuard<stl::Mutex> guard(cpMutex);
        RegisteredCP* cp = findCPNoLock(id);
        if (cp != nullptr && cp->vehiclePresent() && cp->isFree()) {
            cp->windowEnded = true;
        }
    }

    if (autoAuthorize) {
        std::vector<InternalId> ids;
        {
            stl::LockGuard<stl::Mutex> guard(cpMutex);
            for (const auto& entry : cps) {
                if (idleWithVehicle(entry.second)) {
                    ids.push_back(entry.first);
                }
            }
        }
        for (const InternalId& id : ids) {
            LOG_INFO("[GeneralCPManager] Auto-authorize \u2014 authorizing CP {}", id.value());
            authorizeSession(stl::String(kAutoToken), AuthorizedByE::Auto, stl::Optional<InternalId>(id));
        }
    }
}

void GeneralCPManager::setEmergencyPause(InternalId id, bool pause, const stl::String& reason)
{
    CPEventData event;
    {
        stl::LockGuard<stl::Mutex> guard(cpMutex);
        RegisteredCP* cp = findCPNoLock(id);
        if (cp == nullptr || cp->emergencyPaused == pause) {
            return;
        }
        cp->emergencyPaused = pause;
        cp->emergencyPauseReason = reason;
        LOG_WARN("[GeneralCPManager] Emergency pause on CP {} -> {} ({})", id.value(), pause ? "PAUSED" : "RESUMED",
                 reason);
        propagatePowerLimitToConsumer(*cp);
        event.event = pause ? CPEventE::ChargingPaused : CPEventE::ChargingResumed;
        event.internalId = id;
    }
    handleCPEvent(event);
}

void GeneralCPManager::showRfidAcceptedEffect(const std::vector<InternalId>& ids)
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    for (const InternalId& id : ids) {
        if (const RegisteredCP* cp = findCPNoLock(id)) {
            LEDStripManager::instance().setTemporaryEffectIfZoned(cp->ledZone(), TemporaryEffectE::RFIDAccepted);
        }
    }
}

void GeneralCPManager::showRfidRejectedEffect()
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    for (const auto& entry : cps) {
        LEDStripManager::instance().setTemporaryEffectIfZoned(entry.second.ledZone(), TemporaryEffectE::RFIDRejected);
    }
}

bool GeneralCPManager::rfidEventFilter(stl::event::EventBase& event)
{
    LOG_INFO("[GeneralCPManager] RFID event observed: type={}", event.id);
    return false;
}

}  // namespace zarn::cp
