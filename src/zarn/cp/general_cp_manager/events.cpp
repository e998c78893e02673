// Charge-point events: the dispatch, the effect of each event code on its charge point and LED
// zone (the session accounting of the charging events is CPSessionRecorder's), the listeners and
// the event callback, and the status hand-over of drivers.
#include <algorithm>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/zarn_led_strip_manager.h"

namespace zarn::cp {

namespace {

using common::VehicleStateE;

// Appends a text once: a device that repeats its report every poll must not grow the list.
void appendOnce(std::vector<stl::String>& list, const stl::String& text)
{
    if (std::find(list.begin(), list.end(), text) == list.end()) {
        list.push_back(text);
    }
}

}  // namespace

void GeneralCPManager::handleCPEvent(const CPEventData& event)
{
    DeferredList deferred;
    {
        stl::LockGuard<stl::Mutex> guard(cpMutex);
        RegisteredCP* cp = findCPNoLock(event.internalId);
        if (cp == nullptr) {
            LOG_WARN("[GeneralCPManager] Event for unregistered CP {}", event.internalId.value());
            return;
        }
        if (event.event == CPEventE::ChargingUpdate) {
            LOG_TRACE("[GeneralCPManager] CP {} event: ChargingUpdate", event.internalId.value());
        } else {
            LOG_DEBUG("[GeneralCPManager] CP {} event: {}", event.internalId.value(),
                      static_cast<uint32_t>(event.event));
        }
        // The state changes first, so that listeners and the status push see it.
        const CPEventData effective = withStopReasonNoLock(*cp, event);
        applyEventNoLock(*cp, effective, deferred);
        notifyEventListeners(effective);
    }
    runDeferredActions(deferred, true);
}

CPEventData GeneralCPManager::withStopReasonNoLock(RegisteredCP& cp, const CPEventData& event)
{
    const bool closes = event.event == CPEventE::ChargingStopped || event.event == CPEventE::ChargingEnded ||
                        (event.event == CPEventE::VehicleDisconnected && cp.sessionActive);
    if (!closes) {
        return event;
    }
    CPEventData effective = event;
    common::StopReasonE& reason = effective.session.stopReason;
    // A device that only says its authorization ended (or nothing) stopped for the cause the
    // station deauthorized it for; a cause of the device's own (unplugged, emergency) stands.
    const bool generic = reason == common::StopReasonE::Unknown || reason == common::StopReasonE::Deauthorized;
    if (generic && cp.stopIntent != common::StopReasonE::Unknown) {
        reason = cp.stopIntent;
    } else if (reason == common::StopReasonE::Unknown && event.event == CPEventE::VehicleDisconnected) {
        reason = common::StopReasonE::EVDisconnected;  // the session ended because the vehicle left
    }
    cp.stopIntent = common::StopReasonE::Unknown;
    return effective;
}

void GeneralCPManager::applyEventNoLock(RegisteredCP& cp, const CPEventData& event, DeferredList& deferred)
{
    LEDStripManager& led = LEDStripManager::instance();
    general::GeneralStatus& status = cp.status;
    switch (event.event) {
    case CPEventE::VehicleConnected:
        onVehicleConnectedNoLock(cp, deferred);
        break;
    case CPEventE::VehicleDisconnected:
        onVehicleDisconnectedNoLock(cp, event);
        break;
    case CPEventE::ChargingStarted:
        sessions.start(cp, event);
        // A vehicle that finished ("charging_done") asked for nothing: drawing again, it asks for
        // its power again.
        propagatePowerLimitToConsumer(cp);
        led.setPersistentEffectIfZoned(cp.ledZone(), PersistentEffectE::Charging);
        break;
    case CPEventE::ChargingUpdate:
        if (sessions.update(cp, event)) {
            deferred.push_back(DeferredVendorAction{cp.id, stl::String(), common::AuthorizedByE::NotCharging, false});
        }
        break;
    case CPEventE::ChargingPaused:
        status.charging.set(false);
        status.charging_state.set(stl::String(general::kChargingStatePaused));
        LOG_INFO("[GeneralCPManager] Charging paused on CP {}", cp.id.value());
        break;
    case CPEventE::ChargingResumed:
        status.charging.set(true);
        status.charging_state.set(stl::String(cp.currentFlow == common::CurrentFlowE::DC ? general::kChargingStateDc
                                                                                         : general::kChargingState1f));
        propagatePowerLimitToConsumer(cp);
        led.setPersistentEffectIfZoned(cp.ledZone(), PersistentEffectE::Charging);
        LOG_INFO("[GeneralCPManager] Charging resumed on CP {}", cp.id.value());
        break;
    case CPEventE::ChargingStopped:
    case CPEventE::ChargingEnded:
        handleChargingStopped(cp, event);
        propagatePowerLimitToConsumer(cp);
        led.setPersistentEffectIfZoned(cp.ledZone(), PersistentEffectE::ChargingDone);
        break;
    case CPEventE::Authorized:
        onAuthorizedNoLock(cp, event);
        break;
    case CPEventE::Deauthorized:
    case CPEventE::DeauthorizedOther:
        cp.clearAuthorization();
        led.setPersistentEffectIfZoned(cp.ledZone(), PersistentEffectE::AuthorizationRequired);
        break;
    case CPEventE::ConnectionStateChanged:
        status.connection_state.set(event.connectionState);
        showRestingEffectNoLock(cp);
        break;
    case CPEventE::Error:
        if (event.error != ac::ErrorE::Ok) {
            appendOnce(status.errors, ac::errorToString(event.error));
        }
        led.setPersistentEffectIfZoned(cp.ledZone(), PersistentEffectE::GeneralError);
        break;
    case CPEventE::Warning:
        if (event.warning != ac::WarningE::None) {
            appendOnce(status.warnings, ac::warningToString(event.warning));
        }
        break;
    case CPEventE::ErrorsCleared:
        status.errors.clear();
        showRestingEffectNoLock(cp);
        break;
    case CPEventE::PowerUpdate:
        status.requested_power.set(event.requestedPowerW);
        status.available_power.set(event.availablePowerW);
        break;
    case CPEventE::InsufficientCurrent:
        led.setPersistentEffectIfZoned(cp.ledZone(), PersistentEffectE::InsufficientCurrent);
        LOG_WARN("[GeneralCPManager] CP {} has insufficient current", cp.id.value());
        break;
    case CPEventE::None:
    default:
        // Codes without an effect still reach the listeners.
        break;
    }
}

void GeneralCPManager::onVehicleConnectedNoLock(RegisteredCP& cp, DeferredList& deferred)
{
    general::GeneralStatus& status = cp.status;
    status.vehicle_state.set(VehicleStateE::Connected);
    status.charging_state.set(stl::String(general::kChargingStateNotCharging));
    cp.finishedToken = stl::String();
    cp.windowEnded = false;
    propagatePowerLimitToConsumer(cp);
    LOG_INFO("[GeneralCPManager] Vehicle connected on CP {}", cp.id.value());

    status.last_session_start.set(static_cast<int64_t>(stl::time::getUTCTimestamp().value()));
    status.session_start.set(0);
    status.session_duration.set(0);
    status.session_energy.set(0.0F);
    cp.sessionEnergyCapWh = kNoSessionEnergyCapWh;

    // The first vehicle to arrive takes a pending authorization.
    if (status.auth_pending.get()) {
        status.auth_pending.set(false);
        status.authorized.set(true);
        LOG_INFO("[GeneralCPManager] Promoted pending auth to authorized on CP {}", cp.id.value());
        deferred.push_back(DeferredVendorAction{cp.id, status.token.get(), status.authorized_by.get(), true});
    }

    LEDStripManager& led = LEDStripManager::instance();
    if (!status.authorized.get()) {
        led.setPersistentEffectIfZoned(cp.ledZone(), PersistentEffectE::AuthorizationRequired);
        return;
    }
    // The other charge points the same token armed were meant for this vehicle; other tokens'
    // authorizations belong to other drivers and end by their own rules.
    releaseTokenSiblingsNoLock(cp, deferred);
    led.setPersistentEffectIfZoned(cp.ledZone(), PersistentEffectE::AuthorizationNotRequired);
}

void GeneralCPManager::onVehicleDisconnectedNoLock(RegisteredCP& cp, const CPEventData& event)
{
    LOG_INFO("[GeneralCPManager] Vehicle disconnected from CP {}", cp.id.value());
    handleChargingStopped(cp, event);

    general::GeneralStatus& status = cp.status;
    status.vehicle_state.set(VehicleStateE::NotConnected);
    status.charging_state.set(stl::String(general::kChargingStateNotCharging));
    status.auth_pending.set(false);
    cp.clearAuthorization();
    cp.finishedToken = stl::String();
    cp.windowEnded = false;
    status.charging.set(false);
    cp.clearMeasuredFlow();
    cp.sessionEnergyCapWh = kNoSessionEnergyCapWh;
    cp.pricing.clear();
    status.last_session_end.set(static_cast<int64_t>(stl::time::getUTCTimestamp().value()));

    propagatePowerLimitToConsumer(cp);
    LEDStripManager::instance().setPersistentEffectIfZoned(cp.ledZone(), PersistentEffectE::AuthorizationRequired);
}

void GeneralCPManager::onAuthorizedNoLock(RegisteredCP& cp, const CPEventData& event)
{
    general::GeneralStatus& status = cp.status;
    status.authorized.set(true);
    if (event.session.authorizedBy != common::AuthorizedByE::NotCharging) {
        status.authorized_by.set(event.session.authorizedBy);
        cp.authorizedBy = event.session.authorizedBy;
    }
    if (!event.session.token.empty() && event.session.token != status.token.get()) {
        status.token.set(event.session.token);
    }
    LEDStripManager::instance().setPersistentEffectIfZoned(cp.ledZone(), PersistentEffectE::AuthorizationNotRequired);
}

void GeneralCPManager::showRestingEffectNoLock(const RegisteredCP& cp)
{
    PersistentEffectE effect = PersistentEffectE::AuthorizationRequired;
    if (cp.status.charging.get()) {
        effect = PersistentEffectE::Charging;
    } else if (cp.vehiclePresent() && cp.status.authorized.get()) {
        effect = PersistentEffectE::AuthorizationNotRequired;
    }
    LEDStripManager::instance().setPersistentEffectIfZoned(cp.ledZone(), effect);
}

// ----- sessions -----------------------------------------------------------------------------

void GeneralCPManager::handleChargingStopped(RegisteredCP& cp, const CPEventData& event)
{
    sessions.close(cp, event);
}

void GeneralCPManager::endChargingSession(InternalId id)
{
    RegisteredCP* cp = findCPNoLock(id);
    if (cp != nullptr) {
        sessions.closeWithOwnValues(*cp);
    }
}

void GeneralCPManager::creditAuthorizingCard(common::AuthorizedByE source, const stl::String& cardUid, float energyWh)
{
    CPSessionRecorder::creditAuthorizingCard(source, cardUid, energyWh);
}

// ----- listeners ----------------------------------------------------------------------------

void GeneralCPManager::addEventListener(CPEventListener* listener)
{
    stl::LockGuard<stl::Mutex> guard(listenerMutex);
    listeners.insert(listener);
}

void GeneralCPManager::removeEventListener(CPEventListener* listener)
{
    stl::LockGuard<stl::Mutex> guard(listenerMutex);
    listeners.erase(listener);
}

void GeneralCPManager::setCPEventCallback(EventCallback callback)
{
    stl::LockGuard<stl::Mutex> guard(listenerMutex);
    cpEventCallback = std::move(callback);
}

void GeneralCPManager::notifyEventListeners(const CPEventData& event)
{
    stl::LockGuard<stl::Mutex> guard(listenerMutex);
    for (CPEventListener* listener : listeners) {
        if (listener != nullptr) {
            listener->onCPEvent(event);
        }
    }
    if (cpEventCallback) {
        cpEventCallback(event);
    }
}

// ----- status hand-over ---------------------------------------------------------------------

void GeneralCPManager::updateCPStatus(InternalId id, const general::GeneralStatus& reported)
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr) {
        return;
    }
    general::GeneralStatus& status = cp->status;

    // The registry owns the authorization and, with a paired meter, the measurements.
    const auto keptAuthorized = status.authorized;
    const auto keptPending = status.auth_pending;
    const common::AuthorizedByE keptShownSource = status.authorized_by.get();
    const stl::String keptToken = status.token.get();
    const common::AuthorizedByE keptSource = cp->authorizedBy;
    const bool keptDone = status.charging_state.get() == general::kChargingStateDone;
    const uint32_t pairedMeter = cp->config.paired_energymeter_internal_id.get();
    struct Measurements {
        uint8_t source;
        uint32_t meterId;
        float power, v1, v2, v3, i1, i2, i3, chargingCurrent, chargingVoltage, chargingPower, overallEnergy;
    };
    const Measurements kept{status.measurement_source.get(), status.measurement_source_energymeter_id.get(),
                            status.active_power.get(),       status.voltage_l1.get(),
                            status.voltage_l2.get(),         status.voltage_l3.get(),
                            status.current_l1.get(),         status.current_l2.get(),
                            status.current_l3.get(),         status.charging_current.get(),
                            status.charging_voltage.get(),   status.charging_power.get(),
                            status.overall_energy.get()};

    status = reported;

    status.authorized = keptAuthorized;
    status.auth_pending = keptPending;
    status.authorized_by.set(keptShownSource);
    status.token.set(keptToken);
    cp->authorizedBy = keptSource;

    if (pairedMeter != 0) {
        LOG_INFO(
            "[CP {} EVSE-internal metering, discarded because paired meter {} is active] P={:.1f}W "
            "V={:.1f}/{:.1f}/{:.1f}V I={:.2f}/{:.2f}/{:.2f}A E={:.3f}Wh",
            id.value(), kept.meterId, reported.active_power.get(), reported.voltage_l1.get(), reported.voltage_l2.get(),
            reported.voltage_l3.get(), reported.current_l1.get(), reported.current_l2.get(), reported.current_l3.get(),
            reported.overall_energy.get());
        status.measurement_source.set(kept.source);
        status.measurement_source_energymeter_id.set(kept.meterId);
        status.active_power.set(kept.power);
        status.voltage_l1.set(kept.v1);
        status.voltage_l2.set(kept.v2);
        status.voltage_l3.set(kept.v3);
        status.current_l1.set(kept.i1);
        status.current_l2.set(kept.i2);
        status.current_l3.set(kept.i3);
        status.charging_current.set(kept.chargingCurrent);
        status.charging_voltage.set(kept.chargingVoltage);
        status.charging_power.set(kept.chargingPower);
        status.overall_energy.set(kept.overallEnergy);
    }

    // Such a driver raises no ChargingUpdate: its session energy, the reading its charging events
    // carry, keeps the open session and its history row going. Without a vehicle it reads nothing.
    if (reported.vehicle_state.get() != VehicleStateE::NotConnected) {
        sessions.follow(*cp, reported.session_energy.get());
    }
    // The driver counts from its vehicle's arrival (or its own restart); an open session shows
    // what the registry counted for it.
    if (cp->sessionActive) {
        status.session_energy.set(cp->session.sessionEnergyWh);
    }

    if (keptDone && status.vehicle_state.get() != VehicleStateE::NotConnected) {
        status.charging_state.set(stl::String(general::kChargingStateDone));
    }
    if (status.vehicle_state.get() == VehicleStateE::NotConnected) {
        cp->finishedToken = stl::String();  // the finished vehicle has gone
        cp->windowEnded = false;
    }
}

void GeneralCPManager::applyPairedMeterReading(InternalId id, uint32_t meterId,
                                               const stl::driver::energymeter::Measurement& reading)
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    RegisteredCP* cp = findCPNoLock(id);
    if (cp == nullptr) {
        return;
    }
    general::GeneralStatus& status = cp->status;
    status.measurement_source.set(static_cast<uint8_t>(general::MeasurementSourceE::Energymeter));
    status.measurement_source_energymeter_id.set(meterId);
    status.active_power.set(reading.total_power);
    status.charging_power.set(reading.total_power);
    status.overall_energy.set(reading.total_energy);
    status.voltage_l1.set(reading.phases[0].voltage);
    status.voltage_l2.set(reading.phases[1].voltage);
    status.voltage_l3.set(reading.phases[2].voltage);
    status.current_l1.set(reading.phases[0].current);
    status.current_l2.set(reading.phases[1].current);
    status.current_l3.set(reading.phases[2].current);
    status.charging_voltage.set(
        std::max({reading.phases[0].voltage, reading.phases[1].voltage, reading.phases[2].voltage}));
    status.charging_current.set(
        std::max({reading.phases[0].current, reading.phases[1].current, reading.phases[2].current}));
}

}  // namespace zarn::cp
