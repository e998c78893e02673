// The OCPP 1.6 stack's own settings: where the central system is, the station's identity, TLS
// material and relaxations, time-outs, paths and certificate-request parameters. The operations
// keep this order.
//
// Lock: none here; implementations say how they guard their storage.
#pragma once

#include <chrono>
#include <string>

namespace ocpp::config {

class IChargePointConfig {
public:
    virtual ~IChargePointConfig() = default;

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
    virtual std::string chargeBoxSerialNumber() const = 0;
    virtual std::string chargePointModel() const = 0;
    virtual std::string chargePointSerialNumber() const = 0;
    virtual std::string chargePointVendor() const = 0;
    virtual std::string firmwareVersion() const = 0;
    virtual std::string iccid() const = 0;
    virtual std::string imsi() const = 0;
    virtual std::string meterSerialNumber() const = 0;
    virtual std::string meterType() const = 0;
    virtual float operatingVoltage() const = 0;
    virtual unsigned int authentCacheMaxEntriesCount() const = 0;
    virtual unsigned int logMaxEntriesCount() const = 0;
    virtual bool internalCertificateManagementEnabled() const = 0;
    virtual bool securityEventNotificationEnabled() const = 0;
    virtual unsigned int securityLogMaxEntriesCount() const = 0;
    virtual std::string clientCertificateRequestHashType() const = 0;
    virtual std::string clientCertificateRequestKeyType() const = 0;
    virtual unsigned int clientCertificateRequestRsaKeyLength() const = 0;
    virtual std::string clientCertificateRequestEcCurve() const = 0;
    virtual std::string clientCertificateRequestSubjectCountry() const = 0;
    virtual std::string clientCertificateRequestSubjectState() const = 0;
    virtual std::string clientCertificateRequestSubjectLocation() const = 0;
    virtual std::string clientCertificateRequestSubjectOrganizationUnit() const = 0;
    virtual std::string clientCertificateRequestSubjectEmail() const = 0;

    // Stores a stack setting (a certificate's path after it was installed).
    virtual void setConfigValue(const std::string& key, const std::string& value) = 0;
};

}  // namespace ocpp::config
