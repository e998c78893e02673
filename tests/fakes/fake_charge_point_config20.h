// In-memory OCPP 2.0.1 stack settings for the tests of the charge point: every key a text in a
// map (the keys are the getters' names with a capital first letter), set and read from any thread.
#pragma once

#include <chrono>
#include <string>

#include "fakes/fake_ocpp_config.h"
#include "ocpp/config/i_charge_point_config20.h"

namespace zarn::test {

class FakeChargePointConfig20 : public ocpp::config::IChargePointConfig20, public FakeSettings {
public:
    std::string databasePath() const override { return text("DatabasePath"); }
    std::string jsonSchemasPath() const override { return text("JsonSchemasPath"); }
    std::string connexionUrl() const override { return text("ConnexionUrl"); }
    std::string chargePointIdentifier() const override { return text("ChargePointIdentifier"); }
    std::chrono::milliseconds connectionTimeout() const override
    {
        return std::chrono::milliseconds(number("ConnectionTimeout"));
    }
    std::chrono::milliseconds retryInterval() const override
    {
        return std::chrono::milliseconds(number("RetryInterval"));
    }
    std::chrono::milliseconds callRequestTimeout() const override
    {
        return std::chrono::milliseconds(number("CallRequestTimeout"));
    }
    std::chrono::seconds webSocketPingInterval() const override
    {
        return std::chrono::seconds(number("WebSocketPingInterval"));
    }
    std::string tlsv12CipherList() const override { return text("Tlsv12CipherList"); }
    std::string tlsv13CipherList() const override { return text("Tlsv13CipherList"); }
    std::string tlsServerCertificateCa() const override { return text("TlsServerCertificateCa"); }
    std::string tlsClientCertificate() const override { return text("TlsClientCertificate"); }
    std::string tlsClientCertificatePrivateKey() const override { return text("TlsClientCertificatePrivateKey"); }
    std::string tlsClientCertificatePrivateKeyPassphrase() const override
    {
        return text("TlsClientCertificatePrivateKeyPassphrase");
    }
    bool tlsAllowSelfSignedCertificates() const override { return text("TlsAllowSelfSignedCertificates") == "true"; }
    bool tlsAllowExpiredCertificates() const override { return text("TlsAllowExpiredCertificates") == "true"; }
    bool tlsAcceptNonTrustedCertificates() const override { return text("TlsAcceptNonTrustedCertificates") == "true"; }
    bool tlsSkipServerNameCheck() const override { return text("TlsSkipServerNameCheck") == "true"; }
    std::string chargePointModel() const override { return text("ChargePointModel"); }
    std::string chargePointSerialNumber() const override { return text("ChargePointSerialNumber"); }
    std::string chargePointVendor() const override { return text("ChargePointVendor"); }
    std::string firmwareVersion() const override { return text("FirmwareVersion"); }
    std::string iccid() const override { return text("Iccid"); }
    std::string imsi() const override { return text("Imsi"); }
    unsigned int logMaxEntriesCount() const override { return static_cast<unsigned int>(number("LogMaxEntriesCount")); }
    unsigned int securityProfile() const override { return static_cast<unsigned int>(number("SecurityProfile")); }
    std::string basicAuthPassword() const override { return text("BasicAuthPassword"); }
};

}  // namespace zarn::test
