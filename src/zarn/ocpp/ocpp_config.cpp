#include "zarn/ocpp/ocpp_config.h"

#include "ocpp/helpers/ini_values.h"

const char* const STACK_PARAMS = "ChargePoint";
const char* const OCPP_PARAMS = "Ocpp";

namespace {

constexpr uint32_t kReadOnly = kOcppKeyReadable | kOcppKeyInOcppSection;                                  // 9
constexpr uint32_t kReadWrite = kOcppKeyReadable | kOcppKeyWritable | kOcppKeyInOcppSection;              // 11
constexpr uint32_t kReadWriteReboot = kReadWrite | kOcppKeyRebootRequired;                                // 15
constexpr uint32_t kWriteOnly = kOcppKeyWritable | kOcppKeyInOcppSection;                                 // 10
constexpr uint32_t kStackReadWriteReboot = kOcppKeyReadable | kOcppKeyWritable | kOcppKeyRebootRequired;  // 7
constexpr uint32_t kStackReadOnly = kOcppKeyReadable;                                                     // 1

const char* sectionOf(uint32_t flags)
{
    return (flags & kOcppKeyInOcppSection) != 0 ? OCPP_PARAMS : STACK_PARAMS;
}

}  // namespace

const std::map<std::string, uint32_t> CONFIGURATION_VALUES = {
    {"AdditionalRootCertificateCheck", kReadOnly},
    {"AllowOfflineTxForUnknownId", kReadWrite},
    {"AuthorizationCacheEnabled", kReadWrite},
    {"AuthorizationKey", kWriteOnly},
    {"AuthorizeRemoteTxRequests", kReadWrite},
    {"BlinkRepeat", kReadWrite},
    {"CentralContractValidationAllowed", kReadWrite},
    {"CertSigningRepeatTimes", kReadWrite},
    {"CertSigningWaitMinimum", kReadWrite},
    {"CertificateSignedMaxChainSize", kReadOnly},
    {"CertificateStoreMaxLength", kReadOnly},
    {"ChargePointIdentifier", kStackReadWriteReboot},
    {"ChargeProfileMaxStackLevel", kReadOnly},
    {"ChargingScheduleAllowedChargingRateUnit", kReadOnly},
    {"ChargingScheduleMaxPeriods", kReadOnly},
    {"ClockAlignedDataInterval", kReadWrite},
    {"ConnectionTimeOut", kReadWrite},
    {"ConnectionUrl", kStackReadWriteReboot},
    {"ConnectorPhaseRotation", kReadWrite},
    {"ConnectorPhaseRotationMaxLength", kReadOnly},
    {"ConnectorSwitch3to1PhaseSupported", kReadOnly},
    {"ContractValidationOffline", kReadWrite},
    {"CpoName", kReadWrite},
    {"FirmwareVersion", kStackReadOnly},
    {"GetConfigurationMaxKeys", kReadOnly},
    {"HeartbeatInterval", kReadWrite},
    {"Iso15118PnCEnabled", kReadWrite},
    {"LightIntensity", kReadWrite},
    {"LocalAuthListEnabled", kReadWrite},
    {"LocalAuthListMaxLength", kReadOnly},
    {"LocalAuthorizeOffline", kReadWrite},
    {"LocalPreAuthorize", kReadWrite},
    {"MaxChargingProfilesInstalled", kReadOnly},
    {"MaxEnergyOnInvalidId", kReadWrite},
    {"MeterValueSampleInterval", kReadWrite},
    {"MeterValuesAlignedData", kReadWrite},
    {"MeterValuesAlignedDataMaxLength", kReadOnly},
    {"MeterValuesSampledData", kReadWrite},
    {"MeterValuesSampledDataMaxLength", kReadOnly},
    {"MinimumStatusDuration", kReadWrite},
    {"NumberOfConnectors", kReadOnly},
    {"ReserveConnectorZeroSupported", kReadOnly},
    {"ResetRetries", kReadWrite},
    {"SecurityProfile", kReadWrite},
    {"SendLocalListMaxLength", kReadOnly},
    {"StopTransactionOnEVSideDisconnect", kReadWrite},
    {"StopTransactionOnInvalidId", kReadWrite},
    {"StopTxnAlignedData", kReadWrite},
    {"StopTxnAlignedDataMaxLength", kReadOnly},
    {"StopTxnSampledData", kReadWrite},
    {"StopTxnSampledDataMaxLength", kReadOnly},
    {"SupportedFeatureProfiles", kReadOnly},
    {"SupportedFeatureProfilesMaxLength", kReadOnly},
    {"SupportedFileTransferProtocols", kReadOnly},
    {"TransactionMessageAttempts", kReadWrite},
    {"TransactionMessageRetryInterval", kReadWrite},
    {"UnlockConnectorOnEVSideDisconnect", kReadWrite},
    {"WebSocketPingInterval", kReadWriteReboot},
};

namespace {

ocpp::types::ocpp16::KeyValue keyValue(const ocpp::helpers::IniFile& document, const std::string& key, uint32_t flags)
{
    ocpp::types::ocpp16::KeyValue record;
    record.key = key;
    record.readonly = (flags & kOcppKeyWritable) == 0;
    if ((flags & kOcppKeyReadable) != 0) {
        // A value longer than the record allows is cut; the document keeps it whole.
        record.value = ocpp::types::CiStringType<500>(document.get(sectionOf(flags), key));
    }
    return record;
}

}  // namespace

void OcppConfig::getConfiguration(const std::vector<ocpp::types::CiStringType<50>>& keys,
                                  std::vector<ocpp::types::ocpp16::KeyValue>& values,
                                  std::vector<ocpp::types::CiStringType<50>>& unknownValues)
{
    if (keys.empty()) {
        for (const auto& [key, flags] : CONFIGURATION_VALUES) {
            values.push_back(keyValue(m_document, key, flags));
        }
        return;
    }
    for (const auto& key : keys) {
        const auto entry = CONFIGURATION_VALUES.find(key.str());
        if (entry == CONFIGURATION_VALUES.end()) {
            unknownValues.push_back(key);
        } else {
            values.push_back(keyValue(m_document, entry->first, entry->second));
        }
    }
}

ocpp::types::ocpp16::ConfigurationStatus OcppConfig::setConfiguration(const std::string& key, const std::string& value)
{
    using ocpp::types::ocpp16::ConfigurationStatus;
    const auto entry = CONFIGURATION_VALUES.find(key);
    if (entry == CONFIGURATION_VALUES.end()) {
        return ConfigurationStatus::NotSupported;
    }
    const uint32_t flags = entry->second;
    if ((flags & kOcppKeyWritable) == 0) {
        return ConfigurationStatus::Rejected;
    }
    if (key.find("Interval") != std::string::npos && value.find('-') != std::string::npos) {
        return ConfigurationStatus::Rejected;
    }
    // A value with a line break could not be kept in the document's text form.
    if (!m_document.set(sectionOf(flags), key, value)) {
        return ConfigurationStatus::Rejected;
    }
    if (m_changeSink) {
        m_changeSink(sectionOf(flags), key, value);
    }
    return (flags & kOcppKeyRebootRequired) != 0 ? ConfigurationStatus::RebootRequired : ConfigurationStatus::Accepted;
}

void OcppConfig::heartbeatInterval(const std::chrono::seconds& interval)
{
    m_document.set(OCPP_PARAMS, "HeartbeatInterval", std::to_string(static_cast<uint32_t>(interval.count())));
}

std::string OcppConfig::text(const char* key) const
{
    return m_document.get(OCPP_PARAMS, key);
}

unsigned int OcppConfig::number(const char* key) const
{
    return ocpp::helpers::iniToUnsigned(text(key));
}

bool OcppConfig::flag(const char* key) const
{
    return ocpp::helpers::iniToBool(text(key));
}
