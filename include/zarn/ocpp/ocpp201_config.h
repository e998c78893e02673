// The OCPP 2.0.1 stack settings over an INI document that the object owns, built by
// buildIniFromJson at the service's init, and the two meter-value intervals of the 2.0.1
// service. Nothing changes the document while the service runs.
//
// The security profile follows from the material the document holds: 3 with a client
// certificate and key over "wss://", 2 with a password over "wss://", 1 with a password over
// "ws://", else 0 (no authentication).
//
// Lock: none of its own; the document's reader/writer lock serialises each read.
#pragma once

#include <string>

#include "ocpp/config/i_charge_point_config20.h"
#include "ocpp/helpers/ini_file.h"

namespace zarn {

class Ocpp201Config : public ocpp::config::IChargePointConfig20 {
public:
    Ocpp201Config() = default;
    explicit Ocpp201Config(ocpp::helpers::IniFile document) : m_document(std::move(document)) {}
    ~Ocpp201Config() override {}

    ocpp::helpers::IniFile& document() { return m_document; }
    const ocpp::helpers::IniFile& document() const { return m_document; }

    std::string databasePath() const override { return text("DatabasePath"); }
    std::string jsonSchemasPath() const override { return text("JsonSchemasPath"); }
    std::string connexionUrl() const override { return text("ConnectionUrl"); }
    std::string chargePointIdentifier() const override { return text("ChargePointIdentifier"); }
    std::chrono::milliseconds connectionTimeout() const override { return millis("ConnectionTimeout"); }
    std::chrono::milliseconds retryInterval() const override { return millis("RetryInterval"); }
    std::chrono::milliseconds callRequestTimeout() const override { return millis("CallRequestTimeout"); }
    std::chrono::milliseconds transactionRequestTimeout() const override { return millis("TransactionRequestTimeout"); }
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
    bool tlsAllowSelfSignedCertificates() const override { return flag("TlsAllowSelfSignedCertificates"); }
    bool tlsAllowExpiredCertificates() const override { return flag("TlsAllowExpiredCertificates"); }
    bool tlsAcceptNonTrustedCertificates() const override { return flag("TlsAcceptNonTrustedCertificates"); }
    bool tlsSkipServerNameCheck() const override { return flag("TlsSkipServerNameCheck"); }
    std::string chargePointModel() const override { return text("ChargePointModel"); }
    std::string chargePointSerialNumber() const override { return text("ChargePointSerialNumber"); }
    std::string chargePointVendor() const override { return text("ChargePointVendor"); }
    std::string firmwareVersion() const override { return text("FirmwareVersion"); }
    std::string iccid() const override { return text("Iccid"); }
    std::string imsi() const override { return text("Imsi"); }
    unsigned int logMaxEntriesCount() const override { return number("LogMaxEntriesCount"); }
    unsigned int securityProfile() const override;
    std::string basicAuthPassword() const override { return text("BasicAuthPassword"); }

    unsigned int meterValueSampleIntervalSec() const;
    unsigned int clockAlignedDataIntervalSec() const;

private:
    std::string text(const char* key) const;
    unsigned int number(const char* key) const;
    std::chrono::milliseconds millis(const char* key) const { return std::chrono::milliseconds(number(key)); }
    bool flag(const char* key) const;

    ocpp::helpers::IniFile m_document;
};

}  // namespace zarn
