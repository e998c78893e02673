// The charge-point registry: the one place where the station's charge points (one per connector)
// are registered under their internal ids, configured at the user, service and developer levels,
// authorized and deauthorized, told about what happens at their connectors (charge-point events)
// and accounted for in charging sessions and their history rows.
//
// Lock: cpMutex (stl::Mutex, not recursive) guards the map of charge points and every field of
// every record; listenerMutex guards the listener set; vendorMutex guards the vendor-manager list
// and is a leaf lock (nothing is called while it is held). Lock order: the RFID manager's lock,
// then cpMutex, then listenerMutex. While cpMutex is held the registry calls the configuration
// manager, the device manager (sync versions, tombstones), the current consumers (and through
// them the current limit manager), the LED strip manager, the station database (also through
// the RFID manager's card energy booking at a session close, which takes no lock of that
// manager) and the identifier registry; none of them calls back. Listeners and the event
// callback run with cpMutex and listenerMutex held. Vendor managers are called only while no
// registry lock is held.
// Operations whose names end in NoLock, configSave, propagatePowerLimitToConsumer,
// handleChargingStopped and endChargingSession run only with cpMutex held by their caller, as do
// registerFactories, configLoad and bootstrapFromConfig (run by init), which call the factory
// registry (its lock comes after cpMutex) and the factories with cpMutex held.
// The registry's parts run under cpMutex as its own code does and take no lock of their own: the
// session accounting (CPSessionRecorder: history rows, card credit) and the persistence,
// bootstrap and session restoration (CPPersistence); the registry's members of those names take
// or hold cpMutex before they delegate.
#pragma once

#include <map>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/energymeter/energymeter_device_base.h"
#include "stl/error.h"
#include "stl/functional.h"
#include "stl/less.h"
#include "stl/mutex.h"
#include "stl/optional.h"
#include "stl/string.h"
#include "zarn/cp/cp_config.h"
#include "zarn/cp/cp_event.h"
#include "zarn/cp/cp_persistence.h"
#include "zarn/cp/cp_session_recorder.h"
#include "zarn/cp/cp_status.h"
#include "zarn/cp/internal_id.h"
#include "zarn/cp/registered_cp.h"
#include "zarn/cp/vendor_manager.h"
#include "zarn/event/event_channel.h"
#include "zarn/zarn_enums.h"

namespace zarn::cp {

class CPFactoryRegistry;

class GeneralCPManager {
public:
    // A vendor-manager call prepared under cpMutex and made after its release.
    struct DeferredVendorAction {
        InternalId cpId;
        stl::String token;
        common::AuthorizedByE source = common::AuthorizedByE::NotCharging;
        bool authorize = false;  // true: authorize(cpId, token, source); false: deauthorize(cpId)
    };

    using EventCallback = stl::Function<void(const CPEventData&)>;

    static GeneralCPManager& instance();

    GeneralCPManager(const GeneralCPManager&) = delete;
    GeneralCPManager& operator=(const GeneralCPManager&) = delete;
    virtual ~GeneralCPManager();

    // ----- registration and removal ------------------------------------------------------
    // Adds a charge point with the power defaults of its current flow (ac: 22 kW limit and
    // maximum, 11 kW default; otherwise 150 kW, 150 kW, 50 kW). ItemAlreadyExists when the id is
    // registered (the record is not touched).
    stl::ErrorE registerCP(InternalId id, common::CurrentFlowE flow, CurrentConsumerBase* consumer);
    // The same under the caller's cpMutex; also shows the Init effect on the record's LED zone.
    stl::ErrorE registerCPNoLock(InternalId id, common::CurrentFlowE flow, CurrentConsumerBase* consumer);
    // Drops a charge point that its driver no longer provides: closes an open session (no
    // listener hears of it), clears its LED zone, releases its id. No tombstone, no save.
    void unregisterCP(InternalId id);
    // Deletes a configured charge point: records its tombstone, releases its id and saves the
    // configuration. With an open session: DeviceNotReadyForOperation and nothing changes, unless
    // `force`, which closes the session first. NotFound for an unknown id.
    stl::ErrorE removeCP(InternalId id, bool force);
    // Keeps a "charging_points" entry whose charge point could not be created now, so that every
    // configSave writes it back until a later start creates it; a kept entry with the same id is
    // replaced. Takes cpMutex.
    void keepUnheldEntry(const nlohmann::json& entry);
    // Deletes a kept entry: records its tombstone, releases its id and saves the configuration.
    // NotFound when no kept entry has the id. Takes cpMutex.
    stl::ErrorE removeUnheldEntry(InternalId id);

    // ----- configuration -------------------------------------------------------------------
    // Applies the keys of a JSON object at a privilege level (user: name, enable,
    // charging_power_limit, priority, connector_id; service adds charging_power_max and
    // led_zone_index; developer adds manufacturer and bus_address), stamps a sync version and
    // saves. Every visible key's JSON type is checked before anything changes: a wrong type (or a
    // negative number for an unsigned field) gives InvalidDataType and changes nothing.
    stl::ErrorE updateCP(InternalId id, const nlohmann::json& json, PrivilegesE level);

    std::vector<InternalId> getIds() const;
    CPList list() const;
    // The power the charge point's current consumer requests and the power the limiter granted
    // it (W), read under cpMutex and, nested in it, the consumer's lock; false (both 0) for an
    // unknown charge point or one without a consumer.
    bool consumerPowers(InternalId id, float& requested, float& allocated) const;
    // The charge point with the smallest id whose user-layer connector_id is `connectorId`.
    stl::Optional<InternalId> findByConnectorId(unsigned int connectorId) const;

    stl::ErrorE userGetInfo(InternalId id, general::GeneralInfo& info) const;
    stl::ErrorE userGetConfig(InternalId id, general::UserConfig& config) const;
    stl::ErrorE userSetConfig(InternalId id, const general::UserConfig& config);
    stl::ErrorE serviceGetConfig(InternalId id, general::ServiceConfig& config) const;
    stl::ErrorE serviceSetConfig(InternalId id, const general::ServiceConfig& config);
    stl::ErrorE developerGetConfig(InternalId id, general::DeveloperConfig& config) const;
    stl::ErrorE developerSetConfig(InternalId id, const general::DeveloperConfig& config);
    // A copy of the status with the derived values (ids, pricing, charging values, charging
    // state) refreshed; the registry's own status does not change.
    stl::ErrorE userGetStatus(InternalId id, general::GeneralStatus& status) const;
    // The stored "charging_points" entry; an empty object for an unknown id.
    nlohmann::json vendorConfigJsonGet(InternalId id) const;
    // Sets the session energy cap and the given pricing values for the charge point's sessions.
    stl::ErrorE applySessionOverrides(InternalId id, const SessionOverrides& overrides);

    // Writes one "charging_points" entry per registered charge point and saves the file.
    stl::ErrorE configSave() const;
    // Pushes the requested power to the consumer: 0 W while paused, done or without vehicle,
    // else the user limit. Nothing without a consumer.
    void propagatePowerLimitToConsumer(RegisteredCP& cp);
    // Books a closed session's energy on the whitelisted card that authorized it: only for the card
    // source with a card uid; a card that is not in the whitelist books nothing.
    static void creditAuthorizingCard(common::AuthorizedByE source, const stl::String& cardUid, float energyWh);

    // ----- start-up, persistence and session restoration --------------------------------
    // (general_cp_manager/persistence.cpp; the work is CPPersistence's)
    using FactoryRegistrar = stl::Function<void(CPFactoryRegistry&)>;

    // Start-up under cpMutex: factory registration, configLoad, bootstrapFromConfig.
    void init();
    // Appends a callable that registers factories; run by registerFactories. Start-up only.
    void addFactoryRegistrar(FactoryRegistrar registrar);
    // Runs every registrar on the factory registry (caller holds cpMutex during init).
    void registerFactories();
    // Applies the "charging_points" entries to the registered charge points (caller holds
    // cpMutex). Ok, NotFound (empty or not an array) or ParserError.
    stl::ErrorE configLoad();
    // Recreates the configured charge points through their factories (caller holds cpMutex).
    // Entries that are skipped or fail are kept and written back by configSave, so that only
    // removed charge points leave the file. Ok when at least one was created, else NotFound;
    // ParserError when an entry's JSON type breaks the walk.
    stl::ErrorE bootstrapFromConfig();
    // Merges each object's keys into the charge point's stored entry and saves; unknown ids are
    // passed over. Takes cpMutex.
    stl::ErrorE updateVendorConfigsAndSave(const std::vector<std::pair<InternalId, nlohmann::json>>& updates);
    // Takes up, or closes with stop reason reboot, the sessions that a restart left open in the
    // history. `maxDowntimeSec` 0 or less sets no limit. Takes cpMutex; after its release the
    // vendor manager of each restored charge point is asked to hold the session's authorization,
    // and a session its controller refuses is closed with reboot.
    void restoreInterruptedSessions(bool restore, long maxDowntimeSec);
    // Closes every open session with stop reason soft_reset (station stop). Takes cpMutex.
    void finalizeAllActiveSessions();
    // Copies every key of the three configuration layers into a stored "charging_points" entry,
    // so that the entry shows the configuration as it is now and the next start reads it back.
    // An empty "manufacturer", "model" or "current_flow" leaves the stored one: the factory is
    // found by them.
    static void mirrorPersistedKeys(nlohmann::json& entry, const general::DeveloperConfig& config);

    // ----- vendor managers -----------------------------------------------------------------
    // Appends a vendor manager (not owned); null is ignored.
    void registerVendorManager(IVendorManager* manager);
    // Takes a vendor manager out of the list before it goes away; one not listed is ignored.
    void unregisterVendorManager(IVendorManager* manager);
    // The first registered vendor manager that owns the charge point, or null.
    IVendorManager* findVendorManager(InternalId id) const;
    // Offers the token to the vendor managers in the order of registration until one pauses
    // (resumes) the charging it holds: Ok then, NotFound when none did. Takes no registry lock.
    stl::ErrorE pauseChargingByToken(const stl::String& token) const;
    stl::ErrorE resumeChargingByToken(const stl::String& token) const;

    // ----- events and listeners ------------------------------------------------------------
    // Applies one event to its charge point, then tells the listeners and the event callback
    // (with cpMutex held), then, with no lock held, the vendor managers what it made necessary.
    // An event for an unregistered charge point is logged and goes nowhere.
    void handleCPEvent(const CPEventData& event);
    // Stores the status a driver keeps of its own, keeping the registry's authorization (and,
    // with a paired meter, the meter's measurements and a "charging_done" state). Its session
    // energy is the running reading of an open session (CPSessionRecorder::follow).
    void updateCPStatus(InternalId id, const general::GeneralStatus& status);
    // Puts an online paired meter's reading in place of the charge point's own measurements;
    // nothing for a charge point the registry does not hold. Takes cpMutex.
    void applyPairedMeterReading(InternalId id, uint32_t meterId, const stl::driver::energymeter::Measurement& reading);
    void addEventListener(CPEventListener* listener);
    void removeEventListener(CPEventListener* listener);
    // Calls every listener, then the event callback; takes listenerMutex.
    void notifyEventListeners(const CPEventData& event);
    // The one callback that hears every event after the listeners.
    void setCPEventCallback(EventCallback callback);

    // ----- charging sessions (caller holds cpMutex; the work is CPSessionRecorder's) --------
    // Closes the record's open session with the event's values and completes its history row;
    // nothing when no session is open.
    void handleChargingStopped(RegisteredCP& cp, const CPEventData& event);
    // Closes the charge point's open session with its own last values.
    void endChargingSession(InternalId id);

    // ----- authorization -------------------------------------------------------------------
    // Authorizes a session for a token. With a target: authorizes it when a vehicle waits there
    // and no session runs, else arms it as pending when it is not authorized. Without a target:
    // the one free charge point with a waiting vehicle is authorized; several waiting give
    // RequestDenied. With none waiting, a finished vehicle still plugged in ("charging_done") is
    // resumed only by the token that authorized its last session; otherwise every free charge
    // point without a vehicle is armed. NotFound for an unknown target; InvalidState when no
    // charge point was authorized or armed. An authorization taken by a vehicle asks for its power
    // and releases the token's other charge points without one. The vendor manager is told after
    // cpMutex is released.
    stl::ErrorE authorizeSession(const stl::String& token, common::AuthorizedByE source,
                                 stl::Optional<InternalId> target);
    // Authorizes one named charge point through its vendor manager, vehicle or not, and asks for
    // its power again (a finished vehicle asked for none); with a vehicle present the token's
    // other charge points without one are released. NotFound for an unknown id or one without
    // vendor manager; a vendor failure is returned and nothing is recorded.
    stl::ErrorE authorize(const InternalId& id, const stl::String& token, common::AuthorizedByE source);
    // Ends the authorization of a charge point. An authorization may be ended only by its own
    // source, by a remote request, or when it was recorded as not_charging; otherwise
    // RequestDenied. The source Unknown (0) passes every check: it is reserved for the registry's
    // own passes and token-based ends, and external callers (HTTP, Modbus, MQTT, cloud link, OCPP)
    // always pass their own source. A pending authorization ends the same way, by the same
    // rule, without a vendor call (it never reached the device). `reason` names the end of the
    // session this stops, in the history and for the listeners, unless the device reports a
    // cause of its own (an unplugged vehicle, an emergency stop).
    stl::ErrorE deauthorize(const InternalId& id, common::AuthorizedByE requestSource,
                            common::StopReasonE reason = common::StopReasonE::Deauthorized);
    // Tap to stop: clears the pending authorizations held by the token and ends the first
    // authorization or session that holds it, for `reason`. NotFound when the token is held
    // nowhere.
    stl::ErrorE deauthorize(const stl::String& token, common::StopReasonE reason = common::StopReasonE::Deauthorized);
    // Deauthorizes the charge point with that connector_id or, failing that, the one at that
    // 1-based position of the id list.
    void deauthorizeByConnectorId(unsigned int connectorId, common::AuthorizedByE requestSource,
                                  common::StopReasonE reason = common::StopReasonE::Deauthorized);
    // Ends every authorization, granted or pending, whose shown source is `source` (a protocol
    // service stops).
    void deauthorizeBySource(common::AuthorizedByE source);
    // Ids of the charge points authorized, pending or charging with this token from this source.
    std::vector<InternalId> getCPsWithToken(const stl::String& token, common::AuthorizedByE source) const;
    // The periodic pass: in maintenance every authorization, pending one and session is ended;
    // otherwise an open time window authorizes idle charge points with a vehicle (and vehicles a
    // window's end left "charging_done"), and without an open (or any enabled) window the
    // window's authorizations end; then automatic authorization.
    void checkAuthTimers(bool autoAuthorize, bool maintenance);
    // Pauses (requested power 0 W) or resumes a charge point; raises ChargingPaused or
    // ChargingResumed when the state changes.
    void setEmergencyPause(InternalId id, bool pause, const stl::String& reason);
    void showRfidAcceptedEffect(const std::vector<InternalId>& ids);
    void showRfidRejectedEffect();
    // Filter of the registry's RFID event subscription: logs the event and queues nothing.
    static bool rfidEventFilter(stl::event::EventBase& event);
    stl::event::channel::EventReceiver& rfidEventReceiver() { return m_rfidEventReceiver; }

    // The record of a registered charge point, or null; for the inline accesses of other
    // subsystems, with cpMutex held by the caller for as long as the pointer is used.
    RegisteredCP* findCPNoLock(InternalId id);
    const RegisteredCP* findCPNoLock(InternalId id) const;

    // The registry lock. Public so that the inline accesses of other subsystems (and checks
    // that it is not held) can name it; take it only through stl::LockGuard.
    mutable stl::Mutex cpMutex{stl::String("cpMutex")};

private:
    // Works on the records and the start-up state under cpMutex.
    friend class CPPersistence;

    GeneralCPManager();

    using CPMap = std::map<InternalId, RegisteredCP, stl::Less<InternalId>>;
    using DeferredList = std::vector<DeferredVendorAction>;

    // Adds a record with the power defaults of its flow; null when the id is registered.
    RegisteredCP* insertNoLock(InternalId id, common::CurrentFlowE flow, CurrentConsumerBase* consumer);
    // Calls `call` with the token on a copy of the vendor-manager list until one returns Ok.
    stl::ErrorE offerTokenToVendorManagers(stl::ErrorE (IVendorManager::*call)(const stl::String&),
                                           const stl::String& token) const;
    // Carries out deferred vendor calls in order; no registry lock may be held.
    void runDeferredActions(const DeferredList& actions, bool logAuthorize);

    // The event as the registry and its listeners take it: a session's close carries the cause
    // the station stopped it for (RegisteredCP::stopIntent), when the device names none of its
    // own; an unplugged vehicle's close without a cause EVDisconnected (cpMutex held).
    CPEventData withStopReasonNoLock(RegisteredCP& cp, const CPEventData& event);
    // Effects of the event codes on one record (cpMutex held).
    void applyEventNoLock(RegisteredCP& cp, const CPEventData& event, DeferredList& deferred);
    void onVehicleConnectedNoLock(RegisteredCP& cp, DeferredList& deferred);
    void onVehicleDisconnectedNoLock(RegisteredCP& cp, const CPEventData& event);
    void onAuthorizedNoLock(RegisteredCP& cp, const CPEventData& event);
    void showRestingEffectNoLock(const RegisteredCP& cp);

    // Authorizes a record with a vehicle (cpMutex held), asks for its power and prepares the
    // vendor call; the token's other charge points without a vehicle are released.
    void authorizeWithVehicleNoLock(RegisteredCP& cp, const stl::String& token, common::AuthorizedByE source,
                                    DeferredList& deferred);
    // The registry's side of an authorization (cpMutex held): grants it, a finished charge point
    // no longer shows "charging_done" and asks for power again, and with a vehicle present the
    // token's siblings are released (deferred). The vendor call is the caller's.
    void grantNoLock(RegisteredCP& cp, const stl::String& token, common::AuthorizedByE source, DeferredList& deferred);
    // The vehicle at `taker` takes its token's authorization: every other charge point holding
    // the same token without a vehicle or session (the siblings of one untargeted request) is
    // released, a pending one dropped, an authorized one deauthorized (deferred). Authorizations
    // of other tokens are left to their own ends. cpMutex held.
    void releaseTokenSiblingsNoLock(const RegisteredCP& taker, DeferredList& deferred);
    void armPendingNoLock(RegisteredCP& cp, const stl::String& token, common::AuthorizedByE source);

    CPMap cps;
    mutable stl::Mutex listenerMutex{stl::String("cpListenerMutex")};
    std::set<CPEventListener*, stl::Less<CPEventListener*>> listeners;
    mutable stl::Mutex vendorMutex{stl::String("cpVendorMutex")};
    std::vector<IVendorManager*> vendorManagers;
    EventCallback cpEventCallback;
    stl::event::channel::EventReceiver m_rfidEventReceiver;
    std::vector<FactoryRegistrar> factoryRegistrars;
    // The session accounting and the persistence; both work under cpMutex.
    CPSessionRecorder sessions;
    CPPersistence persistence{*this};
};

}  // namespace zarn::cp
