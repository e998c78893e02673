// The OCPP INI document built from the settings object and the station data.
#include "zarn/ocpp/ocpp_ini_builder.h"

#include <gtest/gtest.h>

#include "zarn/ocpp/ocpp_config.h"

namespace {

using nlohmann::json;
using ocpp::helpers::IniFile;

const OcppStationData kStation{"Operator", "ModelX", "SN-77", "3.0.0", 0};

IniFile build(const json& settings, bool isOcpp16 = true, size_t chargePoints = 0)
{
    OcppStationData station = kStation;
    station.chargePointCount = chargePoints;
    return buildIniFromJson(settings, isOcpp16, station);
}

TEST(OcppIniBuilder, ConnectorCountIsTheRegisteredChargePointsOrOne)
{
    const std::pair<size_t, const char*> cases[] = {{0, "1"}, {1, "1"}, {3, "3"}};
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(build(json::object(), true, count).get(OCPP_PARAMS, "NumberOfConnectors"), text) << count;
    }
}

TEST(OcppIniBuilder, HeartbeatIntervalFromANumberOnly)
{
    const std::pair<json, const char*> cases[] = {
        {json{{"heartbeat_interval", 45.9}}, "45"},
        {json{{"heartbeat_interval", 60}}, "60"},
        {json{{"heartbeat_interval", "60"}}, "300"},
        {json::object(), "300"},
        {json{{"heartbeat_interval", 30u}}, "30"},
        {json{{"heartbeat_interval", -5}}, "300"},
        {json{{"heartbeat_interval", 1e12}}, "300"},
        {json{{"heartbeat_interval", nullptr}}, "300"},
        {json::array(), "300"},
    };
    for (const auto& [settings, text] : cases) {
        EXPECT_EQ(build(settings).get(OCPP_PARAMS, "HeartbeatInterval"), text) << settings.dump();
    }
}

TEST(OcppIniBuilder, OnlyTheBooleanTrueRelaxesTheTlsChecks)
{
    const std::pair<json, const char*> cases[] = {
        {json{{"insecure_skip_verify", true}}, "true"},
        {json{{"insecure_skip_verify", "true"}}, "false"},
        {json{{"insecure_skip_verify", false}}, "false"},
        {json{{"insecure_skip_verify", 1}}, "false"},
        {json::object(), "false"},
    };
    for (const auto& [settings, text] : cases) {
        const IniFile ini = build(settings);
        for (const char* key : {"TlsAllowSelfSignedCertificates", "TlsAllowExpiredCertificates",
                                "TlsAcceptNonTrustedCertificates", "TlsSkipServerNameCheck"}) {
            EXPECT_EQ(ini.get(STACK_PARAMS, key), text) << settings.dump() << " " << key;
        }
    }
}

TEST(OcppIniBuilder, MembersOfAnotherTypeMakeNoEntry)
{
    const IniFile ini =
        build(json{{"server_url", 42}, {"station_id", true}, {"ca_cert", ""}, {"client_cert", 7}, {"client_key", ""}});
    for (const char* key : {"ConnectionUrl", "ChargePointIdentifier", "TlsServerCertificateCa", "TlsClientCertificate",
                            "TlsClientCertificatePrivateKey"}) {
        EXPECT_FALSE(ini.has(STACK_PARAMS, key)) << key;
    }
    const IniFile given = build(json{{"server_url", "ws://h:1/o"},
                                     {"station_id", "S"},
                                     {"ca_cert", "ca.pem"},
                                     {"client_cert", "c.pem"},
                                     {"client_key", "k.pem"}});
    EXPECT_EQ(given.get(STACK_PARAMS, "ConnectionUrl"), "ws://h:1/o");
    EXPECT_EQ(given.get(STACK_PARAMS, "ChargePointIdentifier"), "S");
    EXPECT_EQ(given.get(STACK_PARAMS, "TlsServerCertificateCa"), "ca.pem");
    EXPECT_EQ(given.get(STACK_PARAMS, "TlsClientCertificate"), "c.pem");
    EXPECT_EQ(given.get(STACK_PARAMS, "TlsClientCertificatePrivateKey"), "k.pem");
}

TEST(OcppIniBuilder, NotAnObjectGivesTheDefaults)
{
    for (const json& settings : {json::array(), json("text"), json(nullptr), json(3)}) {
        const IniFile ini = build(settings);
        EXPECT_FALSE(ini.has(STACK_PARAMS, "ConnectionUrl"));
        EXPECT_EQ(ini.get(STACK_PARAMS, "TlsSkipServerNameCheck"), "false");
        EXPECT_EQ(ini.get(OCPP_PARAMS, "HeartbeatInterval"), "300");
    }
}

TEST(OcppIniBuilder, VersionsDifferOnlyInTheirPaths)
{
    const json settings{{"server_url", "wss://csms:443/ocpp"},
                        {"station_id", "ST"},
                        {"ca_cert", "ca.pem"},
                        {"insecure_skip_verify", true},
                        {"heartbeat_interval", 30}};
    IniFile v16 = build(settings, true, 2);
    IniFile v20 = build(settings, false, 2);
    EXPECT_EQ(v16.get(STACK_PARAMS, "DatabasePath"), "./ocpp/ocpp16.db");
    EXPECT_EQ(v16.get(STACK_PARAMS, "JsonSchemasPath"), "./schemas/ocpp16/");
    EXPECT_EQ(v20.get(STACK_PARAMS, "DatabasePath"), "./ocpp/ocpp201.db");
    EXPECT_EQ(v20.get(STACK_PARAMS, "JsonSchemasPath"), "./schemas/ocpp20/");
    // The 2.0.1 link's ping interval is a stack setting; 1.6 has it as a configuration key.
    EXPECT_EQ(v20.get(STACK_PARAMS, "WebSocketPingInterval"), "10");
    EXPECT_EQ(v16.get(OCPP_PARAMS, "WebSocketPingInterval"), "10");
    for (IniFile* ini : {&v16, &v20}) {
        ini->remove(STACK_PARAMS, "DatabasePath");
        ini->remove(STACK_PARAMS, "JsonSchemasPath");
    }
    v20.remove(STACK_PARAMS, "WebSocketPingInterval");
    EXPECT_EQ(v16.toText(), v20.toText());
}

TEST(OcppIniBuilder, PingIntervalAndTransactionWaitFromTheSettings)
{
    struct Case {
        json settings;
        const char* ping16;
        const char* ping20;
        const char* transactionWait;
    };
    const Case cases[] = {
        {json::object(), "10", "10", "30000"},
        {{{"websocket_ping_interval", 4}, {"transaction_request_timeout", 60}}, "4", "4", "60000"},
        {{{"websocket_ping_interval", 0}}, "0", "0", "30000"},
        {{{"websocket_ping_interval", -1}, {"transaction_request_timeout", 0}}, "10", "10", "30000"},
        {{{"websocket_ping_interval", "4"}, {"transaction_request_timeout", "60"}}, "10", "10", "30000"},
    };
    for (const Case& c : cases) {
        const IniFile v16 = build(c.settings, true);
        const IniFile v20 = build(c.settings, false);
        EXPECT_EQ(v16.get(OCPP_PARAMS, "WebSocketPingInterval"), c.ping16) << c.settings.dump();
        EXPECT_EQ(v20.get(STACK_PARAMS, "WebSocketPingInterval"), c.ping20) << c.settings.dump();
        EXPECT_EQ(v16.get(STACK_PARAMS, "TransactionRequestTimeout"), c.transactionWait) << c.settings.dump();
        EXPECT_EQ(v20.get(STACK_PARAMS, "TransactionRequestTimeout"), c.transactionWait) << c.settings.dump();
    }
}

TEST(OcppIniBuilder, IdentityComesFromTheStationNotFromTheSettings)
{
    const IniFile ini = build(json{{"vendor", "Other"}, {"model", "Other"}});
    EXPECT_EQ(ini.get(STACK_PARAMS, "ChargePointVendor"), "Operator");
    EXPECT_EQ(ini.get(STACK_PARAMS, "ChargePointModel"), "ModelX");
    EXPECT_EQ(ini.get(STACK_PARAMS, "ChargePointSerialNumber"), "SN-77");
    EXPECT_EQ(ini.get(STACK_PARAMS, "ChargeBoxSerialNumber"), "SN-77");
    EXPECT_EQ(ini.get(STACK_PARAMS, "FirmwareVersion"), "3.0.0");
    OcppStationData unnamed = kStation;
    unnamed.operatorName.clear();
    EXPECT_EQ(buildIniFromJson(json::object(), true, unnamed).get(STACK_PARAMS, "ChargePointVendor"), "");
}

TEST(OcppIniBuilder, EveryOcppKeyOfTheTableIsWrittenAndNothingElse)
{
    const IniFile ini = build(json::object());
    for (const auto& [key, flags] : CONFIGURATION_VALUES) {
        if ((flags & kOcppKeyInOcppSection) != 0) {
            EXPECT_TRUE(ini.has(OCPP_PARAMS, key)) << key;
        }
    }
    for (const auto& [key, value] : ini.section(OCPP_PARAMS)) {
        ASSERT_TRUE(CONFIGURATION_VALUES.count(key)) << key;
        EXPECT_NE(CONFIGURATION_VALUES.at(key) & kOcppKeyInOcppSection, 0u) << key;
    }
}

TEST(OcppIniBuilder, AnnouncesOnlyTheProfilesTheStationServes)
{
    const IniFile ini = build(json::object());
    EXPECT_EQ(ini.get(OCPP_PARAMS, "SupportedFeatureProfiles"), "Core,FirmwareManagement,RemoteTrigger");
    EXPECT_EQ(ini.get(OCPP_PARAMS, "Iso15118PnCEnabled"), "false");
}

TEST(OcppIniBuilder, SecretsComeFromTheirVersionsSettingOnly)
{
    const json settings{{"authorization_key", "0a1b2c"}, {"basic_auth_password", "s3cret"}};
    const IniFile v16 = build(settings, true);
    const IniFile v20 = build(settings, false);
    EXPECT_EQ(v16.get(OCPP_PARAMS, "AuthorizationKey"), "0a1b2c");
    EXPECT_FALSE(v16.has(STACK_PARAMS, "BasicAuthPassword"));
    EXPECT_EQ(v20.get(STACK_PARAMS, "BasicAuthPassword"), "s3cret");
    EXPECT_EQ(v20.get(OCPP_PARAMS, "AuthorizationKey"), "");
    // No built-in key: without the setting the key is empty.
    EXPECT_EQ(build(json::object()).get(OCPP_PARAMS, "AuthorizationKey"), "");
    EXPECT_EQ(build(json{{"authorization_key", 123456}}).get(OCPP_PARAMS, "AuthorizationKey"), "");
}

// "security_profile" (1.6 only) sets the key when it is a whole number from 0 to 3; anything
// else leaves the profile 0 of a station whose installer chose none.
TEST(OcppIniBuilder, TheInstallersSecurityProfileSetsThe16Key)
{
    struct Case {
        json profile;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "0"}, {0, "0"},  {1, "1"},   {2, "2"},   {3, "3"},
        {4, "0"},       {-1, "0"}, {"1", "0"}, {1.5, "0"}, {true, "0"},
    };
    for (const Case& c : cases) {
        json settings{{"authorization_key", "0a1b2c"}};
        if (!c.profile.is_null()) {
            settings["security_profile"] = c.profile;
        }
        EXPECT_EQ(build(settings, true).get(OCPP_PARAMS, "SecurityProfile"), c.expected) << c.profile.dump();
        EXPECT_EQ(build(settings, false).get(OCPP_PARAMS, "SecurityProfile"), "0") << "2.0.1: " << c.profile.dump();
    }
}

}  // namespace
