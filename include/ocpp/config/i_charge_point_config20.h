// The OCPP 2.0.1 stack's own settings. The operations keep this order.
//
// Lock: none here; implementations say how they guard their storage.
#pragma once

#include <chrono>
#include <string>

namespace ocpp::config {

class IChargePointConfig20 {
public:
    virtual ~IChargePointConfig20() = default;

    virtual std::string databasePath() const = 0;
    virtual std::string jsonSchemasPath() const = 0;
    virtual std::string connexionUrl() const = 0;
    virtual std::string chargePointIdentifier() const = 0;
    virtual std::chrono::milliseconds connectionTimeout() const = 0;
    virtual std::chrono::milliseconds retryInterval() const = 0;
    virtual std::chrono::milliseconds callRequestTimeout() const = 0;
    // How long a transaction message waits for its answer before the link is suspected (0:
    // the default, 30 s).
    virtual std::chrono::milliseconds transactionRequestTimeout() const { return std::chrono::milliseconds(0); }
    virtual std::chrono::seconds webSocketPingInterval() const = 0;
    virtual std::string tlsv12CipherList() const = 0;
    virtual std::string tlsv13CipherList() const = 0;
    virtual std::string tlsServerCertificateCa() const = 0;
    virtual std::string tlsClientCertificate() const = 0;
    virtual std::string tlsClientCertificatePrivateKey() const = 0;
    virtual std::string tlsClientCertificatePrivateKeyPassphrase() const = 0;
    virtual bool tlsAllowSelfSignedCertificates() const = 0;
    virtual bool tlsAllowExpiredCertificates() const = 0;
    virtual bool tlsAcceptNonTrustedCertificates() const = 0;
    virtual bool tlsSkipServerNameCheck() const = 0;
    virtual std::string chargePointModel() const = 0;
    virtual std::string chargePointSerialNumber() const = 0;
    virtual std::string chargePointVendor() const = 0;
    virtual std::string firmwareVersion() const = 0;
    virtual std::string iccid() const = 0;
    virtual std::string imsi() const = 0;
    virtual unsigned int logMaxEntriesCount() const = 0;
    virtual unsigned int securityProfile() const = 0;
    virtual std::string basicAuthPassword() const = 0;
};

}  // namespace ocpp::config
