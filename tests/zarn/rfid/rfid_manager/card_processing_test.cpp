// The card road: what a tap on a (virtual) reader leads to, by the whitelist, the OCPP answer,
// the sessions already held, card learning, DESFire routing and the authorization switch.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_protocol_service.h"
#include "support/log_capture.h"
#include "support/rfid_station_fixture.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/protocol/protocol_proxy_manager.h"

namespace zarn::rfid {
namespace {

using cp::common::AuthorizedByE;
using protocol::IProtocolService;
using protocol::ProtocolTypeE;
using test::FakeProtocolService;
using test::LogCapture;

constexpr uint32_t kAccepted = 6;
constexpr uint32_t kRejected = 7;
constexpr uint32_t kPending = 11;

class CardRoad : public test::RFIDStationTest {
protected:
    // Registers a fake OCPP service of that type; the manager owns it.
    FakeProtocolService* addService(ProtocolTypeE type, const char* name)
    {
        auto* service = new FakeProtocolService(type, name);
        protocol::ProtocolProxyManager::instance().registerService(stl::UniquePtr<protocol::IProtocolService>(service));
        return service;
    }

    nlohmann::json last() { return seen().back().json; }
};

TEST_F(CardRoad, UnknownCardFollowsTheOcppAnswer)
{
    addCP(1);
    FakeProtocolService* ocpp = addService(ProtocolTypeE::Ocpp16, "ocpp16");
    struct Case {
        const char* uid;
        uint32_t answer;
        const char* reason;  // null: accepted
    };
    const Case cases[] = {
        {"A1", IProtocolService::kAuthorizeRejected, "server_rejected"},
        {"A2", IProtocolService::kAuthorizeNotConnected, "not_found"},
        {"A3", IProtocolService::kAuthorizeNotAvailable, "not_found"},
        {"A4", 7, "not_found"},  // an answer outside the codes is no acceptance
        {"A0", IProtocolService::kAuthorizeAccepted, nullptr},
    };
    plugIn(1);
    for (const Case& c : cases) {
        clearSeen();
        ocpp->setAnswer(c.answer);
        tap(c.uid);
        ASSERT_EQ(seenTypes(), (std::vector<uint32_t>{kPending, c.reason ? kRejected : kAccepted})) << c.uid;
        EXPECT_EQ(seen()[0].json, (nlohmann::json{{"event", "rfid_card_pending"}, {"uid", c.uid}}));
        if (c.reason != nullptr) {
            EXPECT_EQ(last(), (nlohmann::json{{"event", "rfid_card_rejected"}, {"uid", c.uid}, {"reason", c.reason}}));
            EXPECT_FALSE(snapshot(1).status.authorized.get()) << c.uid;
        } else {
            EXPECT_EQ(last(),
                      (nlohmann::json{{"event", "rfid_card_accepted"}, {"uid", c.uid}, {"cp_internal_ids", {1}}}));
            const cp::RegisteredCP record = snapshot(1);
            EXPECT_TRUE(record.status.authorized.get());
            EXPECT_EQ(record.authorizedBy, AuthorizedByE::OCPP);
            EXPECT_EQ(record.status.token.get(), "A0");
        }
    }
    ASSERT_EQ(ocpp->questions().size(), 5U);
    EXPECT_EQ(ocpp->questions()[0].token, "A1");
    EXPECT_EQ(ocpp->questions()[0].type, IProtocolService::IdTokenTypeE::Iso14443);
}

TEST_F(CardRoad, UnknownCardGoesToTheRunningOcppServiceWithItsTokenType)
{
    addCP(1);
    // Nothing registered: not found at once, with nothing to wait for.
    tap("B1");
    EXPECT_EQ(seenTypes(), std::vector<uint32_t>{kRejected});
    EXPECT_EQ(last()["reason"], "not_found");

    FakeProtocolService* v16 = addService(ProtocolTypeE::Ocpp16, "ocpp16");
    FakeProtocolService* v201 = addService(ProtocolTypeE::Ocpp201, "ocpp21");
    v16->setRunning(false);
    v201->setAnswer(IProtocolService::kAuthorizeRejected);
    LogCapture log;
    tap("V:E0040150");
    EXPECT_TRUE(v16->questions().empty());
    ASSERT_EQ(v201->questions().size(), 1U);
    EXPECT_EQ(v201->questions()[0].token, "E0040150");  // without its prefix
    EXPECT_EQ(v201->questions()[0].type, IProtocolService::IdTokenTypeE::Iso15693);
    EXPECT_TRUE(log.contains("warning", "RFID UID [E0040150] not in local DB and rejected by ocpp21 — denying"));

    // Running without its central system: refused at once as well.
    v201->setConnectionStatus(protocol::ProtocolConnectionStatusE::Disconnected);
    v201->setAnswer(IProtocolService::kAuthorizeNotConnected);
    clearSeen();
    tap("B3");
    EXPECT_EQ(seenTypes(), std::vector<uint32_t>{kRejected});
    EXPECT_EQ(last()["reason"], "not_found");

    // Neither runs: nobody is asked and the card is not let through.
    v201->setRunning(false);
    clearSeen();
    tap("B2");
    EXPECT_EQ(v201->questions().size(), 2U);
    EXPECT_EQ(seenTypes(), std::vector<uint32_t>{kRejected});
    EXPECT_EQ(last()["reason"], "not_found");
}

TEST_F(CardRoad, WhitelistedCardsAreDecidedLocally)
{
    addCP(1);
    FakeProtocolService* ocpp = addService(ProtocolTypeE::Ocpp16, "ocpp16");
    const long now = m_clock.utcSeconds() * 1000;
    whitelist("EXPIRED", true, true, now - 1000);
    whitelist("OFF", false);
    whitelist("OFF-AND-EXPIRED", false, true, now - 1000);
    whitelist("NEVER-EXPIRES", true, true, 0);
    whitelist("VALID", true, true, now + 3600000);
    struct Case {
        const char* uid;
        const char* reason;  // null: accepted
    };
    const Case cases[] = {
        {"EXPIRED", "expired"},     {"OFF", "deactivated"}, {"OFF-AND-EXPIRED", "deactivated"},
        {"NEVER-EXPIRES", nullptr}, {"VALID", nullptr},
    };
    for (const Case& c : cases) {
        clearSeen();
        tap(c.uid);
        if (c.reason != nullptr) {
            EXPECT_EQ(seenTypes(), std::vector<uint32_t>{kRejected}) << c.uid;
            EXPECT_EQ(last()["reason"], c.reason) << c.uid;
        } else {
            EXPECT_EQ(seenTypes(), (std::vector<uint32_t>{kPending, kAccepted})) << c.uid;
            EXPECT_EQ(snapshot(1).authorizedBy, AuthorizedByE::RFID) << c.uid;
            registry().deauthorize(stl::String(c.uid));  // free for the next card
        }
    }
    EXPECT_TRUE(ocpp->questions().empty());
}

TEST_F(CardRoad, WhitelistedCardStopsItsOwnSessionAndStartsAnewAfterwards)
{
    addCP(1);
    addCP(2);
    whitelist("OWNER");
    tap("OWNER");  // no vehicle anywhere: both charge points wait for one with the card
    ASSERT_EQ(last()["cp_internal_ids"], (nlohmann::json{1, 2}));
    EXPECT_TRUE(snapshot(1).status.auth_pending.get());

    clearSeen();
    tap("OWNER");
    EXPECT_EQ(seenTypes(), std::vector<uint32_t>{kAccepted});
    EXPECT_EQ(last()["cp_internal_ids"], (nlohmann::json{1, 2}));
    EXPECT_TRUE(snapshot(1).isFree());
    EXPECT_TRUE(snapshot(2).isFree());

    clearSeen();
    plugIn(2);
    tap("OWNER");
    EXPECT_EQ(seenTypes(), (std::vector<uint32_t>{kPending, kAccepted}));
    EXPECT_EQ(last()["cp_internal_ids"], (nlohmann::json{2}));
    EXPECT_TRUE(snapshot(2).status.authorized.get());
}

TEST_F(CardRoad, FinishedVehicleIsStartedAgainOnlyByTheCardThatStartedIt)
{
    addCP(1);
    addCP(2);
    plugIn(1);
    whitelist("OWNER");
    whitelist("STRANGER");
    tap("OWNER");
    ASSERT_EQ(last()["cp_internal_ids"], (nlohmann::json{1}));
    tap("OWNER");  // tap to stop: the vehicle stays plugged in, finished
    ASSERT_EQ(snapshot(1).status.charging_state.get(), "charging_done");

    // Another driver who taps before plugging in arms the empty charge point, not the finished
    // vehicle.
    clearSeen();
    tap("STRANGER");
    EXPECT_EQ(seenTypes(), (std::vector<uint32_t>{kPending, kAccepted}));
    EXPECT_EQ(last()["cp_internal_ids"], (nlohmann::json{2}));
    EXPECT_TRUE(snapshot(1).isFree());
    EXPECT_EQ(snapshot(1).status.charging_state.get(), "charging_done");
    EXPECT_TRUE(snapshot(2).status.auth_pending.get());
    tap("STRANGER");  // and takes it back
    ASSERT_TRUE(snapshot(2).isFree());

    // The owner's card starts its own vehicle again.
    clearSeen();
    tap("OWNER");
    EXPECT_EQ(seenTypes(), (std::vector<uint32_t>{kPending, kAccepted}));
    EXPECT_EQ(last()["cp_internal_ids"], (nlohmann::json{1}));
    EXPECT_TRUE(snapshot(1).status.authorized.get());
    EXPECT_EQ(snapshot(1).authorizedBy, AuthorizedByE::RFID);
    EXPECT_TRUE(snapshot(2).isFree());

    // A vehicle last started and stopped remotely is no card's to start.
    ASSERT_EQ(registry().authorize(cp::InternalId(1), stl::String("APP"), AuthorizedByE::Remote), stl::ErrorE::Ok);
    ASSERT_EQ(registry().deauthorize(cp::InternalId(1), AuthorizedByE::Remote), stl::ErrorE::Ok);
    clearSeen();
    tap("OWNER");
    EXPECT_EQ(last()["cp_internal_ids"], (nlohmann::json{2}));
    EXPECT_TRUE(snapshot(1).isFree());
    EXPECT_TRUE(snapshot(2).status.auth_pending.get());
}

TEST_F(CardRoad, CardAcceptedByOcppIsAskedAgainInsteadOfStoppingItsSession)
{
    addCP(1);
    plugIn(1);
    FakeProtocolService* ocpp = addService(ProtocolTypeE::Ocpp16, "ocpp16");
    tap("REMOTE-CARD");
    ASSERT_EQ(snapshot(1).authorizedBy, AuthorizedByE::OCPP);
    tap("REMOTE-CARD");
    EXPECT_EQ(ocpp->questions().size(), 2U);
    EXPECT_TRUE(snapshot(1).status.authorized.get());
}

TEST_F(CardRoad, SeveralWaitingVehiclesRefuseTheGrant)
{
    addCP(1);
    addCP(2);
    plugIn(1);
    plugIn(2);
    whitelist("CARD");
    LogCapture log;
    tap("CARD");
    EXPECT_EQ(seenTypes(), (std::vector<uint32_t>{kPending, kRejected}));
    EXPECT_EQ(last()["reason"], "ambiguous_target");
    EXPECT_TRUE(log.contains("warning", "RFID UID [CARD] refused by CP manager ("));
}

TEST_F(CardRoad, RetapWhileTheDecisionIsOpenGivesNothing)
{
    addCP(1);
    plugIn(1);
    FakeProtocolService* ocpp = addService(ProtocolTypeE::Ocpp16, "ocpp16");
    ocpp->hold();
    std::thread first([this] { tap("SLOW"); });
    ASSERT_TRUE(ocpp->waitForQuestions(1));
    LogCapture log;
    tap("SLOW");  // the same card again, on another thread, while the first waits for OCPP
    EXPECT_EQ(seenTypes(), std::vector<uint32_t>{kPending});
    EXPECT_TRUE(log.contains("info", "RFID OCPP authorize already in flight for UID [SLOW] — ignoring re-tap"));
    // The manager stays usable while the central system answers.
    EXPECT_EQ(manager().cardCount(), 0U);
    ocpp->release();
    first.join();
    EXPECT_EQ(seenTypes(), (std::vector<uint32_t>{kPending, kAccepted}));
    EXPECT_EQ(ocpp->questions().size(), 1U);
}

TEST_F(CardRoad, OnlyAcceptedRejectedAndPendingReachTheWebSocketClients)
{
    addCP(1);
    plugIn(1);
    addService(ProtocolTypeE::Ocpp16, "ocpp16");
    LogCapture log;
    whitelist("W");  // added: 1
    tap("W");        // pending 11, accepted 6
    tap("UNKNOWN");  // pending 11, rejected 7
    ASSERT_EQ(manager().setReaderSimulatedState(m_readerId, stl::driver::rfid::RFIDConnectionStateE::Offline),
              stl::ErrorE::Ok);  // reader status 10
    RFIDManager::ReaderCallbackContext context{&manager(), m_readerId};
    RFIDManager::_cardRemoveCallback(&context);             // removed 3
    ASSERT_EQ(manager().cardDelete("W"), stl::ErrorE::Ok);  // deleted 4
    EXPECT_EQ(seenTypes(), (std::vector<uint32_t>{kPending, kAccepted, kPending, kRejected, 10, 3, 4}));
    EXPECT_EQ(log.count("debug", "Forwarding RFID event type "), 4U);
    for (const uint32_t type : {kPending, kAccepted, kRejected}) {
        EXPECT_TRUE(log.contains("debug", "Forwarding RFID event type " + std::to_string(type) + " "));
    }
    EXPECT_EQ(log.count("debug", "Emitting websocket event: 100"), 4U);
}

TEST_F(CardRoad, CardAuthorizationSwitchedOffGrantsAndStopsNothing)
{
    addCP(1);
    plugIn(1);
    FakeProtocolService* ocpp = addService(ProtocolTypeE::Ocpp16, "ocpp16");
    whitelist("KNOWN");
    tap("KNOWN");
    ASSERT_TRUE(snapshot(1).status.authorized.get());

    RFIDManagerConfig config = manager().config();
    config.rfid_authorization_enabled = false;
    manager().configure(config);
    m_readerId = manager().config().readers_config[0].internal_id.get();
    clearSeen();

    for (const char* uid : {"KNOWN", "STRANGER", "V:E004"}) {
        clearSeen();
        tap(uid);
        EXPECT_EQ(seenTypes(), std::vector<uint32_t>{kRejected}) << uid;
        EXPECT_EQ(last()["reason"], "authorization_disabled") << uid;
    }
    EXPECT_TRUE(snapshot(1).status.authorized.get());  // the running session was not stopped by the tap
    EXPECT_EQ(ocpp->questions().size(), 0U);

    // Learning still takes cards.
    manager().cardLoadStart();
    clearSeen();
    tap("NEWCARD");
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(manager().cardLoadStatus().uid, "NEWCARD");
}

TEST_F(CardRoad, LearningCapturesTheNextCardWithoutItsPrefix)
{
    addCP(1);
    plugIn(1);
    manager().cardLoadStart();
    tap("V:E0040150ABCD");
    EXPECT_TRUE(seen().empty());
    const RFIDCardLoadStatus learned = manager().cardLoadStatus();
    EXPECT_EQ(learned.status, RFIDCardLoadStatusE::Successful);
    EXPECT_EQ(learned.uid, "E0040150ABCD");
    EXPECT_FALSE(snapshot(1).status.authorized.get());
}

TEST_F(CardRoad, DesfireCardsWaitForTheServerWhenDesfireIsOn)
{
    addCP(1);
    plugIn(1);
    FakeProtocolService* ocpp = addService(ProtocolTypeE::Ocpp16, "ocpp16");
    RFIDManagerConfig config = manager().config();
    config.desfire_enabled = true;
    manager().configure(config);
    m_readerId = manager().config().readers_config[0].internal_id.get();
    clearSeen();

    manager().cardLoadStart();  // a DESFire card is not learned while DESFire is on
    tap("DF:04A1B2C3");
    EXPECT_EQ(seenTypes(), std::vector<uint32_t>{kPending});
    EXPECT_EQ(manager().cardLoadStatus().status, RFIDCardLoadStatusE::InProgress);
    manager().cardLoadStop();

    RFIDManager::PendingVerification request;
    ASSERT_TRUE(manager().getPendingServerVerification(request));
    EXPECT_EQ(request.uid, "04A1B2C3");
    EXPECT_TRUE(request.desfire);
    EXPECT_FALSE(manager().getPendingServerVerification(request));
    manager().requeuePendingVerification(request);
    ASSERT_TRUE(manager().getPendingServerVerification(request));

    clearSeen();
    manager().handleServerVerificationResult("04A1B2C3", true);
    EXPECT_EQ(seenTypes(), std::vector<uint32_t>{kAccepted});
    EXPECT_EQ(last()["cp_internal_ids"], nlohmann::json::array());
    EXPECT_FALSE(snapshot(1).status.authorized.get());  // the server's verdict authorizes nothing
    manager().handleServerVerificationResult("04A1B2C3", false);
    EXPECT_EQ(last()["reason"], "server_rejected");
    EXPECT_TRUE(ocpp->questions().empty());
}

// Taps while the cloud server is out of reach: the queue keeps the newest cards up to its bound,
// and each card pushed out is refused once, with a warning, and never reaches the server.
TEST_F(CardRoad, DesfireQueueRefusesItsOldestCardBeyondItsBound)
{
    addCP(1);
    RFIDManagerConfig config = manager().config();
    config.desfire_enabled = true;
    manager().configure(config);
    m_readerId = manager().config().readers_config[0].internal_id.get();
    const size_t bound = RFIDManager::kMaxPendingVerifications;
    const auto uid = [](size_t i) { return "0A" + std::to_string(i); };
    for (size_t i = 0; i < bound; ++i) {
        tap(("DF:" + uid(i)).c_str());
    }
    clearSeen();
    LogCapture log;
    tap(("DF:" + uid(bound)).c_str());
    ASSERT_EQ(seenTypes(), (std::vector<uint32_t>{kRejected, kPending}));
    EXPECT_EQ(seen()[0].json,
              (nlohmann::json{{"event", "rfid_card_rejected"}, {"uid", uid(0)}, {"reason", "not_found"}}));
    EXPECT_EQ(seen()[1].json["uid"], uid(bound));
    EXPECT_TRUE(
        log.contains("warning", "DESFire verification queue full (16 cards), refusing the oldest waiting card [0A0]"))
        << log.text();

    // The server takes the oldest waiting card and puts it back while it works on it; a tap in
    // between fills the queue again, and the card behind the one under way is refused instead.
    RFIDManager::PendingVerification underWay;
    ASSERT_TRUE(manager().getPendingServerVerification(underWay));
    EXPECT_EQ(std::string(underWay.uid.c_str()), uid(1));
    tap(("DF:" + uid(bound + 1)).c_str());
    clearSeen();
    manager().requeuePendingVerification(underWay);
    ASSERT_EQ(seenTypes(), std::vector<uint32_t>{kRejected});
    EXPECT_EQ(last()["uid"], uid(2));

    std::vector<std::string> waiting;
    RFIDManager::PendingVerification request;
    while (manager().getPendingServerVerification(request)) {
        waiting.push_back(request.uid.c_str());
    }
    std::vector<std::string> expected{uid(1)};
    for (size_t i = 3; i <= bound + 1; ++i) {
        expected.push_back(uid(i));
    }
    EXPECT_EQ(waiting, expected);  // each refused card is gone; nothing is refused twice
    EXPECT_FALSE(snapshot(1).status.authorized.get());
}

TEST_F(CardRoad, PrefixesCountOnlyWithTextAfterThemAndInTheirExactCase)
{
    addCP(1);
    FakeProtocolService* ocpp = addService(ProtocolTypeE::Ocpp16, "ocpp16");
    ocpp->setAnswer(IProtocolService::kAuthorizeRejected);
    // DESFire is off: a "DF:" card takes the ordinary road as ISO 14443.
    tap("DF:0102");
    tap("DF:");
    tap("V:");
    tap("df:0A");
    tap("v:0B");
    const auto questions = ocpp->questions();
    ASSERT_EQ(questions.size(), 5U);
    const char* tokens[] = {"0102", "DF:", "V:", "df:0A", "v:0B"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(questions[i].token, tokens[i]);
        EXPECT_EQ(questions[i].type, IProtocolService::IdTokenTypeE::Iso14443) << tokens[i];
    }
}

}  // namespace
}  // namespace zarn::rfid
