#include "zarn/ocpp/ocpp_ini_builder.h"

#include <cstdint>
#include <optional>

#include "log/logging.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/json_number.h"
#include "zarn/ocpp/ocpp_config.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_enums.h"

namespace {

// Heartbeat interval in seconds when the settings give none.
constexpr int32_t kDefaultHeartbeatSec = 300;
// WebSocket ping interval of the 2.0.1 link in seconds (the 1.6 key's default too).
constexpr int32_t kDefaultPingSec = 10;

struct Entry {
    const char* key;
    const char* value;
};

// The fixed stack settings; the last five are the subject of the station's certificate requests.
constexpr Entry kStackFixed[] = {
    {"Tlsv12CipherList",
     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES256-GCM-SHA384:PSK-AES256-GCM-SHA384:"
     "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES128-GCM-SHA256:PSK-AES128-GCM-SHA256"},
    {"Tlsv13CipherList", "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384"},
    {"ConnectionTimeout", "2000"},   // ms
    {"RetryInterval", "1000"},       // ms
    {"CallRequestTimeout", "2000"},  // ms
    // A transaction message waits this long for its answer (ms), long enough for a slow CSMS.
    {"TransactionRequestTimeout", "30000"},
    {"OperatingVoltage", "230"},  // V
    {"AuthentCacheMaxEntriesCount", "1000"},
    {"LogMaxEntriesCount", "2000"},
    {"SecurityLogMaxEntriesCount", "1000"},
    {"InternalCertificateManagementEnabled", "true"},
    {"SecurityEventNotificationEnabled", "true"},
    {"SecurityProfile", "0"},
    {"ClientCertificateRequestHashType", "sha256"},
    {"ClientCertificateRequestKeyType", "ec"},
    {"ClientCertificateRequestEcCurve", "prime256v1"},
    {"ClientCertificateRequestRsaKeyLength", "4096"},
    {"ClientCertificateRequestSubjectCountry", "DE"},
    {"ClientCertificateRequestSubjectState", "Bavaria"},
    {"ClientCertificateRequestSubjectLocation", "Munich"},
    {"ClientCertificateRequestSubjectOrganizationUnit", "Examples"},
    {"ClientCertificateRequestSubjectEmail", "ocpp@example.com"},
};

// The OCPP 1.6 configuration keys kept in "Ocpp" with fixed values (intervals in seconds). No
// reservation, smart-charging or local-list profile is served, so none is announced.
constexpr Entry kOcppFixed[] = {
    {"AuthorizeRemoteTxRequests", "true"},
    {"ClockAlignedDataInterval", "100"},
    {"ConnectionTimeOut", "3600"},
    {"ConnectorPhaseRotation", "1.RST,2.RST,3.RST"},
    {"ConnectorPhaseRotationMaxLength", "3"},
    {"GetConfigurationMaxKeys", "150"},
    {"LocalPreAuthorize", "false"},
    {"LocalAuthorizeOffline", "false"},
    {"MeterValuesAlignedData", "Current.Import,Energy.Active.Import.Register,Power.Active.Import"},
    {"MeterValuesAlignedDataMaxLength", "10"},
    {"MeterValuesSampledData", "Current.Import,Energy.Active.Import.Register,Power.Active.Import"},
    {"MeterValuesSampledDataMaxLength", "10"},
    {"MeterValueSampleInterval", "5"},
    {"MinimumStatusDuration", "2"},
    {"ResetRetries", "0"},
    {"StopTransactionOnEVSideDisconnect", "true"},
    {"StopTransactionOnInvalidId", "true"},
    {"StopTxnAlignedData", ""},
    {"StopTxnAlignedDataMaxLength", "10"},
    {"StopTxnSampledData", ""},
    {"StopTxnSampledDataMaxLength", "10"},
    {"SupportedFeatureProfiles", "Core,FirmwareManagement,RemoteTrigger"},
    {"SupportedFeatureProfilesMaxLength", "6"},
    {"TransactionMessageAttempts", "3"},
    {"TransactionMessageRetryInterval", "5"},
    {"UnlockConnectorOnEVSideDisconnect", "true"},
    {"AllowOfflineTxForUnknownId", "false"},
    {"AuthorizationCacheEnabled", "false"},
    {"LocalAuthListEnabled", "false"},
    {"LocalAuthListMaxLength", "5000"},
    {"SendLocalListMaxLength", "100"},
    {"WebSocketPingInterval", "10"},
    {"BlinkRepeat", "10"},
    {"LightIntensity", "50"},
    {"MaxEnergyOnInvalidId", "0"},
    {"ReserveConnectorZeroSupported", "true"},
    {"ChargeProfileMaxStackLevel", "10"},
    {"ChargingScheduleAllowedChargingRateUnit", "Current,Power"},
    {"ChargingScheduleMaxPeriods", "2"},
    {"ConnectorSwitch3to1PhaseSupported", "false"},
    {"MaxChargingProfilesInstalled", "20"},
    {"SecurityProfile", "0"},
    {"CpoName", "ZARNtech"},
    {"CertificateSignedMaxChainSize", "10000"},
    {"CertificateStoreMaxLength", "50"},
    {"CertSigningWaitMinimum", "2"},
    {"CertSigningRepeatTimes", "1"},
    {"SupportedFileTransferProtocols", "FTP,FTPS,HTTP,HTTPS"},
    {"AdditionalRootCertificateCheck", "false"},
    {"Iso15118PnCEnabled", "false"},
    {"CentralContractValidationAllowed", "true"},
    {"ContractValidationOffline", "true"},
};

constexpr const char* kTlsRelaxations[] = {"TlsAllowSelfSignedCertificates", "TlsAllowExpiredCertificates",
                                           "TlsAcceptNonTrustedCertificates", "TlsSkipServerNameCheck"};

const nlohmann::json* member(const nlohmann::json& settings, const char* name)
{
    if (!settings.is_object()) {
        return nullptr;
    }
    const auto it = settings.find(name);
    return it == settings.end() ? nullptr : &*it;
}

void copyString(ocpp::helpers::IniFile& document, const nlohmann::json& settings, const char* name, const char* key,
                bool nonEmptyOnly)
{
    const nlohmann::json* value = member(settings, name);
    if (value == nullptr || !value->is_string()) {
        return;
    }
    const std::string& text = value->get_ref<const std::string&>();
    if (nonEmptyOnly && text.empty()) {
        return;
    }
    if (!document.set(STACK_PARAMS, key, text)) {
        LOG_WARN("OCPP: setting \"{}\" holds a line break, ignored", name);
    }
}

std::string heartbeatText(const nlohmann::json& settings)
{
    const nlohmann::json* value = member(settings, "heartbeat_interval");
    if (value == nullptr || !value->is_number()) {
        return std::to_string(kDefaultHeartbeatSec);
    }
    int32_t seconds = kDefaultHeartbeatSec;
    // A negative interval or one beyond 32 bits has no meaning: the default applies.
    if (!zarn::number::truncate(value->get<double>(), seconds) || seconds < 0) {
        LOG_WARN("OCPP: \"heartbeat_interval\" out of range, {} s used", kDefaultHeartbeatSec);
        seconds = kDefaultHeartbeatSec;
    }
    return std::to_string(seconds);
}

// A whole number of seconds from the settings' member `name`, when it is one from 0 to `max`.
std::optional<int32_t> secondsMember(const nlohmann::json& settings, const char* name, int32_t max)
{
    const nlohmann::json* value = member(settings, name);
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    int32_t seconds = 0;
    if (!zarn::number::truncate(value->get<double>(), seconds) || seconds < 0 || seconds > max) {
        LOG_WARN("OCPP: \"{}\" out of range, ignored", name);
        return std::nullopt;
    }
    return seconds;
}

}  // namespace

OcppStationData readOcppStationData()
{
    OcppStationData data;
    const zarn::DeviceGet device = zarn::DeviceManager::instance().deviceGet();
    data.operatorName = device.config.operator_name.get().c_str();
    data.model = zarn::device::deviceModelToString(device.info.model.get()).c_str();
    data.serialNumber = device.info.serial_number.get().c_str();
    data.firmwareVersion = device.info.fw_version.get().toString().c_str();
    data.chargePointCount = zarn::cp::GeneralCPManager::instance().getIds().size();
    return data;
}

ocpp::helpers::IniFile buildIniFromJson(const nlohmann::json& settings, bool isOcpp16)
{
    return buildIniFromJson(settings, isOcpp16, readOcppStationData());
}

ocpp::helpers::IniFile buildIniFromJson(const nlohmann::json& settings, bool isOcpp16, const OcppStationData& station)
{
    ocpp::helpers::IniFile document;

    copyString(document, settings, "server_url", "ConnectionUrl", false);
    copyString(document, settings, "station_id", "ChargePointIdentifier", false);

    document.set(STACK_PARAMS, "ChargePointVendor", station.operatorName);
    document.set(STACK_PARAMS, "ChargePointModel", station.model);
    document.set(STACK_PARAMS, "ChargePointSerialNumber", station.serialNumber);
    document.set(STACK_PARAMS, "ChargeBoxSerialNumber", station.serialNumber);
    document.set(STACK_PARAMS, "FirmwareVersion", station.firmwareVersion);

    copyString(document, settings, "ca_cert", "TlsServerCertificateCa", true);
    copyString(document, settings, "client_cert", "TlsClientCertificate", true);
    copyString(document, settings, "client_key", "TlsClientCertificatePrivateKey", true);

    // Only the JSON boolean true relaxes the checks; a text "true" keeps them on.
    const nlohmann::json* skipVerify = member(settings, "insecure_skip_verify");
    const bool relaxed = skipVerify != nullptr && skipVerify->is_boolean() && skipVerify->get<bool>();
    for (const char* key : kTlsRelaxations) {
        document.set(STACK_PARAMS, key, relaxed ? "true" : "false");
    }

    for (const Entry& entry : kStackFixed) {
        document.set(STACK_PARAMS, entry.key, entry.value);
    }
    document.set(STACK_PARAMS, "DatabasePath", isOcpp16 ? "./ocpp/ocpp16.db" : "./ocpp/ocpp201.db");
    document.set(STACK_PARAMS, "JsonSchemasPath", isOcpp16 ? "./schemas/ocpp16/" : "./schemas/ocpp20/");

    const std::string connectors = std::to_string(station.chargePointCount == 0 ? 1 : station.chargePointCount);
    document.set(OCPP_PARAMS, "HeartbeatInterval", heartbeatText(settings));
    document.set(OCPP_PARAMS, "NumberOfConnectors", connectors);
    for (const Entry& entry : kOcppFixed) {
        document.set(OCPP_PARAMS, entry.key, entry.value);
    }

    // The link's ping interval (a dead link is noticed within about two) and the wait for a
    // transaction message's answer.
    const std::optional<int32_t> ping = secondsMember(settings, "websocket_ping_interval", 3600);
    if (isOcpp16) {
        if (ping) {
            document.set(OCPP_PARAMS, "WebSocketPingInterval", std::to_string(*ping));
        }
    } else {
        document.set(STACK_PARAMS, "WebSocketPingInterval", std::to_string(ping.value_or(kDefaultPingSec)));
    }
    const std::optional<int32_t> transactionWait = secondsMember(settings, "transaction_request_timeout", 3600);
    if (transactionWait && *transactionWait > 0) {
        document.set(STACK_PARAMS, "TransactionRequestTimeout", std::to_string(*transactionWait * 1000));
    }

    // The secrets come from the settings, never from the program: the 1.6 authorization key
    // (write-only towards the central system) and the 2.0.1 basic-authentication password.
    document.set(OCPP_PARAMS, "AuthorizationKey", "");
    if (isOcpp16) {
        const nlohmann::json* key = member(settings, "authorization_key");
        if (key != nullptr && key->is_string()) {
            document.set(OCPP_PARAMS, "AuthorizationKey", key->get<std::string>());
        }
        // The installer's security profile: 1 or 2 sends the key as Basic credentials from the
        // first connection on. Without one it stays 0 until the central system raises it.
        const nlohmann::json* profile = member(settings, "security_profile");
        int32_t chosen = -1;
        if (profile != nullptr && profile->is_number_integer() && zarn::number::integerOf(*profile, chosen) &&
            chosen >= 0 && chosen <= 3) {
            document.set(OCPP_PARAMS, "SecurityProfile", std::to_string(chosen));
        } else if (profile != nullptr) {
            LOG_WARN("OCPP: \"security_profile\" is not a profile from 0 to 3, ignored");
        }
    } else {
        copyString(document, settings, "basic_auth_password", "BasicAuthPassword", true);
    }
    return document;
}
