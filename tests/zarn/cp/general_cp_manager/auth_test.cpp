#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "support/cp_registry_fixture.h"
#include "support/log_capture.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/current_limiter/current_consumer_base.h"
#include "zarn/zarn_auth_timers_manager.h"

namespace zarn::cp {
namespace {

using common::AuthorizedByE;
using common::CurrentFlowE;
using common::VehicleStateE;
using test::CPRegistryTest;

const stl::Optional<InternalId> kNoTarget;

stl::Optional<InternalId> target(uint32_t id)
{
    return stl::Optional<InternalId>(InternalId(id));
}

class CPAuthTest : public CPRegistryTest {
protected:
    // CP 1 on zone 0, CP 2 on zone 1, CP 3 on zone 2.
    void addThree()
    {
        for (uint32_t id = 1; id <= 3; ++id) {
            addCP(id, CurrentFlowE::AC, nullptr, stl::Optional<unsigned int>(id - 1));
        }
    }

    void plugIn(uint32_t id)
    {
        withCP(id, [](RegisteredCP& cp) { cp.status.vehicle_state.set(VehicleStateE::Connected); });
    }

    void grant(uint32_t id, const char* token, AuthorizedByE source, bool vehicle = true)
    {
        withCP(id, [&](RegisteredCP& cp) {
            cp.grantAuthorization(stl::String(token), source);
            cp.status.vehicle_state.set(vehicle ? VehicleStateE::Connected : VehicleStateE::NotConnected);
        });
    }

    // A window that is open at the fake clock's start (Thursday 00:00 local) for one hour.
    static AuthTimer firstHourOnThursday()
    {
        AuthTimer window;
        window.start_time.set(stl::time::TimeValue(stl::time::Mins(0)));
        window.stop_time.set(stl::time::TimeValue(stl::time::Mins(60)));
        window.day_of_week.set(std::vector<uint32_t>{3});
        window.enable.set(true);
        return window;
    }
};

TEST_F(CPAuthTest, UntargetedTapFollowsTheNumberOfWaitingVehicles)
{
    addThree();

    // No vehicle anywhere: every free charge point is armed with the card.
    ASSERT_EQ(registry().authorizeSession(stl::String("CARD"), AuthorizedByE::RFID, kNoTarget), stl::ErrorE::Ok);
    for (uint32_t id = 1; id <= 3; ++id) {
        const RegisteredCP cp = snapshot(id);
        EXPECT_TRUE(cp.status.auth_pending.get()) << id;
        EXPECT_FALSE(cp.status.authorized.get()) << id;
        EXPECT_EQ(cp.status.token.get(), "CARD") << id;
        EXPECT_EQ(cp.authorizedBy, AuthorizedByE::RFID) << id;
    }
    EXPECT_TRUE(m_vendor.calls().empty());
}

TEST_F(CPAuthTest, UntargetedTapAuthorizesTheOneWaitingVehicleAfterReleasingTheLock)
{
    addThree();
    plugIn(2);
    ASSERT_EQ(registry().authorizeSession(stl::String("CARD"), AuthorizedByE::RFID, kNoTarget), stl::ErrorE::Ok);
    EXPECT_TRUE(snapshot(2).status.authorized.get());
    EXPECT_TRUE(snapshot(1).isFree());
    EXPECT_TRUE(snapshot(3).isFree());
    const auto calls = m_vendor.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].id, InternalId(2));
    EXPECT_EQ(calls[0].token, "CARD");
    EXPECT_FALSE(m_vendor.calledUnderRegistryLock());
}

TEST_F(CPAuthTest, UntargetedTapWithTwoWaitingVehiclesIsDeniedAndChangesNothing)
{
    addThree();
    plugIn(1);
    plugIn(3);
    test::LogCapture log;
    EXPECT_EQ(registry().authorizeSession(stl::String("CARD"), AuthorizedByE::RFID, kNoTarget),
              stl::ErrorE::RequestDenied);
    EXPECT_TRUE(log.contains("warning", "[GeneralCPManager] 2 eligible connectors for RFID auth; rejecting"));
    for (uint32_t id = 1; id <= 3; ++id) {
        EXPECT_TRUE(snapshot(id).isFree()) << id;
    }
    EXPECT_TRUE(m_vendor.calls().empty());
}

TEST_F(CPAuthTest, AuthorizationThatTakesNoChargePointIsAFailure)
{
    addCP(1);
    addCP(2);
    grant(1, "BUSY", AuthorizedByE::Remote);                       // authorized with its vehicle
    withCP(2, [](RegisteredCP& cp) { cp.sessionActive = true; });  // charging
    EXPECT_EQ(registry().authorizeSession(stl::String("CARD"), AuthorizedByE::RFID, kNoTarget),
              stl::ErrorE::InvalidState);
    EXPECT_EQ(registry().authorizeSession(stl::String("CARD"), AuthorizedByE::RFID, target(2)),
              stl::ErrorE::InvalidState);
    EXPECT_EQ(registry().authorizeSession(stl::String("CARD"), AuthorizedByE::RFID, target(9)), stl::ErrorE::NotFound);

    // Already authorized without a vehicle: nothing more to do.
    addCP(3);
    ASSERT_EQ(registry().authorizeSession(stl::String("FIRST"), AuthorizedByE::Remote, target(3)), stl::ErrorE::Ok);
    ASSERT_TRUE(snapshot(3).status.auth_pending.get());
    grant(3, "FIRST", AuthorizedByE::Remote, false);
    withCP(3, [](RegisteredCP& cp) { cp.status.auth_pending.set(false); });
    EXPECT_EQ(registry().authorizeSession(stl::String("OTHER"), AuthorizedByE::RFID, target(3)),
              stl::ErrorE::InvalidState);
    EXPECT_EQ(snapshot(3).status.token.get(), "FIRST");
}

TEST_F(CPAuthTest, TargetedAuthorizationReplacesTokenWithAVehicleAndOverwritesAPendingOne)
{
    addCP(1);
    addCP(2);
    plugIn(1);
    ASSERT_EQ(registry().authorizeSession(stl::String("A"), AuthorizedByE::Remote, target(1)), stl::ErrorE::Ok);
    ASSERT_EQ(registry().authorizeSession(stl::String("B"), AuthorizedByE::MQTT, target(1)), stl::ErrorE::Ok);
    EXPECT_EQ(snapshot(1).status.token.get(), "B");
    EXPECT_EQ(snapshot(1).authorizedBy, AuthorizedByE::MQTT);
    EXPECT_EQ(m_vendor.authorizeCount(), 2U);

    ASSERT_EQ(registry().authorizeSession(stl::String("P1"), AuthorizedByE::Remote, target(2)), stl::ErrorE::Ok);
    ASSERT_EQ(registry().authorizeSession(stl::String("P2"), AuthorizedByE::OCPP, target(2)), stl::ErrorE::Ok);
    EXPECT_TRUE(snapshot(2).status.auth_pending.get());
    EXPECT_EQ(snapshot(2).status.token.get(), "P2");
}

TEST_F(CPAuthTest, ChargingDoneIsNeverPickedByThePeriodicPassButByATargetedRequest)
{
    addCP(1);
    plugIn(1);
    withCP(1, [](RegisteredCP& cp) { cp.status.charging_state.set(stl::String("charging_done")); });

    registry().checkAuthTimers(true, false);
    EXPECT_TRUE(snapshot(1).isFree()) << "automatic authorization skips a finished session";

    ASSERT_EQ(registry().authorizeSession(stl::String("CARD"), AuthorizedByE::RFID, target(1)), stl::ErrorE::Ok);
    EXPECT_TRUE(snapshot(1).status.authorized.get());
    EXPECT_EQ(snapshot(1).status.charging_state.get(), "not_charging");

    withCP(1, [](RegisteredCP& cp) {
        cp.clearAuthorization();
        cp.status.charging_state.set(stl::String("charging_done"));
    });
    ASSERT_EQ(registry().authorize(InternalId(1), stl::String("R"), AuthorizedByE::Remote), stl::ErrorE::Ok);
    EXPECT_EQ(snapshot(1).status.charging_state.get(), "not_charging");
}

// What one charge point of the station shows before the tap.
enum class Bay {
    Empty,            // no vehicle
    Waiting,          // a vehicle plugged in, not yet authorized
    Charging,         // authorized by another card, session open
    FinishedByCard,   // the tapping card's session and authorization ended, vehicle still plugged in
    FinishedByOther,  // the same for another card's session
    StoppedByCard,    // the tapping card stopped its session (tap to stop), vehicle still plugged in
    StoppedRemotely,  // authorized and stopped by a remote request before charging
};

struct TapCase {
    const char* name;
    std::vector<Bay> bays;  // CP 1, 2, 3
    bool maintenance;       // the periodic pass runs in maintenance after the tap
    stl::ErrorE result;
    std::set<uint32_t> authorized;  // by the tap
    std::set<uint32_t> armed;       // pending with the tap's card
};

TEST_F(CPAuthTest, UntargetedTapOverTheStationStates)
{
    using B = Bay;
    const TapCase cases[] = {
        {"no vehicle anywhere", {B::Empty, B::Empty, B::Empty}, false, stl::ErrorE::Ok, {}, {1, 2, 3}},
        {"one vehicle waiting", {B::Empty, B::Waiting, B::Empty}, false, stl::ErrorE::Ok, {2}, {}},
        {"two vehicles waiting", {B::Waiting, B::Empty, B::Waiting}, false, stl::ErrorE::RequestDenied, {}, {}},
        {"own finished vehicle and an empty charge point",
         {B::FinishedByCard, B::Empty, B::Charging},
         false,
         stl::ErrorE::Ok,
         {1},
         {}},
        {"another's finished vehicle and an empty charge point",
         {B::FinishedByOther, B::Empty, B::Charging},
         false,
         stl::ErrorE::Ok,
         {},
         {2}},
        {"own finished vehicle and no empty charge point",
         {B::FinishedByCard, B::Charging, B::Charging},
         false,
         stl::ErrorE::Ok,
         {1},
         {}},
        {"another's finished vehicle and no empty charge point",
         {B::FinishedByOther, B::Charging, B::Charging},
         false,
         stl::ErrorE::InvalidState,
         {},
         {}},
        {"own finished vehicle while another vehicle waits",
         {B::FinishedByCard, B::Waiting, B::Empty},
         false,
         stl::ErrorE::Ok,
         {2},
         {}},
        {"two finished vehicles, neither the card's",
         {B::FinishedByOther, B::FinishedByOther, B::Empty},
         false,
         stl::ErrorE::Ok,
         {},
         {3}},
        {"own vehicle stopped by the card", {B::StoppedByCard, B::Empty, B::Empty}, false, stl::ErrorE::Ok, {1}, {}},
        {"vehicle stopped by a remote request",
         {B::StoppedRemotely, B::Empty, B::Empty},
         false,
         stl::ErrorE::Ok,
         {},
         {2, 3}},
        {"maintenance, own finished vehicle", {B::FinishedByCard, B::Empty, B::Empty}, true, stl::ErrorE::Ok, {1}, {}},
        {"maintenance, no vehicle", {B::Empty, B::Empty, B::Empty}, true, stl::ErrorE::Ok, {}, {1, 2, 3}},
    };
    const stl::String card("CARD");
    for (const TapCase& c : cases) {
        SCOPED_TRACE(c.name);
        addThree();
        std::set<uint32_t> finished;
        for (uint32_t id = 1; id <= 3; ++id) {
            // The vehicle ends the session and the device ends its authorization.
            const auto finishSession = [&](const char* token) {
                plugIn(id);
                ASSERT_EQ(registry().authorizeSession(stl::String(token), AuthorizedByE::RFID, target(id)),
                          stl::ErrorE::Ok);
                send(CPEventE::ChargingStarted, id);
                send(CPEventE::ChargingStopped, id);
                send(CPEventE::Deauthorized, id);
            };
            switch (c.bays[id - 1]) {
            case B::Empty:
                break;
            case B::Waiting:
                plugIn(id);
                break;
            case B::Charging:
                plugIn(id);
                ASSERT_EQ(registry().authorizeSession(stl::String("BUSY"), AuthorizedByE::RFID, target(id)),
                          stl::ErrorE::Ok);
                send(CPEventE::ChargingStarted, id);
                break;
            case B::FinishedByCard:
                finishSession("CARD");
                break;
            case B::FinishedByOther:
                finishSession("OTHER");
                break;
            case B::StoppedByCard:
                plugIn(id);
                ASSERT_EQ(registry().authorizeSession(card, AuthorizedByE::RFID, target(id)), stl::ErrorE::Ok);
                send(CPEventE::ChargingStarted, id);
                ASSERT_EQ(registry().deauthorize(card), stl::ErrorE::Ok);
                send(CPEventE::ChargingStopped, id);
                break;
            case B::StoppedRemotely:
                plugIn(id);
                ASSERT_EQ(registry().authorizeSession(stl::String("APP"), AuthorizedByE::Remote, target(id)),
                          stl::ErrorE::Ok);
                ASSERT_EQ(registry().deauthorize(InternalId(id), AuthorizedByE::Remote), stl::ErrorE::Ok);
                break;
            }
            if (snapshot(id).status.charging_state.get() == "charging_done") {
                finished.insert(id);
            }
        }
        m_vendor.clear();

        EXPECT_EQ(registry().authorizeSession(card, AuthorizedByE::RFID, kNoTarget), c.result);

        std::set<uint32_t> authorized;
        std::set<uint32_t> armed;
        for (uint32_t id = 1; id <= 3; ++id) {
            const RegisteredCP cp = snapshot(id);
            if (cp.status.token.get() == card && cp.status.authorized.get()) {
                authorized.insert(id);
            }
            if (cp.status.token.get() == card && cp.status.auth_pending.get()) {
                armed.insert(id);
            }
            if (finished.count(id) != 0 && authorized.count(id) == 0) {
                EXPECT_TRUE(cp.isFree()) << "CP " << id;
                EXPECT_EQ(cp.status.charging_state.get(), "charging_done") << "CP " << id;
            }
        }
        EXPECT_EQ(authorized, c.authorized);
        EXPECT_EQ(armed, c.armed);
        std::set<uint32_t> told;
        for (const auto& call : m_vendor.calls()) {
            EXPECT_TRUE(call.authorize);
            told.insert(call.id.value());
        }
        EXPECT_EQ(told, c.authorized) << "only an authorized charge point reaches its vendor manager";
        EXPECT_FALSE(m_vendor.calledUnderRegistryLock());

        if (c.maintenance) {
            registry().checkAuthTimers(false, true);
            for (uint32_t id = 1; id <= 3; ++id) {
                EXPECT_TRUE(snapshot(id).isFree()) << "CP " << id << " after the maintenance pass";
            }
            for (uint32_t id : finished) {
                EXPECT_EQ(snapshot(id).status.charging_state.get(), "charging_done") << "CP " << id;
            }
        }
        for (uint32_t id = 1; id <= 3; ++id) {
            registry().unregisterCP(InternalId(id));
        }
    }
}

TEST_F(CPAuthTest, FinishedVehicleIsResumedByItsCardOnlyWhileItStaysPluggedIn)
{
    addThree();
    const stl::String card("CARD");
    const auto finishWithCard = [&]() {
        ASSERT_EQ(registry().authorizeSession(card, AuthorizedByE::RFID, target(1)), stl::ErrorE::Ok);
        send(CPEventE::ChargingStarted, 1);
        send(CPEventE::ChargingStopped, 1);
        send(CPEventE::Deauthorized, 1);
        ASSERT_EQ(snapshot(1).status.charging_state.get(), "charging_done");
    };
    // The board reports the vehicle now at CP 1 as done, without a session of the registry.
    const auto reportDone = [&](VehicleStateE vehicle) {
        general::GeneralStatus report = snapshot(1).status;
        report.vehicle_state.set(vehicle);
        report.charging_state.set(stl::String("charging_done"));
        registry().updateCPStatus(InternalId(1), report);
    };
    const auto tapArmsTheEmptyOnes = [&]() {
        ASSERT_EQ(registry().authorizeSession(card, AuthorizedByE::RFID, kNoTarget), stl::ErrorE::Ok);
        EXPECT_TRUE(snapshot(1).isFree());
        EXPECT_TRUE(snapshot(2).status.auth_pending.get());
        EXPECT_TRUE(snapshot(3).status.auth_pending.get());
        ASSERT_EQ(registry().deauthorize(card), stl::ErrorE::Ok);  // tap to stop: the pending ones go
    };

    // The card's vehicle leaves and another one arrives: the card's earlier session gives it no
    // right to the newcomer, whatever the board shows for it.
    send(CPEventE::VehicleConnected, 1);
    finishWithCard();
    send(CPEventE::VehicleDisconnected, 1);
    send(CPEventE::VehicleConnected, 1);
    reportDone(VehicleStateE::Connected);
    ASSERT_EQ(snapshot(1).status.charging_state.get(), "charging_done");
    tapArmsTheEmptyOnes();

    // The same when the vehicles change between two status reports only.
    finishWithCard();
    reportDone(VehicleStateE::NotConnected);
    reportDone(VehicleStateE::Connected);
    ASSERT_EQ(snapshot(1).status.charging_state.get(), "charging_done");
    tapArmsTheEmptyOnes();

    // Its own vehicle, still plugged in, is the card's to resume.
    finishWithCard();
    ASSERT_EQ(registry().authorizeSession(card, AuthorizedByE::RFID, kNoTarget), stl::ErrorE::Ok);
    EXPECT_TRUE(snapshot(1).status.authorized.get());
    EXPECT_EQ(snapshot(1).status.charging_state.get(), "not_charging");
    EXPECT_TRUE(snapshot(2).isFree());
}

TEST_F(CPAuthTest, AuthorizeByIdGoesThroughTheVendorManager)
{
    addCP(1);
    ASSERT_EQ(registry().authorize(InternalId(1), stl::String("T"), AuthorizedByE::Remote), stl::ErrorE::Ok);
    EXPECT_TRUE(snapshot(1).status.authorized.get()) << "no vehicle needed";
    EXPECT_FALSE(snapshot(1).status.auth_pending.get());
    ASSERT_EQ(registry().authorize(InternalId(1), stl::String("T"), AuthorizedByE::Remote), stl::ErrorE::Ok);
    EXPECT_EQ(m_vendor.authorizeCount(), 1U) << "the same token and source again is already done";
    ASSERT_EQ(registry().authorize(InternalId(1), stl::String("U"), AuthorizedByE::Remote), stl::ErrorE::Ok);
    EXPECT_EQ(m_vendor.authorizeCount(), 2U);
    EXPECT_EQ(snapshot(1).status.token.get(), "U");
    EXPECT_FALSE(m_vendor.calledUnderRegistryLock());

    m_vendor.setResults(stl::ErrorE::BusError, stl::ErrorE::Ok);
    EXPECT_EQ(registry().authorize(InternalId(1), stl::String("V"), AuthorizedByE::Modbus), stl::ErrorE::BusError);
    EXPECT_EQ(snapshot(1).status.token.get(), "U") << "a vendor failure records nothing";
    EXPECT_EQ(registry().authorize(InternalId(9), stl::String("V"), AuthorizedByE::Modbus), stl::ErrorE::NotFound);
}

TEST_F(CPAuthTest, VendorManagerIsTheFirstRegisteredOneThatOwnsTheChargePoint)
{
    addCP(1);
    addCP(2);
    m_vendor.setOwned({1});
    test::LogCapture log;
    EXPECT_EQ(registry().authorize(InternalId(2), stl::String("T"), AuthorizedByE::Remote), stl::ErrorE::NotFound);
    EXPECT_TRUE(log.contains("warning", "[GeneralCPManager] authorize: no vendor manager for CP 2"));
    EXPECT_TRUE(snapshot(2).isFree());

    // The registry's own record is kept by authorizeSession; the missing device call is skipped.
    plugIn(2);
    EXPECT_EQ(registry().authorizeSession(stl::String("T"), AuthorizedByE::Remote, target(2)), stl::ErrorE::Ok);
    EXPECT_TRUE(snapshot(2).status.authorized.get());
    EXPECT_EQ(registry().deauthorize(InternalId(2), AuthorizedByE::Remote), stl::ErrorE::NotFound);
    EXPECT_TRUE(snapshot(2).status.authorized.get());
    EXPECT_TRUE(m_vendor.calls().empty());

    test::FakeVendorManager second({2});
    registry().registerVendorManager(nullptr);
    registry().registerVendorManager(&second);
    EXPECT_EQ(registry().findVendorManager(InternalId(2)), &second);
    EXPECT_EQ(registry().findVendorManager(InternalId(1)), &m_vendor);
    EXPECT_EQ(registry().deauthorize(InternalId(2), AuthorizedByE::Remote), stl::ErrorE::Ok);
    EXPECT_EQ(second.deauthorizeCount(), 1U);
    registry().unregisterVendorManager(&second);
    EXPECT_EQ(registry().findVendorManager(InternalId(2)), nullptr);
}

struct SourceCase {
    AuthorizedByE recorded;
    AuthorizedByE request;
    stl::ErrorE expected;
};

TEST_F(CPAuthTest, OnlyTheOwnSourceARemoteRequestOrTheRegistryEndsAnAuthorization)
{
    using A = AuthorizedByE;
    const SourceCase cases[] = {
        {A::RFID, A::Modbus, stl::ErrorE::RequestDenied},
        {A::RFID, A::Remote, stl::ErrorE::Ok},
        {A::RFID, A::RFID, stl::ErrorE::Ok},
        {A::RFID, A::Unknown, stl::ErrorE::Ok},
        {A::Modbus, A::MQTT, stl::ErrorE::RequestDenied},
        {A::Modbus, A::Modbus, stl::ErrorE::Ok},
        {A::OCPP, A::RFID, stl::ErrorE::RequestDenied},
        {A::Timer, A::Auto, stl::ErrorE::RequestDenied},
        {A::NotCharging, A::Modbus, stl::ErrorE::Ok},
    };
    uint32_t id = 10;
    for (const SourceCase& c : cases) {
        ++id;
        addCP(id);
        grant(id, "TOKEN", c.recorded);
        EXPECT_EQ(registry().deauthorize(InternalId(id), c.request), c.expected)
            << common::authorizedByToString(c.recorded) << " ended by " << common::authorizedByToString(c.request);
        EXPECT_EQ(snapshot(id).status.authorized.get(), c.expected != stl::ErrorE::Ok) << id;
    }
    // A card's own token ends its authorization whatever the recorded source.
    addCP(50);
    grant(50, "MYCARD", A::RFID);
    EXPECT_EQ(registry().deauthorize(stl::String("MYCARD")), stl::ErrorE::Ok);
    EXPECT_FALSE(snapshot(50).status.authorized.get());
}

TEST_F(CPAuthTest, DeauthorizationWithAVehicleShowsChargingDone)
{
    addCP(1, CurrentFlowE::AC, nullptr, stl::Optional<unsigned int>(0U));
    grant(1, "T", AuthorizedByE::Remote);
    withCP(1, [](RegisteredCP& cp) { cp.status.charging.set(true); });

    m_vendor.setResults(stl::ErrorE::Ok, stl::ErrorE::BusError);
    EXPECT_EQ(registry().deauthorize(InternalId(1), AuthorizedByE::Remote), stl::ErrorE::BusError);
    EXPECT_TRUE(snapshot(1).status.authorized.get()) << "a vendor failure changes nothing";

    m_vendor.setResults(stl::ErrorE::Ok, stl::ErrorE::Ok);
    LEDStripManager::instance().setPersistentEffect(0, PersistentEffectE::Charging);
    EXPECT_EQ(registry().deauthorize(InternalId(1), AuthorizedByE::Remote), stl::ErrorE::Ok);
    const RegisteredCP cp = snapshot(1);
    EXPECT_FALSE(cp.status.authorized.get());
    EXPECT_FALSE(cp.status.charging.get());
    EXPECT_EQ(cp.status.charging_state.get(), "charging_done");
    EXPECT_EQ(cp.status.authorized_by.get(), AuthorizedByE::NotCharging);
    EXPECT_EQ(zoneEffect(0), PersistentEffectE::ChargingDone);
    EXPECT_FALSE(m_vendor.calledUnderRegistryLock());
    EXPECT_EQ(registry().deauthorize(InternalId(9), AuthorizedByE::Remote), stl::ErrorE::NotFound);
}

// How a pending authorization (an MQTT command for a charge point without a vehicle) is ended.
struct PendingEndCase {
    const char* what;
    std::function<stl::ErrorE()> end;
    stl::ErrorE result;
    bool ended;
};

TEST_F(CPAuthTest, APendingAuthorizationEndsByEveryDeauthorizationItsSourceAllows)
{
    const PendingEndCase cases[] = {
        {"its own road by id", [] { return registry().deauthorize(InternalId(1), AuthorizedByE::MQTT); },
         stl::ErrorE::Ok, true},
        {"a remote request by id", [] { return registry().deauthorize(InternalId(1), AuthorizedByE::Remote); },
         stl::ErrorE::Ok, true},
        {"its token", [] { return registry().deauthorize(stl::String("M1")); }, stl::ErrorE::Ok, true},
        {"its protocol stopping",
         [] {
             registry().deauthorizeBySource(AuthorizedByE::MQTT);
             return stl::ErrorE::Ok;
         },
         stl::ErrorE::Ok, true},
        {"another source's road", [] { return registry().deauthorize(InternalId(1), AuthorizedByE::Modbus); },
         stl::ErrorE::RequestDenied, false},
    };
    for (const PendingEndCase& c : cases) {
        registry().unregisterCP(InternalId(1));
        addCP(1);
        ASSERT_EQ(registry().authorizeSession(stl::String("M1"), AuthorizedByE::MQTT, target(1)), stl::ErrorE::Ok);
        ASSERT_TRUE(snapshot(1).status.auth_pending.get()) << c.what;
        m_vendor.clear();

        EXPECT_EQ(c.end(), c.result) << c.what;
        EXPECT_TRUE(m_vendor.calls().empty()) << c.what << ": a pending authorization never reached the device";
        EXPECT_EQ(snapshot(1).isFree(), c.ended) << c.what;

        // The next vehicle charges only on an authorization still held.
        send(CPEventE::VehicleConnected, 1);
        EXPECT_EQ(snapshot(1).status.authorized.get(), !c.ended) << c.what;
        EXPECT_EQ(m_vendor.authorizeCount(), c.ended ? 0U : 1U) << c.what;
    }
}

TEST_F(CPAuthTest, APendingAuthorizationHeldBesideAGrantedOneEndsWithIt)
{
    addCP(1);
    ASSERT_EQ(registry().authorizeSession(stl::String("M1"), AuthorizedByE::MQTT, target(1)), stl::ErrorE::Ok);
    ASSERT_EQ(registry().authorize(InternalId(1), stl::String("M2"), AuthorizedByE::MQTT), stl::ErrorE::Ok);
    ASSERT_TRUE(snapshot(1).status.auth_pending.get());
    ASSERT_EQ(registry().deauthorize(InternalId(1), AuthorizedByE::MQTT), stl::ErrorE::Ok);
    EXPECT_TRUE(snapshot(1).isFree());
    m_vendor.clear();
    send(CPEventE::VehicleConnected, 1);
    EXPECT_FALSE(snapshot(1).status.authorized.get());
    EXPECT_EQ(m_vendor.authorizeCount(), 0U);
}

TEST_F(CPAuthTest, DeauthorizationByConnectorFallsBackToThePosition)
{
    struct Case {
        unsigned int connector;
        uint32_t ended;  // 0: none
    };
    const Case cases[] = {{2, 20}, {4, 0}, {0, 10}, {7, 30}};
    for (const Case& c : cases) {
        for (uint32_t id : {10U, 20U, 30U}) {
            if (registry().getIds().size() < 3) {
                addCP(id);
            }
            grant(id, "T", AuthorizedByE::OCPP);
        }
        withCP(30, [](RegisteredCP& cp) { cp.config.connector_id.set(7U); });
        registry().deauthorizeByConnectorId(c.connector, AuthorizedByE::OCPP);
        for (uint32_t id : {10U, 20U, 30U}) {
            EXPECT_EQ(snapshot(id).status.authorized.get(), id != c.ended)
                << "connector " << c.connector << " CP " << id;
        }
    }
}

TEST_F(CPAuthTest, StoppingAProtocolEndsItsAuthorizationsOnly)
{
    addThree();
    addCP(4);
    addCP(5);
    grant(1, "M1", AuthorizedByE::MQTT);
    grant(2, "C", AuthorizedByE::RFID);
    grant(3, "M3", AuthorizedByE::MQTT);
    ASSERT_EQ(registry().authorizeSession(stl::String("M4"), AuthorizedByE::MQTT, target(4)), stl::ErrorE::Ok);
    ASSERT_EQ(registry().authorizeSession(stl::String("C5"), AuthorizedByE::RFID, target(5)), stl::ErrorE::Ok);
    registry().deauthorizeBySource(AuthorizedByE::MQTT);
    EXPECT_FALSE(snapshot(1).status.authorized.get());
    EXPECT_TRUE(snapshot(2).status.authorized.get());
    EXPECT_FALSE(snapshot(3).status.authorized.get());
    EXPECT_TRUE(snapshot(4).isFree()) << "a pending one of the protocol ends too";
    EXPECT_TRUE(snapshot(5).status.auth_pending.get());
    EXPECT_EQ(m_vendor.deauthorizeCount(), 2U);
}

// A plugged-in vehicle whose authorization ended ("charging_done", asking for nothing) and that
// is authorized again.
struct ReauthorizeCase {
    const char* what;
    bool byWindow;  // the first authorization came from an open window, else from a card
    std::function<void()> end;
    std::function<void()> again;
};

TEST_F(CPAuthTest, APluggedInVehicleAuthorizedAgainAsksForItsPowerAgain)
{
    cp::InternalId window;
    const ReauthorizeCase cases[] = {
        {"the API", false,
         [] { ASSERT_EQ(registry().deauthorize(InternalId(1), AuthorizedByE::Remote), stl::ErrorE::Ok); },
         [] {
             ASSERT_EQ(registry().authorize(InternalId(1), stl::String("api_auth"), AuthorizedByE::Remote),
                       stl::ErrorE::Ok);
         }},
        {"a card", false, [] { ASSERT_EQ(registry().deauthorize(stl::String("CARD")), stl::ErrorE::Ok); },
         [] {
             ASSERT_EQ(registry().authorizeSession(stl::String("CARD"), AuthorizedByE::RFID, kNoTarget),
                       stl::ErrorE::Ok);
         }},
        {"a time window's end and the next window", true,
         [this] {
             m_clock.advanceMs(60 * 60 * 1000);  // 01:00: closed
             registry().checkAuthTimers(false, false);
         },
         [this] {
             m_clock.advanceMs(60 * 60 * 1000);  // 02:00: the second window opens
             registry().checkAuthTimers(false, false);
         }},
    };
    for (const ReauthorizeCase& c : cases) {
        CurrentConsumerBase consumer;
        registry().unregisterCP(InternalId(1));
        addCP(1, CurrentFlowE::AC, &consumer);
        send(CPEventE::VehicleConnected, 1);
        if (c.byWindow) {
            ASSERT_EQ(AuthTimerManager::addAuthTimer(firstHourOnThursday(), window), stl::ErrorE::Ok);
            AuthTimer next = firstHourOnThursday();
            next.start_time.set(stl::time::TimeValue(stl::time::Mins(120)));
            next.stop_time.set(stl::time::TimeValue(stl::time::Mins(180)));
            ASSERT_EQ(AuthTimerManager::addAuthTimer(next, window), stl::ErrorE::Ok);
            registry().checkAuthTimers(false, false);
        } else {
            ASSERT_EQ(registry().authorizeSession(stl::String("CARD"), AuthorizedByE::RFID, kNoTarget),
                      stl::ErrorE::Ok);
        }
        ASSERT_TRUE(snapshot(1).status.authorized.get()) << c.what;
        ASSERT_FLOAT_EQ(consumer.getRequestedPower(), 22000.0F) << c.what;

        c.end();
        EXPECT_FALSE(snapshot(1).status.authorized.get()) << c.what;
        EXPECT_EQ(snapshot(1).status.charging_state.get(), "charging_done") << c.what;
        EXPECT_FLOAT_EQ(consumer.getRequestedPower(), 0.0F) << c.what << ": nothing is asked once it ended";

        c.again();
        EXPECT_TRUE(snapshot(1).status.authorized.get()) << c.what;
        EXPECT_EQ(snapshot(1).status.charging_state.get(), "not_charging") << c.what;
        EXPECT_FLOAT_EQ(consumer.getRequestedPower(), 22000.0F) << c.what;
        registry().unregisterCP(InternalId(1));
    }
}

TEST_F(CPAuthTest, ChargePointsHoldingATokenFromASource)
{
    addThree();
    grant(1, "CARD", AuthorizedByE::RFID);
    withCP(2, [](RegisteredCP& cp) {
        cp.status.auth_pending.set(true);
        cp.status.token.set(stl::String("CARD"));
        cp.authorizedBy = AuthorizedByE::RFID;
    });
    grant(3, "CARD", AuthorizedByE::OCPP);
    EXPECT_EQ(registry().getCPsWithToken(stl::String("CARD"), AuthorizedByE::RFID),
              (std::vector<InternalId>{InternalId(1), InternalId(2)}));
    EXPECT_TRUE(registry().getCPsWithToken(stl::String("NONE"), AuthorizedByE::RFID).empty());
}

TEST_F(CPAuthTest, MaintenanceEndsAuthorizationsSessionsAndPendingOnes)
{
    addThree();
    grant(1, "A", AuthorizedByE::RFID);
    withCP(2, [](RegisteredCP& cp) {
        cp.status.auth_pending.set(true);
        cp.status.token.set(stl::String("P"));
        cp.authorizedBy = AuthorizedByE::RFID;
    });
    registry().handleCPEvent(event(CPEventE::ChargingStarted, 3));
    test::LogCapture log;

    registry().checkAuthTimers(true, true);

    EXPECT_FALSE(snapshot(1).status.authorized.get());
    EXPECT_TRUE(snapshot(2).isFree()) << "pending authorizations end too";
    EXPECT_TRUE(snapshot(2).status.token.get().empty());
    EXPECT_EQ(log.count("info", "Maintenance mode"), 3U);
    EXPECT_EQ(m_vendor.deauthorizeCount(), 1U);

    plugIn(2);
    registry().checkAuthTimers(true, true);
    EXPECT_TRUE(snapshot(2).isFree()) << "nothing is authorized in maintenance";
}

TEST_F(CPAuthTest, AutomaticAuthorizationTakesIdleChargePointsWithAVehicle)
{
    addThree();
    plugIn(1);
    plugIn(2);
    withCP(2, [](RegisteredCP& cp) {
        cp.status.auth_pending.set(true);
        cp.status.token.set(stl::String("P"));
    });
    registry().checkAuthTimers(false, false);
    EXPECT_TRUE(snapshot(1).isFree());

    registry().checkAuthTimers(true, false);
    EXPECT_TRUE(snapshot(1).status.authorized.get());
    EXPECT_EQ(snapshot(1).status.token.get(), "auto");
    EXPECT_EQ(snapshot(1).authorizedBy, AuthorizedByE::Auto);
    EXPECT_FALSE(snapshot(2).status.authorized.get()) << "a pending charge point is not idle";
    EXPECT_TRUE(snapshot(3).isFree()) << "no vehicle";
}

TEST_F(CPAuthTest, TimeWindowAuthorizesWhileOpenAndEndsOnlyItsOwnAuthorizations)
{
    addThree();
    plugIn(1);
    cp::InternalId window;
    ASSERT_EQ(AuthTimerManager::addAuthTimer(firstHourOnThursday(), window), stl::ErrorE::Ok);

    registry().checkAuthTimers(true, false);
    EXPECT_TRUE(snapshot(1).status.authorized.get());
    EXPECT_EQ(snapshot(1).authorizedBy, AuthorizedByE::Timer) << "an open window comes before automatic authorization";
    EXPECT_EQ(snapshot(1).status.token.get(), "timer");

    // A card used while the window is open keeps its authorization when the window closes.
    plugIn(2);
    ASSERT_EQ(registry().authorizeSession(stl::String("CARD"), AuthorizedByE::RFID, target(2)), stl::ErrorE::Ok);

    m_clock.advanceMs(59 * 60 * 1000);  // 00:59: still open
    registry().checkAuthTimers(false, false);
    EXPECT_TRUE(snapshot(1).status.authorized.get());

    m_clock.advanceMs(60 * 1000);  // 01:00: closed
    m_vendor.clear();
    registry().checkAuthTimers(false, false);
    EXPECT_FALSE(snapshot(1).status.authorized.get());
    EXPECT_EQ(snapshot(1).status.charging_state.get(), "charging_done");
    EXPECT_TRUE(snapshot(2).status.authorized.get());
    EXPECT_EQ(m_vendor.deauthorizeCount(), 1U);
    EXPECT_FALSE(m_vendor.calledUnderRegistryLock());
}

TEST_F(CPAuthTest, TimerAuthorizationEndsWhenTheLastWindowIsDisabledWhileOpen)
{
    addCP(1);
    plugIn(1);
    cp::InternalId id;
    ASSERT_EQ(AuthTimerManager::addAuthTimer(firstHourOnThursday(), id), stl::ErrorE::Ok);
    registry().checkAuthTimers(false, false);
    ASSERT_EQ(snapshot(1).authorizedBy, AuthorizedByE::Timer);

    AuthTimer disabled = firstHourOnThursday();
    disabled.internal_id.set(id);
    disabled.enable.set(false);
    ASSERT_EQ(AuthTimerManager::editAuthTimer(disabled), stl::ErrorE::Ok);
    ASSERT_FALSE(AuthTimerManager::enabled());
    registry().checkAuthTimers(false, false);
    EXPECT_FALSE(snapshot(1).status.authorized.get());
}

TEST_F(CPAuthTest, TimerAuthorizationEndsWhenTheLastWindowIsDeletedWhileOpen)
{
    addCP(1);
    plugIn(1);
    cp::InternalId id;
    ASSERT_EQ(AuthTimerManager::addAuthTimer(firstHourOnThursday(), id), stl::ErrorE::Ok);
    registry().checkAuthTimers(false, false);
    ASSERT_EQ(snapshot(1).authorizedBy, AuthorizedByE::Timer);

    ASSERT_EQ(AuthTimerManager::deleteAuthTimer(id), stl::ErrorE::Ok);
    registry().checkAuthTimers(true, false);
    EXPECT_FALSE(snapshot(1).status.authorized.get());
    EXPECT_EQ(snapshot(1).status.charging_state.get(), "charging_done") << "not taken again by auto";
}

TEST_F(CPAuthTest, APendingWindowAuthorizationIsDroppedWhenNoWindowIsOpen)
{
    addCP(1);
    ASSERT_EQ(registry().authorizeSession(stl::String("timer"), AuthorizedByE::Timer, target(1)), stl::ErrorE::Ok);
    ASSERT_TRUE(snapshot(1).status.auth_pending.get());
    m_vendor.clear();
    registry().checkAuthTimers(false, false);
    EXPECT_FALSE(snapshot(1).status.auth_pending.get());
    EXPECT_FALSE(snapshot(1).status.authorized.get());
    EXPECT_EQ(snapshot(1).authorizedBy, AuthorizedByE::NotCharging);
    EXPECT_EQ(snapshot(1).status.token.get(), "");
    EXPECT_EQ(m_vendor.deauthorizeCount(), 0U) << "nothing reached the device";
    plugIn(1);
    EXPECT_FALSE(snapshot(1).status.authorized.get()) << "no vehicle takes it any more";
}

TEST_F(CPAuthTest, CardEffectsReachTheRightZones)
{
    addThree();
    registry().showRfidAcceptedEffect({InternalId(2), InternalId(9)});
    EXPECT_EQ(LEDStripManager::instance().temporaryEffect(1), TemporaryEffectE::RFIDAccepted);
    EXPECT_EQ(LEDStripManager::instance().temporaryEffect(0), TemporaryEffectE::None);

    registry().showRfidRejectedEffect();
    for (size_t zone = 0; zone < 3; ++zone) {
        EXPECT_EQ(LEDStripManager::instance().temporaryEffect(zone), TemporaryEffectE::RFIDRejected) << zone;
    }
}

TEST_F(CPAuthTest, RfidEventsAreObservedButNeverQueued)
{
    struct Probe : stl::event::EventBase {
        Probe() : EventBase(100, 0, 0) {}
        stl::UniquePtr<stl::event::EventBase> clone() const override
        {
            return stl::UniquePtr<stl::event::EventBase>(new Probe());
        }
    };
    Probe probe;
    test::LogCapture log;
    EXPECT_FALSE(GeneralCPManager::rfidEventFilter(probe));
    EXPECT_TRUE(log.contains("info", "[GeneralCPManager] RFID event observed: type=100"));

    stl::event::channel::EventSource rfidEvents;
    ASSERT_TRUE(rfidEvents.subscribe(registry().rfidEventReceiver(), GeneralCPManager::rfidEventFilter));
    rfidEvents.emit(probe.clone());
    EXPECT_FALSE(registry().rfidEventReceiver().receive().hasValue());
}

}  // namespace
}  // namespace zarn::cp
