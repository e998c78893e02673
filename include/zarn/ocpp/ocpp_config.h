// The OCPP 1.6 configuration keys over the INI document: CONFIGURATION_VALUES names every key the
// central system can see, with its flags, and OcppConfig serves the stack's getters and the
// central system's GetConfiguration and ChangeConfiguration from the document's sections "Ocpp"
// and "ChargePoint". Getters read the document at every call, so a change is seen at once.
//
// Lock: none of its own; the document's reader/writer lock serialises each read and write. The
// change sink is called after the document was written, with no lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ocpp/config/i_ocpp_config.h"
#include "ocpp/helpers/ini_file.h"

// The document's section of stack settings and its section of OCPP 1.6 configuration keys.
extern const char* const STACK_PARAMS;
extern const char* const OCPP_PARAMS;

// Bits of a key's flags.
enum OcppKeyFlag : uint32_t {
    kOcppKeyReadable = 1,        // GetConfiguration reports the value
    kOcppKeyWritable = 2,        // ChangeConfiguration may change it
    kOcppKeyRebootRequired = 4,  // ChangeConfiguration answers RebootRequired
    kOcppKeyInOcppSection = 8,   // kept in "Ocpp"; else in "ChargePoint"
};

// Every key the central system can see, in ascending byte order of the key texts.
extern const std::map<std::string, uint32_t> CONFIGURATION_VALUES;

// Told of every value that ChangeConfiguration stored: the section, the key and the new value.
using OcppConfigChangeSink = std::function<void(const std::string&, const std::string&, const std::string&)>;

class OcppConfig : public ocpp::config::IOcppConfig {
public:
    explicit OcppConfig(ocpp::helpers::IniFile& document) : m_document(document) {}
    ~OcppConfig() override {}

    // Called after each change that ChangeConfiguration stored (not for the heartbeat setter,
    // whose value comes from each BootNotification answer). Set before the stack starts.
    void setChangeSink(OcppConfigChangeSink sink) { m_changeSink = std::move(sink); }

    void getConfiguration(const std::vector<ocpp::types::CiStringType<50>>& keys,
                          std::vector<ocpp::types::ocpp16::KeyValue>& values,
                          std::vector<ocpp::types::CiStringType<50>>& unknownValues) override;
    // Rejected, and nothing stored, for a value the key cannot hold: a numeric key takes decimal
    // digits within its range only.
    ocpp::types::ocpp16::ConfigurationStatus setConfiguration(const std::string& key,
                                                              const std::string& value) override;
    // Whether `value` is one the key can hold: decimal digits within the key's range for a key
    // that holds a number, anything for the others.
    static bool valueFits(const std::string& key, const std::string& value);

    bool allowOfflineTxForUnknownId() override { return flag("AllowOfflineTxForUnknownId"); }
    bool authorizationCacheEnabled() override { return flag("AuthorizationCacheEnabled"); }
    bool authorizeRemoteTxRequests() override { return flag("AuthorizeRemoteTxRequests"); }
    unsigned int blinkRepeat() override { return number("BlinkRepeat"); }
    std::chrono::seconds clockAlignedDataInterval() override { return seconds("ClockAlignedDataInterval"); }
    std::chrono::seconds connectionTimeOut() override { return seconds("ConnectionTimeOut"); }
    std::string connectorPhaseRotation() override { return text("ConnectorPhaseRotation"); }
    unsigned int connectorPhaseRotationMaxLength() override { return number("ConnectorPhaseRotationMaxLength"); }
    unsigned int getConfigurationMaxKeys() override { return number("GetConfigurationMaxKeys"); }
    std::chrono::seconds heartbeatInterval() override { return seconds("HeartbeatInterval"); }
    unsigned int lightIntensity() override { return number("LightIntensity"); }
    bool localAuthorizeOffline() override { return flag("LocalAuthorizeOffline"); }
    bool localPreAuthorize() override { return flag("LocalPreAuthorize"); }
    unsigned int maxEnergyOnInvalidId() override { return number("MaxEnergyOnInvalidId"); }
    std::string meterValuesAlignedData() override { return text("MeterValuesAlignedData"); }
    unsigned int meterValuesAlignedDataMaxLength() override { return number("MeterValuesAlignedDataMaxLength"); }
    std::string meterValuesSampledData() override { return text("MeterValuesSampledData"); }
    unsigned int meterValuesSampledDataMaxLength() override { return number("MeterValuesSampledDataMaxLength"); }
    std::chrono::seconds meterValueSampleInterval() override { return seconds("MeterValueSampleInterval"); }
    std::chrono::seconds minimumStatusDuration() override { return seconds("MinimumStatusDuration"); }
    unsigned int numberOfConnectors() override { return number("NumberOfConnectors"); }
    unsigned int resetRetries() override { return number("ResetRetries"); }
    bool stopTransactionOnEVSideDisconnect() override { return flag("StopTransactionOnEVSideDisconnect"); }
    bool stopTransactionOnInvalidId() override { return flag("StopTransactionOnInvalidId"); }
    std::string stopTxnAlignedData() override { return text("StopTxnAlignedData"); }
    unsigned int stopTxnAlignedDataMaxLength() override { return number("StopTxnAlignedDataMaxLength"); }
    std::string stopTxnSampledData() override { return text("StopTxnSampledData"); }
    unsigned int stopTxnSampledDataMaxLength() override { return number("StopTxnSampledDataMaxLength"); }
    std::string supportedFeatureProfiles() override { return text("SupportedFeatureProfiles"); }
    unsigned int supportedFeatureProfilesMaxLength() override { return number("SupportedFeatureProfilesMaxLength"); }
    unsigned int transactionMessageAttempts() override { return number("TransactionMessageAttempts"); }
    std::chrono::seconds transactionMessageRetryInterval() override
    {
        return seconds("TransactionMessageRetryInterval");
    }
    bool unlockConnectorOnEVSideDisconnect() override { return flag("UnlockConnectorOnEVSideDisconnect"); }
    std::chrono::seconds webSocketPingInterval() override { return seconds("WebSocketPingInterval"); }
    bool localAuthListEnabled() override { return flag("LocalAuthListEnabled"); }
    unsigned int localAuthListMaxLength() override { return number("LocalAuthListMaxLength"); }
    unsigned int sendLocalListMaxLength() override { return number("SendLocalListMaxLength"); }
    bool reserveConnectorZeroSupported() override { return flag("ReserveConnectorZeroSupported"); }
    unsigned int chargeProfileMaxStackLevel() override { return number("ChargeProfileMaxStackLevel"); }
    std::string chargingScheduleAllowedChargingRateUnit() override
    {
        return text("ChargingScheduleAllowedChargingRateUnit");
    }
    unsigned int chargingScheduleMaxPeriods() override { return number("ChargingScheduleMaxPeriods"); }
    bool connectorSwitch3to1PhaseSupported() override { return flag("ConnectorSwitch3to1PhaseSupported"); }
    unsigned int maxChargingProfilesInstalled() override { return number("MaxChargingProfilesInstalled"); }
    void heartbeatInterval(const std::chrono::seconds& interval) override;
    bool additionalRootCertificateCheck() override { return flag("AdditionalRootCertificateCheck"); }
    std::string authorizationKey() override { return text("AuthorizationKey"); }
    unsigned int certificateSignedMaxChainSize() override { return number("CertificateSignedMaxChainSize"); }
    unsigned int certificateStoreMaxLength() override { return number("CertificateStoreMaxLength"); }
    std::string cpoName() override { return text("CpoName"); }
    unsigned int securityProfile() override { return number("SecurityProfile"); }
    std::string supportedFileTransferProtocols() override { return text("SupportedFileTransferProtocols"); }
    bool centralContractValidationAllowed() override { return flag("CentralContractValidationAllowed"); }
    std::chrono::seconds certSigningWaitMinimum() override { return seconds("CertSigningWaitMinimum"); }
    unsigned int certSigningRepeatTimes() override { return number("CertSigningRepeatTimes"); }
    bool contractValidationOffline() override { return flag("ContractValidationOffline"); }
    bool iso15118PnCEnabled() override { return flag("Iso15118PnCEnabled"); }

private:
    std::string text(const char* key) const;
    unsigned int number(const char* key) const;
    std::chrono::seconds seconds(const char* key) const { return std::chrono::seconds(number(key)); }
    bool flag(const char* key) const;

    ocpp::helpers::IniFile& m_document;
    OcppConfigChangeSink m_changeSink;
};
