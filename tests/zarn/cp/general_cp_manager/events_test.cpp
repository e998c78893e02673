#include <gtest/gtest.h>

#include "fakes/fake_cp_event_listener.h"
#include "support/cp_registry_fixture.h"
#include "support/log_capture.h"
#include "zarn/cp/general_cp_manager.h"

namespace zarn::cp {
namespace {

using common::AuthorizedByE;
using common::CurrentFlowE;
using common::VehicleStateE;
using test::CPRegistryTest;
using test::FakeCPEventListener;

class CPEventsTest : public CPRegistryTest {
protected:
    // CP 1 on zone 0, CP 2 on zone 1, CP 3 on zone 2.
    void addThree()
    {
        for (uint32_t id = 1; id <= 3; ++id) {
            addCP(id, CurrentFlowE::AC, nullptr, stl::Optional<unsigned int>(id - 1));
        }
    }
};

struct LedCase {
    const char* what;
    CPEventE code;
    bool charging;  // the charge point's charging flag before the event
    bool vehicle;
    bool authorized;
    PersistentEffectE expected;
};

TEST_F(CPEventsTest, EachEventShowsItsLedEffect)
{
    using E = CPEventE;
    using P = PersistentEffectE;
    const LedCase cases[] = {
        {"connected without authorization", E::VehicleConnected, false, false, false, P::AuthorizationRequired},
        {"connected while authorized", E::VehicleConnected, false, false, true, P::AuthorizationNotRequired},
        {"disconnected", E::VehicleDisconnected, false, true, true, P::AuthorizationRequired},
        {"charging started", E::ChargingStarted, false, true, true, P::Charging},
        {"charging resumed", E::ChargingResumed, false, true, true, P::Charging},
        {"charging stopped", E::ChargingStopped, true, true, true, P::ChargingDone},
        {"charging ended", E::ChargingEnded, true, true, true, P::ChargingDone},
        {"device authorized", E::Authorized, false, true, false, P::AuthorizationNotRequired},
        {"device deauthorized", E::Deauthorized, false, true, true, P::AuthorizationRequired},
        {"device deauthorized by another", E::DeauthorizedOther, false, true, true, P::AuthorizationRequired},
        {"back online while charging", E::ConnectionStateChanged, true, true, true, P::Charging},
        {"back online, vehicle authorized", E::ConnectionStateChanged, false, true, true, P::AuthorizationNotRequired},
        {"back online, vehicle waiting", E::ConnectionStateChanged, false, true, false, P::AuthorizationRequired},
        {"back online, no vehicle", E::ConnectionStateChanged, false, false, true, P::AuthorizationRequired},
        {"errors cleared at rest", E::ErrorsCleared, false, true, true, P::AuthorizationNotRequired},
        {"error", E::Error, false, true, true, P::GeneralError},
        {"insufficient current", E::InsufficientCurrent, true, true, true, P::InsufficientCurrent},
        {"update leaves it", E::ChargingUpdate, true, true, true, P::TimerIdle},
        {"pause leaves it", E::ChargingPaused, true, true, true, P::TimerIdle},
        {"warning leaves it", E::Warning, true, true, true, P::TimerIdle},
        {"power update leaves it", E::PowerUpdate, true, true, true, P::TimerIdle},
        {"code 9 leaves it", static_cast<E>(9), true, true, true, P::TimerIdle},
    };
    addCP(1, CurrentFlowE::AC, nullptr, stl::Optional<unsigned int>(0U));
    for (const LedCase& c : cases) {
        LEDStripManager::instance().setPersistentEffect(0, PersistentEffectE::TimerIdle);  // a marker
        withCP(1, [&](RegisteredCP& cp) {
            cp.status.charging.set(c.charging);
            cp.status.vehicle_state.set(c.vehicle ? VehicleStateE::Connected : VehicleStateE::NotConnected);
            cp.status.authorized.set(c.authorized);
            cp.sessionActive = false;
        });
        CPEventData ev = event(c.code, 1);
        ev.connectionState = common::ConnectionStateE::Online;
        registry().handleCPEvent(ev);
        EXPECT_EQ(zoneEffect(0), c.expected) << c.what;
    }
}

TEST_F(CPEventsTest, ListenersHearEachEventAfterTheStateChangeAndBeforeTheCallback)
{
    addCP(1);
    std::vector<std::string> order;
    FakeCPEventListener listener([&](const CPEventData& ev) {
        // The registry's lock is held here: read the record directly.
        const RegisteredCP* cp = registry().findCPNoLock(ev.internalId);
        ASSERT_NE(cp, nullptr);
        if (ev.event == CPEventE::VehicleConnected) {
            EXPECT_EQ(cp->status.vehicle_state.get(), VehicleStateE::Connected);
        } else if (ev.event == CPEventE::ChargingStarted) {
            EXPECT_TRUE(cp->sessionActive);
            EXPECT_TRUE(cp->status.charging.get());
        } else if (ev.event == CPEventE::ChargingStopped) {
            EXPECT_FALSE(cp->sessionActive);
        }
        order.push_back("listener");
    });
    registry().addEventListener(&listener);
    registry().addEventListener(&listener);  // not added twice
    registry().setCPEventCallback([&](const CPEventData&) { order.push_back("callback"); });

    send(CPEventE::VehicleConnected, 1);
    send(CPEventE::ChargingStarted, 1);
    send(CPEventE::ChargingStopped, 1);
    send(static_cast<CPEventE>(0), 1);
    send(CPEventE::VehicleConnected, 99);  // unregistered: nobody hears it

    EXPECT_EQ(listener.codes(), (std::vector<CPEventE>{CPEventE::VehicleConnected, CPEventE::ChargingStarted,
                                                       CPEventE::ChargingStopped, static_cast<CPEventE>(0)}));
    EXPECT_EQ(order, (std::vector<std::string>{"listener", "callback", "listener", "callback", "listener", "callback",
                                               "listener", "callback"}));

    registry().removeEventListener(&listener);
    registry().removeEventListener(&listener);
    send(CPEventE::VehicleDisconnected, 1);
    EXPECT_EQ(listener.events().size(), 4U);
}

TEST_F(CPEventsTest, EventForAnUnregisteredChargePointOnlyWarns)
{
    test::LogCapture log;
    int calls = 0;
    registry().setCPEventCallback([&](const CPEventData&) { ++calls; });
    send(CPEventE::ChargingStarted, 5);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(log.contains("warning", "[GeneralCPManager] Event for unregistered CP 5"));
}

TEST_F(CPEventsTest, VehicleAtOnePendingChargePointTakesTheAuthorizationAndFreesTheOthers)
{
    addThree();
    ASSERT_EQ(registry().authorizeSession(stl::String("CARD-1"), AuthorizedByE::RFID, stl::Optional<InternalId>()),
              stl::ErrorE::Ok);
    for (uint32_t id = 1; id <= 3; ++id) {
        EXPECT_TRUE(snapshot(id).status.auth_pending.get()) << id;
    }
    EXPECT_EQ(m_vendor.authorizeCount(), 0U) << "pending authorizations do not reach the device";

    send(CPEventE::VehicleConnected, 2);

    const RegisteredCP taken = snapshot(2);
    EXPECT_TRUE(taken.status.authorized.get());
    EXPECT_FALSE(taken.status.auth_pending.get());
    EXPECT_EQ(taken.status.token.get(), "CARD-1");
    EXPECT_EQ(taken.authorizedBy, AuthorizedByE::RFID);
    for (uint32_t id : {1U, 3U}) {
        const RegisteredCP other = snapshot(id);
        EXPECT_TRUE(other.isFree()) << id;
        EXPECT_TRUE(other.status.token.get().empty()) << id;
        EXPECT_EQ(other.authorizedBy, AuthorizedByE::NotCharging) << id;
    }
    const auto calls = m_vendor.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_TRUE(calls[0].authorize);
    EXPECT_EQ(calls[0].id, InternalId(2));
    EXPECT_EQ(calls[0].token, "CARD-1");
    EXPECT_EQ(calls[0].source, AuthorizedByE::RFID);
    EXPECT_FALSE(m_vendor.calledUnderRegistryLock());
    EXPECT_EQ(zoneEffect(1), PersistentEffectE::AuthorizationNotRequired);
}

TEST_F(CPEventsTest, VehicleAtAnAuthorizedChargePointReleasesOnlyItsTokensChargePointsWithoutVehicle)
{
    addThree();
    addCP(4);
    ASSERT_EQ(registry().authorize(InternalId(1), stl::String("R1"), AuthorizedByE::Remote), stl::ErrorE::Ok);
    ASSERT_EQ(registry().authorize(InternalId(2), stl::String("R2"), AuthorizedByE::Remote), stl::ErrorE::Ok);
    ASSERT_EQ(registry().authorize(InternalId(4), stl::String("R1"), AuthorizedByE::Remote), stl::ErrorE::Ok);
    withCP(3, [](RegisteredCP& cp) {
        // Authorized with its own vehicle and the same token: stays.
        cp.grantAuthorization(stl::String("R1"), AuthorizedByE::Remote);
        cp.status.vehicle_state.set(VehicleStateE::Connected);
    });
    m_vendor.clear();

    send(CPEventE::VehicleConnected, 1);

    EXPECT_TRUE(snapshot(1).status.authorized.get());
    EXPECT_TRUE(snapshot(2).status.authorized.get()) << "another token's authorization is another driver's";
    EXPECT_EQ(snapshot(2).status.token.get(), "R2");
    EXPECT_TRUE(snapshot(3).status.authorized.get()) << "a vehicle of its own";
    EXPECT_TRUE(snapshot(4).isFree()) << "the same token without a vehicle was meant for this one";
    const auto calls = m_vendor.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_FALSE(calls[0].authorize);
    EXPECT_EQ(calls[0].id, InternalId(4));
    EXPECT_FALSE(m_vendor.calledUnderRegistryLock());
}

// Charge point B holds an authorization while a card is used at A (CP 1, with C as CP 3 free).
struct SiblingCase {
    bool granted;    // B authorized without a vehicle (else pending)
    bool sameToken;  // B holds the card's token (else a remote start's own)
    bool cardFirst;  // the card at A before A's vehicle (else after it)
    bool bReleased;
};

TEST_F(CPEventsTest, AVehicleTakingAnAuthorizationReleasesOnlyTheSameTokensSiblings)
{
    const SiblingCase cases[] = {
        {false, true, true, true},    {false, true, false, true},  {false, false, true, false},
        {false, false, false, false}, {true, true, true, true},    {true, true, false, true},
        {true, false, true, false},   {true, false, false, false},
    };
    for (const SiblingCase& c : cases) {
        const std::string what = std::string(c.granted ? "granted" : "pending") + (c.sameToken ? ", same" : ", other") +
                                 " token, card " + (c.cardFirst ? "before" : "after") + " the vehicle";
        for (uint32_t id = 1; id <= 3; ++id) {
            registry().unregisterCP(InternalId(id));
            addCP(id);
        }
        const stl::String bToken(c.sameToken ? "CARD" : "REMOTE");
        if (c.granted) {
            ASSERT_EQ(registry().authorize(InternalId(2), bToken, AuthorizedByE::OCPP), stl::ErrorE::Ok) << what;
        } else {
            ASSERT_EQ(
                registry().authorizeSession(bToken, AuthorizedByE::OCPP, stl::Optional<InternalId>(InternalId(2))),
                stl::ErrorE::Ok)
                << what;
        }
        m_vendor.clear();
        if (!c.cardFirst) {
            send(CPEventE::VehicleConnected, 1);
        }
        ASSERT_EQ(registry().authorizeSession(stl::String("CARD"), AuthorizedByE::RFID, stl::Optional<InternalId>()),
                  stl::ErrorE::Ok)
            << what;
        if (c.cardFirst) {
            send(CPEventE::VehicleConnected, 1);
        }

        const RegisteredCP a = snapshot(1);
        EXPECT_TRUE(a.status.authorized.get()) << what;
        EXPECT_EQ(a.status.token.get(), "CARD") << what;
        EXPECT_TRUE(snapshot(3).isFree()) << what << ": the tap's other charge point";
        const RegisteredCP b = snapshot(2);
        EXPECT_EQ(b.isFree(), c.bReleased) << what;
        EXPECT_EQ(m_vendor.deauthorizeCount(), c.bReleased && c.granted ? 1U : 0U) << what;
        EXPECT_FALSE(m_vendor.calledUnderRegistryLock()) << what;
        if (!c.bReleased) {
            // B's driver arrives and charges on B's own authorization.
            send(CPEventE::VehicleConnected, 2);
            EXPECT_TRUE(snapshot(2).status.authorized.get()) << what;
            EXPECT_EQ(snapshot(2).status.token.get(), "REMOTE") << what;
            EXPECT_EQ(snapshot(2).authorizedBy, AuthorizedByE::OCPP) << what;
            EXPECT_TRUE(snapshot(1).status.authorized.get()) << what;
        }
    }
}

TEST_F(CPEventsTest, VehicleAtAFreeChargePointChangesNoAuthorization)
{
    addThree();
    send(CPEventE::VehicleConnected, 1);
    EXPECT_TRUE(snapshot(1).isFree());
    EXPECT_EQ(snapshot(1).status.vehicle_state.get(), VehicleStateE::Connected);
    EXPECT_TRUE(m_vendor.calls().empty());
    EXPECT_EQ(zoneEffect(0), PersistentEffectE::AuthorizationRequired);
}

TEST_F(CPEventsTest, DisconnectClosesTheSessionThenClearsAuthorizationCapAndPricing)
{
    addCP(1);
    send(CPEventE::VehicleConnected, 1);
    ASSERT_EQ(registry().authorizeSession(stl::String("T"), AuthorizedByE::Remote, stl::Optional<InternalId>(1)),
              stl::ErrorE::Ok);
    SessionOverrides overrides;
    overrides.maxSessionEnergyWh = 10000U;
    overrides.pricing.price_per_kwh = 0.4F;
    ASSERT_EQ(registry().applySessionOverrides(InternalId(1), overrides), stl::ErrorE::Ok);
    CPEventData start = energyEvent(CPEventE::ChargingStarted, 1, 100.0F);
    start.session.startEnergyWh = 100.0F;
    registry().handleCPEvent(start);
    registry().handleCPEvent(energyEvent(CPEventE::ChargingUpdate, 1, 400.0F));

    CPEventData unplug = energyEvent(CPEventE::VehicleDisconnected, 1, 450.0F);
    unplug.session.stopReason = common::StopReasonE::EVDisconnected;
    registry().handleCPEvent(unplug);

    const RegisteredCP cp = snapshot(1);
    EXPECT_FALSE(cp.sessionActive);
    EXPECT_FLOAT_EQ(cp.status.last_session_energy.get(), 350.0F);
    EXPECT_EQ(cp.session.stopReason, common::StopReasonE::EVDisconnected);
    EXPECT_EQ(cp.status.charging_state.get(), "not_charging");
    EXPECT_TRUE(cp.isFree());
    EXPECT_FALSE(cp.status.charging.get());
    EXPECT_EQ(cp.sessionEnergyCapWh, kNoSessionEnergyCapWh);
    EXPECT_FALSE(cp.pricing.price_per_kwh.hasValue());
    EXPECT_EQ(cp.status.last_session_end.get(), test::FakeClock::kDefaultUtcSeconds * 1000);
    std::vector<HistoryRecord> open;
    ASSERT_EQ(ZARNDatabase::instance().getUnfinalisedSessions(open), stl::ErrorE::Ok);
    EXPECT_TRUE(open.empty());
}

TEST_F(CPEventsTest, ErrorsAndWarningsAreListedOnceAndClearedSeparately)
{
    addCP(1, CurrentFlowE::AC, nullptr, stl::Optional<unsigned int>(0U));
    CPEventData error = event(CPEventE::Error, 1);
    error.error = ac::ErrorE::Overcurrent;
    registry().handleCPEvent(error);
    registry().handleCPEvent(error);  // a repeated report is not listed again
    error.error = ac::ErrorE::Ok;
    registry().handleCPEvent(error);
    EXPECT_EQ(zoneEffect(0), PersistentEffectE::GeneralError);

    CPEventData warning = event(CPEventE::Warning, 1);
    warning.warning = ac::WarningE::SocketLockError;
    registry().handleCPEvent(warning);
    registry().handleCPEvent(warning);
    warning.warning = ac::WarningE::None;
    registry().handleCPEvent(warning);

    RegisteredCP cp = snapshot(1);
    EXPECT_EQ(cp.status.errors, std::vector<stl::String>{stl::String("overcurrent")});
    EXPECT_EQ(cp.status.warnings, std::vector<stl::String>{stl::String("socket_lock_error")});

    send(CPEventE::ErrorsCleared, 1);
    cp = snapshot(1);
    EXPECT_TRUE(cp.status.errors.empty());
    EXPECT_EQ(cp.status.warnings.size(), 1U) << "warnings stay";
}

TEST_F(CPEventsTest, DeviceAuthorizationReportsSetOnlyWhatTheyCarry)
{
    addCP(1);
    send(CPEventE::Authorized, 1);
    RegisteredCP cp = snapshot(1);
    EXPECT_TRUE(cp.status.authorized.get());
    EXPECT_EQ(cp.authorizedBy, AuthorizedByE::NotCharging);
    EXPECT_TRUE(cp.status.token.get().empty());

    CPEventData reported = event(CPEventE::Authorized, 1);
    reported.session.authorizedBy = AuthorizedByE::OCPP;
    reported.session.token = stl::String("TAG");
    registry().handleCPEvent(reported);
    cp = snapshot(1);
    EXPECT_EQ(cp.authorizedBy, AuthorizedByE::OCPP);
    EXPECT_EQ(cp.status.authorized_by.get(), AuthorizedByE::OCPP);
    EXPECT_EQ(cp.status.token.get(), "TAG");

    withCP(1, [](RegisteredCP& record) { record.status.charging_state.set(stl::String("charging_done")); });
    send(CPEventE::Deauthorized, 1);
    cp = snapshot(1);
    EXPECT_FALSE(cp.status.authorized.get());
    EXPECT_EQ(cp.status.charging_state.get(), "charging_done") << "the state stays";
    EXPECT_TRUE(m_vendor.calls().empty()) << "device reports are not echoed to the device";
}

TEST_F(CPEventsTest, PauseResumeAndPowerUpdate)
{
    addCP(1);
    addCP(2, CurrentFlowE::DC);
    send(CPEventE::ChargingPaused, 1);
    EXPECT_EQ(snapshot(1).status.charging_state.get(), "paused");
    EXPECT_FALSE(snapshot(1).status.charging.get());
    send(CPEventE::ChargingResumed, 1);
    send(CPEventE::ChargingResumed, 2);
    EXPECT_EQ(snapshot(1).status.charging_state.get(), "charging_1f");
    EXPECT_EQ(snapshot(2).status.charging_state.get(), "charging_dc");
    EXPECT_TRUE(snapshot(1).status.charging.get());

    CPEventData power = event(CPEventE::PowerUpdate, 1);
    power.requestedPowerW = 11000.0F;
    power.availablePowerW = 7000.0F;
    registry().handleCPEvent(power);
    EXPECT_FLOAT_EQ(snapshot(1).status.requested_power.get(), 11000.0F);
    EXPECT_FLOAT_EQ(snapshot(1).status.available_power.get(), 7000.0F);
}

TEST_F(CPEventsTest, DriverStatusNeverChangesTheAuthorizationOrAPairedMetersReadings)
{
    addCP(1);
    withCP(1, [](RegisteredCP& cp) {
        cp.grantAuthorization(stl::String("CARD"), AuthorizedByE::RFID);
        cp.status.active_power.set(3000.0F);
        cp.status.measurement_source.set(static_cast<uint8_t>(general::MeasurementSourceE::Energymeter));
        cp.status.measurement_source_energymeter_id.set(44U);
        cp.status.charging_state.set(stl::String("charging_done"));
        cp.config.paired_energymeter_internal_id.set(44U);
    });

    general::GeneralStatus reported;
    reported.authorized.set(false);
    reported.token.set(stl::String("OTHER"));
    reported.active_power.set(9999.0F);
    reported.vehicle_state.set(VehicleStateE::Connected);
    reported.charging_state.set(stl::String("not_charging"));
    reported.battery_soc.set(55.0F);
    test::LogCapture log;
    registry().updateCPStatus(InternalId(1), reported);

    RegisteredCP cp = snapshot(1);
    EXPECT_TRUE(cp.status.authorized.get());
    EXPECT_EQ(cp.status.token.get(), "CARD");
    EXPECT_EQ(cp.authorizedBy, AuthorizedByE::RFID);
    EXPECT_FLOAT_EQ(cp.status.active_power.get(), 3000.0F);
    EXPECT_EQ(cp.status.measurement_source_energymeter_id.get(), 44U);
    EXPECT_FLOAT_EQ(cp.status.battery_soc.get(), 55.0F);
    EXPECT_EQ(cp.status.charging_state.get(), "charging_done") << "done stays while the vehicle is plugged";
    EXPECT_TRUE(log.contains("info", "discarded because paired meter 44 is active"));

    // Without a paired meter the driver's readings are taken.
    withCP(1, [](RegisteredCP& record) { record.config.paired_energymeter_internal_id.set(0U); });
    reported.vehicle_state.set(VehicleStateE::NotConnected);
    registry().updateCPStatus(InternalId(1), reported);
    cp = snapshot(1);
    EXPECT_FLOAT_EQ(cp.status.active_power.get(), 9999.0F);
    EXPECT_EQ(cp.status.charging_state.get(), "not_charging");
    registry().updateCPStatus(InternalId(9), reported);  // unknown: nothing
}

}  // namespace
}  // namespace zarn::cp
