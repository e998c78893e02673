#include "ocpp/types/ocpp20_enums.h"

#include "ocpp/types/enum_text.h"

namespace ocpp::types::ocpp20 {

namespace {
constexpr const char* kAPNAuthenticationEnumTypeTexts[] = {"CHAP", "NONE", "PAP", "AUTO"};
}  // namespace

const char* toString(APNAuthenticationEnumType value)
{
    return enumText(kAPNAuthenticationEnumTypeTexts, value);
}

bool fromString(const std::string& text, APNAuthenticationEnumType& out)
{
    return enumFromText(kAPNAuthenticationEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kAttributeEnumTypeTexts[] = {"Actual", "Target", "MinSet", "MaxSet"};
}  // namespace

const char* toString(AttributeEnumType value)
{
    return enumText(kAttributeEnumTypeTexts, value);
}

bool fromString(const std::string& text, AttributeEnumType& out)
{
    return enumFromText(kAttributeEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kAuthorizationStatusEnumTypeTexts[] = {
    "Accepted",           "Blocked",           "ConcurrentTx",  "Expired", "Invalid", "NoCredit",
    "NotAllowedTypeEVSE", "NotAtThisLocation", "NotAtThisTime", "Unknown"};
}  // namespace

const char* toString(AuthorizationStatusEnumType value)
{
    return enumText(kAuthorizationStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, AuthorizationStatusEnumType& out)
{
    return enumFromText(kAuthorizationStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kAuthorizeCertificateStatusEnumTypeTexts[] = {
    "Accepted",       "SignatureError",   "CertificateExpired", "CertificateRevoked", "NoCertificateAvailable",
    "CertChainError", "ContractCancelled"};
}  // namespace

const char* toString(AuthorizeCertificateStatusEnumType value)
{
    return enumText(kAuthorizeCertificateStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, AuthorizeCertificateStatusEnumType& out)
{
    return enumFromText(kAuthorizeCertificateStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kBootReasonEnumTypeTexts[] = {"ApplicationReset", "FirmwareUpdate", "LocalReset",
                                                    "PowerUp",          "RemoteReset",    "ScheduledReset",
                                                    "Triggered",        "Unknown",        "Watchdog"};
}  // namespace

const char* toString(BootReasonEnumType value)
{
    return enumText(kBootReasonEnumTypeTexts, value);
}

bool fromString(const std::string& text, BootReasonEnumType& out)
{
    return enumFromText(kBootReasonEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kCancelReservationStatusEnumTypeTexts[] = {"Accepted", "Rejected"};
}  // namespace

const char* toString(CancelReservationStatusEnumType value)
{
    return enumText(kCancelReservationStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, CancelReservationStatusEnumType& out)
{
    return enumFromText(kCancelReservationStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kCertificateActionEnumTypeTexts[] = {"Install", "Update"};
}  // namespace

const char* toString(CertificateActionEnumType value)
{
    return enumText(kCertificateActionEnumTypeTexts, value);
}

bool fromString(const std::string& text, CertificateActionEnumType& out)
{
    return enumFromText(kCertificateActionEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kCertificateSignedStatusEnumTypeTexts[] = {"Accepted", "Rejected"};
}  // namespace

const char* toString(CertificateSignedStatusEnumType value)
{
    return enumText(kCertificateSignedStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, CertificateSignedStatusEnumType& out)
{
    return enumFromText(kCertificateSignedStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kCertificateSigningUseEnumTypeTexts[] = {"ChargingStationCertificate", "V2GCertificate"};
}  // namespace

const char* toString(CertificateSigningUseEnumType value)
{
    return enumText(kCertificateSigningUseEnumTypeTexts, value);
}

bool fromString(const std::string& text, CertificateSigningUseEnumType& out)
{
    return enumFromText(kCertificateSigningUseEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kChangeAvailabilityStatusEnumTypeTexts[] = {"Accepted", "Rejected", "Scheduled"};
}  // namespace

const char* toString(ChangeAvailabilityStatusEnumType value)
{
    return enumText(kChangeAvailabilityStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, ChangeAvailabilityStatusEnumType& out)
{
    return enumFromText(kChangeAvailabilityStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kChargingLimitSourceEnumTypeTexts[] = {"EMS", "Other", "SO", "CSO"};
}  // namespace

const char* toString(ChargingLimitSourceEnumType value)
{
    return enumText(kChargingLimitSourceEnumTypeTexts, value);
}

bool fromString(const std::string& text, ChargingLimitSourceEnumType& out)
{
    return enumFromText(kChargingLimitSourceEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kChargingProfileKindEnumTypeTexts[] = {"Absolute", "Recurring", "Relative"};
}  // namespace

const char* toString(ChargingProfileKindEnumType value)
{
    return enumText(kChargingProfileKindEnumTypeTexts, value);
}

bool fromString(const std::string& text, ChargingProfileKindEnumType& out)
{
    return enumFromText(kChargingProfileKindEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kChargingProfilePurposeEnumTypeTexts[] = {
    "ChargingStationExternalConstraints", "ChargingStationMaxProfile", "TxDefaultProfile", "TxProfile"};
}  // namespace

const char* toString(ChargingProfilePurposeEnumType value)
{
    return enumText(kChargingProfilePurposeEnumTypeTexts, value);
}

bool fromString(const std::string& text, ChargingProfilePurposeEnumType& out)
{
    return enumFromText(kChargingProfilePurposeEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kChargingProfileStatusEnumTypeTexts[] = {"Accepted", "Rejected"};
}  // namespace

const char* toString(ChargingProfileStatusEnumType value)
{
    return enumText(kChargingProfileStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, ChargingProfileStatusEnumType& out)
{
    return enumFromText(kChargingProfileStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kChargingRateUnitEnumTypeTexts[] = {"W", "A"};
}  // namespace

const char* toString(ChargingRateUnitEnumType value)
{
    return enumText(kChargingRateUnitEnumTypeTexts, value);
}

bool fromString(const std::string& text, ChargingRateUnitEnumType& out)
{
    return enumFromText(kChargingRateUnitEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kChargingStateEnumTypeTexts[] = {"Charging", "EVConnected", "SuspendedEV", "SuspendedEVSE",
                                                       "Idle"};
}  // namespace

const char* toString(ChargingStateEnumType value)
{
    return enumText(kChargingStateEnumTypeTexts, value);
}

bool fromString(const std::string& text, ChargingStateEnumType& out)
{
    return enumFromText(kChargingStateEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kClearCacheStatusEnumTypeTexts[] = {"Accepted", "Rejected"};
}  // namespace

const char* toString(ClearCacheStatusEnumType value)
{
    return enumText(kClearCacheStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, ClearCacheStatusEnumType& out)
{
    return enumFromText(kClearCacheStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kClearChargingProfileStatusEnumTypeTexts[] = {"Accepted", "Unknown"};
}  // namespace

const char* toString(ClearChargingProfileStatusEnumType value)
{
    return enumText(kClearChargingProfileStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, ClearChargingProfileStatusEnumType& out)
{
    return enumFromText(kClearChargingProfileStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kClearMessageStatusEnumTypeTexts[] = {"Accepted", "Unknown"};
}  // namespace

const char* toString(ClearMessageStatusEnumType value)
{
    return enumText(kClearMessageStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, ClearMessageStatusEnumType& out)
{
    return enumFromText(kClearMessageStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kClearMonitoringStatusEnumTypeTexts[] = {"Accepted", "Rejected", "NotFound"};
}  // namespace

const char* toString(ClearMonitoringStatusEnumType value)
{
    return enumText(kClearMonitoringStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, ClearMonitoringStatusEnumType& out)
{
    return enumFromText(kClearMonitoringStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kComponentCriterionEnumTypeTexts[] = {"Active", "Available", "Enabled", "Problem"};
}  // namespace

const char* toString(ComponentCriterionEnumType value)
{
    return enumText(kComponentCriterionEnumTypeTexts, value);
}

bool fromString(const std::string& text, ComponentCriterionEnumType& out)
{
    return enumFromText(kComponentCriterionEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kConnectorEnumTypeTexts[] = {
    "cCCS1",       "cCCS2",       "cG105",          "cTesla",          "cType1",   "cType2",
    "s309-1P-16A", "s309-1P-32A", "s309-3P-16A",    "s309-3P-32A",     "sBS1361",  "sCEE-7-7",
    "sType2",      "sType3",      "Other1PhMax16A", "Other1PhOver16A", "Other3Ph", "Pan",
    "wInductive",  "wResonant",   "Undetermined",   "Unknown"};
}  // namespace

const char* toString(ConnectorEnumType value)
{
    return enumText(kConnectorEnumTypeTexts, value);
}

bool fromString(const std::string& text, ConnectorEnumType& out)
{
    return enumFromText(kConnectorEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kConnectorStatusEnumTypeTexts[] = {"Available", "Occupied", "Reserved", "Unavailable", "Faulted"};
}  // namespace

const char* toString(ConnectorStatusEnumType value)
{
    return enumText(kConnectorStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, ConnectorStatusEnumType& out)
{
    return enumFromText(kConnectorStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kCostKindEnumTypeTexts[] = {"CarbonDioxideEmission", "RelativePricePercentage",
                                                  "RenewableGenerationPercentage"};
}  // namespace

const char* toString(CostKindEnumType value)
{
    return enumText(kCostKindEnumTypeTexts, value);
}

bool fromString(const std::string& text, CostKindEnumType& out)
{
    return enumFromText(kCostKindEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kCustomerInformationStatusEnumTypeTexts[] = {"Accepted", "Rejected", "Invalid"};
}  // namespace

const char* toString(CustomerInformationStatusEnumType value)
{
    return enumText(kCustomerInformationStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, CustomerInformationStatusEnumType& out)
{
    return enumFromText(kCustomerInformationStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kDataEnumTypeTexts[] = {"string",  "decimal",    "integer",      "dateTime",
                                              "boolean", "OptionList", "SequenceList", "MemberList"};
}  // namespace

const char* toString(DataEnumType value)
{
    return enumText(kDataEnumTypeTexts, value);
}

bool fromString(const std::string& text, DataEnumType& out)
{
    return enumFromText(kDataEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kDataTransferStatusEnumTypeTexts[] = {"Accepted", "Rejected", "UnknownMessageId",
                                                            "UnknownVendorId"};
}  // namespace

const char* toString(DataTransferStatusEnumType value)
{
    return enumText(kDataTransferStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, DataTransferStatusEnumType& out)
{
    return enumFromText(kDataTransferStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kDeleteCertificateStatusEnumTypeTexts[] = {"Accepted", "Failed", "NotFound"};
}  // namespace

const char* toString(DeleteCertificateStatusEnumType value)
{
    return enumText(kDeleteCertificateStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, DeleteCertificateStatusEnumType& out)
{
    return enumFromText(kDeleteCertificateStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kDisplayMessageStatusEnumTypeTexts[] = {"Accepted",          "NotSupportedMessageFormat",
                                                              "Rejected",          "NotSupportedPriority",
                                                              "NotSupportedState", "UnknownTransaction"};
}  // namespace

const char* toString(DisplayMessageStatusEnumType value)
{
    return enumText(kDisplayMessageStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, DisplayMessageStatusEnumType& out)
{
    return enumFromText(kDisplayMessageStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kEnergyTransferModeEnumTypeTexts[] = {"DC", "AC_single_phase", "AC_two_phase", "AC_three_phase"};
}  // namespace

const char* toString(EnergyTransferModeEnumType value)
{
    return enumText(kEnergyTransferModeEnumTypeTexts, value);
}

bool fromString(const std::string& text, EnergyTransferModeEnumType& out)
{
    return enumFromText(kEnergyTransferModeEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kEventNotificationEnumTypeTexts[] = {"HardWiredNotification", "HardWiredMonitor",
                                                           "PreconfiguredMonitor", "CustomMonitor"};
}  // namespace

const char* toString(EventNotificationEnumType value)
{
    return enumText(kEventNotificationEnumTypeTexts, value);
}

bool fromString(const std::string& text, EventNotificationEnumType& out)
{
    return enumFromText(kEventNotificationEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kEventTriggerEnumTypeTexts[] = {"Alerting", "Delta", "Periodic"};
}  // namespace

const char* toString(EventTriggerEnumType value)
{
    return enumText(kEventTriggerEnumTypeTexts, value);
}

bool fromString(const std::string& text, EventTriggerEnumType& out)
{
    return enumFromText(kEventTriggerEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kFirmwareStatusEnumTypeTexts[] = {
    "Downloaded",         "DownloadFailed",   "Downloading",
    "DownloadScheduled",  "DownloadPaused",   "Idle",
    "InstallationFailed", "Installing",       "Installed",
    "InstallRebooting",   "InstallScheduled", "InstallVerificationFailed",
    "InvalidSignature",   "SignatureVerified"};
}  // namespace

const char* toString(FirmwareStatusEnumType value)
{
    return enumText(kFirmwareStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, FirmwareStatusEnumType& out)
{
    return enumFromText(kFirmwareStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kGenericDeviceModelStatusEnumTypeTexts[] = {"Accepted", "Rejected", "NotSupported",
                                                                  "EmptyResultSet"};
}  // namespace

const char* toString(GenericDeviceModelStatusEnumType value)
{
    return enumText(kGenericDeviceModelStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, GenericDeviceModelStatusEnumType& out)
{
    return enumFromText(kGenericDeviceModelStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kGenericStatusEnumTypeTexts[] = {"Accepted", "Rejected"};
}  // namespace

const char* toString(GenericStatusEnumType value)
{
    return enumText(kGenericStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, GenericStatusEnumType& out)
{
    return enumFromText(kGenericStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kGetCertificateIdUseEnumTypeTexts[] = {"V2GRootCertificate", "MORootCertificate",
                                                             "CSMSRootCertificate", "V2GCertificateChain",
                                                             "ManufacturerRootCertificate"};
}  // namespace

const char* toString(GetCertificateIdUseEnumType value)
{
    return enumText(kGetCertificateIdUseEnumTypeTexts, value);
}

bool fromString(const std::string& text, GetCertificateIdUseEnumType& out)
{
    return enumFromText(kGetCertificateIdUseEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kGetCertificateStatusEnumTypeTexts[] = {"Accepted", "Failed"};
}  // namespace

const char* toString(GetCertificateStatusEnumType value)
{
    return enumText(kGetCertificateStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, GetCertificateStatusEnumType& out)
{
    return enumFromText(kGetCertificateStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kGetChargingProfileStatusEnumTypeTexts[] = {"Accepted", "NoProfiles"};
}  // namespace

const char* toString(GetChargingProfileStatusEnumType value)
{
    return enumText(kGetChargingProfileStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, GetChargingProfileStatusEnumType& out)
{
    return enumFromText(kGetChargingProfileStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kGetDisplayMessagesStatusEnumTypeTexts[] = {"Accepted", "Unknown"};
}  // namespace

const char* toString(GetDisplayMessagesStatusEnumType value)
{
    return enumText(kGetDisplayMessagesStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, GetDisplayMessagesStatusEnumType& out)
{
    return enumFromText(kGetDisplayMessagesStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kGetInstalledCertificateStatusEnumTypeTexts[] = {"Accepted", "NotFound"};
}  // namespace

const char* toString(GetInstalledCertificateStatusEnumType value)
{
    return enumText(kGetInstalledCertificateStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, GetInstalledCertificateStatusEnumType& out)
{
    return enumFromText(kGetInstalledCertificateStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kGetVariableStatusEnumTypeTexts[] = {"Accepted", "Rejected", "UnknownComponent",
                                                           "UnknownVariable", "NotSupportedAttributeType"};
}  // namespace

const char* toString(GetVariableStatusEnumType value)
{
    return enumText(kGetVariableStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, GetVariableStatusEnumType& out)
{
    return enumFromText(kGetVariableStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kHashAlgorithmEnumTypeTexts[] = {"SHA256", "SHA384", "SHA512"};
}  // namespace

const char* toString(HashAlgorithmEnumType value)
{
    return enumText(kHashAlgorithmEnumTypeTexts, value);
}

bool fromString(const std::string& text, HashAlgorithmEnumType& out)
{
    return enumFromText(kHashAlgorithmEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kIdTokenEnumTypeTexts[] = {"Central", "eMAID", "ISO14443",   "ISO15693",
                                                 "KeyCode", "Local", "MacAddress", "NoAuthorization"};
}  // namespace

const char* toString(IdTokenEnumType value)
{
    return enumText(kIdTokenEnumTypeTexts, value);
}

bool fromString(const std::string& text, IdTokenEnumType& out)
{
    return enumFromText(kIdTokenEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kInstallCertificateStatusEnumTypeTexts[] = {"Accepted", "Rejected", "Failed"};
}  // namespace

const char* toString(InstallCertificateStatusEnumType value)
{
    return enumText(kInstallCertificateStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, InstallCertificateStatusEnumType& out)
{
    return enumFromText(kInstallCertificateStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kInstallCertificateUseEnumTypeTexts[] = {"V2GRootCertificate", "MORootCertificate",
                                                               "CSMSRootCertificate", "ManufacturerRootCertificate"};
}  // namespace

const char* toString(InstallCertificateUseEnumType value)
{
    return enumText(kInstallCertificateUseEnumTypeTexts, value);
}

bool fromString(const std::string& text, InstallCertificateUseEnumType& out)
{
    return enumFromText(kInstallCertificateUseEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kIso15118EVCertificateStatusEnumTypeTexts[] = {"Accepted", "Failed"};
}  // namespace

const char* toString(Iso15118EVCertificateStatusEnumType value)
{
    return enumText(kIso15118EVCertificateStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, Iso15118EVCertificateStatusEnumType& out)
{
    return enumFromText(kIso15118EVCertificateStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kLocationEnumTypeTexts[] = {"Body", "Cable", "EV", "Inlet", "Outlet"};
}  // namespace

const char* toString(LocationEnumType value)
{
    return enumText(kLocationEnumTypeTexts, value);
}

bool fromString(const std::string& text, LocationEnumType& out)
{
    return enumFromText(kLocationEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kLogEnumTypeTexts[] = {"DiagnosticsLog", "SecurityLog"};
}  // namespace

const char* toString(LogEnumType value)
{
    return enumText(kLogEnumTypeTexts, value);
}

bool fromString(const std::string& text, LogEnumType& out)
{
    return enumFromText(kLogEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kLogStatusEnumTypeTexts[] = {"Accepted", "Rejected", "AcceptedCanceled"};
}  // namespace

const char* toString(LogStatusEnumType value)
{
    return enumText(kLogStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, LogStatusEnumType& out)
{
    return enumFromText(kLogStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kMeasurandEnumTypeTexts[] = {"Current.Export",
                                                   "Current.Import",
                                                   "Current.Offered",
                                                   "Energy.Active.Export.Register",
                                                   "Energy.Active.Import.Register",
                                                   "Energy.Reactive.Export.Register",
                                                   "Energy.Reactive.Import.Register",
                                                   "Energy.Active.Export.Interval",
                                                   "Energy.Active.Import.Interval",
                                                   "Energy.Active.Net",
                                                   "Energy.Reactive.Export.Interval",
                                                   "Energy.Reactive.Import.Interval",
                                                   "Energy.Reactive.Net",
                                                   "Energy.Apparent.Net",
                                                   "Energy.Apparent.Import",
                                                   "Energy.Apparent.Export",
                                                   "Frequency",
                                                   "Power.Active.Export",
                                                   "Power.Active.Import",
                                                   "Power.Factor",
                                                   "Power.Offered",
                                                   "Power.Reactive.Export",
                                                   "Power.Reactive.Import",
                                                   "SoC",
                                                   "Voltage"};
}  // namespace

const char* toString(MeasurandEnumType value)
{
    return enumText(kMeasurandEnumTypeTexts, value);
}

bool fromString(const std::string& text, MeasurandEnumType& out)
{
    return enumFromText(kMeasurandEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kMessageFormatEnumTypeTexts[] = {"ASCII", "HTML", "URI", "UTF8"};
}  // namespace

const char* toString(MessageFormatEnumType value)
{
    return enumText(kMessageFormatEnumTypeTexts, value);
}

bool fromString(const std::string& text, MessageFormatEnumType& out)
{
    return enumFromText(kMessageFormatEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kMessagePriorityEnumTypeTexts[] = {"AlwaysFront", "InFront", "NormalCycle"};
}  // namespace

const char* toString(MessagePriorityEnumType value)
{
    return enumText(kMessagePriorityEnumTypeTexts, value);
}

bool fromString(const std::string& text, MessagePriorityEnumType& out)
{
    return enumFromText(kMessagePriorityEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kMessageStateEnumTypeTexts[] = {"Charging", "Faulted", "Idle", "Unavailable"};
}  // namespace

const char* toString(MessageStateEnumType value)
{
    return enumText(kMessageStateEnumTypeTexts, value);
}

bool fromString(const std::string& text, MessageStateEnumType& out)
{
    return enumFromText(kMessageStateEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kMessageTriggerEnumTypeTexts[] = {"BootNotification",
                                                        "LogStatusNotification",
                                                        "FirmwareStatusNotification",
                                                        "Heartbeat",
                                                        "MeterValues",
                                                        "SignChargingStationCertificate",
                                                        "SignV2GCertificate",
                                                        "StatusNotification",
                                                        "TransactionEvent",
                                                        "SignCombinedCertificate",
                                                        "PublishFirmwareStatusNotification"};
}  // namespace

const char* toString(MessageTriggerEnumType value)
{
    return enumText(kMessageTriggerEnumTypeTexts, value);
}

bool fromString(const std::string& text, MessageTriggerEnumType& out)
{
    return enumFromText(kMessageTriggerEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kMonitorEnumTypeTexts[] = {"UpperThreshold", "LowerThreshold", "Delta", "Periodic",
                                                 "PeriodicClockAligned"};
}  // namespace

const char* toString(MonitorEnumType value)
{
    return enumText(kMonitorEnumTypeTexts, value);
}

bool fromString(const std::string& text, MonitorEnumType& out)
{
    return enumFromText(kMonitorEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kMonitoringBaseEnumTypeTexts[] = {"All", "FactoryDefault", "HardWiredOnly"};
}  // namespace

const char* toString(MonitoringBaseEnumType value)
{
    return enumText(kMonitoringBaseEnumTypeTexts, value);
}

bool fromString(const std::string& text, MonitoringBaseEnumType& out)
{
    return enumFromText(kMonitoringBaseEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kMonitoringCriterionEnumTypeTexts[] = {"ThresholdMonitoring", "DeltaMonitoring",
                                                             "PeriodicMonitoring"};
}  // namespace

const char* toString(MonitoringCriterionEnumType value)
{
    return enumText(kMonitoringCriterionEnumTypeTexts, value);
}

bool fromString(const std::string& text, MonitoringCriterionEnumType& out)
{
    return enumFromText(kMonitoringCriterionEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kMutabilityEnumTypeTexts[] = {"ReadOnly", "WriteOnly", "ReadWrite"};
}  // namespace

const char* toString(MutabilityEnumType value)
{
    return enumText(kMutabilityEnumTypeTexts, value);
}

bool fromString(const std::string& text, MutabilityEnumType& out)
{
    return enumFromText(kMutabilityEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kNotifyEVChargingNeedsStatusEnumTypeTexts[] = {"Accepted", "Rejected", "Processing"};
}  // namespace

const char* toString(NotifyEVChargingNeedsStatusEnumType value)
{
    return enumText(kNotifyEVChargingNeedsStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, NotifyEVChargingNeedsStatusEnumType& out)
{
    return enumFromText(kNotifyEVChargingNeedsStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kOCPPInterfaceEnumTypeTexts[] = {"Wired0",    "Wired1",    "Wired2",    "Wired3",
                                                       "Wireless0", "Wireless1", "Wireless2", "Wireless3"};
}  // namespace

const char* toString(OCPPInterfaceEnumType value)
{
    return enumText(kOCPPInterfaceEnumTypeTexts, value);
}

bool fromString(const std::string& text, OCPPInterfaceEnumType& out)
{
    return enumFromText(kOCPPInterfaceEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kOCPPTransportEnumTypeTexts[] = {"JSON", "SOAP"};
}  // namespace

const char* toString(OCPPTransportEnumType value)
{
    return enumText(kOCPPTransportEnumTypeTexts, value);
}

bool fromString(const std::string& text, OCPPTransportEnumType& out)
{
    return enumFromText(kOCPPTransportEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kOCPPVersionEnumTypeTexts[] = {"OCPP12", "OCPP15", "OCPP16", "OCPP20"};
}  // namespace

const char* toString(OCPPVersionEnumType value)
{
    return enumText(kOCPPVersionEnumTypeTexts, value);
}

bool fromString(const std::string& text, OCPPVersionEnumType& out)
{
    return enumFromText(kOCPPVersionEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kOperationalStatusEnumTypeTexts[] = {"Inoperative", "Operative"};
}  // namespace

const char* toString(OperationalStatusEnumType value)
{
    return enumText(kOperationalStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, OperationalStatusEnumType& out)
{
    return enumFromText(kOperationalStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kPhaseEnumTypeTexts[] = {"L1",   "L2",   "L3",    "N",     "L1-N",
                                               "L2-N", "L3-N", "L1-L2", "L2-L3", "L3-L1"};
}  // namespace

const char* toString(PhaseEnumType value)
{
    return enumText(kPhaseEnumTypeTexts, value);
}

bool fromString(const std::string& text, PhaseEnumType& out)
{
    return enumFromText(kPhaseEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kPublishFirmwareStatusEnumTypeTexts[] = {
    "Idle",           "DownloadScheduled", "Downloading",     "Downloaded",       "Published",
    "DownloadFailed", "DownloadPaused",    "InvalidChecksum", "ChecksumVerified", "PublishFailed"};
}  // namespace

const char* toString(PublishFirmwareStatusEnumType value)
{
    return enumText(kPublishFirmwareStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, PublishFirmwareStatusEnumType& out)
{
    return enumFromText(kPublishFirmwareStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kReadingContextEnumTypeTexts[] = {"Interruption.Begin", "Interruption.End", "Other",
                                                        "Sample.Clock",       "Sample.Periodic",  "Transaction.Begin",
                                                        "Transaction.End",    "Trigger"};
}  // namespace

const char* toString(ReadingContextEnumType value)
{
    return enumText(kReadingContextEnumTypeTexts, value);
}

bool fromString(const std::string& text, ReadingContextEnumType& out)
{
    return enumFromText(kReadingContextEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kReasonEnumTypeTexts[] = {
    "DeAuthorized",     "EmergencyStop", "EnergyLimitReached", "EVDisconnected", "GroundFault",
    "ImmediateReset",   "Local",         "LocalOutOfCredit",   "MasterPass",     "Other",
    "OvercurrentFault", "PowerLoss",     "PowerQuality",       "Reboot",         "Remote",
    "SOCLimitReached",  "StoppedByEV",   "TimeLimitReached",   "Timeout"};
}  // namespace

const char* toString(ReasonEnumType value)
{
    return enumText(kReasonEnumTypeTexts, value);
}

bool fromString(const std::string& text, ReasonEnumType& out)
{
    return enumFromText(kReasonEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kRecurrencyKindEnumTypeTexts[] = {"Daily", "Weekly"};
}  // namespace

const char* toString(RecurrencyKindEnumType value)
{
    return enumText(kRecurrencyKindEnumTypeTexts, value);
}

bool fromString(const std::string& text, RecurrencyKindEnumType& out)
{
    return enumFromText(kRecurrencyKindEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kRegistrationStatusEnumTypeTexts[] = {"Accepted", "Pending", "Rejected"};
}  // namespace

const char* toString(RegistrationStatusEnumType value)
{
    return enumText(kRegistrationStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, RegistrationStatusEnumType& out)
{
    return enumFromText(kRegistrationStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kReportBaseEnumTypeTexts[] = {"ConfigurationInventory", "FullInventory", "SummaryInventory"};
}  // namespace

const char* toString(ReportBaseEnumType value)
{
    return enumText(kReportBaseEnumTypeTexts, value);
}

bool fromString(const std::string& text, ReportBaseEnumType& out)
{
    return enumFromText(kReportBaseEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kRequestStartStopStatusEnumTypeTexts[] = {"Accepted", "Rejected"};
}  // namespace

const char* toString(RequestStartStopStatusEnumType value)
{
    return enumText(kRequestStartStopStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, RequestStartStopStatusEnumType& out)
{
    return enumFromText(kRequestStartStopStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kReservationUpdateStatusEnumTypeTexts[] = {"Expired", "Removed"};
}  // namespace

const char* toString(ReservationUpdateStatusEnumType value)
{
    return enumText(kReservationUpdateStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, ReservationUpdateStatusEnumType& out)
{
    return enumFromText(kReservationUpdateStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kReserveNowStatusEnumTypeTexts[] = {"Accepted", "Faulted", "Occupied", "Rejected", "Unavailable"};
}  // namespace

const char* toString(ReserveNowStatusEnumType value)
{
    return enumText(kReserveNowStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, ReserveNowStatusEnumType& out)
{
    return enumFromText(kReserveNowStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kResetEnumTypeTexts[] = {"Immediate", "OnIdle"};
}  // namespace

const char* toString(ResetEnumType value)
{
    return enumText(kResetEnumTypeTexts, value);
}

bool fromString(const std::string& text, ResetEnumType& out)
{
    return enumFromText(kResetEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kResetStatusEnumTypeTexts[] = {"Accepted", "Rejected", "Scheduled"};
}  // namespace

const char* toString(ResetStatusEnumType value)
{
    return enumText(kResetStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, ResetStatusEnumType& out)
{
    return enumFromText(kResetStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kSendLocalListStatusEnumTypeTexts[] = {"Accepted", "Failed", "VersionMismatch"};
}  // namespace

const char* toString(SendLocalListStatusEnumType value)
{
    return enumText(kSendLocalListStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, SendLocalListStatusEnumType& out)
{
    return enumFromText(kSendLocalListStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kSetMonitoringStatusEnumTypeTexts[] = {
    "Accepted", "UnknownComponent", "UnknownVariable", "UnsupportedMonitorType", "Rejected", "Duplicate"};
}  // namespace

const char* toString(SetMonitoringStatusEnumType value)
{
    return enumText(kSetMonitoringStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, SetMonitoringStatusEnumType& out)
{
    return enumFromText(kSetMonitoringStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kSetNetworkProfileStatusEnumTypeTexts[] = {"Accepted", "Rejected", "Failed"};
}  // namespace

const char* toString(SetNetworkProfileStatusEnumType value)
{
    return enumText(kSetNetworkProfileStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, SetNetworkProfileStatusEnumType& out)
{
    return enumFromText(kSetNetworkProfileStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kSetVariableStatusEnumTypeTexts[] = {
    "Accepted", "Rejected", "UnknownComponent", "UnknownVariable", "NotSupportedAttributeType", "RebootRequired"};
}  // namespace

const char* toString(SetVariableStatusEnumType value)
{
    return enumText(kSetVariableStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, SetVariableStatusEnumType& out)
{
    return enumFromText(kSetVariableStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kTransactionEventEnumTypeTexts[] = {"Ended", "Started", "Updated"};
}  // namespace

const char* toString(TransactionEventEnumType value)
{
    return enumText(kTransactionEventEnumTypeTexts, value);
}

bool fromString(const std::string& text, TransactionEventEnumType& out)
{
    return enumFromText(kTransactionEventEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kTriggerMessageStatusEnumTypeTexts[] = {"Accepted", "Rejected", "NotImplemented"};
}  // namespace

const char* toString(TriggerMessageStatusEnumType value)
{
    return enumText(kTriggerMessageStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, TriggerMessageStatusEnumType& out)
{
    return enumFromText(kTriggerMessageStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kTriggerReasonEnumTypeTexts[] = {
    "Authorized",      "CablePluggedIn",     "ChargingRateChanged", "ChargingStateChanged",
    "Deauthorized",    "EnergyLimitReached", "EVCommunicationLost", "EVConnectTimeout",
    "MeterValueClock", "MeterValuePeriodic", "TimeLimitReached",    "Trigger",
    "UnlockCommand",   "StopAuthorized",     "EVDeparted",          "EVDetected",
    "RemoteStop",      "RemoteStart",        "AbnormalCondition",   "SignedDataReceived",
    "ResetCommand"};
}  // namespace

const char* toString(TriggerReasonEnumType value)
{
    return enumText(kTriggerReasonEnumTypeTexts, value);
}

bool fromString(const std::string& text, TriggerReasonEnumType& out)
{
    return enumFromText(kTriggerReasonEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kUnlockStatusEnumTypeTexts[] = {"Unlocked", "UnlockFailed", "OngoingAuthorizedTransaction",
                                                      "UnknownConnector"};
}  // namespace

const char* toString(UnlockStatusEnumType value)
{
    return enumText(kUnlockStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, UnlockStatusEnumType& out)
{
    return enumFromText(kUnlockStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kUnpublishFirmwareStatusEnumTypeTexts[] = {"DownloadOngoing", "NoFirmware", "Unpublished"};
}  // namespace

const char* toString(UnpublishFirmwareStatusEnumType value)
{
    return enumText(kUnpublishFirmwareStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, UnpublishFirmwareStatusEnumType& out)
{
    return enumFromText(kUnpublishFirmwareStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kUpdateEnumTypeTexts[] = {"Differential", "Full"};
}  // namespace

const char* toString(UpdateEnumType value)
{
    return enumText(kUpdateEnumTypeTexts, value);
}

bool fromString(const std::string& text, UpdateEnumType& out)
{
    return enumFromText(kUpdateEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kUpdateFirmwareStatusEnumTypeTexts[] = {"Accepted", "Rejected", "AcceptedCanceled",
                                                              "InvalidCertificate", "RevokedCertificate"};
}  // namespace

const char* toString(UpdateFirmwareStatusEnumType value)
{
    return enumText(kUpdateFirmwareStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, UpdateFirmwareStatusEnumType& out)
{
    return enumFromText(kUpdateFirmwareStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kUploadLogStatusEnumTypeTexts[] = {
    "BadMessage",    "Idle",      "NotSupportedOperation", "PermissionDenied", "Uploaded",
    "UploadFailure", "Uploading", "AcceptedCanceled"};
}  // namespace

const char* toString(UploadLogStatusEnumType value)
{
    return enumText(kUploadLogStatusEnumTypeTexts, value);
}

bool fromString(const std::string& text, UploadLogStatusEnumType& out)
{
    return enumFromText(kUploadLogStatusEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kVPNEnumTypeTexts[] = {"IKEv2", "IPSec", "L2TP", "PPTP"};
}  // namespace

const char* toString(VPNEnumType value)
{
    return enumText(kVPNEnumTypeTexts, value);
}

bool fromString(const std::string& text, VPNEnumType& out)
{
    return enumFromText(kVPNEnumTypeTexts, text, out);
}

}  // namespace ocpp::types::ocpp20
