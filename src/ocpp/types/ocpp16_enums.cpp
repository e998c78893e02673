#include "ocpp/types/ocpp16_enums.h"

#include "ocpp/types/enum_text.h"

namespace ocpp::types::ocpp16 {

namespace {
constexpr const char* kAuthorizationStatusTexts[] = {"Accepted", "Blocked", "Expired", "Invalid", "ConcurrentTx"};
}  // namespace

const char* toString(AuthorizationStatus value)
{
    return enumText(kAuthorizationStatusTexts, value);
}

bool fromString(const std::string& text, AuthorizationStatus& out)
{
    return enumFromText(kAuthorizationStatusTexts, text, out);
}

namespace {
constexpr const char* kAvailabilityStatusTexts[] = {"Accepted", "Rejected", "Scheduled"};
}  // namespace

const char* toString(AvailabilityStatus value)
{
    return enumText(kAvailabilityStatusTexts, value);
}

bool fromString(const std::string& text, AvailabilityStatus& out)
{
    return enumFromText(kAvailabilityStatusTexts, text, out);
}

namespace {
constexpr const char* kAvailabilityTypeTexts[] = {"Inoperative", "Operative"};
}  // namespace

const char* toString(AvailabilityType value)
{
    return enumText(kAvailabilityTypeTexts, value);
}

bool fromString(const std::string& text, AvailabilityType& out)
{
    return enumFromText(kAvailabilityTypeTexts, text, out);
}

namespace {
constexpr const char* kCancelReservationStatusTexts[] = {"Accepted", "Rejected"};
}  // namespace

const char* toString(CancelReservationStatus value)
{
    return enumText(kCancelReservationStatusTexts, value);
}

bool fromString(const std::string& text, CancelReservationStatus& out)
{
    return enumFromText(kCancelReservationStatusTexts, text, out);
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
constexpr const char* kCertificateUseEnumTypeTexts[] = {"CentralSystemRootCertificate", "ManufacturerRootCertificate"};
}  // namespace

const char* toString(CertificateUseEnumType value)
{
    return enumText(kCertificateUseEnumTypeTexts, value);
}

bool fromString(const std::string& text, CertificateUseEnumType& out)
{
    return enumFromText(kCertificateUseEnumTypeTexts, text, out);
}

namespace {
constexpr const char* kChargePointErrorCodeTexts[] = {"ConnectorLockFailure",
                                                      "EVCommunicationError",
                                                      "GroundFailure",
                                                      "HighTemperature",
                                                      "InternalError",
                                                      "LocalListConflict",
                                                      "NoError",
                                                      "OtherError",
                                                      "OverCurrentFailure",
                                                      "PowerMeterFailure",
                                                      "PowerSwitchFailure",
                                                      "ReaderFailure",
                                                      "ResetFailure",
                                                      "UnderVoltage",
                                                      "OverVoltage",
                                                      "WeakSignal"};
}  // namespace

const char* toString(ChargePointErrorCode value)
{
    return enumText(kChargePointErrorCodeTexts, value);
}

bool fromString(const std::string& text, ChargePointErrorCode& out)
{
    return enumFromText(kChargePointErrorCodeTexts, text, out);
}

namespace {
constexpr const char* kChargePointStatusTexts[] = {"Available",     "Preparing",   "Charging",
                                                   "SuspendedEVSE", "SuspendedEV", "Finishing",
                                                   "Reserved",      "Unavailable", "Faulted"};
}  // namespace

const char* toString(ChargePointStatus value)
{
    return enumText(kChargePointStatusTexts, value);
}

bool fromString(const std::string& text, ChargePointStatus& out)
{
    return enumFromText(kChargePointStatusTexts, text, out);
}

namespace {
constexpr const char* kChargingProfileKindTypeTexts[] = {"Absolute", "Recurring", "Relative"};
}  // namespace

const char* toString(ChargingProfileKindType value)
{
    return enumText(kChargingProfileKindTypeTexts, value);
}

bool fromString(const std::string& text, ChargingProfileKindType& out)
{
    return enumFromText(kChargingProfileKindTypeTexts, text, out);
}

namespace {
constexpr const char* kChargingProfilePurposeTypeTexts[] = {"ChargePointMaxProfile", "TxDefaultProfile", "TxProfile"};
}  // namespace

const char* toString(ChargingProfilePurposeType value)
{
    return enumText(kChargingProfilePurposeTypeTexts, value);
}

bool fromString(const std::string& text, ChargingProfilePurposeType& out)
{
    return enumFromText(kChargingProfilePurposeTypeTexts, text, out);
}

namespace {
constexpr const char* kChargingProfileStatusTexts[] = {"Accepted", "Rejected", "NotSupported"};
}  // namespace

const char* toString(ChargingProfileStatus value)
{
    return enumText(kChargingProfileStatusTexts, value);
}

bool fromString(const std::string& text, ChargingProfileStatus& out)
{
    return enumFromText(kChargingProfileStatusTexts, text, out);
}

namespace {
constexpr const char* kChargingRateUnitTypeTexts[] = {"A", "W"};
}  // namespace

const char* toString(ChargingRateUnitType value)
{
    return enumText(kChargingRateUnitTypeTexts, value);
}

bool fromString(const std::string& text, ChargingRateUnitType& out)
{
    return enumFromText(kChargingRateUnitTypeTexts, text, out);
}

namespace {
constexpr const char* kClearCacheStatusTexts[] = {"Accepted", "Rejected"};
}  // namespace

const char* toString(ClearCacheStatus value)
{
    return enumText(kClearCacheStatusTexts, value);
}

bool fromString(const std::string& text, ClearCacheStatus& out)
{
    return enumFromText(kClearCacheStatusTexts, text, out);
}

namespace {
constexpr const char* kClearChargingProfileStatusTexts[] = {"Accepted", "Unknown"};
}  // namespace

const char* toString(ClearChargingProfileStatus value)
{
    return enumText(kClearChargingProfileStatusTexts, value);
}

bool fromString(const std::string& text, ClearChargingProfileStatus& out)
{
    return enumFromText(kClearChargingProfileStatusTexts, text, out);
}

namespace {
constexpr const char* kConfigurationStatusTexts[] = {"Accepted", "Rejected", "RebootRequired", "NotSupported"};
}  // namespace

const char* toString(ConfigurationStatus value)
{
    return enumText(kConfigurationStatusTexts, value);
}

bool fromString(const std::string& text, ConfigurationStatus& out)
{
    return enumFromText(kConfigurationStatusTexts, text, out);
}

namespace {
constexpr const char* kDataTransferStatusTexts[] = {"Accepted", "Rejected", "UnknownMessageId", "UnknownVendorId"};
}  // namespace

const char* toString(DataTransferStatus value)
{
    return enumText(kDataTransferStatusTexts, value);
}

bool fromString(const std::string& text, DataTransferStatus& out)
{
    return enumFromText(kDataTransferStatusTexts, text, out);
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
constexpr const char* kDiagnosticsStatusTexts[] = {"Idle", "Uploaded", "UploadFailed", "Uploading"};
}  // namespace

const char* toString(DiagnosticsStatus value)
{
    return enumText(kDiagnosticsStatusTexts, value);
}

bool fromString(const std::string& text, DiagnosticsStatus& out)
{
    return enumFromText(kDiagnosticsStatusTexts, text, out);
}

namespace {
constexpr const char* kFirmwareStatusTexts[] = {"Downloaded",         "DownloadFailed", "Downloading", "Idle",
                                                "InstallationFailed", "Installing",     "Installed"};
}  // namespace

const char* toString(FirmwareStatus value)
{
    return enumText(kFirmwareStatusTexts, value);
}

bool fromString(const std::string& text, FirmwareStatus& out)
{
    return enumFromText(kFirmwareStatusTexts, text, out);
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
constexpr const char* kGetCompositeScheduleStatusTexts[] = {"Accepted", "Rejected"};
}  // namespace

const char* toString(GetCompositeScheduleStatus value)
{
    return enumText(kGetCompositeScheduleStatusTexts, value);
}

bool fromString(const std::string& text, GetCompositeScheduleStatus& out)
{
    return enumFromText(kGetCompositeScheduleStatusTexts, text, out);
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
constexpr const char* kInstallCertificateStatusEnumTypeTexts[] = {"Accepted", "Failed", "Rejected"};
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
constexpr const char* kLocationTexts[] = {"Cable", "EV", "Inlet", "Outlet", "Body"};
}  // namespace

const char* toString(Location value)
{
    return enumText(kLocationTexts, value);
}

bool fromString(const std::string& text, Location& out)
{
    return enumFromText(kLocationTexts, text, out);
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
constexpr const char* kMeasurandTexts[] = {"Energy.Active.Export.Register",
                                           "Energy.Active.Import.Register",
                                           "Energy.Reactive.Export.Register",
                                           "Energy.Reactive.Import.Register",
                                           "Energy.Active.Export.Interval",
                                           "Energy.Active.Import.Interval",
                                           "Energy.Reactive.Export.Interval",
                                           "Energy.Reactive.Import.Interval",
                                           "Power.Active.Export",
                                           "Power.Active.Import",
                                           "Power.Offered",
                                           "Power.Reactive.Export",
                                           "Power.Reactive.Import",
                                           "Power.Factor",
                                           "Current.Import",
                                           "Current.Export",
                                           "Current.Offered",
                                           "Voltage",
                                           "Frequency",
                                           "Temperature",
                                           "SoC",
                                           "RPM"};
}  // namespace

const char* toString(Measurand value)
{
    return enumText(kMeasurandTexts, value);
}

bool fromString(const std::string& text, Measurand& out)
{
    return enumFromText(kMeasurandTexts, text, out);
}

namespace {
constexpr const char* kMessageTriggerTexts[] = {
    "BootNotification",  "DiagnosticsStatusNotification", "FirmwareStatusNotification", "Heartbeat", "MeterValues",
    "StatusNotification"};
}  // namespace

const char* toString(MessageTrigger value)
{
    return enumText(kMessageTriggerTexts, value);
}

bool fromString(const std::string& text, MessageTrigger& out)
{
    return enumFromText(kMessageTriggerTexts, text, out);
}

namespace {
constexpr const char* kMessageTriggerEnumTypeTexts[] = {
    "BootNotification", "LogStatusNotification",      "FirmwareStatusNotification", "Heartbeat",
    "MeterValues",      "SignChargePointCertificate", "StatusNotification"};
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
constexpr const char* kPhaseTexts[] = {"L1", "L2", "L3", "N", "L1-N", "L2-N", "L3-N", "L1-L2", "L2-L3", "L3-L1"};
}  // namespace

const char* toString(Phase value)
{
    return enumText(kPhaseTexts, value);
}

bool fromString(const std::string& text, Phase& out)
{
    return enumFromText(kPhaseTexts, text, out);
}

namespace {
constexpr const char* kReadingContextTexts[] = {
    "Interruption.Begin", "Interruption.End", "Sample.Clock", "Sample.Periodic",
    "Transaction.Begin",  "Transaction.End",  "Trigger",      "Other"};
}  // namespace

const char* toString(ReadingContext value)
{
    return enumText(kReadingContextTexts, value);
}

bool fromString(const std::string& text, ReadingContext& out)
{
    return enumFromText(kReadingContextTexts, text, out);
}

namespace {
constexpr const char* kReasonTexts[] = {"EmergencyStop", "EVDisconnected", "HardReset",   "Local",
                                        "Other",         "PowerLoss",      "Reboot",      "Remote",
                                        "SoftReset",     "UnlockCommand",  "DeAuthorized"};
}  // namespace

const char* toString(Reason value)
{
    return enumText(kReasonTexts, value);
}

bool fromString(const std::string& text, Reason& out)
{
    return enumFromText(kReasonTexts, text, out);
}

namespace {
constexpr const char* kRecurrencyKindTypeTexts[] = {"Daily", "Weekly"};
}  // namespace

const char* toString(RecurrencyKindType value)
{
    return enumText(kRecurrencyKindTypeTexts, value);
}

bool fromString(const std::string& text, RecurrencyKindType& out)
{
    return enumFromText(kRecurrencyKindTypeTexts, text, out);
}

namespace {
constexpr const char* kRegistrationStatusTexts[] = {"Accepted", "Pending", "Rejected"};
}  // namespace

const char* toString(RegistrationStatus value)
{
    return enumText(kRegistrationStatusTexts, value);
}

bool fromString(const std::string& text, RegistrationStatus& out)
{
    return enumFromText(kRegistrationStatusTexts, text, out);
}

namespace {
constexpr const char* kRemoteStartStopStatusTexts[] = {"Accepted", "Rejected"};
}  // namespace

const char* toString(RemoteStartStopStatus value)
{
    return enumText(kRemoteStartStopStatusTexts, value);
}

bool fromString(const std::string& text, RemoteStartStopStatus& out)
{
    return enumFromText(kRemoteStartStopStatusTexts, text, out);
}

namespace {
constexpr const char* kReservationStatusTexts[] = {"Accepted", "Faulted", "Occupied", "Rejected", "Unavailable"};
}  // namespace

const char* toString(ReservationStatus value)
{
    return enumText(kReservationStatusTexts, value);
}

bool fromString(const std::string& text, ReservationStatus& out)
{
    return enumFromText(kReservationStatusTexts, text, out);
}

namespace {
constexpr const char* kResetStatusTexts[] = {"Accepted", "Rejected"};
}  // namespace

const char* toString(ResetStatus value)
{
    return enumText(kResetStatusTexts, value);
}

bool fromString(const std::string& text, ResetStatus& out)
{
    return enumFromText(kResetStatusTexts, text, out);
}

namespace {
constexpr const char* kResetTypeTexts[] = {"Hard", "Soft"};
}  // namespace

const char* toString(ResetType value)
{
    return enumText(kResetTypeTexts, value);
}

bool fromString(const std::string& text, ResetType& out)
{
    return enumFromText(kResetTypeTexts, text, out);
}

namespace {
constexpr const char* kTriggerMessageStatusTexts[] = {"Accepted", "Rejected", "NotImplemented"};
}  // namespace

const char* toString(TriggerMessageStatus value)
{
    return enumText(kTriggerMessageStatusTexts, value);
}

bool fromString(const std::string& text, TriggerMessageStatus& out)
{
    return enumFromText(kTriggerMessageStatusTexts, text, out);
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
constexpr const char* kUnitOfMeasureTexts[] = {"Wh", "kWh",     "varh",    "kvarh",      "W",      "kW",
                                               "VA", "kVA",     "var",     "kvar",       "A",      "V",
                                               "K",  "Celcius", "Celsius", "Fahrenheit", "Percent"};
}  // namespace

const char* toString(UnitOfMeasure value)
{
    return enumText(kUnitOfMeasureTexts, value);
}

bool fromString(const std::string& text, UnitOfMeasure& out)
{
    return enumFromText(kUnitOfMeasureTexts, text, out);
}

namespace {
constexpr const char* kUnlockStatusTexts[] = {"Unlocked", "UnlockFailed", "NotSupported"};
}  // namespace

const char* toString(UnlockStatus value)
{
    return enumText(kUnlockStatusTexts, value);
}

bool fromString(const std::string& text, UnlockStatus& out)
{
    return enumFromText(kUnlockStatusTexts, text, out);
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
constexpr const char* kUpdateStatusTexts[] = {"Accepted", "Failed", "NotSupported", "VersionMismatch"};
}  // namespace

const char* toString(UpdateStatus value)
{
    return enumText(kUpdateStatusTexts, value);
}

bool fromString(const std::string& text, UpdateStatus& out)
{
    return enumFromText(kUpdateStatusTexts, text, out);
}

namespace {
constexpr const char* kUpdateTypeTexts[] = {"Differential", "Full"};
}  // namespace

const char* toString(UpdateType value)
{
    return enumText(kUpdateTypeTexts, value);
}

bool fromString(const std::string& text, UpdateType& out)
{
    return enumFromText(kUpdateTypeTexts, text, out);
}

namespace {
constexpr const char* kUploadLogStatusEnumTypeTexts[] = {
    "BadMessage", "Idle", "NotSupportedOperation", "PermissionDenied", "Uploaded", "UploadFailure", "Uploading"};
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
constexpr const char* kValueFormatTexts[] = {"Raw", "SignedData"};
}  // namespace

const char* toString(ValueFormat value)
{
    return enumText(kValueFormatTexts, value);
}

bool fromString(const std::string& text, ValueFormat& out)
{
    return enumFromText(kValueFormatTexts, text, out);
}

}  // namespace ocpp::types::ocpp16
