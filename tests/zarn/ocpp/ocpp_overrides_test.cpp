// The central system's changes outlive a rebuild of the document, unless the installer has
// changed the same value since.
#include "zarn/ocpp/ocpp_overrides.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"
#include "zarn/ocpp/charge_point_config.h"
#include "zarn/ocpp/ocpp_ini_builder.h"

namespace {

using nlohmann::json;

class OcppOverridesTest : public ::testing::Test {
protected:
    // One start of the 1.6 service: build, apply, wire the sinks.
    std::unique_ptr<ChargePointDemoConfig> start(const json& settings)
    {
        auto demo = std::make_unique<ChargePointDemoConfig>(buildIniFromJson(settings, true, OcppStationData{}));
        overrides = std::make_unique<zarn::OcppOverrides>(dir.file("ocpp/ocpp16-overrides.ini"));
        overrides->apply(demo->document);
        auto sink = [this](const std::string& s, const std::string& k, const std::string& v) {
            overrides->record(s, k, v);
        };
        demo->ocppConfig.setChangeSink(sink);
        demo->stackConfig.setChangeSink(sink);
        return demo;
    }

    zarn::test::TempDir dir;
    std::unique_ptr<zarn::OcppOverrides> overrides;
};

TEST_F(OcppOverridesTest, CentralChangesLastAcrossRestarts)
{
    const json settings{{"server_url", "ws://a/ocpp"}, {"authorization_key", "0a1b2c"}};
    {
        auto demo = start(settings);
        demo->ocppConfig.setConfiguration("AuthorizationKey", "ffeedd");
        demo->ocppConfig.setConfiguration("ConnectionUrl", "ws://b/ocpp");
        demo->ocppConfig.setConfiguration("HeartbeatInterval", "-1");  // refused: not recorded
        demo->stackConfig.setConfigValue("TlsServerCertificateCa", "./central_root.pem");
    }
    auto demo = start(settings);
    EXPECT_EQ(demo->ocppConfig.authorizationKey(), "ffeedd");
    EXPECT_EQ(demo->stackConfig.connexionUrl(), "ws://b/ocpp");
    EXPECT_EQ(demo->stackConfig.tlsServerCertificateCa(), "./central_root.pem");
    EXPECT_EQ(demo->ocppConfig.heartbeatInterval(), std::chrono::seconds(300));

    struct stat info {};
    ASSERT_EQ(::stat(overrides->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(OcppOverridesTest, InstallerChangeSinceWinsAndDropsTheEntry)
{
    {
        auto demo = start(json{{"server_url", "ws://a/ocpp"}, {"authorization_key", "0a1b2c"}});
        demo->ocppConfig.setConfiguration("ConnectionUrl", "ws://central/ocpp");
        demo->ocppConfig.setConfiguration("AuthorizationKey", "ffeedd");
    }
    // The installer sets a new URL; the key stays as it was.
    const json changed{{"server_url", "ws://installer/ocpp"}, {"authorization_key", "0a1b2c"}};
    {
        auto demo = start(changed);
        EXPECT_EQ(demo->stackConfig.connexionUrl(), "ws://installer/ocpp");
        EXPECT_EQ(demo->ocppConfig.authorizationKey(), "ffeedd");
    }
    const std::string text = zarn::test::readFile(overrides->path());
    EXPECT_EQ(text.find("ConnectionUrl"), std::string::npos);
    // The fingerprint of a secret base value, never the value itself.
    EXPECT_EQ(text.find("0a1b2c"), std::string::npos);
    auto again = start(changed);
    EXPECT_EQ(again->stackConfig.connexionUrl(), "ws://installer/ocpp");
}

// The installer's security profile is kept and overridden as every other installer value: the
// central system's change holds until the installer chooses another profile.
TEST_F(OcppOverridesTest, TheInstallersSecurityProfileGivesWayToTheCentralSystemsUntilItChanges)
{
    const json profile1{{"authorization_key", "0a1b2c3d4e5f"}, {"security_profile", 1}};
    EXPECT_EQ(start(profile1)->ocppConfig.securityProfile(), 1u);
    {
        auto demo = start(profile1);
        demo->ocppConfig.setConfiguration("SecurityProfile", "2");
    }
    EXPECT_EQ(start(profile1)->ocppConfig.securityProfile(), 2u) << "the central system's change";
    json profile3 = profile1;
    profile3["security_profile"] = 3;
    EXPECT_EQ(start(profile3)->ocppConfig.securityProfile(), 3u) << "the installer chose again";
    EXPECT_EQ(start(profile3)->ocppConfig.securityProfile(), 3u);
}

TEST_F(OcppOverridesTest, GarbledFileAppliesNothing)
{
    zarn::test::writeFile(dir.file("ocpp/ocpp16-overrides.ini"), "");
    ::mkdir(dir.file("ocpp").c_str(), 0700);
    zarn::test::writeFile(dir.file("ocpp/ocpp16-overrides.ini"), "[Ocpp]\nCpoName=X\n\x01\x02garbage\n[Ocpp.base]\n");
    auto demo = start(json::object());
    EXPECT_EQ(demo->ocppConfig.cpoName(), "ZARNtech");
}

TEST_F(OcppOverridesTest, ValueTheKeyCannotHoldIsDroppedAtTheNextStart)
{
    const json settings{{"server_url", "ws://a/ocpp"}};
    {
        // As an earlier version kept them: any value the central system sent.
        auto demo = start(settings);
        overrides->record("Ocpp", "HeartbeatInterval", "abc");
        overrides->record("Ocpp", "CpoName", "North");
    }
    auto demo = start(settings);
    EXPECT_EQ(demo->ocppConfig.heartbeatInterval(), std::chrono::seconds(300)) << "the installer's value";
    EXPECT_EQ(demo->ocppConfig.cpoName(), "North");
    EXPECT_EQ(zarn::test::readFile(overrides->path()).find("HeartbeatInterval"), std::string::npos);
}

}  // namespace
