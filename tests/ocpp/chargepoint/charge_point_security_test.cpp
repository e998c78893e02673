// ctest-timeout: 240
// The OCPP 1.6 charge point's security events against a strict central system: every event in
// the security log, sent once registered and kept for the next Accepted boot while offline;
// the events of the layer's own requests; the settings that turn notices and the log off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "ocpp/chargepoint/charge_point_fixture.h"
#include "support/test_support.h"

namespace {

class ChargePointSecurityTest : public ChargePointTest {
protected:
    void SetUp() override
    {
        ChargePointTest::SetUp();
        stack.set("SecurityEventNotificationEnabled", "true");
        stack.set("SecurityLogMaxEntriesCount", "100");
    }

    // The types of the SecurityEventNotifications sent, oldest first.
    std::vector<std::string> notified() const
    {
        std::vector<std::string> out;
        for (const json& payload : sent("SecurityEventNotification")) {
            out.push_back(payload["type"].get<std::string>());
        }
        return out;
    }
    // The types in the charge point's export of its whole log; {"none"} without one.
    std::vector<std::string> exported(IChargePoint& cp)
    {
        const std::string path = dir.file("security.jsonl");
        if (!cp.exportSecurityLog(path, std::nullopt, std::nullopt)) {
            return {"none"};
        }
        std::vector<std::string> out;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            out.push_back(json::parse(line)["type"].get<std::string>());
        }
        return out;
    }
};

TEST_F(ChargePointSecurityTest, EventsAreSentOnceRegisteredAndWaitForTheNextAcceptedBootWhileOffline)
{
    csms.answer("BootNotification",
                {{{"payload", {{"status", "Pending"}, {"currentTime", "now"}, {"interval", 1}}}},
                 {{"payload", {{"status", "Accepted"}, {"currentTime", "now"}, {"interval", 300}}}}});
    auto cp = make();
    ASSERT_TRUE(cp->start());
    // Before the Accepted boot nothing else leaves (the peer reports it as a fault).
    ASSERT_TRUE(csms.waitFor([&] { return notified().size() == 1; }, 10000));
    EXPECT_EQ(notified()[0], "StartupOfTheDevice");
    EXPECT_EQ(sent("BootNotification").size(), 2u);

    csms.kill();
    ASSERT_TRUE(csms.waitFor([&] { return handler.count("disconnected") == 1; }, 5000));
    const ocpp::types::DateTime before = ocpp::types::DateTime::now();
    EXPECT_TRUE(cp->securityEventNotification("TamperDetectionActivated", "lid opened"));
    // The schema's limits: a longer type is refused, a longer text cut.
    EXPECT_FALSE(cp->securityEventNotification(std::string(51, 'T'), "x"));
    EXPECT_TRUE(cp->securityEventNotification("InvalidMessages", std::string(300, 'i')));
    csms.drainFor(300);
    csms.restart();
    ASSERT_TRUE(csms.waitFor([&] { return notified().size() == 3; }, 15000));
    cp->stop();

    EXPECT_EQ(notified(),
              (std::vector<std::string>{"StartupOfTheDevice", "TamperDetectionActivated", "InvalidMessages"}));
    const auto payloads = sent("SecurityEventNotification");
    EXPECT_EQ(payloads[1]["techInfo"], "lid opened");
    EXPECT_EQ(payloads[2]["techInfo"].get<std::string>().size(), 255u);
    // The time of the event, not of its sending.
    ocpp::types::DateTime at;
    ASSERT_TRUE(at.fromString(payloads[1]["timestamp"].get<std::string>()));
    EXPECT_LT(std::abs(at.millis() - before.millis()), 1000) << payloads[1].dump();
    // After the reconnection they follow its boot.
    const auto order = actions();
    const auto lastBoot = std::find(order.rbegin(), order.rend(), "BootNotification");
    ASSERT_NE(lastBoot, order.rend());
    EXPECT_EQ(std::count(order.rbegin(), lastBoot, "SecurityEventNotification"), 2);
    EXPECT_EQ(sent("BootNotification").size(), 3u);
    expectNoFaults();
}

TEST_F(ChargePointSecurityTest, TheLayersOwnRequestsLogTheirSecurityEvents)
{
    ocpp.set("AuthorizationKey", "0a1b2c3d");
    auto cp = make();
    ASSERT_TRUE(cp->start());
    ASSERT_TRUE(accepted(*cp));
    ASSERT_TRUE(csms.waitFor([&] { return notified().size() == 1; }, 5000));
    struct Case {
        const char* action;
        json params;
        const char* type;      // the event that follows
        const char* techInfo;  // a part of its text
    };
    const Case cases[] = {
        {"InstallCertificate",
         {{"certificateType", "CentralSystemRootCertificate"}, {"certificate", "not a PEM"}},
         "InvalidCentralSystemCertificate",
         "does not read"},
        {"CertificateSigned", {{"certificateChain", "not a PEM"}}, "InvalidChargePointCertificate", "does not read"},
        {"SignedUpdateFirmware",
         {{"requestId", 5},
          {"firmware",
           {{"location", "https://127.0.0.1/fw.tar.gz"},
            {"retrieveDateTime", "2026-01-01T00:00:00Z"},
            {"signingCertificate", "not a PEM"},
            {"signature", "c2ln"}}}},
         "InvalidFirmwareSigningCertificate",
         "does not read"},
        {"Reset", {{"type", "Hard"}}, "ResetOrReboot", "Hard"},
        // Last: the new key reconnects at once.
        {"ChangeConfiguration",
         {{"key", "AuthorizationKey"}, {"value", "00112233445566778899"}},
         "ReconfigurationOfSecurityParameters",
         "AuthorizationKey changed"},
    };
    for (const Case& c : cases) {
        const size_t before = notified().size();
        json answer = csms.request(c.action, c.params);
        ASSERT_EQ(answer.value("ev", ""), "callResult") << c.action << " " << answer.dump();
        ASSERT_TRUE(csms.waitFor([&] { return notified().size() == before + 1; }, 5000)) << c.action;
        const json event = sent("SecurityEventNotification").back();
        EXPECT_EQ(event["type"], c.type) << c.action;
        EXPECT_NE(event["techInfo"].get<std::string>().find(c.techInfo), std::string::npos) << event.dump();
    }
    // The key itself is in no event.
    for (const json& event : sent("SecurityEventNotification")) {
        EXPECT_EQ(event.dump().find("00112233445566778899"), std::string::npos) << event.dump();
    }
    EXPECT_EQ(exported(*cp).size(), 6u);
    cp->stop();
    expectNoFaults();
}

TEST_F(ChargePointSecurityTest, NoticesAndTheLogFollowTheirSettings)
{
    struct Case {
        const char* what;
        const char* enabled;  // SecurityEventNotificationEnabled
        const char* cap;      // SecurityLogMaxEntriesCount
        std::vector<std::string> notified;
        std::vector<std::string> exported;
    };
    const Case cases[] = {
        {"sent and kept",
         "true",
         "100",
         {"StartupOfTheDevice", "MemoryExhaustion"},
         {"StartupOfTheDevice", "MemoryExhaustion"}},
        {"kept, never sent", "false", "100", {}, {"StartupOfTheDevice", "MemoryExhaustion"}},
        {"the cap keeps the newest", "false", "1", {}, {"MemoryExhaustion"}},
        // Without a log an event is told only while registered: the start's came before.
        {"sent while registered, not kept", "true", "0", {"MemoryExhaustion"}, {"none"}},
    };
    for (const Case& c : cases) {
        zarn::test::TempDir own;
        stack.set("DatabasePath", own.file("ocpp/ocpp16.db"));
        stack.set("SecurityEventNotificationEnabled", c.enabled);
        stack.set("SecurityLogMaxEntriesCount", c.cap);
        const size_t before = sent("SecurityEventNotification").size();
        auto cp = make();
        ASSERT_TRUE(cp->start()) << c.what;
        ASSERT_TRUE(accepted(*cp)) << c.what;
        EXPECT_TRUE(cp->securityEventNotification("MemoryExhaustion", "queue full")) << c.what;
        csms.waitFor([&] { return sent("SecurityEventNotification").size() == before + c.notified.size(); }, 5000);
        csms.drainFor(300);
        std::vector<std::string> got;
        for (size_t i = before; i < sent("SecurityEventNotification").size(); ++i) {
            got.push_back(sent("SecurityEventNotification")[i]["type"].get<std::string>());
        }
        EXPECT_EQ(got, c.notified) << c.what;
        EXPECT_EQ(exported(*cp), c.exported) << c.what;
        cp->stop();
    }
    expectNoFaults();
}

}  // namespace
