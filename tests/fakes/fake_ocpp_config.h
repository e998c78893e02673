// In-memory OCPP 1.6 settings for the tests of the charge point: every key a text in a map
// (the keys are the getters' names with a capital first letter), set and read from any thread.
#pragma once

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ocpp/config/i_charge_point_config.h"
#include "ocpp/config/i_ocpp_config.h"

namespace zarn::test {

class FakeSettings {
public:
    void set(const std::string& key, const std::string& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values[key] = value;
    }
    std::string text(const std::string& key) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_values.find(key);
        return it == m_values.end() ? std::string() : it->second;
    }
    long long number(const std::string& key) const { return std::atoll(text(key).c_str()); }
    std::vector<std::pair<std::string, std::string>> all() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_values.begin(), m_values.end()};
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
};

class FakeChargePointConfig : public ocpp::config::IChargePointConfig, public FakeSettings {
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
    std::string chargeBoxSerialNumber() const override { return text("ChargeBoxSerialNumber"); }
    std::string chargePointModel() const override { return text("ChargePointModel"); }
    std::string chargePointSerialNumber() const override { return text("ChargePointSerialNumber"); }
    std::string chargePointVendor() const override { return text("ChargePointVendor"); }
    std::string firmwareVersion() const override { return text("FirmwareVersion"); }
    std::string iccid() const override { return text("Iccid"); }
    std::string imsi() const override { return text("Imsi"); }
    std::string meterSerialNumber() const override { return text("MeterSerialNumber"); }
    std::string meterType() const override { return text("MeterType"); }
    float operatingVoltage() const override { return static_cast<float>(number("OperatingVoltage")); }
    unsigned int authentCacheMaxEntriesCount() const override
    {
        return static_cast<unsigned int>(number("AuthentCacheMaxEntriesCount"));
    }
    unsigned int logMaxEntriesCount() const override { return static_cast<unsigned int>(number("LogMaxEntriesCount")); }
    bool internalCertificateManagementEnabled() const override
    {
        return text("InternalCertificateManagementEnabled") == "true";
    }
    bool securityEventNotificationEnabled() const override
    {
        return text("SecurityEventNotificationEnabled") == "true";
    }
    unsigned int securityLogMaxEntriesCount() const override
    {
        return static_cast<unsigned int>(number("SecurityLogMaxEntriesCount"));
    }
    std::string clientCertificateRequestHashType() const override { return text("ClientCertificateRequestHashType"); }
    std::string clientCertificateRequestKeyType() const override { return text("ClientCertificateRequestKeyType"); }
    unsigned int clientCertificateRequestRsaKeyLength() const override
    {
        return static_cast<unsigned int>(number("ClientCertificateRequestRsaKeyLength"));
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
    void setConfigValue(const std::string& key, const std::string& value) override { set(key, value); }
};

class FakeOcppConfig : public ocpp::config::IOcppConfig, public FakeSettings {
public:
    void getConfiguration(const std::vector<ocpp::types::CiStringType<50>>& keys,
                          std::vector<ocpp::types::ocpp16::KeyValue>& values,
                          std::vector<ocpp::types::CiStringType<50>>& unknownValues) override
    {
        const auto entries = all();
        auto add = [&](const std::string& key, const std::string& value) {
            ocpp::types::ocpp16::KeyValue kv;
            kv.key = key;
            kv.value = ocpp::types::CiStringType<500>(value);
            values.push_back(kv);
        };
        if (keys.empty()) {
            for (const auto& [key, value] : entries) {
                add(key, value);
            }
            return;
        }
        for (const auto& key : keys) {
            bool found = false;
            for (const auto& [name, value] : entries) {
                if (key.equalsIgnoreCase(name)) {
                    add(name, value);
                    found = true;
                }
            }
            if (!found) {
                unknownValues.push_back(key);
            }
        }
    }
    ocpp::types::ocpp16::ConfigurationStatus setConfiguration(const std::string& key, const std::string& value) override
    {
        if (text(key).empty()) {
            return ocpp::types::ocpp16::ConfigurationStatus::NotSupported;
        }
        set(key, value);
        return ocpp::types::ocpp16::ConfigurationStatus::Accepted;
    }
    bool allowOfflineTxForUnknownId() override { return text("AllowOfflineTxForUnknownId") == "true"; }
    bool authorizationCacheEnabled() override { return text("AuthorizationCacheEnabled") == "true"; }
    bool authorizeRemoteTxRequests() override { return text("AuthorizeRemoteTxRequests") == "true"; }
    unsigned int blinkRepeat() override { return static_cast<unsigned int>(number("BlinkRepeat")); }
    std::chrono::seconds clockAlignedDataInterval() override
    {
        return std::chrono::seconds(number("ClockAlignedDataInterval"));
    }
    std::chrono::seconds connectionTimeOut() override { return std::chrono::seconds(number("ConnectionTimeOut")); }
    std::string connectorPhaseRotation() override { return text("ConnectorPhaseRotation"); }
    unsigned int connectorPhaseRotationMaxLength() override
    {
        return static_cast<unsigned int>(number("ConnectorPhaseRotationMaxLength"));
    }
    unsigned int getConfigurationMaxKeys() override
    {
        return static_cast<unsigned int>(number("GetConfigurationMaxKeys"));
    }
    std::chrono::seconds heartbeatInterval() override { return std::chrono::seconds(number("HeartbeatInterval")); }
    unsigned int lightIntensity() override { return static_cast<unsigned int>(number("LightIntensity")); }
    bool localAuthorizeOffline() override { return text("LocalAuthorizeOffline") == "true"; }
    bool localPreAuthorize() override { return text("LocalPreAuthorize") == "true"; }
    unsigned int maxEnergyOnInvalidId() override { return static_cast<unsigned int>(number("MaxEnergyOnInvalidId")); }
    std::string meterValuesAlignedData() override { return text("MeterValuesAlignedData"); }
    unsigned int meterValuesAlignedDataMaxLength() override
    {
        return static_cast<unsigned int>(number("MeterValuesAlignedDataMaxLength"));
    }
    std::string meterValuesSampledData() override { return text("MeterValuesSampledData"); }
    unsigned int meterValuesSampledDataMaxLength() override
    {
        return static_cast<unsigned int>(number("MeterValuesSampledDataMaxLength"));
    }
    std::chrono::seconds meterValueSampleInterval() override
    {
        return std::chrono::seconds(number("MeterValueSampleInterval"));
    }
    std::chrono::seconds minimumStatusDuration() override
    {
        return std::chrono::seconds(number("MinimumStatusDuration"));
    }
    unsigned int numberOfConnectors() override { return static_cast<unsigned int>(number("NumberOfConnectors")); }
    unsigned int resetRetries() override { return static_cast<unsigned int>(number("ResetRetries")); }
    bool stopTransactionOnEVSideDisconnect() override { return text("StopTransactionOnEVSideDisconnect") == "true"; }
    bool stopTransactionOnInvalidId() override { return text("StopTransactionOnInvalidId") == "true"; }
    std::string stopTxnAlignedData() override { return text("StopTxnAlignedData"); }
    unsigned int stopTxnAlignedDataMaxLength() override
    {
        return static_cast<unsigned int>(number("StopTxnAlignedDataMaxLength"));
    }
    std::string stopTxnSampledData() override { return text("StopTxnSampledData"); }
    unsigned int stopTxnSampledDataMaxLength() override
    {
        return static_cast<unsigned int>(number("StopTxnSampledDataMaxLength"));
    }
    std::string supportedFeatureProfiles() override { return text("SupportedFeatureProfiles"); }
    unsigned int supportedFeatureProfilesMaxLength() override
    {
        return static_cast<unsigned int>(number("SupportedFeatureProfilesMaxLength"));
    }
    unsigned int transactionMessageAttempts() override
    {
        return static_cast<unsigned int>(number("TransactionMessageAttempts"));
    }
    std::chrono::seconds transactionMessageRetryInterval() override
    {
        return std::chrono::seconds(number("TransactionMessageRetryInterval"));
    }
    bool unlockConnectorOnEVSideDisconnect() override { return text("UnlockConnectorOnEVSideDisconnect") == "true"; }
    std::chrono::seconds webSocketPingInterval() override
    {
        return std::chrono::seconds(number("WebSocketPingInterval"));
    }
    bool localAuthListEnabled() override { return text("LocalAuthListEnabled") == "true"; }
    unsigned int localAuthListMaxLength() override
    {
        return static_cast<unsigned int>(number("LocalAuthListMaxLength"));
    }
    unsigned int sendLocalListMaxLength() override
    {
        return static_cast<unsigned int>(number("SendLocalListMaxLength"));
    }
    bool reserveConnectorZeroSupported() override { return text("ReserveConnectorZeroSupported") == "true"; }
    unsigned int chargeProfileMaxStackLevel() override
    {
        return static_cast<unsigned int>(number("ChargeProfileMaxStackLevel"));
    }
    std::string chargingScheduleAllowedChargingRateUnit() override
    {
        return text("ChargingScheduleAllowedChargingRateUnit");
    }
    unsigned int chargingScheduleMaxPeriods() override
    {
        return static_cast<unsigned int>(number("ChargingScheduleMaxPeriods"));
    }
    bool connectorSwitch3to1PhaseSupported() override { return text("ConnectorSwitch3to1PhaseSupported") == "true"; }
    unsigned int maxChargingProfilesInstalled() override
    {
        return static_cast<unsigned int>(number("MaxChargingProfilesInstalled"));
    }
    bool additionalRootCertificateCheck() override { return text("AdditionalRootCertificateCheck") == "true"; }
    std::string authorizationKey() override { return text("AuthorizationKey"); }
    unsigned int certificateSignedMaxChainSize() override
    {
        return static_cast<unsigned int>(number("CertificateSignedMaxChainSize"));
    }
    unsigned int certificateStoreMaxLength() override
    {
        return static_cast<unsigned int>(number("CertificateStoreMaxLength"));
    }
    std::string cpoName() override { return text("CpoName"); }
    unsigned int securityProfile() override { return static_cast<unsigned int>(number("SecurityProfile")); }
    std::string supportedFileTransferProtocols() override { return text("SupportedFileTransferProtocols"); }
    bool centralContractValidationAllowed() override { return text("CentralContractValidationAllowed") == "true"; }
    std::chrono::seconds certSigningWaitMinimum() override
    {
        return std::chrono::seconds(number("CertSigningWaitMinimum"));
    }
    unsigned int certSigningRepeatTimes() override
    {
        return static_cast<unsigned int>(number("CertSigningRepeatTimes"));
    }
    bool contractValidationOffline() override { return text("ContractValidationOffline") == "true"; }
    bool iso15118PnCEnabled() override { return text("Iso15118PnCEnabled") == "true"; }
    void heartbeatInterval(const std::chrono::seconds& interval) override
    {
        set("HeartbeatInterval", std::to_string(interval.count()));
    }
};

}  // namespace zarn::test
