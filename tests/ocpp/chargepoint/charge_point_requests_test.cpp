// ctest-timeout: 240
// The OCPP 1.6 charge point against a strict central system: the requests whose answer changes
// what the layer does next. A triggered BootNotification's answer is the registration's, the
// GetConfiguration key limit, and RemoteStartTransaction authorized first when
// AuthorizeRemoteTxRequests is true and refused for a connector in a transaction.
#include <gtest/gtest.h>

#include <algorithm>

#include "ocpp/chargepoint/charge_point_fixture.h"
#include "support/test_support.h"

namespace {

TEST_F(ChargePointTest, ATriggeredBootsAnswerIsTheRegistrations)
{
    struct Case {
        const char* what;
        json answers;  // BootNotification answers, in order, the last repeated
        RegistrationStatus before;
        RegistrationStatus after;  // once the triggered boot was answered
        size_t bootsAfter;         // boots sent within the next 2.5 s after it
    };
    const json accepted = {{"payload", {{"status", "Accepted"}, {"currentTime", "now"}, {"interval", 300}}}};
    const json pending = {{"payload", {{"status", "Pending"}, {"currentTime", "now"}, {"interval", 1}}}};
    const json pendingLong = {{"payload", {{"status", "Pending"}, {"currentTime", "now"}, {"interval", 60}}}};
    const Case cases[] = {
        // Pending takes the registration back: the boot is repeated at its interval, and Accepted.
        {"accepted, then pending", json::array({accepted, pending, accepted}), RegistrationStatus::Accepted,
         RegistrationStatus::Pending, 1},
        // Accepted ends a long wait at once: no further boot.
        {"pending, then accepted", json::array({pendingLong, accepted}), RegistrationStatus::Pending,
         RegistrationStatus::Accepted, 0},
    };
    for (const Case& c : cases) {
        zarn::test::TempDir own;
        stack.set("DatabasePath", own.file("ocpp/ocpp16.db"));
        csms.answer("BootNotification", c.answers);
        const size_t bootsBefore = sent("BootNotification").size();
        auto cp = make();
        ASSERT_TRUE(cp->statusNotification(1, ChargePointStatus::Available, ChargePointErrorCode::NoError, "", "", ""));
        ASSERT_TRUE(cp->start()) << c.what;
        ASSERT_TRUE(csms.waitFor(
            [&] {
                return sent("BootNotification").size() == bootsBefore + 1 && cp->getRegistrationStatus() == c.before;
            },
            5000))
            << c.what;
        const size_t statusesBefore = sent("StatusNotification").size();
        json answer = csms.request("TriggerMessage", {{"requestedMessage", "BootNotification"}});
        EXPECT_EQ(answer["result"]["status"], "Accepted") << c.what << " " << answer.dump();
        EXPECT_TRUE(csms.waitFor([&] { return cp->getRegistrationStatus() == c.after; }, 3000)) << c.what;
        const size_t triggered = sent("BootNotification").size();
        EXPECT_EQ(triggered, bootsBefore + 2) << c.what;
        csms.drainFor(2500);
        EXPECT_EQ(sent("BootNotification").size(), triggered + c.bootsAfter) << c.what;
        // Registered again, the station's statuses follow.
        EXPECT_EQ(cp->getRegistrationStatus(), RegistrationStatus::Accepted) << c.what;
        EXPECT_GT(sent("StatusNotification").size(), statusesBefore) << c.what;
        cp->stop();
    }
    EXPECT_EQ(handler.count("boot Pending"), 2u);
    expectNoFaults();
}

TEST_F(ChargePointTest, GetConfigurationAsksForNoMoreKeysThanItsLimit)
{
    ocpp.set("GetConfigurationMaxKeys", "2");
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    struct Case {
        json keys;
        const char* ev;
        size_t known;  // keys answered (callResult)
    };
    const Case cases[] = {
        {json::array({"HeartbeatInterval"}), "callResult", 1},
        {json::array({"HeartbeatInterval", "NumberOfConnectors"}), "callResult", 2},
        {json::array({"HeartbeatInterval", "NumberOfConnectors", "MinimumStatusDuration"}), "callError", 0},
        // No keys asks for all, whatever the limit.
        {json::array(), "callResult", 0},
    };
    for (const Case& c : cases) {
        json params = json::object();
        if (!c.keys.empty()) {
            params["key"] = c.keys;
        }
        json answer = csms.request("GetConfiguration", params);
        EXPECT_EQ(answer["ev"], c.ev) << c.keys.dump() << " " << answer.dump();
        if (std::string(c.ev) == "callError") {
            EXPECT_EQ(answer["code"], "OccurenceConstraintViolation") << answer.dump();
        } else if (c.known > 0) {
            EXPECT_EQ(answer["result"]["configurationKey"].size(), c.known) << answer.dump();
        }
    }
    cp->stop();
    expectNoFaults();
}

TEST_F(ChargePointTest, RemoteStartIsAuthorizedFirstWhenTheSettingAsks)
{
    stack.set("CallRequestTimeout", "1000");
    struct Case {
        const char* what;
        const char* authorizeRemote;  // AuthorizeRemoteTxRequests
        json authorizeReplies;        // the central system's Authorize answers
        const char* status;           // the RemoteStartTransaction answer
        bool authorizeSent;
        bool handlerCalled;
    };
    const json invalid = {{"payload", {{"idTagInfo", {{"status", "Invalid"}}}}}};
    const json acceptedTag = {{"payload", {{"idTagInfo", {{"status", "Accepted"}}}}}};
    const json silent = {{"silent", true}};
    const Case cases[] = {
        {"not asked", "false", json::array({invalid}), "Accepted", false, true},
        {"authorized", "true", json::array({acceptedTag}), "Accepted", true, true},
        {"refused", "true", json::array({invalid}), "Accepted", true, false},
        {"no answer", "true", json::array({silent}), "Accepted", true, false},
    };
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    int n = 0;
    for (const Case& c : cases) {
        ocpp.set("AuthorizeRemoteTxRequests", c.authorizeRemote);
        csms.answer("Authorize", c.authorizeReplies);
        const std::string tag = "RS-" + std::to_string(++n);
        const size_t authorizesBefore = sent("Authorize").size();
        json answer = csms.request("RemoteStartTransaction", {{"idTag", tag}, {"connectorId", 1}});
        EXPECT_EQ(answer["result"]["status"], c.status) << c.what << " " << answer.dump();
        const std::string call = "remoteStart 1 " + tag;
        csms.waitFor([&] { return handler.count(call) == 1; }, 2500);
        EXPECT_EQ(handler.count(call), c.handlerCalled ? 1u : 0u) << c.what;
        EXPECT_EQ(sent("Authorize").size(), authorizesBefore + (c.authorizeSent ? 1 : 0)) << c.what;
        if (c.authorizeSent) {
            EXPECT_EQ(sent("Authorize").back()["idTag"], tag) << c.what;
        }
    }
    // A connector the station does not have is refused at once, unasked.
    ocpp.set("AuthorizeRemoteTxRequests", "true");
    const size_t authorizes = sent("Authorize").size();
    json answer = csms.request("RemoteStartTransaction", {{"idTag", "RS-9"}, {"connectorId", 9}});
    EXPECT_EQ(answer["result"]["status"], "Rejected") << answer.dump();
    csms.drainFor(300);
    EXPECT_EQ(sent("Authorize").size(), authorizes);
    cp->stop();
    expectNoFaults();
}

TEST_F(ChargePointTest, RemoteStartForAConnectorInATransactionIsRefusedUnasked)
{
    csms.answer("StartTransaction",
                json::array({{{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 42}}}}}));
    ocpp.set("AuthorizeRemoteTxRequests", "true");
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    int id = 0;
    ASSERT_EQ(cp->startTransaction(1, "TAG-1", id), AuthorizationStatus::Accepted);
    const size_t authorizes = sent("Authorize").size();
    json answer = csms.request("RemoteStartTransaction", {{"idTag", "RS-1"}, {"connectorId", 1}});
    EXPECT_EQ(answer["result"]["status"], "Rejected") << answer.dump();
    // The other connector, and the first once its transaction is over, take one.
    answer = csms.request("RemoteStartTransaction", {{"idTag", "RS-2"}, {"connectorId", 2}});
    EXPECT_EQ(answer["result"]["status"], "Accepted") << answer.dump();
    ASSERT_EQ(cp->stopTransaction(1, "TAG-1", Reason::Local), AuthorizationStatus::Accepted);
    answer = csms.request("RemoteStartTransaction", {{"idTag", "RS-3"}, {"connectorId", 1}});
    EXPECT_EQ(answer["result"]["status"], "Accepted") << answer.dump();
    ASSERT_TRUE(csms.waitFor([&] { return handler.count("remoteStart 1 RS-3") == 1; }, 2500));
    EXPECT_EQ(handler.count("remoteStart 1 RS-1"), 0u);
    EXPECT_EQ(sent("Authorize").size(), authorizes + 2) << "the refused one was not asked";
    cp->stop();
    expectNoFaults();
}

}  // namespace
