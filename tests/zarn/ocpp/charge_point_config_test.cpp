// The stack settings of both versions read from documents built from the same settings.
#include "zarn/ocpp/charge_point_config.h"

#include <gtest/gtest.h>

#include "zarn/ocpp/ocpp201_config.h"
#include "zarn/ocpp/ocpp_ini_builder.h"

namespace {

using nlohmann::json;

const OcppStationData kStation{"Operator", "ModelX", "SN-77", "3.0.0", 1};

TEST(ChargePointConfig, BothVersionsReadTheSameSettingsButTheirPaths)
{
    const json settings{{"server_url", "wss://csms:443/ocpp"},
                        {"station_id", "ST"},
                        {"ca_cert", "ca.pem"},
                        {"client_cert", "c.pem"},
                        {"client_key", "k.pem"},
                        {"insecure_skip_verify", true}};
    ChargePointDemoConfig v16(buildIniFromJson(settings, true, kStation));
    const zarn::Ocpp201Config v20(buildIniFromJson(settings, false, kStation));
    const ChargePointConfig& a = v16.stackConfig;
    EXPECT_EQ(a.connexionUrl(), v20.connexionUrl());
    EXPECT_EQ(a.chargePointIdentifier(), v20.chargePointIdentifier());
    EXPECT_EQ(a.tlsServerCertificateCa(), v20.tlsServerCertificateCa());
    EXPECT_EQ(a.tlsClientCertificate(), v20.tlsClientCertificate());
    EXPECT_EQ(a.tlsClientCertificatePrivateKey(), v20.tlsClientCertificatePrivateKey());
    EXPECT_EQ(a.tlsv12CipherList(), v20.tlsv12CipherList());
    EXPECT_EQ(a.tlsv13CipherList(), v20.tlsv13CipherList());
    EXPECT_EQ(a.connectionTimeout(), std::chrono::milliseconds(2000));
    EXPECT_EQ(a.connectionTimeout(), v20.connectionTimeout());
    EXPECT_EQ(a.retryInterval(), std::chrono::milliseconds(1000));
    EXPECT_EQ(a.retryInterval(), v20.retryInterval());
    EXPECT_EQ(a.callRequestTimeout(), v20.callRequestTimeout());
    EXPECT_EQ(a.chargePointModel(), v20.chargePointModel());
    EXPECT_EQ(a.chargePointVendor(), v20.chargePointVendor());
    EXPECT_EQ(a.chargePointSerialNumber(), v20.chargePointSerialNumber());
    EXPECT_EQ(a.firmwareVersion(), v20.firmwareVersion());
    EXPECT_EQ(a.logMaxEntriesCount(), v20.logMaxEntriesCount());
    EXPECT_NE(a.databasePath(), v20.databasePath());
    EXPECT_NE(a.jsonSchemasPath(), v20.jsonSchemasPath());
}

TEST(ChargePointConfig, TlsRelaxationsFollowOnlyTheBooleanInBothVersions)
{
    const std::pair<json, bool> cases[] = {{json{{"insecure_skip_verify", true}}, true},
                                           {json{{"insecure_skip_verify", "true"}}, false}};
    for (const auto& [settings, relaxed] : cases) {
        ChargePointDemoConfig v16(buildIniFromJson(settings, true, kStation));
        const zarn::Ocpp201Config v20(buildIniFromJson(settings, false, kStation));
        for (bool value :
             {v16.stackConfig.tlsAllowSelfSignedCertificates(), v16.stackConfig.tlsAllowExpiredCertificates(),
              v16.stackConfig.tlsAcceptNonTrustedCertificates(), v16.stackConfig.tlsSkipServerNameCheck(),
              v20.tlsAllowSelfSignedCertificates(), v20.tlsAllowExpiredCertificates(),
              v20.tlsAcceptNonTrustedCertificates(), v20.tlsSkipServerNameCheck()}) {
            EXPECT_EQ(value, relaxed) << settings.dump();
        }
    }
}

TEST(ChargePointConfig, FixedAndNeverWrittenValues)
{
    ChargePointDemoConfig v16(buildIniFromJson(json::object(), true, kStation));
    const ChargePointConfig& c = v16.stackConfig;
    EXPECT_FLOAT_EQ(c.operatingVoltage(), 230.0f);
    EXPECT_EQ(c.iccid(), "");
    EXPECT_EQ(c.imsi(), "");
    EXPECT_EQ(c.meterSerialNumber(), "");
    EXPECT_EQ(c.meterType(), "");
    EXPECT_EQ(c.tlsClientCertificatePrivateKeyPassphrase(), "");
    EXPECT_EQ(c.authentCacheMaxEntriesCount(), 1000u);
    EXPECT_EQ(c.securityLogMaxEntriesCount(), 1000u);
    EXPECT_TRUE(c.internalCertificateManagementEnabled());
    EXPECT_EQ(c.clientCertificateRequestKeyType(), "ec");
    EXPECT_EQ(c.clientCertificateRequestRsaKeyLength(), 4096u);
    EXPECT_EQ(c.clientCertificateRequestSubjectOrganizationUnit(), "Examples");
    EXPECT_EQ(c.tlsServerCertificateCa(), "");
}

TEST(ChargePointConfig, StoredCertificatePathAndCentralChangesAreSeenAtOnce)
{
    ChargePointDemoConfig v16(buildIniFromJson(json{{"server_url", "ws://a/ocpp"}}, true, kStation));
    std::vector<std::string> heard;
    v16.stackConfig.setChangeSink([&](const std::string& section, const std::string& key, const std::string&) {
        heard.push_back(section + "/" + key);
    });
    v16.stackConfig.setConfigValue("TlsServerCertificateCa", "./central_root.pem");
    EXPECT_EQ(v16.stackConfig.tlsServerCertificateCa(), "./central_root.pem");
    EXPECT_EQ(v16.ocppConfig.setConfiguration("ConnectionUrl", "ws://b/ocpp"),
              ocpp::types::ocpp16::ConfigurationStatus::RebootRequired);
    EXPECT_EQ(v16.stackConfig.connexionUrl(), "ws://b/ocpp");
    EXPECT_EQ(heard, std::vector<std::string>{"ChargePoint/TlsServerCertificateCa"});
}

}  // namespace
