// The OCPP 1.6 configuration keys as the stack reads them, and the central system's
// GetConfiguration and ChangeConfiguration requests served over them. The getters are read at
// every use, so a change takes effect at once. The operations keep this order.
//
// Lock: none here; implementations say how they guard their storage.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ocpp/types/ci_string_type.h"
#include "ocpp/types/ocpp16_types.h"

namespace ocpp::config {

class IOcppConfig {
public:
    virtual ~IOcppConfig() = default;

    // An empty key list asks for every key; keys not known go to unknownValues.
    virtual void getConfiguration(const std::vector<ocpp::types::CiStringType<50>>& keys,
                                  std::vector<ocpp::types::ocpp16::KeyValue>& values,
                                  std::vector<ocpp::types::CiStringType<50>>& unknownValues) = 0;
    virtual ocpp::types::ocpp16::ConfigurationStatus setConfiguration(const std::string& key,
                                                                      const std::string& value) = 0;

    virtual bool allowOfflineTxForUnknownId() = 0;
    virtual bool authorizationCacheEnabled() = 0;
    virtual bool authorizeRemoteTxRequests() = 0;
    virtual unsigned int blinkRepeat() = 0;
    virtual std::chrono::seconds clockAlignedDataInterval() = 0;
    virtual std::chrono::seconds connectionTimeOut() = 0;
    virtual std::string connectorPhaseRotation() = 0;
    virtual unsigned int connectorPhaseRotationMaxLength() = 0;
    virtual unsigned int getConfigurationMaxKeys() = 0;
    virtual std::chrono::seconds heartbeatInterval() = 0;
    virtual unsigned int lightIntensity() = 0;
    virtual bool localAuthorizeOffline() = 0;
    virtual bool localPreAuthorize() = 0;
    virtual unsigned int maxEnergyOnInvalidId() = 0;
    virtual std::string meterValuesAlignedData() = 0;
    virtual unsigned int meterValuesAlignedDataMaxLength() = 0;
    virtual std::string meterValuesSampledData() = 0;
    virtual unsigned int meterValuesSampledDataMaxLength() = 0;
    virtual std::chrono::seconds meterValueSampleInterval() = 0;
    virtual std::chrono::seconds minimumStatusDuration() = 0;
    virtual unsigned int numberOfConnectors() = 0;
    virtual unsigned int resetRetries() = 0;
    virtual bool stopTransactionOnEVSideDisconnect() = 0;
    virtual bool stopTransactionOnInvalidId() = 0;
    virtual std::string stopTxnAlignedData() = 0;
    virtual unsigned int stopTxnAlignedDataMaxLength() = 0;
    virtual std::string stopTxnSampledData() = 0;
    virtual unsigned int stopTxnSampledDataMaxLength() = 0;
    virtual std::string supportedFeatureProfiles() = 0;
    virtual unsigned int supportedFeatureProfilesMaxLength() = 0;
    virtual unsigned int transactionMessageAttempts() = 0;
    virtual std::chrono::seconds transactionMessageRetryInterval() = 0;
    virtual bool unlockConnectorOnEVSideDisconnect() = 0;
    virtual std::chrono::seconds webSocketPingInterval() = 0;
    virtual bool localAuthListEnabled() = 0;
    virtual unsigned int localAuthListMaxLength() = 0;
    virtual unsigned int sendLocalListMaxLength() = 0;
    virtual bool reserveConnectorZeroSupported() = 0;
    virtual unsigned int chargeProfileMaxStackLevel() = 0;
    virtual std::string chargingScheduleAllowedChargingRateUnit() = 0;
    virtual unsigned int chargingScheduleMaxPeriods() = 0;
    virtual bool connectorSwitch3to1PhaseSupported() = 0;
    virtual unsigned int maxChargingProfilesInstalled() = 0;
    // Stores the interval that the central system's BootNotification answer gives.
    virtual void heartbeatInterval(const std::chrono::seconds& interval) = 0;
    virtual bool additionalRootCertificateCheck() = 0;
    virtual std::string authorizationKey() = 0;
    virtual unsigned int certificateSignedMaxChainSize() = 0;
    virtual unsigned int certificateStoreMaxLength() = 0;
    virtual std::string cpoName() = 0;
    virtual unsigned int securityProfile() = 0;
    virtual std::string supportedFileTransferProtocols() = 0;
    virtual bool centralContractValidationAllowed() = 0;
    virtual std::chrono::seconds certSigningWaitMinimum() = 0;
    virtual unsigned int certSigningRepeatTimes() = 0;
    virtual bool contractValidationOffline() = 0;
    virtual bool iso15118PnCEnabled() = 0;
};

}  // namespace ocpp::config
