#include "zarn/ocpp/ocpp_config.h"

#include <string>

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

// The largest value of each writable key that holds a number (unsigned or seconds); the other
// writable keys hold texts or booleans. A number is 32 bits unsigned unless the key is narrower:
// LightIntensity is a percentage, SecurityProfile one of the profiles 0 to 3.
constexpr uint64_t kMaxUnsigned32 = 4294967295ULL;
const std::map<std::string, uint64_t> kNumericKeys = {
    {"BlinkRepeat", kMaxUnsigned32},
    {"CertSigningRepeatTimes", kMaxUnsigned32},
    {"CertSigningWaitMinimum", kMaxUnsigned32},
    {"ClockAlignedDataInterval", kMaxUnsigned32},
    {"ConnectionTimeOut", kMaxUnsigned32},
    {"HeartbeatInterval", kMaxUnsigned32},
    {"LightIntensity", 100},
    {"MaxEnergyOnInvalidId", kMaxUnsigned32},
    {"MeterValueSampleInterval", kMaxUnsigned32},
    {"MinimumStatusDuration", kMaxUnsigned32},
    {"ResetRetries", kMaxUnsigned32},
    {"SecurityProfile", 3},
    {"TransactionMessageAttempts", kMaxUnsigned32},
    {"TransactionMessageRetryInterval", kMaxUnsigned32},
    {"WebSocketPingInterval", kMaxUnsigned32},
};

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
    if (!valueFits(key, value)) {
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

bool OcppConfig::valueFits(const std::string& key, const std::string& value)
{
    const auto numeric = kNumericKeys.find(key);
    if (numeric == kNumericKeys.end()) {
        return true;
    }
    // Decimal digits only: no sign, blank or fraction, and not so many that they overflow.
    if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    return std::stoull(value) <= numeric->second;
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
