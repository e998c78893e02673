#include "ocpp/messages/ocpp20_messages.h"

#include "ocpp/types/ocpp20_json_io.h"

namespace ocpp::messages::ocpp20 {

namespace json_io = ocpp::types::ocpp20::json_io;

nlohmann::json toJson(const AuthorizeReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["idToken"] = json_io::write(value.idToken);
    if (value.certificate) {
        out["certificate"] = json_io::write(*value.certificate);
    }
    if (!value.iso15118CertificateHashData.empty()) {
        out["iso15118CertificateHashData"] = json_io::write(value.iso15118CertificateHashData);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, AuthorizeReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = AuthorizeReq{};
    if (!json_io::field(in, "idToken", out.idToken, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "certificate", out.certificate, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "iso15118CertificateHashData", out.iso15118CertificateHashData, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const AuthorizeConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["idTokenInfo"] = json_io::write(value.idTokenInfo);
    if (value.certificateStatus) {
        out["certificateStatus"] = json_io::write(*value.certificateStatus);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, AuthorizeConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = AuthorizeConf{};
    if (!json_io::field(in, "idTokenInfo", out.idTokenInfo, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "certificateStatus", out.certificateStatus, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const BootNotificationReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["chargingStation"] = json_io::write(value.chargingStation);
    out["reason"] = json_io::write(value.reason);
    return out;
}

bool fromJson(const nlohmann::json& in, BootNotificationReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = BootNotificationReq{};
    if (!json_io::field(in, "chargingStation", out.chargingStation, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "reason", out.reason, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const BootNotificationConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["currentTime"] = json_io::write(value.currentTime);
    out["interval"] = json_io::write(value.interval);
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, BootNotificationConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = BootNotificationConf{};
    if (!json_io::field(in, "currentTime", out.currentTime, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "interval", out.interval, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const CancelReservationReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["reservationId"] = json_io::write(value.reservationId);
    return out;
}

bool fromJson(const nlohmann::json& in, CancelReservationReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = CancelReservationReq{};
    if (!json_io::field(in, "reservationId", out.reservationId, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const CancelReservationConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, CancelReservationConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = CancelReservationConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const CertificateSignedReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["certificateChain"] = json_io::write(value.certificateChain);
    if (value.certificateType) {
        out["certificateType"] = json_io::write(*value.certificateType);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, CertificateSignedReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = CertificateSignedReq{};
    if (!json_io::field(in, "certificateChain", out.certificateChain, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "certificateType", out.certificateType, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const CertificateSignedConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, CertificateSignedConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = CertificateSignedConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ChangeAvailabilityReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.evse) {
        out["evse"] = json_io::write(*value.evse);
    }
    out["operationalStatus"] = json_io::write(value.operationalStatus);
    return out;
}

bool fromJson(const nlohmann::json& in, ChangeAvailabilityReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ChangeAvailabilityReq{};
    if (!json_io::field(in, "evse", out.evse, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "operationalStatus", out.operationalStatus, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ChangeAvailabilityConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ChangeAvailabilityConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ChangeAvailabilityConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ClearCacheReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, ClearCacheReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ClearCacheReq{};
    return true;
}

nlohmann::json toJson(const ClearCacheConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ClearCacheConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ClearCacheConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ClearChargingProfileReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.chargingProfileId) {
        out["chargingProfileId"] = json_io::write(*value.chargingProfileId);
    }
    if (value.chargingProfileCriteria) {
        out["chargingProfileCriteria"] = json_io::write(*value.chargingProfileCriteria);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ClearChargingProfileReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ClearChargingProfileReq{};
    if (!json_io::field(in, "chargingProfileId", out.chargingProfileId, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingProfileCriteria", out.chargingProfileCriteria, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ClearChargingProfileConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ClearChargingProfileConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ClearChargingProfileConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ClearDisplayMessageReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["id"] = json_io::write(value.id);
    return out;
}

bool fromJson(const nlohmann::json& in, ClearDisplayMessageReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ClearDisplayMessageReq{};
    if (!json_io::field(in, "id", out.id, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ClearDisplayMessageConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ClearDisplayMessageConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ClearDisplayMessageConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ClearVariableMonitoringReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["id"] = json_io::write(value.id);
    return out;
}

bool fromJson(const nlohmann::json& in, ClearVariableMonitoringReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ClearVariableMonitoringReq{};
    if (!json_io::field(in, "id", out.id, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ClearVariableMonitoringConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["clearMonitoringResult"] = json_io::write(value.clearMonitoringResult);
    return out;
}

bool fromJson(const nlohmann::json& in, ClearVariableMonitoringConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ClearVariableMonitoringConf{};
    if (!json_io::field(in, "clearMonitoringResult", out.clearMonitoringResult, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ClearedChargingLimitReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["chargingLimitSource"] = json_io::write(value.chargingLimitSource);
    if (value.evseId) {
        out["evseId"] = json_io::write(*value.evseId);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ClearedChargingLimitReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ClearedChargingLimitReq{};
    if (!json_io::field(in, "chargingLimitSource", out.chargingLimitSource, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evseId", out.evseId, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ClearedChargingLimitConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, ClearedChargingLimitConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ClearedChargingLimitConf{};
    return true;
}

nlohmann::json toJson(const CostUpdatedReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["totalCost"] = json_io::write(value.totalCost);
    out["transactionId"] = json_io::write(value.transactionId);
    return out;
}

bool fromJson(const nlohmann::json& in, CostUpdatedReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = CostUpdatedReq{};
    if (!json_io::field(in, "totalCost", out.totalCost, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "transactionId", out.transactionId, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const CostUpdatedConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, CostUpdatedConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = CostUpdatedConf{};
    return true;
}

nlohmann::json toJson(const CustomerInformationReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.customerCertificate) {
        out["customerCertificate"] = json_io::write(*value.customerCertificate);
    }
    if (value.idToken) {
        out["idToken"] = json_io::write(*value.idToken);
    }
    out["requestId"] = json_io::write(value.requestId);
    out["report"] = json_io::write(value.report);
    out["clear"] = json_io::write(value.clear);
    if (value.customerIdentifier) {
        out["customerIdentifier"] = json_io::write(*value.customerIdentifier);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, CustomerInformationReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = CustomerInformationReq{};
    if (!json_io::field(in, "customerCertificate", out.customerCertificate, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "idToken", out.idToken, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestId", out.requestId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "report", out.report, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "clear", out.clear, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "customerIdentifier", out.customerIdentifier, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const CustomerInformationConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, CustomerInformationConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = CustomerInformationConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const DataTransferReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.messageId) {
        out["messageId"] = json_io::write(*value.messageId);
    }
    if (!value.data.is_null()) {
        out["data"] = value.data;
    }
    out["vendorId"] = json_io::write(value.vendorId);
    return out;
}

bool fromJson(const nlohmann::json& in, DataTransferReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = DataTransferReq{};
    if (!json_io::field(in, "messageId", out.messageId, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "data", out.data, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "vendorId", out.vendorId, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const DataTransferConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    if (!value.data.is_null()) {
        out["data"] = value.data;
    }
    return out;
}

bool fromJson(const nlohmann::json& in, DataTransferConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = DataTransferConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "data", out.data, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const DeleteCertificateReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["certificateHashData"] = json_io::write(value.certificateHashData);
    return out;
}

bool fromJson(const nlohmann::json& in, DeleteCertificateReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = DeleteCertificateReq{};
    if (!json_io::field(in, "certificateHashData", out.certificateHashData, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const DeleteCertificateConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, DeleteCertificateConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = DeleteCertificateConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const FirmwareStatusNotificationReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.requestId) {
        out["requestId"] = json_io::write(*value.requestId);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, FirmwareStatusNotificationReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = FirmwareStatusNotificationReq{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestId", out.requestId, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const FirmwareStatusNotificationConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, FirmwareStatusNotificationConf& out, std::string& error,
              const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = FirmwareStatusNotificationConf{};
    return true;
}

nlohmann::json toJson(const Get15118EVCertificateReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["iso15118SchemaVersion"] = json_io::write(value.iso15118SchemaVersion);
    out["action"] = json_io::write(value.action);
    out["exiRequest"] = json_io::write(value.exiRequest);
    return out;
}

bool fromJson(const nlohmann::json& in, Get15118EVCertificateReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = Get15118EVCertificateReq{};
    if (!json_io::field(in, "iso15118SchemaVersion", out.iso15118SchemaVersion, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "action", out.action, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "exiRequest", out.exiRequest, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const Get15118EVCertificateConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    out["exiResponse"] = json_io::write(value.exiResponse);
    return out;
}

bool fromJson(const nlohmann::json& in, Get15118EVCertificateConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = Get15118EVCertificateConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "exiResponse", out.exiResponse, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetBaseReportReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["requestId"] = json_io::write(value.requestId);
    out["reportBase"] = json_io::write(value.reportBase);
    return out;
}

bool fromJson(const nlohmann::json& in, GetBaseReportReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetBaseReportReq{};
    if (!json_io::field(in, "requestId", out.requestId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "reportBase", out.reportBase, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetBaseReportConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetBaseReportConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetBaseReportConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetCertificateStatusReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["ocspRequestData"] = json_io::write(value.ocspRequestData);
    return out;
}

bool fromJson(const nlohmann::json& in, GetCertificateStatusReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetCertificateStatusReq{};
    if (!json_io::field(in, "ocspRequestData", out.ocspRequestData, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetCertificateStatusConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    if (value.ocspResult) {
        out["ocspResult"] = json_io::write(*value.ocspResult);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetCertificateStatusConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetCertificateStatusConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "ocspResult", out.ocspResult, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetChargingProfilesReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["requestId"] = json_io::write(value.requestId);
    if (value.evseId) {
        out["evseId"] = json_io::write(*value.evseId);
    }
    out["chargingProfile"] = json_io::write(value.chargingProfile);
    return out;
}

bool fromJson(const nlohmann::json& in, GetChargingProfilesReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetChargingProfilesReq{};
    if (!json_io::field(in, "requestId", out.requestId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evseId", out.evseId, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingProfile", out.chargingProfile, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetChargingProfilesConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetChargingProfilesConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetChargingProfilesConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetCompositeScheduleReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["duration"] = json_io::write(value.duration);
    if (value.chargingRateUnit) {
        out["chargingRateUnit"] = json_io::write(*value.chargingRateUnit);
    }
    out["evseId"] = json_io::write(value.evseId);
    return out;
}

bool fromJson(const nlohmann::json& in, GetCompositeScheduleReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetCompositeScheduleReq{};
    if (!json_io::field(in, "duration", out.duration, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingRateUnit", out.chargingRateUnit, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evseId", out.evseId, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetCompositeScheduleConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    if (value.schedule) {
        out["schedule"] = json_io::write(*value.schedule);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetCompositeScheduleConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetCompositeScheduleConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "schedule", out.schedule, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetDisplayMessagesReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (!value.id.empty()) {
        out["id"] = json_io::write(value.id);
    }
    out["requestId"] = json_io::write(value.requestId);
    if (value.priority) {
        out["priority"] = json_io::write(*value.priority);
    }
    if (value.state) {
        out["state"] = json_io::write(*value.state);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetDisplayMessagesReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetDisplayMessagesReq{};
    if (!json_io::field(in, "id", out.id, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestId", out.requestId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "priority", out.priority, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "state", out.state, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetDisplayMessagesConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetDisplayMessagesConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetDisplayMessagesConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetInstalledCertificateIdsReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (!value.certificateType.empty()) {
        out["certificateType"] = json_io::write(value.certificateType);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetInstalledCertificateIdsReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetInstalledCertificateIdsReq{};
    if (!json_io::field(in, "certificateType", out.certificateType, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetInstalledCertificateIdsConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    if (!value.certificateHashDataChain.empty()) {
        out["certificateHashDataChain"] = json_io::write(value.certificateHashDataChain);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetInstalledCertificateIdsConf& out, std::string& error,
              const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetInstalledCertificateIdsConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "certificateHashDataChain", out.certificateHashDataChain, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetLocalListVersionReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, GetLocalListVersionReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetLocalListVersionReq{};
    return true;
}

nlohmann::json toJson(const GetLocalListVersionConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["versionNumber"] = json_io::write(value.versionNumber);
    return out;
}

bool fromJson(const nlohmann::json& in, GetLocalListVersionConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetLocalListVersionConf{};
    if (!json_io::field(in, "versionNumber", out.versionNumber, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetLogReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["log"] = json_io::write(value.log);
    out["logType"] = json_io::write(value.logType);
    out["requestId"] = json_io::write(value.requestId);
    if (value.retries) {
        out["retries"] = json_io::write(*value.retries);
    }
    if (value.retryInterval) {
        out["retryInterval"] = json_io::write(*value.retryInterval);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetLogReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetLogReq{};
    if (!json_io::field(in, "log", out.log, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "logType", out.logType, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestId", out.requestId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "retries", out.retries, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "retryInterval", out.retryInterval, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetLogConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    if (value.filename) {
        out["filename"] = json_io::write(*value.filename);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetLogConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetLogConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "filename", out.filename, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetMonitoringReportReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (!value.componentVariable.empty()) {
        out["componentVariable"] = json_io::write(value.componentVariable);
    }
    out["requestId"] = json_io::write(value.requestId);
    if (!value.monitoringCriteria.empty()) {
        out["monitoringCriteria"] = json_io::write(value.monitoringCriteria);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetMonitoringReportReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetMonitoringReportReq{};
    if (!json_io::field(in, "componentVariable", out.componentVariable, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestId", out.requestId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "monitoringCriteria", out.monitoringCriteria, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetMonitoringReportConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetMonitoringReportConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetMonitoringReportConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetReportReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (!value.componentVariable.empty()) {
        out["componentVariable"] = json_io::write(value.componentVariable);
    }
    out["requestId"] = json_io::write(value.requestId);
    if (!value.componentCriteria.empty()) {
        out["componentCriteria"] = json_io::write(value.componentCriteria);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetReportReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetReportReq{};
    if (!json_io::field(in, "componentVariable", out.componentVariable, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestId", out.requestId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "componentCriteria", out.componentCriteria, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetReportConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetReportConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetReportConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetTransactionStatusReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.transactionId) {
        out["transactionId"] = json_io::write(*value.transactionId);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, GetTransactionStatusReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetTransactionStatusReq{};
    if (!json_io::field(in, "transactionId", out.transactionId, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetTransactionStatusConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.ongoingIndicator) {
        out["ongoingIndicator"] = json_io::write(*value.ongoingIndicator);
    }
    out["messagesInQueue"] = json_io::write(value.messagesInQueue);
    return out;
}

bool fromJson(const nlohmann::json& in, GetTransactionStatusConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetTransactionStatusConf{};
    if (!json_io::field(in, "ongoingIndicator", out.ongoingIndicator, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "messagesInQueue", out.messagesInQueue, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetVariablesReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["getVariableData"] = json_io::write(value.getVariableData);
    return out;
}

bool fromJson(const nlohmann::json& in, GetVariablesReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetVariablesReq{};
    if (!json_io::field(in, "getVariableData", out.getVariableData, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const GetVariablesConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["getVariableResult"] = json_io::write(value.getVariableResult);
    return out;
}

bool fromJson(const nlohmann::json& in, GetVariablesConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = GetVariablesConf{};
    if (!json_io::field(in, "getVariableResult", out.getVariableResult, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const HeartbeatReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, HeartbeatReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = HeartbeatReq{};
    return true;
}

nlohmann::json toJson(const HeartbeatConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["currentTime"] = json_io::write(value.currentTime);
    return out;
}

bool fromJson(const nlohmann::json& in, HeartbeatConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = HeartbeatConf{};
    if (!json_io::field(in, "currentTime", out.currentTime, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const InstallCertificateReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["certificateType"] = json_io::write(value.certificateType);
    out["certificate"] = json_io::write(value.certificate);
    return out;
}

bool fromJson(const nlohmann::json& in, InstallCertificateReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = InstallCertificateReq{};
    if (!json_io::field(in, "certificateType", out.certificateType, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "certificate", out.certificate, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const InstallCertificateConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, InstallCertificateConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = InstallCertificateConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const LogStatusNotificationReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.requestId) {
        out["requestId"] = json_io::write(*value.requestId);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, LogStatusNotificationReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = LogStatusNotificationReq{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestId", out.requestId, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const LogStatusNotificationConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, LogStatusNotificationConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = LogStatusNotificationConf{};
    return true;
}

nlohmann::json toJson(const MeterValuesReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["evseId"] = json_io::write(value.evseId);
    out["meterValue"] = json_io::write(value.meterValue);
    return out;
}

bool fromJson(const nlohmann::json& in, MeterValuesReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = MeterValuesReq{};
    if (!json_io::field(in, "evseId", out.evseId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "meterValue", out.meterValue, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const MeterValuesConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, MeterValuesConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = MeterValuesConf{};
    return true;
}

nlohmann::json toJson(const NotifyChargingLimitReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (!value.chargingSchedule.empty()) {
        out["chargingSchedule"] = json_io::write(value.chargingSchedule);
    }
    if (value.evseId) {
        out["evseId"] = json_io::write(*value.evseId);
    }
    out["chargingLimit"] = json_io::write(value.chargingLimit);
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyChargingLimitReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyChargingLimitReq{};
    if (!json_io::field(in, "chargingSchedule", out.chargingSchedule, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evseId", out.evseId, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingLimit", out.chargingLimit, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const NotifyChargingLimitConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyChargingLimitConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyChargingLimitConf{};
    return true;
}

nlohmann::json toJson(const NotifyCustomerInformationReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["data"] = json_io::write(value.data);
    if (value.tbc) {
        out["tbc"] = json_io::write(*value.tbc);
    }
    out["seqNo"] = json_io::write(value.seqNo);
    out["generatedAt"] = json_io::write(value.generatedAt);
    out["requestId"] = json_io::write(value.requestId);
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyCustomerInformationReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyCustomerInformationReq{};
    if (!json_io::field(in, "data", out.data, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "tbc", out.tbc, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "seqNo", out.seqNo, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "generatedAt", out.generatedAt, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestId", out.requestId, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const NotifyCustomerInformationConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyCustomerInformationConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyCustomerInformationConf{};
    return true;
}

nlohmann::json toJson(const NotifyDisplayMessagesReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (!value.messageInfo.empty()) {
        out["messageInfo"] = json_io::write(value.messageInfo);
    }
    out["requestId"] = json_io::write(value.requestId);
    if (value.tbc) {
        out["tbc"] = json_io::write(*value.tbc);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyDisplayMessagesReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyDisplayMessagesReq{};
    if (!json_io::field(in, "messageInfo", out.messageInfo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestId", out.requestId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "tbc", out.tbc, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const NotifyDisplayMessagesConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyDisplayMessagesConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyDisplayMessagesConf{};
    return true;
}

nlohmann::json toJson(const NotifyEVChargingNeedsReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.maxScheduleTuples) {
        out["maxScheduleTuples"] = json_io::write(*value.maxScheduleTuples);
    }
    out["chargingNeeds"] = json_io::write(value.chargingNeeds);
    out["evseId"] = json_io::write(value.evseId);
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyEVChargingNeedsReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyEVChargingNeedsReq{};
    if (!json_io::field(in, "maxScheduleTuples", out.maxScheduleTuples, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingNeeds", out.chargingNeeds, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evseId", out.evseId, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const NotifyEVChargingNeedsConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyEVChargingNeedsConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyEVChargingNeedsConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const NotifyEVChargingScheduleReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["timeBase"] = json_io::write(value.timeBase);
    out["chargingSchedule"] = json_io::write(value.chargingSchedule);
    out["evseId"] = json_io::write(value.evseId);
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyEVChargingScheduleReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyEVChargingScheduleReq{};
    if (!json_io::field(in, "timeBase", out.timeBase, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingSchedule", out.chargingSchedule, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evseId", out.evseId, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const NotifyEVChargingScheduleConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyEVChargingScheduleConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyEVChargingScheduleConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const NotifyEventReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["generatedAt"] = json_io::write(value.generatedAt);
    if (value.tbc) {
        out["tbc"] = json_io::write(*value.tbc);
    }
    out["seqNo"] = json_io::write(value.seqNo);
    out["eventData"] = json_io::write(value.eventData);
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyEventReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyEventReq{};
    if (!json_io::field(in, "generatedAt", out.generatedAt, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "tbc", out.tbc, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "seqNo", out.seqNo, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "eventData", out.eventData, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const NotifyEventConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyEventConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyEventConf{};
    return true;
}

nlohmann::json toJson(const NotifyMonitoringReportReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (!value.monitor.empty()) {
        out["monitor"] = json_io::write(value.monitor);
    }
    out["requestId"] = json_io::write(value.requestId);
    if (value.tbc) {
        out["tbc"] = json_io::write(*value.tbc);
    }
    out["seqNo"] = json_io::write(value.seqNo);
    out["generatedAt"] = json_io::write(value.generatedAt);
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyMonitoringReportReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyMonitoringReportReq{};
    if (!json_io::field(in, "monitor", out.monitor, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestId", out.requestId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "tbc", out.tbc, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "seqNo", out.seqNo, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "generatedAt", out.generatedAt, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const NotifyMonitoringReportConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyMonitoringReportConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyMonitoringReportConf{};
    return true;
}

nlohmann::json toJson(const NotifyReportReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["requestId"] = json_io::write(value.requestId);
    out["generatedAt"] = json_io::write(value.generatedAt);
    if (!value.reportData.empty()) {
        out["reportData"] = json_io::write(value.reportData);
    }
    if (value.tbc) {
        out["tbc"] = json_io::write(*value.tbc);
    }
    out["seqNo"] = json_io::write(value.seqNo);
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyReportReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyReportReq{};
    if (!json_io::field(in, "requestId", out.requestId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "generatedAt", out.generatedAt, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "reportData", out.reportData, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "tbc", out.tbc, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "seqNo", out.seqNo, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const NotifyReportConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, NotifyReportConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = NotifyReportConf{};
    return true;
}

nlohmann::json toJson(const PublishFirmwareReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["location"] = json_io::write(value.location);
    if (value.retries) {
        out["retries"] = json_io::write(*value.retries);
    }
    out["checksum"] = json_io::write(value.checksum);
    out["requestId"] = json_io::write(value.requestId);
    if (value.retryInterval) {
        out["retryInterval"] = json_io::write(*value.retryInterval);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, PublishFirmwareReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = PublishFirmwareReq{};
    if (!json_io::field(in, "location", out.location, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "retries", out.retries, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "checksum", out.checksum, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestId", out.requestId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "retryInterval", out.retryInterval, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const PublishFirmwareConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, PublishFirmwareConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = PublishFirmwareConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const PublishFirmwareStatusNotificationReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (!value.location.empty()) {
        out["location"] = json_io::write(value.location);
    }
    if (value.requestId) {
        out["requestId"] = json_io::write(*value.requestId);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, PublishFirmwareStatusNotificationReq& out, std::string& error,
              const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = PublishFirmwareStatusNotificationReq{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "location", out.location, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestId", out.requestId, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const PublishFirmwareStatusNotificationConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, PublishFirmwareStatusNotificationConf& out, std::string& error,
              const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = PublishFirmwareStatusNotificationConf{};
    return true;
}

nlohmann::json toJson(const ReportChargingProfilesReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["requestId"] = json_io::write(value.requestId);
    out["chargingLimitSource"] = json_io::write(value.chargingLimitSource);
    out["chargingProfile"] = json_io::write(value.chargingProfile);
    if (value.tbc) {
        out["tbc"] = json_io::write(*value.tbc);
    }
    out["evseId"] = json_io::write(value.evseId);
    return out;
}

bool fromJson(const nlohmann::json& in, ReportChargingProfilesReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ReportChargingProfilesReq{};
    if (!json_io::field(in, "requestId", out.requestId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingLimitSource", out.chargingLimitSource, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingProfile", out.chargingProfile, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "tbc", out.tbc, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evseId", out.evseId, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ReportChargingProfilesConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, ReportChargingProfilesConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ReportChargingProfilesConf{};
    return true;
}

nlohmann::json toJson(const RequestStartTransactionReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.evseId) {
        out["evseId"] = json_io::write(*value.evseId);
    }
    if (value.groupIdToken) {
        out["groupIdToken"] = json_io::write(*value.groupIdToken);
    }
    out["idToken"] = json_io::write(value.idToken);
    out["remoteStartId"] = json_io::write(value.remoteStartId);
    if (value.chargingProfile) {
        out["chargingProfile"] = json_io::write(*value.chargingProfile);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, RequestStartTransactionReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = RequestStartTransactionReq{};
    if (!json_io::field(in, "evseId", out.evseId, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "groupIdToken", out.groupIdToken, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "idToken", out.idToken, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "remoteStartId", out.remoteStartId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingProfile", out.chargingProfile, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const RequestStartTransactionConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    if (value.transactionId) {
        out["transactionId"] = json_io::write(*value.transactionId);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, RequestStartTransactionConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = RequestStartTransactionConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "transactionId", out.transactionId, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const RequestStopTransactionReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["transactionId"] = json_io::write(value.transactionId);
    return out;
}

bool fromJson(const nlohmann::json& in, RequestStopTransactionReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = RequestStopTransactionReq{};
    if (!json_io::field(in, "transactionId", out.transactionId, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const RequestStopTransactionConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, RequestStopTransactionConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = RequestStopTransactionConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ReservationStatusUpdateReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["reservationId"] = json_io::write(value.reservationId);
    out["reservationUpdateStatus"] = json_io::write(value.reservationUpdateStatus);
    return out;
}

bool fromJson(const nlohmann::json& in, ReservationStatusUpdateReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ReservationStatusUpdateReq{};
    if (!json_io::field(in, "reservationId", out.reservationId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "reservationUpdateStatus", out.reservationUpdateStatus, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ReservationStatusUpdateConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, ReservationStatusUpdateConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ReservationStatusUpdateConf{};
    return true;
}

nlohmann::json toJson(const ReserveNowReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["id"] = json_io::write(value.id);
    out["expiryDateTime"] = json_io::write(value.expiryDateTime);
    if (value.connectorType) {
        out["connectorType"] = json_io::write(*value.connectorType);
    }
    out["idToken"] = json_io::write(value.idToken);
    if (value.evseId) {
        out["evseId"] = json_io::write(*value.evseId);
    }
    if (value.groupIdToken) {
        out["groupIdToken"] = json_io::write(*value.groupIdToken);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ReserveNowReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ReserveNowReq{};
    if (!json_io::field(in, "id", out.id, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "expiryDateTime", out.expiryDateTime, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "connectorType", out.connectorType, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "idToken", out.idToken, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evseId", out.evseId, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "groupIdToken", out.groupIdToken, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ReserveNowConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ReserveNowConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ReserveNowConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ResetReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["type"] = json_io::write(value.type);
    if (value.evseId) {
        out["evseId"] = json_io::write(*value.evseId);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ResetReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ResetReq{};
    if (!json_io::field(in, "type", out.type, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evseId", out.evseId, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const ResetConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, ResetConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = ResetConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SecurityEventNotificationReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["type"] = json_io::write(value.type);
    out["timestamp"] = json_io::write(value.timestamp);
    if (value.techInfo) {
        out["techInfo"] = json_io::write(*value.techInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, SecurityEventNotificationReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SecurityEventNotificationReq{};
    if (!json_io::field(in, "type", out.type, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "timestamp", out.timestamp, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "techInfo", out.techInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SecurityEventNotificationConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, SecurityEventNotificationConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SecurityEventNotificationConf{};
    return true;
}

nlohmann::json toJson(const SendLocalListReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (!value.localAuthorizationList.empty()) {
        out["localAuthorizationList"] = json_io::write(value.localAuthorizationList);
    }
    out["versionNumber"] = json_io::write(value.versionNumber);
    out["updateType"] = json_io::write(value.updateType);
    return out;
}

bool fromJson(const nlohmann::json& in, SendLocalListReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SendLocalListReq{};
    if (!json_io::field(in, "localAuthorizationList", out.localAuthorizationList, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "versionNumber", out.versionNumber, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "updateType", out.updateType, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SendLocalListConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, SendLocalListConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SendLocalListConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetChargingProfileReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["evseId"] = json_io::write(value.evseId);
    out["chargingProfile"] = json_io::write(value.chargingProfile);
    return out;
}

bool fromJson(const nlohmann::json& in, SetChargingProfileReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetChargingProfileReq{};
    if (!json_io::field(in, "evseId", out.evseId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingProfile", out.chargingProfile, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetChargingProfileConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, SetChargingProfileConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetChargingProfileConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetDisplayMessageReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["message"] = json_io::write(value.message);
    return out;
}

bool fromJson(const nlohmann::json& in, SetDisplayMessageReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetDisplayMessageReq{};
    if (!json_io::field(in, "message", out.message, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetDisplayMessageConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, SetDisplayMessageConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetDisplayMessageConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetMonitoringBaseReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["monitoringBase"] = json_io::write(value.monitoringBase);
    return out;
}

bool fromJson(const nlohmann::json& in, SetMonitoringBaseReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetMonitoringBaseReq{};
    if (!json_io::field(in, "monitoringBase", out.monitoringBase, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetMonitoringBaseConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, SetMonitoringBaseConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetMonitoringBaseConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetMonitoringLevelReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["severity"] = json_io::write(value.severity);
    return out;
}

bool fromJson(const nlohmann::json& in, SetMonitoringLevelReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetMonitoringLevelReq{};
    if (!json_io::field(in, "severity", out.severity, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetMonitoringLevelConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, SetMonitoringLevelConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetMonitoringLevelConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetNetworkProfileReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["configurationSlot"] = json_io::write(value.configurationSlot);
    out["connectionData"] = json_io::write(value.connectionData);
    return out;
}

bool fromJson(const nlohmann::json& in, SetNetworkProfileReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetNetworkProfileReq{};
    if (!json_io::field(in, "configurationSlot", out.configurationSlot, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "connectionData", out.connectionData, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetNetworkProfileConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, SetNetworkProfileConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetNetworkProfileConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetVariableMonitoringReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["setMonitoringData"] = json_io::write(value.setMonitoringData);
    return out;
}

bool fromJson(const nlohmann::json& in, SetVariableMonitoringReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetVariableMonitoringReq{};
    if (!json_io::field(in, "setMonitoringData", out.setMonitoringData, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetVariableMonitoringConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["setMonitoringResult"] = json_io::write(value.setMonitoringResult);
    return out;
}

bool fromJson(const nlohmann::json& in, SetVariableMonitoringConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetVariableMonitoringConf{};
    if (!json_io::field(in, "setMonitoringResult", out.setMonitoringResult, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetVariablesReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["setVariableData"] = json_io::write(value.setVariableData);
    return out;
}

bool fromJson(const nlohmann::json& in, SetVariablesReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetVariablesReq{};
    if (!json_io::field(in, "setVariableData", out.setVariableData, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SetVariablesConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["setVariableResult"] = json_io::write(value.setVariableResult);
    return out;
}

bool fromJson(const nlohmann::json& in, SetVariablesConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SetVariablesConf{};
    if (!json_io::field(in, "setVariableResult", out.setVariableResult, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SignCertificateReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["csr"] = json_io::write(value.csr);
    if (value.certificateType) {
        out["certificateType"] = json_io::write(*value.certificateType);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, SignCertificateReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SignCertificateReq{};
    if (!json_io::field(in, "csr", out.csr, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "certificateType", out.certificateType, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const SignCertificateConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, SignCertificateConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = SignCertificateConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const StatusNotificationReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["timestamp"] = json_io::write(value.timestamp);
    out["connectorStatus"] = json_io::write(value.connectorStatus);
    out["evseId"] = json_io::write(value.evseId);
    out["connectorId"] = json_io::write(value.connectorId);
    return out;
}

bool fromJson(const nlohmann::json& in, StatusNotificationReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = StatusNotificationReq{};
    if (!json_io::field(in, "timestamp", out.timestamp, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "connectorStatus", out.connectorStatus, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evseId", out.evseId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "connectorId", out.connectorId, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const StatusNotificationConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    (void)value;
    return out;
}

bool fromJson(const nlohmann::json& in, StatusNotificationConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = StatusNotificationConf{};
    return true;
}

nlohmann::json toJson(const TransactionEventReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["eventType"] = json_io::write(value.eventType);
    if (!value.meterValue.empty()) {
        out["meterValue"] = json_io::write(value.meterValue);
    }
    out["timestamp"] = json_io::write(value.timestamp);
    out["triggerReason"] = json_io::write(value.triggerReason);
    out["seqNo"] = json_io::write(value.seqNo);
    if (value.offline) {
        out["offline"] = json_io::write(*value.offline);
    }
    if (value.numberOfPhasesUsed) {
        out["numberOfPhasesUsed"] = json_io::write(*value.numberOfPhasesUsed);
    }
    if (value.cableMaxCurrent) {
        out["cableMaxCurrent"] = json_io::write(*value.cableMaxCurrent);
    }
    if (value.reservationId) {
        out["reservationId"] = json_io::write(*value.reservationId);
    }
    out["transactionInfo"] = json_io::write(value.transactionInfo);
    if (value.evse) {
        out["evse"] = json_io::write(*value.evse);
    }
    if (value.idToken) {
        out["idToken"] = json_io::write(*value.idToken);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, TransactionEventReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = TransactionEventReq{};
    if (!json_io::field(in, "eventType", out.eventType, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "meterValue", out.meterValue, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "timestamp", out.timestamp, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "triggerReason", out.triggerReason, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "seqNo", out.seqNo, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "offline", out.offline, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "numberOfPhasesUsed", out.numberOfPhasesUsed, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "cableMaxCurrent", out.cableMaxCurrent, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "reservationId", out.reservationId, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "transactionInfo", out.transactionInfo, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "evse", out.evse, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "idToken", out.idToken, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const TransactionEventConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.totalCost) {
        out["totalCost"] = json_io::write(*value.totalCost);
    }
    if (value.chargingPriority) {
        out["chargingPriority"] = json_io::write(*value.chargingPriority);
    }
    if (value.idTokenInfo) {
        out["idTokenInfo"] = json_io::write(*value.idTokenInfo);
    }
    if (value.updatedPersonalMessage) {
        out["updatedPersonalMessage"] = json_io::write(*value.updatedPersonalMessage);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, TransactionEventConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = TransactionEventConf{};
    if (!json_io::field(in, "totalCost", out.totalCost, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "chargingPriority", out.chargingPriority, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "idTokenInfo", out.idTokenInfo, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "updatedPersonalMessage", out.updatedPersonalMessage, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const TriggerMessageReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.evse) {
        out["evse"] = json_io::write(*value.evse);
    }
    out["requestedMessage"] = json_io::write(value.requestedMessage);
    return out;
}

bool fromJson(const nlohmann::json& in, TriggerMessageReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = TriggerMessageReq{};
    if (!json_io::field(in, "evse", out.evse, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestedMessage", out.requestedMessage, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const TriggerMessageConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, TriggerMessageConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = TriggerMessageConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const UnlockConnectorReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["evseId"] = json_io::write(value.evseId);
    out["connectorId"] = json_io::write(value.connectorId);
    return out;
}

bool fromJson(const nlohmann::json& in, UnlockConnectorReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = UnlockConnectorReq{};
    if (!json_io::field(in, "evseId", out.evseId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "connectorId", out.connectorId, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const UnlockConnectorConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, UnlockConnectorConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = UnlockConnectorConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const UnpublishFirmwareReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["checksum"] = json_io::write(value.checksum);
    return out;
}

bool fromJson(const nlohmann::json& in, UnpublishFirmwareReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = UnpublishFirmwareReq{};
    if (!json_io::field(in, "checksum", out.checksum, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const UnpublishFirmwareConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    return out;
}

bool fromJson(const nlohmann::json& in, UnpublishFirmwareConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = UnpublishFirmwareConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const UpdateFirmwareReq& value)
{
    nlohmann::json out = nlohmann::json::object();
    if (value.retries) {
        out["retries"] = json_io::write(*value.retries);
    }
    if (value.retryInterval) {
        out["retryInterval"] = json_io::write(*value.retryInterval);
    }
    out["requestId"] = json_io::write(value.requestId);
    out["firmware"] = json_io::write(value.firmware);
    return out;
}

bool fromJson(const nlohmann::json& in, UpdateFirmwareReq& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = UpdateFirmwareReq{};
    if (!json_io::field(in, "retries", out.retries, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "retryInterval", out.retryInterval, false, path, error)) {
        return false;
    }
    if (!json_io::field(in, "requestId", out.requestId, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "firmware", out.firmware, true, path, error)) {
        return false;
    }
    return true;
}

nlohmann::json toJson(const UpdateFirmwareConf& value)
{
    nlohmann::json out = nlohmann::json::object();
    out["status"] = json_io::write(value.status);
    if (value.statusInfo) {
        out["statusInfo"] = json_io::write(*value.statusInfo);
    }
    return out;
}

bool fromJson(const nlohmann::json& in, UpdateFirmwareConf& out, std::string& error, const std::string& path)
{
    if (!in.is_object()) {
        return json_io::fail(error, path, "an object expected");
    }
    out = UpdateFirmwareConf{};
    if (!json_io::field(in, "status", out.status, true, path, error)) {
        return false;
    }
    if (!json_io::field(in, "statusInfo", out.statusInfo, false, path, error)) {
        return false;
    }
    return true;
}

}  // namespace ocpp::messages::ocpp20
