// The OCPP 1.6 stack settings over the INI document's section "ChargePoint", and the
// ChargePointDemoConfig aggregate that the OCPP 1.6 service keeps: the document and its two views.
//
// Lock: none of its own; the document's reader/writer lock serialises each read and write. The
// change sink is called after the document was written, with no lock held.
#pragma once

#include <functional>
#include <string>

#include "ocpp/config/i_charge_point_config.h"
#include "ocpp/helpers/ini_file.h"
#include "zarn/ocpp/ocpp_config.h"

class ChargePointConfig : public ocpp::config::IChargePointConfig {
public:
    explicit ChargePointConfig(ocpp::helpers::IniFile& document) : m_document(document) {}
    ~ChargePointConfig() override {}

    // Called after each setConfigValue with the section, key and value.
    void setChangeSink(OcppConfigChangeSink sink) { m_changeSink = std::move(sink); }

    std::string databasePath() const override { return text("DatabasePath"); }
    std::string jsonSchemasPath() const override { return text("JsonSchemasPath"); }
    std::string connexionUrl() const override { return text("ConnectionUrl"); }
    std::string chargePointIdentifier() const override { return text("ChargePointIdentifier"); }
    std::chrono::milliseconds connectionTimeout() const override { return millis("ConnectionTimeout"); }
    std::chrono::milliseconds retryInterval() const override { return millis("RetryInterval"); }
    std::chrono::milliseconds callRequestTimeout() const override { return millis("CallRequestTimeout"); }
    std::chrono::milliseconds transactionRequestTimeout() const override { return millis("TransactionRequestTimeout"); }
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
    std::string chargeBoxSerialNumber() const override { return text("ChargeBoxSerialNumber"); }
    std::string chargePointModel() const override { return text("ChargePointModel"); }
    std::string chargePointSerialNumber() const override { return text("ChargePointSerialNumber"); }
    std::string chargePointVendor() const override { return text("ChargePointVendor"); }
    std::string firmwareVersion() const override { return text("FirmwareVersion"); }
    std::string iccid() const override { return text("Iccid"); }
    std::string imsi() const override { return text("Imsi"); }
    std::string meterSerialNumber() const override { return text("MeterSerialNumber"); }
    std::string meterType() const override { return text("MeterType"); }
    float operatingVoltage() const override;
    unsigned int authentCacheMaxEntriesCount() const override { return number("AuthentCacheMaxEntriesCount"); }
    unsigned int logMaxEntriesCount() const override { return number("LogMaxEntriesCount"); }
    bool internalCertificateManagementEnabled() const override { return flag("InternalCertificateManagementEnabled"); }
    bool securityEventNotificationEnabled() const override { return flag("SecurityEventNotificationEnabled"); }
    unsigned int securityLogMaxEntriesCount() const override { return number("SecurityLogMaxEntriesCount"); }
    std::string clientCertificateRequestHashType() const override { return text("ClientCertificateRequestHashType"); }
    std::string clientCertificateRequestKeyType() const override { return text("ClientCertificateRequestKeyType"); }
    unsigned int clientCertificateRequestRsaKeyLength() const override
    {
        return number("ClientCertificateRequestRsaKeyLength");
    }
    std::string clientCertificateRequestEcCurve() const override { return text("ClientCertificateRequestEcCurve"); }
    std::string clientCertificateRequestSubjectCountry() const override
    {
        return text("ClientCertificateRequestSubjectCountry");
    }
    std::string clientCertificateRequestSubjectState() const override
    {
        return text("ClientCertificateRequestSubjectState");
    }
    std::string clientCertificateRequestSubjectLocation() const override
    {
        return text("ClientCertificateRequestSubjectLocation");
    }
    std::string clientCertificateRequestSubjectOrganizationUnit() const override
    {
        return text("ClientCertificateRequestSubjectOrganizationUnit");
    }
    std::string clientCertificateRequestSubjectEmail() const override
    {
        return text("ClientCertificateRequestSubjectEmail");
    }

    // Stores value under key in "ChargePoint", replacing an existing entry.
    void setConfigValue(const std::string& key, const std::string& value) override;

private:
    std::string text(const char* key) const;
    unsigned int number(const char* key) const;
    std::chrono::milliseconds millis(const char* key) const { return std::chrono::milliseconds(number(key)); }
    bool flag(const char* key) const;

    ocpp::helpers::IniFile& m_document;
    OcppConfigChangeSink m_changeSink;
};

// The OCPP 1.6 configuration: the document first, so that the views are built over it and end
// before it.
struct ChargePointDemoConfig {
    explicit ChargePointDemoConfig(ocpp::helpers::IniFile built)
        : document(std::move(built)), stackConfig(document), ocppConfig(document)
    {
    }
    ChargePointDemoConfig(const ChargePointDemoConfig&) = delete;
    ChargePointDemoConfig& operator=(const ChargePointDemoConfig&) = delete;

    ocpp::helpers::IniFile document;
    ChargePointConfig stackConfig;
    OcppConfig ocppConfig;
};
